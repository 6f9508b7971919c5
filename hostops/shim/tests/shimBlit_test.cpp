// Quad geometry, packed colours, the video blitter, the video box clear and the
// quad stretch blit on the fake host.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "hostops/shim/shimBlit.h"
#include "hostops/shim/tests/shimFixture.h"
#include "lib/lrucache/lrucache.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dSurface.h"
#include "lib/targi/targiShaders.h"
#include "public/qelRenderOpsUtil.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---- geometry ----

TEST(Shim3DBlitGeometry, ComputeBlitQuadTable)
{
   // W and H are the target's size and U and V the source's. The flag second asks for the second
   // coordinate set.
   struct Row {
      QELRenderOpsBox dst;
      uint32_t W, H;
      bool withSource;
      QELRenderOpsBox src;
      uint32_t U, V;
      bool second;
      float left, right, top, bottom;
      float s0, s1, t0, t1; // texture coordinate 0
      float d0, d1, e0, e1; // texture coordinate 1
   };
   // In the second row x = 16 of 64 gives 16 / 64 * 2 - 1 = -0.5, while y runs downwards, so 8 of
   // 32 gives 1 - 0.25 * 2 = 0.5. The source box 4 to 12 of 16 gives 0.25 to 0.75. The third row
   // has no sizes and no source: the quad fills clip space, the first coordinates stay 0 and the
   // second set runs from 0 to 1.
   const Row rows[] = {
      {{0, 0, 0, 64, 32, 1}, 64, 32, true, {0, 0, 0, 16, 16, 1}, 16, 16, false, -1, 1, 1, -1, 0, 1, 0, 1, 0, 0, 0, 0},
      {{16, 8, 0, 32, 16, 1}, 64, 32, true, {4, 4, 0, 8, 8, 1}, 16, 16, true, -0.5f, 0.5f, 0.5f, -0.5f, 0.25f,
       0.75f, 0.25f, 0.75f, 0.25f, 0.75f, 0.25f, 0.75f},
      {{0, 0, 0, 1, 1, 1}, 0, 0, false, {}, 0, 0, true, -1, 1, 1, -1, 0, 0, 0, 0, 0, 1, 0, 1},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << r.dst.x << "," << r.dst.y << " " << r.dst.w << "x" << r.dst.h);
      Shim3DQuadVertex v[4];
      // The fill pattern makes a field that the function leaves unwritten show up as non-zero,
      // which the checks for cleared coordinates depend on.
      memset(v, 0x55, sizeof v);
      Shim3D_ComputeBlitQuad(&r.dst, r.W, r.H, r.withSource ? &r.src : nullptr, r.U, r.V, r.second, v, 0.5f);
      // Vertices come top-left, top-right, bottom-left, bottom-right, the order of a two-triangle
      // strip. That is why x alternates while y changes halfway.
      const float x[4] = {r.left, r.right, r.left, r.right};
      const float y[4] = {r.top, r.top, r.bottom, r.bottom};
      const float s[4] = {r.s0, r.s1, r.s0, r.s1};
      const float t[4] = {r.t0, r.t0, r.t1, r.t1};
      const float d[4] = {r.d0, r.d1, r.d0, r.d1};
      const float e[4] = {r.e0, r.e0, r.e1, r.e1};
      for (int i = 0; i < 4; i++) {
         SCOPED_TRACE(i);
         EXPECT_FLOAT_EQ(v[i].position[0], x[i]);
         EXPECT_FLOAT_EQ(v[i].position[1], y[i]);
         EXPECT_FLOAT_EQ(v[i].position[2], 0.5f);
         EXPECT_FLOAT_EQ(v[i].position[3], 1.0f);
         EXPECT_FLOAT_EQ(v[i].tex0[0], s[i]);
         EXPECT_FLOAT_EQ(v[i].tex0[1], t[i]);
         EXPECT_FLOAT_EQ(v[i].tex1[0], d[i]);
         EXPECT_FLOAT_EQ(v[i].tex1[1], e[i]);
         EXPECT_EQ(v[i].tex0[2], 0.0f) << "the rest is cleared";
         EXPECT_EQ(v[i].tex1[3], 0.0f);
      }
   }
}

TEST(Shim3DBlitGeometry, CubeDirectionPerFace)
{
   // (u, v) = (0.25, 0.75): s = -0.5, t = 0.5
   const float expect[6][3] = {{1, -0.5f, 0.5f},  {-1, -0.5f, -0.5f}, {-0.5f, 1, 0.5f},
                               {-0.5f, -1, -0.5f}, {-0.5f, -0.5f, 1}, {0.5f, -0.5f, -1}};
   // The faces go +X, -X, +Y, -Y, +Z, -Z with the major axis fixed at 1 or -1. The other two
   // components come from s and t: face 2 is (s, 1, t) = (-0.5, 1, 0.5).
   for (uint32_t face = 0; face < 6; face++) {
      float d[3];
      Shim3D_CubeDirection(face, 0.25f, 0.75f, d);
      EXPECT_FLOAT_EQ(d[0], expect[face][0]) << face;
      EXPECT_FLOAT_EQ(d[1], expect[face][1]) << face;
      EXPECT_FLOAT_EQ(d[2], expect[face][2]) << face;
   }
}

TEST(Shim3DBlitGeometry, RotationTable)
{
   // Vertices top-left, top-right, bottom-left, bottom-right take the
   // coordinates of these vertices.
   const uint32_t from[4][4] = {{0, 1, 2, 3}, {2, 0, 3, 1}, {3, 2, 1, 0}, {1, 3, 0, 2}};
   // The fifth round passes rotation 4, one past the table, which must leave the coordinates as
   // they are. For rotation 1 the top-left vertex takes the coordinate of vertex 2, the
   // bottom-left one.
   for (uint32_t r = 0; r < 5; r++) {
      Shim3DQuadVertex v[4] = {};
      for (uint32_t i = 0; i < 4; i++) {
         // The coordinate carries its vertex number as a tag, and positions start at 10, so a
         // value that moved can be told from one that stayed.
         v[i].tex0[0] = float(i);
         v[i].position[0] = float(10 + i);
      }
      Shim3D_RotateQuad(v, r);
      for (uint32_t i = 0; i < 4; i++) {
         EXPECT_EQ(v[i].tex0[0], float(r < 4 ? from[r][i] : i)) << "rotation " << r << " vertex " << i;
         EXPECT_EQ(v[i].position[0], float(10 + i)) << "positions stay";
      }
   }
   // 180 degrees: the top-left coordinate lands on the bottom-right vertex.
   Shim3DQuadVertex v[4] = {};
   // The loop above follows only the first coordinate; this value shows that the second one
   // travels with it.
   v[0].tex0[1] = 7.0f;
   Shim3D_RotateQuad(v, 2);
   EXPECT_EQ(v[3].tex0[1], 7.0f);
}

// ---- colours ----

TEST(Shim3DBlitColor, ColorToFloat4Rows)
{
   struct Row {
      uint32_t format;
      uint32_t color;
      float rgba[4];
   };
   // Channels are taken from the low bits upwards. 0x80FF0000 as R8G8B8A8 has red 0, green 0, blue
   // 0xFF and alpha 0x80, hence 128 / 255. 0x3C003800 as half floats is 0x3800 = 0.5 and then
   // 0x3C00 = 1. A channel the format lacks reads as 0, or 1 for alpha, whereas alpha that lies
   // beyond the 32-bit word reads as 0.
   const Row rows[] = {
      {SVGA3D_P8, 0x12345633, {0x33 / 255.0f, 0, 0, 1}},
      {SVGA3D_R8G8B8A8_UNORM, 0x80FF0000, {0, 0, 1, 128 / 255.0f}},
      {SVGA3D_B8G8R8A8_UNORM, 0xFF0000FF, {0, 0, 1, 1}},
      {SVGA3D_R32_FLOAT, 0x3FC00000, {1.5f, 0, 0, 1}},
      // wider than the word: the rest of the texel reads as zero
      {SVGA3D_R32G32B32A32_FLOAT, 0x40000000, {2, 0, 0, 0}},
      {SVGA3D_R16G16B16A16_FLOAT, 0x3C003800, {0.5f, 1, 0, 0}},
      // block-compressed: no decoding
      {SVGA3D_BC1_UNORM, 0xFFFFFFFF, {0, 0, 0, 0}},
      {SVGA3D_DXT5, 0xFFFFFFFF, {0, 0, 0, 0}},
      {SVGA3D_NV12, 0xFFFFFFFF, {0, 0, 0, 0}},
   };
   for (const Row &r : rows) {
      // Starting from 9 proves that formats without a decoding write their zeros instead of
      // leaving the output alone.
      float out[4] = {9, 9, 9, 9};
      Shim3D_ColorToFloat4(r.format, r.color, out);
      for (int c = 0; c < 4; c++) {
         EXPECT_FLOAT_EQ(out[c], r.rgba[c]) << "format " << r.format << " channel " << c;
      }
   }
}

TEST(Shim3DBlitColor, EveryFormatDecodesOrGivesZeros)
{
   // No format stops the process; normalised formats stay in range and
   // formats without a decoding give zeros.
   for (uint32_t f = 0; f < SVGA3D_FORMAT_COUNT + 2; f++) {
      // NaN as the starting value exposes a channel that was not written, for every format not
      // flagged as float.
      float out[4] = {kNaN, kNaN, kNaN, kNaN};
      Shim3D_ColorToFloat4(f, 0xA5A5A5A5u, out);
      const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(f);
      // A missing descriptor counts as having no flags, so the range check is skipped and the last
      // check still demands zeros.
      const uint32_t bd = d != nullptr ? d->blockDesc : 0;
      for (float v : out) {
         EXPECT_FALSE(std::isnan(v) && !(bd & SVGA3D_FMTDESC_FLOAT)) << "format " << f;
         // (the extended-range format reaches below 0 and above 1 by design)
         if ((bd & SVGA3D_FMTDESC_UNORM) == SVGA3D_FMTDESC_UNORM && !(bd & SVGA3D_FMTDESC_YUV) &&
             f != SVGA3D_R10G10B10_XR_BIAS_A2_UNORM) {
            EXPECT_GE(v, 0.0f) << "format " << f;
            EXPECT_LE(v, 1.0f) << "format " << f;
         }
         if (bd & (SVGA3D_FMTDESC_COMPRESSED | SVGA3D_FMTDESC_PLANAR_YUV) || d == nullptr) {
            EXPECT_EQ(v, 0.0f) << "format " << f;
         }
      }
   }
}

// Clear colours must fit the format before they reach the host: NaN becomes 0, integer formats
// clamp to their range and drop the fraction, normalised formats clamp to 0..1 or -1..1, and float
// formats keep infinity.
TEST(Shim3DBlitColor, ClearColorNormalisation)
{
   struct Row {
      uint32_t format;
      float in;
      float out; // the red channel
   };
   const float big = 1e30f;
   // The odd limits of the 32-bit rows are the largest floats that still fit. 2147483647 would
   // round up to 2^31 as a float and overflow the integer, so the clamp stops at 2^31 - 128 =
   // 2147483520; the unsigned limit is 2^32 - 256 = 4294967040.
   const Row rows[] = {
      {SVGA3D_R32_FLOAT, kNaN, 0},           {SVGA3D_R32_FLOAT, kInf, kInf},
      {SVGA3D_R32_FLOAT, -big, -big},        {SVGA3D_R32_FLOAT, 2.5f, 2.5f},
      {SVGA3D_YUY2, kNaN, 0},                {SVGA3D_YUY2, kInf, 255},
      {SVGA3D_YUY2, -kInf, 0},               {SVGA3D_YUY2, big, 255},
      {SVGA3D_YUY2, 17.9f, 17},              {SVGA3D_R8_SINT, kNaN, 0},
      {SVGA3D_R8_SINT, kInf, 127},           {SVGA3D_R8_SINT, -kInf, -128},
      {SVGA3D_R8_SINT, big, 127},            {SVGA3D_R8_SINT, -big, -128},
      {SVGA3D_R8_SINT, -3.7f, -3},           {SVGA3D_R16_SINT, kInf, 32767},
      {SVGA3D_R16_SINT, -big, -32768},       {SVGA3D_R32_SINT, kNaN, 0},
      {SVGA3D_R32_SINT, big, 2147483520.0f}, {SVGA3D_R32_SINT, -big, -2147483648.0f},
      {SVGA3D_R8_UINT, kNaN, 0},             {SVGA3D_R8_UINT, kInf, 255},
      {SVGA3D_R8_UINT, -big, 0},             {SVGA3D_R16_UINT, big, 65535},
      {SVGA3D_R32_UINT, kInf, 4294967040.0f}, {SVGA3D_R32_UINT, -kInf, 0},
      {SVGA3D_R16_SNORM, kNaN, 0},           {SVGA3D_R16_SNORM, big, 1},
      {SVGA3D_R16_SNORM, -kInf, -1},         {SVGA3D_R8_UNORM, kNaN, 0},
      {SVGA3D_R8_UNORM, kInf, 1},            {SVGA3D_R8_UNORM, -big, 0},
      {SVGA3D_R8_UNORM, 0.25f, 0.25f},
   };
   for (const Row &r : rows) {
      // All four channels get the same input. Only red is compared with the table; green is merely
      // required not to be NaN.
      float c[4] = {r.in, r.in, r.in, r.in};
      Shim3D_NormalizeClearColor(r.format, c);
      EXPECT_EQ(c[0], r.out) << "format " << r.format << " value " << r.in;
      EXPECT_FALSE(std::isnan(c[1]));
   }
}

// ---- video blits, box clears and quad blits ----

class Shim3DVideoTest : public Shim3DTest {
 protected:
   // The settings are made before Start() so that the shim comes up with them. The spy is
   // installed after it, so uploads made while starting are not collected.
   void SetUp() override
   {
      Shim3DTest::SetUp();
      ShimTest_Settings(true, false);
      fake.consumeDirty = false;
      Start();
      fake.checkClearBoxContext = Shim3D_DefaultContextId(); // a box past its view stops the test
      spy.onCall = [this](const SpyCall &c) {
         if (c.slot == QELRO_SLOT_UploadSysMemToSurface) {
            auto t = c.Pointee<QELRenderOpsTransfer>(2);
            // Vertex uploads are recognised by size alone: four vertices of 48 bytes, 192 in
            // total. Any other upload of that size would be collected too, so tests empty quads
            // before the call they look at.
            if (t.sizeInBytes == sizeof(Quad)) {
               Quad q;
               // The vertices are copied during the call, so the later checks do not depend on the
               // caller's memory.
               memcpy(q.data(), t.memory, sizeof q);
               quads.push_back(q);
            }
         }
      };
   }

   using Quad = std::array<Shim3DQuadVertex, 4>;

   uint32_t Surface(uint32_t format, uint32_t w, uint32_t h, uint16_t bind = 0x28, uint32_t mips = 1,
                    uint32_t layers = 1)
   {
      // The size travels in one 64-bit word with the width in the low half: 16 x 8 is 0x800000010.
      // The height must be widened before the shift, because shifting a 32-bit value by 32 is
      // undefined.
      return QELRenderOps_DefineSurfaceInternal(QELRenderOps_Renderer(), bind, 0, QEL3D_SURFACE_DIM_TEXTURE2D, 0,
                                                QEL3D_SURFACE_TYPE_SHIM, format, mips, 1, 0, 0,
                                                uint64_t(w) | uint64_t(h) << 32, 1, layers, 0);
   }

   // Turns a view pointer found in a draw or clear back into its description by looking for the
   // DefineView call that returned it. The search covers the whole log, not just the calls after a
   // mark, because the view may have been made earlier.
   Shim3DViewDesc View(const void *view) const
   {
      for (const FakeHostCall &c : fake.calls) {
         if (c.slot == HOSTOPS_SLOT_DefineView && c.result == reinterpret_cast<uintptr_t>(view)) {
            return c.Pointee<Shim3DViewDesc>(0);
         }
      }
      // An unknown pointer fails the test but still returns a zeroed description, so the remaining
      // checks can run.
      ADD_FAILURE() << "no such view";
      return {};
   }

   // The mark is the length of the call log taken before the action, so calls made by the set-up
   // are not counted.
   size_t CountSince(size_t mark, uint32_t slot) const
   {
      size_t n = 0;
      for (size_t i = mark; i < fake.calls.size(); i++) {
         n += fake.calls[i].slot == slot;
      }
      return n;
   }

   // Returns copies, so the list stays valid when further calls make the log grow.
   std::vector<FakeHostCall> Since(size_t mark, uint32_t slot) const
   {
      std::vector<FakeHostCall> out;
      for (size_t i = mark; i < fake.calls.size(); i++) {
         if (fake.calls[i].slot == slot) {
            out.push_back(fake.calls[i]);
         }
      }
      return out;
   }

   // One stream from the whole source into the whole destination.
   struct Blit {
      QELRenderOpsVideoImage dst{};
      QELRenderOpsVideoBltOutput out{};
      QELRenderOpsVideoBltStream stream{};
      uint32_t count = 1;
   };
   // The baseline that tests change: equal mip, layer and full rectangles, one stream, no options.
   // VideoBltCases shows that it goes out as a plain copy when the sizes match.
   Blit Whole(uint32_t dst, uint32_t dw, uint32_t dh, uint32_t src, uint32_t sw, uint32_t sh)
   {
      Blit b;
      b.dst = {dst, 0, 0, 1};
      b.out.targetRect = {0, 0, 0, dw, dh, 1};
      b.stream.source = {src, 0, 0, 1};
      b.stream.srcRect = {0, 0, 0, sw, sh, 1};
      b.stream.dstRect = {0, 0, 0, dw, dh, 1};
      return b;
   }
   // The mark is taken before the blit and returned, so a caller can look at exactly what this
   // blit sent.
   size_t Run(const Blit &b)
   {
      size_t mark = fake.calls.size();
      Shim3D_VideoBlt(&b.dst, 0, &b.out, b.count, &b.stream);
      return mark;
   }

   std::vector<Quad> quads;
};

TEST_F(Shim3DVideoTest, VideoBltCases)
{
   const uint32_t rgba = Surface(SVGA3D_R8G8B8A8_UNORM, 16, 8);
   // This surface has two mips and two layers, so index 1 exists and 2 is the first one past the
   // end. The other surfaces have one of each, so index 1 is already outside.
   const uint32_t bgra = Surface(SVGA3D_B8G8R8A8_UNORM, 16, 8, 0x28, 2, 2);
   const uint32_t nv12 = Surface(SVGA3D_NV12, 16, 8);
   const uint32_t r32 = Surface(SVGA3D_R32_FLOAT, 16, 8);
   struct Row {
      const char *what;
      std::function<void(Blit &)> change;
      size_t stretchBlts, draws, clears, boxClears;
   };
   // Each row changes one blit in a few fields and gives the expected numbers of host copies,
   // draws, full clears and box clears. A copy needs matching rectangles and no extras; anything
   // else is drawn. The target is cleared first when the stream leaves part of it uncovered. The
   // R32 source is also rotated, because a plain copy would not need a conversion and so would not
   // be refused.
   const Row rows[] = {
      {"whole rectangles copy", [](Blit &) {}, 1, 0, 0, 0},
      {"a source one pixel narrower draws", [](Blit &b) { b.stream.srcRect.w = 15; }, 0, 1, 0, 0},
      {"point sampling draws", [](Blit &b) { b.out.pointSample = 1; }, 0, 1, 0, 0},
      {"a rotation draws", [](Blit &b) { b.stream.rotation = 1; }, 0, 1, 0, 0},
      {"two layers draw", [](Blit &b) { b.dst.layerCount = 2; }, 0, 1, 0, 0},
      {"a narrower stream clears the whole target first", [](Blit &b) { b.stream.dstRect.w = 8; }, 0, 1, 1, 0},
      {"a partial target clears its box", [](Blit &b) { b.out.targetRect = {0, 0, 0, 8, 8, 1};
                                                        b.stream.dstRect = {0, 0, 0, 4, 8, 1}; },
       0, 1, 0, 1},
      {"an NV12 source with whole rectangles copies", [&](Blit &b) { b.stream.source.sid = nv12; }, 1, 0, 0, 0},
      {"an NV12 source drawn", [&](Blit &b) { b.stream.source.sid = nv12; b.out.pointSample = 1; }, 0, 1, 0, 0},
      {"no stream", [](Blit &b) { b.count = 0; }, 0, 0, 0, 0},
      {"rotation 4", [](Blit &b) { b.stream.rotation = 4; }, 0, 0, 0, 0},
      {"destination mip past the surface", [](Blit &b) { b.dst.mipLevel = 2; }, 0, 0, 0, 0},
      {"destination layer past the surface", [](Blit &b) { b.dst.firstLayer = 2; }, 0, 0, 0, 0},
      {"source mip past the surface", [](Blit &b) { b.stream.source.mipLevel = 1; }, 0, 0, 0, 0},
      {"source layer past the surface", [](Blit &b) { b.stream.source.firstLayer = 1; }, 0, 0, 0, 0},
      {"no conversion for the source", [&](Blit &b) { b.stream.source.sid = r32; b.stream.rotation = 1; }, 0, 0,
       0, 0},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.what);
      Blit b = Whole(bgra, 16, 8, rgba, 16, 8);
      row.change(b);
      size_t mark = Run(b);
      EXPECT_EQ(CountSince(mark, HOSTOPS_SLOT_StretchBlt), row.stretchBlts);
      EXPECT_EQ(CountSince(mark, HOSTOPS_SLOT_Draw), row.draws);
      EXPECT_EQ(CountSince(mark, HOSTOPS_SLOT_ClearRenderTargetView), row.clears);
      EXPECT_EQ(CountSince(mark, HOSTOPS_SLOT_ClearRenderTargetViewBox), row.boxClears);
      // A refused blit must stop before it touches the host, so even a view or an upload would
      // fail here.
      if (row.draws + row.stretchBlts == 0) {
         EXPECT_EQ(fake.calls.size(), mark) << "no host call at all";
      }
   }
}

TEST_F(Shim3DVideoTest, ADrawBindsTheQuadSourceAndTarget)
{
   const uint32_t nv12 = Surface(SVGA3D_NV12, 16, 8);
   const uint32_t bgra = Surface(SVGA3D_B8G8R8A8_UNORM, 32, 16);
   Blit b = Whole(bgra, 32, 16, nv12, 16, 8);
   // The rectangle spans x 8 to 24 of 32 and y 4 to 12 of 16, which puts the quad at -0.5 to 0.5
   // on both axes. It also leaves a border, so the background clear is expected.
   b.stream.dstRect = {8, 4, 0, 16, 8, 1};
   b.stream.rotation = 2;
   b.out.background[0] = 0.25f;
   // Drops whatever was collected before, so that quads[0] belongs to this blit.
   quads.clear();
   size_t mark = Run(b);
   std::vector<FakeHostCall> draws = Since(mark, HOSTOPS_SLOT_Draw);
   ASSERT_EQ(draws.size(), 1u);
   const Shim3DDrawState &st = *draws[0].drawState;
   EXPECT_EQ(draws[0].args[0], Shim3D_DefaultContextId());
   EXPECT_EQ(draws[0].args[3], 4u);
   EXPECT_EQ(View(st.renderTargetViews[0]).format, uint32_t(SVGA3D_B8G8R8A8_UNORM));
   // An NV12 source is bound as two views of one surface, luma in slot 0 and chroma in slot 1.
   Shim3DViewDesc luma = View(st.shaderResourceViews[SHIM3D_STAGE_PS][0]);
   Shim3DViewDesc chroma = View(st.shaderResourceViews[SHIM3D_STAGE_PS][1]);
   EXPECT_EQ(luma.format, uint32_t(SVGA3D_R8_UNORM));
   EXPECT_EQ(chroma.format, uint32_t(SVGA3D_R8G8_UNORM));
   EXPECT_EQ(luma.callerFlag, 1u);
   EXPECT_NE(st.samplers[SHIM3D_STAGE_PS][1], nullptr);
   EXPECT_EQ(st.viewports[0].width, 32.0f);
   EXPECT_EQ(st.viewports[0].maxDepth, 1.0f);
   EXPECT_EQ(st.topology, SHIM3D_TOPOLOGY_TRIANGLESTRIP);
   EXPECT_EQ(st.vertexBuffers[0].sid, gShim3D.vertexRing.sid);
   // One vertex is three groups of four floats: the position and two texture coordinates.
   EXPECT_EQ(st.vertexBuffers[0].stride, 48u);
   EXPECT_EQ(st.indexBuffer.sid, 0xFFFFFFFFu);
   EXPECT_EQ(st.constantBuffers[SHIM3D_STAGE_PS][0].sid, 0xFFFFFFFFu);
   EXPECT_EQ(st.renderStates.scissorTestEnable, 0);
   // The quad covers the stream rectangle; rotation 2 turns the coordinates.
   ASSERT_EQ(quads.size(), 1u);
   EXPECT_FLOAT_EQ(quads[0][0].position[0], -0.5f);
   EXPECT_FLOAT_EQ(quads[0][3].position[1], -0.5f);
   EXPECT_FLOAT_EQ(quads[0][3].tex0[0], 0.0f);
   // With rotation 2 the corners trade places: top-left reads u = 1 and bottom-right u = 0.
   EXPECT_FLOAT_EQ(quads[0][0].tex0[0], 1.0f);
   // The conversion key: NV12 read as R8_UNORM into B8G8R8A8_UNORM, the source height.
   TARGIShadersConvertKey key = {};
   // The lookup succeeds only if the blit built the same key. Fields not set here stay zero and
   // are part of what is expected.
   key.srcFormat = 93;
   key.dstFormat = 141;
   key.rowScale = 8;
   EXPECT_NE(LRUCache_Lookup(gShim3D.conversionCache, &key), nullptr);
   // The narrower stream cleared the whole target with the background first.
   std::vector<FakeHostCall> clears = Since(mark, HOSTOPS_SLOT_ClearRenderTargetView);
   ASSERT_EQ(clears.size(), 1u);
   using Rgba = std::array<float, 4>;
   // In a full clear the colour is argument 4; the box clear has the box there and the colour in
   // argument 5.
   EXPECT_EQ(clears[0].Pointee<Rgba>(4)[0], 0.25f);
}

TEST_F(Shim3DVideoTest, KeyBytesOfTheOptionsAndAnAYUVSource)
{
   const uint32_t ayuv = Surface(SVGA3D_AYUV, 16, 8);
   const uint32_t bgra = Surface(SVGA3D_B8G8R8A8_UNORM, 16, 8);
   Blit b = Whole(bgra, 16, 8, ayuv, 16, 8);
   b.stream.option = 3;
   b.stream.optionWord = 0x104;
   b.out.optionWord = 0x202;
   // Point sampling rules out the plain copy, so the blit has to be drawn and a conversion key is
   // made.
   b.out.pointSample = 1;
   Run(b);
   TARGIShadersConvertKey key = {};
   key.srcFormat = 152;
   key.dstFormat = 141;
   // The four option fields expect four different values, 3, 1, 4 and 2, so two fields swapped in
   // the key would make the lookup fail.
   key.fieldParity = 3;
   key.fieldSnap = 1;
   key.colorSpace = 4;
   key.range = 2;
   key.rowScale = 8;
   EXPECT_NE(LRUCache_Lookup(gShim3D.conversionCache, &key), nullptr);
}

TEST_F(Shim3DVideoTest, AnNV12DestinationDrawsLumaThenChromaAtHalfSize)
{
   const uint32_t rgba = Surface(SVGA3D_R8G8B8A8_UNORM, 16, 8);
   const uint32_t nv12 = Surface(SVGA3D_NV12, 16, 8);
   Blit b = Whole(nv12, 16, 8, rgba, 16, 8);
   // Half of the width is covered: 8 of 16 luma pixels and 4 of 8 chroma pixels. Both quads
   // therefore end at x = 0, and both planes need a clear before their draw.
   b.stream.dstRect = {0, 0, 0, 8, 8, 1};
   b.out.background[1] = 0.5f;
   b.out.background[2] = 0.75f;
   quads.clear();
   size_t mark = Run(b);
   std::vector<FakeHostCall> draws = Since(mark, HOSTOPS_SLOT_Draw);
   ASSERT_EQ(draws.size(), 2u);
   EXPECT_EQ(View(draws[0].drawState->renderTargetViews[0]).format, uint32_t(SVGA3D_R8_UNORM));
   EXPECT_EQ(View(draws[1].drawState->renderTargetViews[0]).format, uint32_t(SVGA3D_R8G8_UNORM));
   EXPECT_EQ(draws[0].drawState->viewports[0].width, 16.0f);
   EXPECT_EQ(draws[1].drawState->viewports[0].width, 8.0f);
   EXPECT_EQ(draws[1].drawState->viewports[0].height, 4.0f);
   ASSERT_EQ(quads.size(), 2u);
   EXPECT_FLOAT_EQ(quads[0][1].position[0], 0.0f) << "half the luma plane";
   EXPECT_FLOAT_EQ(quads[1][1].position[0], 0.0f) << "half the chroma plane";
   std::vector<FakeHostCall> clears = Since(mark, HOSTOPS_SLOT_ClearRenderTargetView);
   ASSERT_EQ(clears.size(), 2u);
   // The chroma plane has two channels, so its clear colour takes background[1] and background[2]
   // moved down to the first two places.
   auto chroma = clears[1].Pointee<std::array<float, 4>>(4);
   EXPECT_EQ(chroma[0], 0.5f);
   EXPECT_EQ(chroma[1], 0.75f);
   TARGIShadersConvertKey luma = {};
   luma.srcFormat = SVGA3D_R8G8B8A8_UNORM;
   luma.dstFormat = SVGA3D_R8_UNORM;
   luma.rowScale = 8;
   // Both draws read the same source, so the keys differ in the destination format alone.
   TARGIShadersConvertKey plane = luma;
   plane.dstFormat = SVGA3D_R8G8_UNORM;
   EXPECT_NE(LRUCache_Lookup(gShim3D.conversionCache, &luma), nullptr);
   EXPECT_NE(LRUCache_Lookup(gShim3D.conversionCache, &plane), nullptr);
}

TEST_F(Shim3DVideoTest, APartialTargetPastTheViewIsClearedClipped)
{
   const uint32_t rgba = Surface(SVGA3D_R8G8B8A8_UNORM, 16, 8);
   const uint32_t bgra = Surface(SVGA3D_B8G8R8A8_UNORM, 16, 8);
   struct Row {
      QELRenderOpsBox target;
      size_t clears;
      QELRenderOpsBox cleared;
   };
   // The view is 16 x 8. A target at (8, 4) can cover at most 8 x 4, however large its size. One
   // that starts at x = 20 has nothing to clear. In the last row y + h = 0xFFFFFFFF + 2 wraps to
   // 1, so looking at the end alone would take the box for one inside the view.
   const Row rows[] = {
      {{8, 4, 0, 100, 100, 1}, 1, {8, 4, 0, 8, 4, 1}},
      {{8, 4, 0, 0xFFFFFFF0u, 0xFFFFFFF0u, 1}, 1, {8, 4, 0, 8, 4, 1}},
      {{20, 0, 0, 4, 4, 1}, 0, {}},
      {{0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 2, 1}, 0, {}},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(testing::Message() << row.target.x << " " << row.target.w);
      Blit b = Whole(bgra, 16, 8, rgba, 16, 8);
      b.out.targetRect = row.target;
      // The stream rectangle stays inside the surface in every row, so the draw is expected even
      // where the clear is dropped.
      b.stream.dstRect = {8, 4, 0, 2, 2, 1};
      size_t mark = Run(b);
      std::vector<FakeHostCall> clears = Since(mark, HOSTOPS_SLOT_ClearRenderTargetViewBox);
      ASSERT_EQ(clears.size(), row.clears);
      if (row.clears) {
         QELRenderOpsBox got = clears[0].Pointee<QELRenderOpsBox>(4);
         EXPECT_EQ(memcmp(&got, &row.cleared, sizeof got), 0)
            << got.x << "," << got.y << " " << got.w << "x" << got.h;
      }
      EXPECT_EQ(CountSince(mark, HOSTOPS_SLOT_Draw), 1u);
   }
}

TEST_F(Shim3DVideoTest, WithTheBlitterOffNothingHappens)
{
   // The fixture has already started the shim with the blitter on, so it is stopped before the
   // setting changes and started again to take it up.
   Shim3D_Stop();
   ShimTest_Settings(false, false);
   Start();
   const uint32_t rgba = Surface(SVGA3D_R8G8B8A8_UNORM, 16, 8);
   Blit b = Whole(rgba, 16, 8, rgba, 16, 8);
   // A rotation cannot be done by a plain copy, so this blit depends on the blitter.
   b.stream.rotation = 1;
   size_t mark = Run(b);
   const QELRenderOpsBox box = {0, 0, 0, 4, 4, 1};
   Shim3D_ClearVideoBox(&b.dst, &box, 0);
   // The mark dates from before the blit, so this one comparison covers both the blit and the box
   // clear.
   EXPECT_EQ(fake.calls.size(), mark);
}

TEST_F(Shim3DVideoTest, AnAYUVStretchBltGoesThroughTheVideoBlitter)
{
   const uint32_t ayuv = Surface(SVGA3D_AYUV, 16, 8);
   const uint32_t bgra = Surface(SVGA3D_B8G8R8A8_UNORM, 16, 8);
   const QELRenderOpsImage s = {ayuv, 0, 0}, d = {bgra, 0, 0};
   // The destination is a part of the surface. As a direct video blit this would clear the border;
   // as a stretch blit the pixels around the box must survive.
   const QELRenderOpsBox src = {0, 0, 0, 16, 8, 1}, dst = {4, 2, 0, 8, 4, 1};
   size_t mark = fake.calls.size();
   Shim3D_StretchBlt(&s, &d, &src, &dst, 1);
   EXPECT_EQ(CountSince(mark, HOSTOPS_SLOT_StretchBlt), 0u);
   std::vector<FakeHostCall> draws = Since(mark, HOSTOPS_SLOT_Draw);
   ASSERT_EQ(draws.size(), 1u);
   EXPECT_EQ(CountSince(mark, HOSTOPS_SLOT_ClearRenderTargetView), 0u) << "the rest of the target stays";
   EXPECT_EQ(View(draws[0].drawState->shaderResourceViews[SHIM3D_STAGE_PS][0]).format,
             uint32_t(SVGA3D_R8G8B8A8_UNORM));
}

TEST_F(Shim3DVideoTest, ClearVideoBoxCases)
{
   const uint32_t rgba = Surface(SVGA3D_R8G8B8A8_UNORM, 16, 8);
   const uint32_t nv12 = Surface(SVGA3D_NV12, 16, 8);
   const uint32_t r32 = Surface(SVGA3D_R32_FLOAT, 16, 8);
   const uint32_t noRT = Surface(SVGA3D_R8G8B8A8_UNORM, 16, 8, 0x8);
   // One step of an 8-bit channel, 1 / 255.
   const float q = 0.003921569f;
   struct Row {
      const char *what;
      QELRenderOpsVideoImage dst;
      QELRenderOpsBox box;
      uint32_t color;
      std::vector<std::pair<uint32_t, QELRenderOpsBox>> clears; // view format, box
      std::array<float, 4> first, second;
   };
   // The colour word is read from its low byte up. For NV12, 0x00FF8010 is 16, 128, 255, 0: the
   // luma clear gets all four values and the chroma clear the second and third moved to the front.
   // The chroma box is halved, {2, 2, 6, 4} becoming {1, 1, 3, 2}. The surface without the
   // render-target flag comes twice, so a first refusal may not change how the second call ends.
   const Row rows[] = {
      {"RGBA", {rgba, 0, 0, 1}, {2, 2, 0, 4, 4, 1}, 0xFF0000FF, {{SVGA3D_R8G8B8A8_UNORM, {2, 2, 0, 4, 4, 1}}},
       {1, 0, 0, 1}, {}},
      {"past the view", {rgba, 0, 0, 1}, {12, 6, 0, 0xFFFFFFF0u, 100, 1}, 0,
       {{SVGA3D_R8G8B8A8_UNORM, {12, 6, 0, 4, 2, 1}}}, {0, 0, 0, 0}, {}},
      {"empty", {rgba, 0, 0, 1}, {2, 2, 0, 0, 4, 1}, 0, {}, {}, {}},
      {"outside", {rgba, 0, 0, 1}, {16, 0, 0, 4, 4, 1}, 0, {}, {}, {}},
      {"NaN in a float format", {r32, 0, 0, 1}, {0, 0, 0, 16, 8, 1}, 0x7FC00000,
       {{SVGA3D_R32_FLOAT, {0, 0, 0, 16, 8, 1}}}, {0, 0, 0, 1}, {}},
      {"NV12 planes", {nv12, 0, 0, 1}, {2, 2, 0, 6, 4, 1}, 0x00FF8010,
       {{SVGA3D_R8_UNORM, {2, 2, 0, 6, 4, 1}}, {SVGA3D_R8G8_UNORM, {1, 1, 0, 3, 2, 1}}},
       {16 * q, 128 * q, 255 * q, 0}, {128 * q, 255 * q, 0, 0}},
      {"no render-target flag", {noRT, 0, 0, 1}, {0, 0, 0, 4, 4, 1}, 0, {}, {}, {}},
      {"no render-target flag again", {noRT, 0, 0, 1}, {0, 0, 0, 4, 4, 1}, 0, {}, {}, {}},
      {"mip past the surface", {rgba, 1, 0, 1}, {0, 0, 0, 4, 4, 1}, 0, {}, {}, {}},
      {"layer past the surface", {rgba, 0, 1, 1}, {0, 0, 0, 4, 4, 1}, 0, {}, {}, {}},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.what);
      size_t mark = fake.calls.size();
      Shim3D_ClearVideoBox(&row.dst, &row.box, row.color);
      std::vector<FakeHostCall> clears = Since(mark, HOSTOPS_SLOT_ClearRenderTargetViewBox);
      ASSERT_EQ(clears.size(), row.clears.size());
      // A box that is empty or outside, or an image that is refused, must not even create a view.
      if (row.clears.empty()) {
         EXPECT_EQ(CountSince(mark, HOSTOPS_SLOT_DefineView), 0u);
      }
      for (size_t i = 0; i < clears.size(); i++) {
         EXPECT_EQ(View(reinterpret_cast<void *>(clears[i].args[3])).format, row.clears[i].first);
         QELRenderOpsBox got = clears[i].Pointee<QELRenderOpsBox>(4);
         EXPECT_EQ(memcmp(&got, &row.clears[i].second, sizeof got), 0)
            << got.x << "," << got.y << " " << got.w << "x" << got.h;
         auto c = clears[i].Pointee<std::array<float, 4>>(5);
         // Only the two-plane row reaches a second clear, so the other rows leave second empty.
         const std::array<float, 4> &want = i == 0 ? row.first : row.second;
         for (int k = 0; k < 4; k++) {
            EXPECT_FLOAT_EQ(c[k], want[k]) << "clear " << i << " channel " << k;
         }
      }
   }
}

// A host that keeps video surfaces as RGB converted at upload: a drawn
// video blit samples the source through one view of its own format (the
// stored RGB) with the key of an RGB source, and a video clear writes one
// box through a view of the surface's own format with the colour's Y, U, V
// converted as the upload converts them (Rec. 601 limited range, clamped).
TEST_F(Shim3DVideoTest, VideoSurfacesKeptAsRGBAreSampledAndClearedAsRGB)
{
   // The capability is changed after the shim has started, so it has to take effect when the blit
   // runs.
   gShim3D.hostCaps.videoAsRGB = SHIM3D_VIDEO_AS_RGB_NV12 | SHIM3D_VIDEO_AS_RGB_YUY2;
   const uint32_t bgra = Surface(SVGA3D_B8G8R8A8_UNORM, 32, 16);
   struct Row {
      uint32_t format;
   };
   for (const Row &row : {Row{SVGA3D_NV12}, Row{SVGA3D_YUY2}}) {
      SCOPED_TRACE(SVGA3dFormatNameTable[row.format]);
      const uint32_t src = Surface(row.format, 16, 8);
      Blit b = Whole(bgra, 32, 16, src, 16, 8);
      // The source rectangle is 4 high while the surface is 8 high. The expected rowScale of 8
      // below therefore comes from the surface, not from the rectangle.
      b.stream.srcRect = {2, 1, 0, 8, 4, 1};
      b.stream.dstRect = {4, 2, 0, 8, 4, 1};
      size_t mark = Run(b);
      std::vector<FakeHostCall> draws = Since(mark, HOSTOPS_SLOT_Draw);
      ASSERT_EQ(draws.size(), 1u);
      const Shim3DDrawState &st = *draws[0].drawState;
      EXPECT_EQ(View(st.shaderResourceViews[SHIM3D_STAGE_PS][0]).format, row.format);
      EXPECT_EQ(st.shaderResourceViews[SHIM3D_STAGE_PS][1], nullptr) << "no chroma view";
      TARGIShadersConvertKey key = {};
      key.srcFormat = SVGA3D_B8G8R8A8_UNORM;
      key.dstFormat = SVGA3D_B8G8R8A8_UNORM;
      key.rowScale = 8;
      EXPECT_NE(LRUCache_Lookup(gShim3D.conversionCache, &key), nullptr);

      const uint8_t y = 81, u = 90, v = 240;
      const QELRenderOpsVideoImage img = {src, 0, 0, 1};
      const QELRenderOpsBox box = {2, 2, 0, 6, 4, 1};
      // A new mark separates the clear from the draw made just before on the same surface.
      mark = fake.calls.size();
      Shim3D_ClearVideoBox(&img, &box, uint32_t(y) | uint32_t(u) << 8 | uint32_t(v) << 16);
      std::vector<FakeHostCall> clears = Since(mark, HOSTOPS_SLOT_ClearRenderTargetViewBox);
      ASSERT_EQ(clears.size(), 1u) << "one clear, no plane views";
      EXPECT_EQ(View(reinterpret_cast<void *>(clears[0].args[3])).format, row.format);
      QELRenderOpsBox got = clears[0].Pointee<QELRenderOpsBox>(4);
      EXPECT_EQ(memcmp(&got, &box, sizeof got), 0);
      // For these values red comes to about 1.005 and green to about -0.004, so both ends of the
      // clamp are exercised; blue is about 0.0004. The expected colour is almost pure red.
      const double yp = 1.16894976 * (y / 255.0 - 0.0625), up = u / 255.0 - 0.5, vp = v / 255.0 - 0.5;
      const double want[4] = {std::clamp(yp + 1.60228608 * vp, 0.0, 1.0),
                              std::clamp(yp - 0.39329792 * up - 0.81615616 * vp, 0.0, 1.0),
                              std::clamp(yp + 2.02514176 * up, 0.0, 1.0), 1.0};
      auto c = clears[0].Pointee<std::array<float, 4>>(5);
      for (int k = 0; k < 4; k++) {
         // The shim's result is compared with double arithmetic, so a small tolerance is allowed
         // instead of exact equality.
         EXPECT_NEAR(c[k], want[k], 1e-5) << "channel " << k;
      }
   }
   // A format the host does not keep as RGB keeps its plane views.
   gShim3D.hostCaps.videoAsRGB = SHIM3D_VIDEO_AS_RGB_YUY2;
   const uint32_t nv12 = Surface(SVGA3D_NV12, 16, 8);
   Blit b = Whole(bgra, 32, 16, nv12, 16, 8);
   // Reading half of the source width makes this a drawn blit. A copy would bind no plane views to
   // look at.
   b.stream.srcRect.w = 8;
   size_t mark = Run(b);
   std::vector<FakeHostCall> draws = Since(mark, HOSTOPS_SLOT_Draw);
   ASSERT_EQ(draws.size(), 1u);
   EXPECT_EQ(View(draws[0].drawState->shaderResourceViews[SHIM3D_STAGE_PS][0]).format, uint32_t(SVGA3D_R8_UNORM));
   EXPECT_EQ(View(draws[0].drawState->shaderResourceViews[SHIM3D_STAGE_PS][1]).format, uint32_t(SVGA3D_R8G8_UNORM));
}

// The same fixture under a second name, which puts the quad stretch blits in a suite of their own.
class Shim3DQuadBlitTest : public Shim3DVideoTest {};

TEST_F(Shim3DQuadBlitTest, FlagsChooseTheTypeMirrorTheQuadAndTheSRGBTwin)
{
   const uint32_t src = Surface(SVGA3D_R8G8B8A8_UNORM_SRGB, 16, 16);
   const uint32_t plain = Surface(SVGA3D_R8G8B8A8_UNORM, 16, 16);
   const uint32_t dst = Surface(SVGA3D_B8G8R8A8_UNORM, 32, 32);
   const QELRenderOpsImage d = {dst, 0, 0};
   const QELRenderOpsBox sb = {0, 0, 0, 16, 16, 1}, db = {0, 0, 0, 32, 32, 1};
   struct Row {
      uint32_t src;
      uint32_t flags;
      uint32_t type;
      uint32_t rtFormat;
      float tl[2]; // texture coordinate 0 of the top-left vertex
   };
   // The type is the index of the expected pixel shader in quadPSIds. Flag 0x4 alone selects 3,
   // and together with 0x20 it selects 2. Flags 0x8 and 0x10 mirror the quad, seen as the top-left
   // vertex starting at u = 1 or v = 1. Either flag 0x2 or an sRGB source makes the target view
   // sRGB.
   const Row rows[] = {
      {plain, 0, 1, SVGA3D_B8G8R8A8_UNORM, {0, 0}},
      {plain, 0x20 | 0x4, 2, SVGA3D_B8G8R8A8_UNORM, {0, 0}},
      {plain, 0x4, 3, SVGA3D_B8G8R8A8_UNORM, {0, 0}},
      {plain, 0x8, 1, SVGA3D_B8G8R8A8_UNORM, {1, 0}},
      {plain, 0x10, 1, SVGA3D_B8G8R8A8_UNORM, {0, 1}},
      {plain, 0x2, 1, SVGA3D_B8G8R8A8_UNORM_SRGB, {0, 0}},
      {src, 0, 1, SVGA3D_B8G8R8A8_UNORM_SRGB, {0, 0}},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(testing::Message() << "flags " << row.flags);
      // Emptied for each row, so that the single quad checked below is the one this row uploaded.
      quads.clear();
      size_t mark = fake.calls.size();
      const QELRenderOpsImage s = {row.src, 0, 0};
      Shim3D_QuadStretchBlt(&s, &d, &sb, &db, nullptr, row.flags);
      std::vector<FakeHostCall> draws = Since(mark, HOSTOPS_SLOT_Draw);
      ASSERT_EQ(draws.size(), 1u);
      const Shim3DDrawState &st = *draws[0].drawState;
      EXPECT_EQ(st.shaders[SHIM3D_STAGE_PS].shaderId, gShim3D.internalShaders.quadPSIds[row.type]);
      // The destination surface is plain UNORM in every row; the sRGB twin appears only in the
      // format of its view.
      EXPECT_EQ(View(st.renderTargetViews[0]).format, row.rtFormat);
      EXPECT_EQ(st.renderStates.scissorTestEnable, 0);
      ASSERT_EQ(quads.size(), 1u);
      EXPECT_EQ(quads[0][0].tex0[0], row.tl[0]);
      EXPECT_EQ(quads[0][0].tex0[1], row.tl[1]);
   }
}

// The blit binds its source into the default context's draw state; a DX
// state application marked over whole stages before and after must not take
// the slots it left empty for still empty.
TEST_F(Shim3DQuadBlitTest, AWholeStageDXMarkAfterABlitUnbindsTheBlitSource)
{
   const uint32_t src = Surface(SVGA3D_R8G8B8A8_UNORM, 16, 16);
   const uint32_t dst = Surface(SVGA3D_B8G8R8A8_UNORM, 16, 16);
   const QELRenderOpsImage s = {src, 0, 0}, d = {dst, 0, 0};
   const QELRenderOpsBox box = {0, 0, 0, 16, 16, 1};
   Shim3DContext *ctx = Shim3D_PeekContext(gShim3D.defaultContextId);
   ASSERT_NE(ctx, nullptr);
   // This state is never changed after its initialisation, so both applications carry the same
   // empty slots and only the blit in between differs.
   QEL3dDXContext dx;
   QEL3dDXContext_Init(&dx);
   QEL3dDXContextDirty dd;
   auto applyWhole = [&] {
      QEL3dDXContext_MarkAllDirty(&dd);
      dd.flags &= ~uint32_t(QEL3D_DXDIRTY_INTERFACES);
      Shim3D_ApplyDXState(ctx, &dx, &dd);
   };
   applyWhole();
   ASSERT_EQ(ctx->drawState.shaderResourceViews[SHIM3D_STAGE_PS][0], nullptr);
   Shim3D_QuadStretchBlt(&s, &d, &box, &box, nullptr, 0);
   // The blit must really have filled the slots; otherwise the final checks would pass without
   // anything having been unbound.
   ASSERT_NE(ctx->drawState.shaderResourceViews[SHIM3D_STAGE_PS][0], nullptr);
   ASSERT_NE(ctx->drawState.samplers[SHIM3D_STAGE_PS][0], nullptr);
   applyWhole();
   EXPECT_EQ(ctx->drawState.shaderResourceViews[SHIM3D_STAGE_PS][0], nullptr);
   EXPECT_EQ(ctx->drawState.samplers[SHIM3D_STAGE_PS][0], nullptr);
}

TEST_F(Shim3DQuadBlitTest, ACubeSourceSamplesItsFaceAndAClipSetsTheScissor)
{
   const uint32_t cube = QELRenderOps_DefineSurfaceInternal(QELRenderOps_Renderer(), 0x8, 0,
                                                            QEL3D_SURFACE_DIM_TEXTURECUBE, 0, QEL3D_SURFACE_TYPE_SHIM,
                                                            SVGA3D_R8G8B8A8_UNORM, 1, 1, 0, 0,
                                                            uint64_t(8) | uint64_t(8) << 32, 1, 12, 0);
   // Tells the fake that this surface is a cube, so the blit treats it as one and not as a plain
   // array of 12 layers.
   fake.dimensions[cube] = SHIM3D_DIM_CUBE;
   const uint32_t dst = Surface(SVGA3D_R8G8B8A8_UNORM, 8, 8);
   // In this image type the second field is the layer, while the video image has the mip there.
   // Layer 8 of 12 lies in the second cube: 8 / 6 = 1, so the view starts at layer 6, and 8 - 6 =
   // 2 is the face.
   const QELRenderOpsImage s = {cube, 8, 0}, d = {dst, 0, 0};
   const QELRenderOpsBox box = {0, 0, 0, 8, 8, 1};
   const QELRenderOpsSignedRect clip = {1, 2, 5, 6};
   quads.clear();
   size_t mark = fake.calls.size();
   Shim3D_QuadStretchBlt(&s, &d, &box, &box, &clip, 0x1);
   std::vector<FakeHostCall> draws = Since(mark, HOSTOPS_SLOT_Draw);
   ASSERT_EQ(draws.size(), 1u);
   const Shim3DDrawState &st = *draws[0].drawState;
   EXPECT_EQ(st.shaders[SHIM3D_STAGE_PS].shaderId, gShim3D.internalShaders.quadPSIds[4]);
   Shim3DViewDesc srv = View(st.shaderResourceViews[SHIM3D_STAGE_PS][0]);
   EXPECT_EQ(srv.firstLayer, 6u) << "the cube holding layer 8";
   EXPECT_EQ(srv.layerCount, 6u);
   EXPECT_EQ(st.renderStates.scissorTestEnable, 1);
   // The clip is given as left, top, right, bottom and goes into the scissor unchanged, as edges
   // and not as a size.
   EXPECT_EQ(st.scissorRects[0].left, 1);
   EXPECT_EQ(st.scissorRects[0].bottom, 6);
   ASSERT_EQ(quads.size(), 1u);
   // Face 2 at (0, 0): (s, 1, t) with s = t = -1.
   EXPECT_FLOAT_EQ(quads[0][0].tex0[0], -1.0f);
   EXPECT_FLOAT_EQ(quads[0][0].tex0[1], 1.0f);
   EXPECT_FLOAT_EQ(quads[0][0].tex0[2], -1.0f);
}

} // namespace

namespace {

using Shim3DQuadBlitDeathTest = Shim3DQuadBlitTest;

// GoogleTest runs suites whose names end in DeathTest before the others, which is the reason for
// the alias.
TEST_F(Shim3DQuadBlitDeathTest, PlanarPairsAndBufferTargetsStop)
{
   // In this style the child process starts the test binary again and runs the test from its
   // beginning, so the surfaces below are also defined in the child before it reaches the
   // statement that stops.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   const uint32_t nv12 = Surface(SVGA3D_NV12, 16, 8);
   const uint32_t bgra = Surface(SVGA3D_B8G8R8A8_UNORM, 16, 8);
   const uint32_t buffer = QELRenderOps_DefineSurfaceInternal(QELRenderOps_Renderer(), 0x20, 0,
                                                              QEL3D_SURFACE_DIM_BUFFER, 0, QEL3D_SURFACE_TYPE_SHIM,
                                                              SVGA3D_BUFFER, 1, 1, 0, 0,
                                                              uint64_t(64) | uint64_t(1) << 32, 1, 1, 0);
   const QELRenderOpsBox box = {0, 0, 0, 16, 8, 1};
   const QELRenderOpsImage n = {nv12, 0, 0}, b = {bgra, 0, 0}, buf = {buffer, 0, 0};
   // The expected text names the source file, so a process that dies for another reason does not
   // satisfy the check. A two-plane source stops as not implemented, and a buffer as the target
   // stops as a state that must not be reached.
   EXPECT_DEATH(Shim3D_QuadStretchBlt(&n, &b, &box, &box, nullptr, 0), "NOT_IMPLEMENTED hostops/shim/shimBlit");
   EXPECT_DEATH(Shim3D_QuadStretchBlt(&b, &buf, &box, &box, nullptr, SHIM3D_QUADBLT_SRGB),
                "NOT_REACHED hostops/shim/shimBlit");
}

} // namespace
