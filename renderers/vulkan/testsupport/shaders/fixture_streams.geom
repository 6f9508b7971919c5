#version 450
// Two streams from each input point: the point itself on stream 0, captured
// into transform-feedback buffer 0 and rasterized; the point scaled by
// (2, 2, 1, 1) on stream 1, captured into buffer 1 (16 bytes a vertex each;
// the point size is not captured).
layout(points) in;
layout(points, max_vertices = 2) out;
layout(stream = 0, xfb_buffer = 0, xfb_stride = 16) out gl_PerVertex {
   layout(xfb_offset = 0) vec4 gl_Position;
   float gl_PointSize;
};
layout(stream = 1, location = 0, xfb_buffer = 1, xfb_offset = 0, xfb_stride = 16) out vec4 scaled;
void main()
{
   gl_Position = gl_in[0].gl_Position;
   gl_PointSize = 1.0;
   EmitStreamVertex(0);
   EndStreamPrimitive(0);
   scaled = gl_in[0].gl_Position * vec4(2.0, 2.0, 1.0, 1.0);
   EmitStreamVertex(1);
   EndStreamPrimitive(1);
}
