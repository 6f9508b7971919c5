#version 450
// Writes its invocation index into element n of a storage texel buffer.
layout(local_size_x = 4) in;
layout(set = 0, binding = 0, r32ui) uniform writeonly uimageBuffer outBuf;
layout(push_constant) uniform Base { uint base; } pc;
void main()
{
   imageStore(outBuf, int(gl_GlobalInvocationID.x), uvec4(pc.base + gl_GlobalInvocationID.x));
}
