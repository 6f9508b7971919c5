#version 450
// The change map in one pass: invocation (c, r) writes map byte c of tile
// row r, bit b set when tile 8c + b (8 x 8 pixels) differs in red, green or
// blue between the two images. A tile is read as 4 x 4 half-size texels,
// each the four pixels (2i, 2j) .. (2i + 1, 2j + 1); both the half-size
// texels and the pixels are clamped to the last ones, so tiles past the
// right edge repeat the last half-size column.
layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform sampler2D previousImage;
layout(set = 0, binding = 1) uniform sampler2D currentImage;
layout(set = 0, binding = 2, std430) writeonly buffer Map {
   uint bytes[];
} map;

layout(push_constant) uniform Sizes {
   uvec2 size;     // pixels
   uvec2 halfSize; // (size + 1) / 2
   uint rowBytes;
   uint tileRows;
} pc;

bool PixelDiffers(uvec2 p)
{
   ivec2 q = ivec2(min(p, pc.size - 1u));
   return any(notEqual(texelFetch(previousImage, q, 0).rgb, texelFetch(currentImage, q, 0).rgb));
}

bool HalfTexelDiffers(uvec2 t)
{
   uvec2 h = min(t, pc.halfSize - 1u) * 2u;
   return PixelDiffers(h) || PixelDiffers(h + uvec2(1, 0)) || PixelDiffers(h + uvec2(0, 1)) ||
          PixelDiffers(h + uvec2(1, 1));
}

void main()
{
   uvec2 id = gl_GlobalInvocationID.xy;
   if (id.x >= pc.rowBytes || id.y >= pc.tileRows) {
      return;
   }
   uint byteValue = 0u;
   for (uint b = 0u; b < 8u; b++) {
      uvec2 first = uvec2((id.x * 8u + b) * 4u, id.y * 4u);
      bool changed = false;
      for (uint j = 0u; j < 4u && !changed; j++) {
         for (uint i = 0u; i < 4u && !changed; i++) {
            changed = HalfTexelDiffers(first + uvec2(i, j));
         }
      }
      if (changed) {
         byteValue |= 1u << b;
      }
   }
   map.bytes[id.y * pc.rowBytes + id.x] = byteValue;
}
