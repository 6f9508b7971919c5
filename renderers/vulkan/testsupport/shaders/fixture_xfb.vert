#version 450
// Reads a 2D position from vertex buffer 0 and captures it as (x, y, 0, 1)
// into transform-feedback buffer 0 (16 bytes a vertex).
layout(location = 0) in vec2 pos;
layout(xfb_buffer = 0, xfb_offset = 0, xfb_stride = 16) out gl_PerVertex {
   vec4 gl_Position;
};
void main()
{
   gl_Position = vec4(pos, 0.0, 1.0);
}
