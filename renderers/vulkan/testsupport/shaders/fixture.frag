#version 450
// Writes the colour of the push constants.
layout(push_constant) uniform Colour { vec4 rgba; } pc;
layout(location = 0) out vec4 colour;
void main()
{
   colour = pc.rgba;
}
