#include "lib/stateFFP/tests/refSampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

int32_t RefSampler_Wrap(int32_t i, uint32_t size)
{
   int32_t n = (int32_t)size;
   int32_t r = i % n;
   return r < 0 ? r + n : r;
}

int32_t RefSampler_Mirror(int32_t i, uint32_t size)
{
   int32_t n = (int32_t)size;
   int32_t r = RefSampler_Wrap(i, 2 * size);
   return r < n ? r : 2 * n - 1 - r;
}

RefAxis RefSampler_Axis(float c, uint32_t size, uint32_t mode)
{
   float s = (float)size;
   RefAxis a{};
   if (mode != REF_ADDRESS_WRAP && mode != REF_ADDRESS_MIRROR && mode != REF_ADDRESS_BORDER) {
      // Clamp: the coordinate is held inside the texel centres' range.
      float t = c <= 0.0f ? -0.5f : c >= 1.0f ? s - 0.5f : c * s - 0.5f;
      float f = std::floor(t);
      a.weight = t - f;
      a.first = std::max((int32_t)f, 0);
      a.second = f + 1.0f >= s ? (int32_t)size - 1 : (int32_t)f + 1;
      return a;
   }
   float t = c * s - 0.5f;
   float f = std::floor(t);
   a.weight = t - f;
   a.first = (int32_t)f;
   a.second = (int32_t)f + 1;
   if (mode == REF_ADDRESS_WRAP) {
      a.first = RefSampler_Wrap(a.first, size);
      a.second = RefSampler_Wrap(a.second, size);
   } else if (mode == REF_ADDRESS_MIRROR) {
      a.first = RefSampler_Mirror(a.first, size);
      a.second = RefSampler_Mirror(a.second, size);
   } else {
      a.firstOutside = a.first < 0 || a.first > (int32_t)size - 1;
      a.secondOutside = a.second < 0 || a.second > (int32_t)size - 1;
   }
   return a;
}

namespace {

float Signed(uint32_t raw, uint32_t bits)
{
   // Two's complement of `bits` bits, scaled so that the most negative is -1.
   int32_t v = (int32_t)(raw << (32 - bits)) >> (32 - bits);
   return (float)v / (float)(1u << (bits - 1));
}

float AsFloat(uint32_t u)
{
   float f;
   std::memcpy(&f, &u, 4);
   return f;
}

}  // namespace

RefVec RefSampler_Decode(uint32_t format, const RefTexel &raw)
{
   switch (format) {
   case REF_FORMAT_BUMPX8L8V8U8:
   case REF_FORMAT_X8L8V8U8:
      return {Signed(raw[0] & 0xFF, 8), Signed(raw[1] & 0xFF, 8), (float)(raw[2] & 0xFF) / 255.0f, 1.0f};
   case REF_FORMAT_CXV8U8: {
      float x = AsFloat(raw[0]), y = AsFloat(raw[1]);
      return {x, y, std::sqrt(std::max(1.0f - x * x - y * y, 0.0f)), 1.0f};
   }
   case REF_FORMAT_A2W10V10U10:
      return {Signed(raw[0] & 0x3FF, 10), Signed(raw[1] & 0x3FF, 10), Signed(raw[2] & 0x3FF, 10),
              (float)(raw[3] & 3) / 3.0f};
   default: return {};
   }
}

float RefSampler_SRGBToLinear(float c)
{
   if (c <= 0.04045f) {
      return c * 0.077399f;
   }
   return std::pow(c * 0.947867f + 0.052133f, 2.4f);
}

const RefTexel &RefTexture::At(int32_t x, int32_t y, int32_t z) const
{
   static const RefTexel kNone{};
   if (x < 0 || y < 0 || z < 0 || (uint32_t)x >= width || (uint32_t)y >= height || (uint32_t)z >= depth) {
      return kNone;
   }
   return texels[((size_t)z * height + (size_t)y) * width + (size_t)x];
}

namespace {

RefVec Mix(const RefVec &a, const RefVec &b, float w)
{
   RefVec r;
   for (int i = 0; i < 4; i++) {
      r[i] = w * b[i] + (1.0f - w) * a[i];
   }
   return r;
}

RefVec Tap(const RefTexture &t, const RefSamplerState &s, int32_t x, int32_t y, int32_t z, bool outside)
{
   return outside ? s.border : RefSampler_Decode(t.format, t.At(x, y, z));
}

RefVec Slice(const RefTexture &t, const RefSamplerState &s, const RefAxis &au, const RefAxis &av, int32_t z)
{
   RefVec t00 = Tap(t, s, au.first, av.first, z, au.firstOutside || av.firstOutside);
   RefVec t10 = Tap(t, s, au.second, av.first, z, au.secondOutside || av.firstOutside);
   RefVec t01 = Tap(t, s, au.first, av.second, z, au.firstOutside || av.secondOutside);
   RefVec t11 = Tap(t, s, au.second, av.second, z, au.secondOutside || av.secondOutside);
   return Mix(Mix(t00, t10, au.weight), Mix(t01, t11, au.weight), av.weight);
}

}  // namespace

RefVec RefSampler_Linear(const RefTexture &t, const RefSamplerState &s, float u, float v, float w)
{
   RefAxis au = RefSampler_Axis(u, t.width, s.addressU);
   RefAxis av = RefSampler_Axis(v, t.height, s.addressV);
   if (!s.volume) {
      return Slice(t, s, au, av, 0);
   }
   RefAxis aw = RefSampler_Axis(w, t.depth, REF_ADDRESS_WRAP);
   return Mix(Slice(t, s, au, av, aw.first), Slice(t, s, au, av, aw.second), aw.weight);
}

RefVec RefSampler_Nearest(const RefTexture &t, const RefSamplerState &s, float u, float v, float w)
{
   RefAxis au = RefSampler_Axis(u, t.width, s.addressU);
   RefAxis av = RefSampler_Axis(v, t.height, s.addressV);
   bool su = au.weight >= 0.5f, sv = av.weight >= 0.5f;
   int32_t z = 0;
   if (s.volume) {
      RefAxis aw = RefSampler_Axis(w, t.depth, REF_ADDRESS_WRAP);
      z = aw.weight >= 0.5f ? aw.second : aw.first;
   }
   bool outside = (su ? au.secondOutside : au.firstOutside) || (sv ? av.secondOutside : av.firstOutside);
   return Tap(t, s, su ? au.second : au.first, sv ? av.second : av.first, z, outside);
}
