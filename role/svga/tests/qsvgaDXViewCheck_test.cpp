// The view definition rules: per kind a few surfaces, one valid view body
// each and a row per condition (a field of the body, a capability, a format
// set).
#include <functional>

#include "role/svga/qsvgaDXCheck.h"
#include "role/svga/tests/qsvgaCheckCaps.h"
#include "role/svga/tests/qsvgaDXFixture.h"

namespace {

using namespace checktest;

template <typename Desc> struct Row {
   const char *name;
   uint32_t sid;
   std::function<void(Desc &)> change;  // may change gReplayFifoCaps too
   bool ok;
};

class ViewCheckTest : public FullCapsTest {
 protected:

   void Define(uint32_t sid, const QSVGASurfaceDef &d) { ASSERT_NE(QSVGASurface_Define(sid, &d), nullptr); }

   // Each row on a copy of `valid`: a refusal counts exactly one driver error.
   template <typename Desc>
   void Run(const Desc &valid, std::initializer_list<Row<Desc>> rows,
            bool (*check)(uint32_t, uint32_t, const Desc *))
   {
      for (const Row<Desc> &r : rows) {
         SCOPED_TRACE(r.name);
         FullCaps();
         Desc d = valid;
         r.change(d);
         const uint64_t before = QSVGATest_Counter("SVGA_ErrorDriver");
         EXPECT_EQ(check(7, r.sid, &d), r.ok);
         if (QSVGATest_HaveStats()) {
            EXPECT_EQ(QSVGATest_Counter("SVGA_ErrorDriver") - before, r.ok ? 0u : 1u);
         }
      }
      FullCaps();
      Desc d = valid;
      EXPECT_FALSE(check(0xFFFFFFFF, rows.begin()->sid, &d));
      EXPECT_FALSE(check(0x10000, rows.begin()->sid, &d));
   }

   static QSVGASurfaceDef Tex(uint32_t w, uint32_t h, uint32_t format, std::initializer_list<uint32_t> flags,
                              uint32_t arraySize = 1, uint32_t mips = 1, uint32_t depth = 1)
   {
      QSVGASurfaceDef d = QSVGATest_Def(w, h, format);
      for (uint32_t b : flags) {
         SetFlag(d, b);
      }
      d.arraySize = arraySize;
      d.numMipLevels = mips;
      d.size.depth = depth;
      return d;
   }
};

TEST_F(ViewCheckTest, RenderTargetViews)
{
   Define(1, Tex(16, 16, kRGBA8, {24, 19}, 4, 3));
   Define(2, Tex(16, 16, kRGBA8, {23}));
   Define(3, Tex(16, 16, kRGBA8, {24, 15}, 1, 4, 8));
   Define(4, Tex(256, 1, QSVGA_BUFFER_FORMAT, {24}));
   // Many mips of a volume: the gates allow counts the rules would not.
   Define(5, Tex(1, 1, kRGBA8, {24, 15}, 1, 40, 2));
   using D = QELDXRTViewDesc;
   D valid{};
   valid.format = kRGBA8;
   valid.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   valid.tex = {0, 0, 4};
   Run<D>(valid,
          {
             {"2D array", 1, [](D &) {}, true},
             {"no surface", 99, [](D &) {}, false},
             {"no render-target bind", 2, [](D &) {}, false},
             {"view format outside the render-target set", 1,
              [](D &) { Remove(gReplayFifoCaps.useCaps.renderTarget, kRGBA8); }, false},
             {"view format the surface cannot take", 1, [](D &d) { d.format = SVGA3D_R32_FLOAT; }, false},
             {"dimension 0", 1, [](D &d) { d.resourceDimension = 0; }, false},
             {"dimension 6", 1, [](D &d) { d.resourceDimension = 6; }, false},
             {"1D view of a 2D surface", 1, [](D &d) { d.resourceDimension = QELDX_RESOURCE_TEXTURE1D; }, false},
             {"mip 2", 1, [](D &d) { d.tex.mipSlice = 2; }, true},
             {"mip 3 of 3", 1, [](D &d) { d.tex.mipSlice = 3; }, false},
             {"last slice", 1, [](D &d) { d.tex.firstArraySlice = 3, d.tex.arraySize = 1; }, true},
             {"past the array size", 1, [](D &d) { d.tex.firstArraySlice = 3, d.tex.arraySize = 2; }, false},
             {"first slice at the array size", 1, [](D &d) { d.tex.firstArraySlice = 4, d.tex.arraySize = 1; },
              false},
             {"no slices", 1, [](D &d) { d.tex.arraySize = 0; }, false},
             {"a count that wraps", 1, [](D &d) { d.tex.firstArraySlice = 1, d.tex.arraySize = 0xFFFFFFFF; }, false},
             {"3D: every slice of mip 0", 3, [](D &d) { d.resourceDimension = 4, d.tex = {0, 0, 8}; }, true},
             {"3D: mip 2 has 2 slices", 3, [](D &d) { d.resourceDimension = 4, d.tex = {2, 1, 1}; }, true},
             {"3D: past the slices of mip 2", 3, [](D &d) { d.resourceDimension = 4, d.tex = {2, 1, 2}; }, false},
             {"3D: mip 35 of 40 has one slice", 5, [](D &d) { d.resourceDimension = 4, d.tex = {35, 0, 1}; },
              true},
             {"3D: mip 40 of 40", 5, [](D &d) { d.resourceDimension = 4, d.tex = {40, 0, 1}; }, false},
             {"buffer: the last elements", 4,
              [](D &d) { d.format = SVGA3D_R32_FLOAT, d.resourceDimension = 1, d.buffer = {60, 4, 0}; }, true},
             {"buffer: past the elements", 4,
              [](D &d) { d.format = SVGA3D_R32_FLOAT, d.resourceDimension = 1, d.buffer = {60, 5, 0}; }, false},
          },
          SVGADX_CheckRTView);
}

TEST_F(ViewCheckTest, DepthStencilViews)
{
   Define(1, Tex(16, 16, SVGA3D_D32_FLOAT, {25, 19}, 2));
   Define(2, Tex(16, 16, SVGA3D_D32_FLOAT, {23}));
   using D = QELDXDSViewDesc;
   D valid{};
   valid.format = SVGA3D_D32_FLOAT;
   valid.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   valid.arraySize = 2;
   Run<D>(valid,
          {
             {"2D array", 1, [](D &) {}, true},
             {"no depth-stencil bind", 2, [](D &) {}, false},
             {"flags 3", 1, [](D &d) { d.flags = 3; }, true},
             {"flags 4", 1, [](D &d) { d.flags = 4; }, false},
             {"3D dimension", 1, [](D &d) { d.resourceDimension = QELDX_RESOURCE_TEXTURE3D; }, false},
             {"mip 1 of 1", 1, [](D &d) { d.mipSlice = 1; }, false},
             {"past the array size", 1, [](D &d) { d.firstArraySlice = 1; }, false},
             {"view format outside the depth-stencil set", 1,
              [](D &) { Remove(gReplayFifoCaps.useCaps.depthStencil, SVGA3D_D32_FLOAT); }, false},
          },
          SVGADX_CheckDSView);
}

TEST_F(ViewCheckTest, ShaderResourceViewsOfTextures)
{
   Define(1, Tex(4, 4, kRGBA8, {23, 0, 19}, 12, 3));
   Define(2, Tex(16, 16, kRGBA8, {23, 19}, 12));
   Define(3, Tex(16, 16, kRGBA8, {23, 15}, 1, 1, 4));
   Define(4, Tex(16, 16, SVGA3D_YUY2, {23}));
   Define(5, Tex(15, 16, SVGA3D_YUY2, {23}));
   Define(6, Tex(16, 16, kRGBA8, {24}));
   using D = QELDXSRViewDesc;
   D valid{};
   valid.format = kRGBA8;
   valid.resourceDimension = QELDX_RESOURCE_TEXTURECUBE;
   valid.tex = {0, 3, 6, 6};
   const uint32_t sm41 = SVGA3D_DEVCAP_SM41, gl43 = SVGA3D_DEVCAP_GL43;
   Run<D>(valid,
          {
             {"cube view of slices 6..11 of a cube array of 12", 1, [&](D &) { HostCap(gl43, 0); }, true},
             {"the same with GL43", 1, [](D &) {}, true},
             {"first slice 3 with SM41", 1, [&](D &d) { HostCap(gl43, 0), d.tex.firstArraySlice = 3; }, false},
             {"first slice 3 with GL43", 1, [](D &d) { d.tex.firstArraySlice = 3; }, true},
             {"7 slices", 1, [](D &d) { d.tex.firstArraySlice = 0, d.tex.arraySize = 7; }, false},
             {"first slice 6 without SM41", 1, [&](D &) { HostCap(gl43, 0), HostCap(sm41, 0); }, false},
             {"first slice 0 of 6 without SM41", 1,
              [&](D &d) { HostCap(gl43, 0), HostCap(sm41, 0), d.tex.firstArraySlice = 0; }, true},
             {"2D view of a cube", 1, [](D &d) { d.resourceDimension = QELDX_RESOURCE_TEXTURE2D; }, true},
             {"3D view of a cube", 1, [](D &d) { d.resourceDimension = QELDX_RESOURCE_TEXTURE3D; }, false},
             {"mips 1..2", 1, [](D &d) { d.tex.mostDetailedMip = 1, d.tex.mipLevels = 2; }, true},
             {"mips 1..3 of 3", 1, [](D &d) { d.tex.mostDetailedMip = 1, d.tex.mipLevels = 3; }, false},
             {"no mips", 1, [](D &d) { d.tex.mipLevels = 0; }, false},
             {"cube-array view of a 2D array with GL43", 2, [](D &d) { d.tex.mipLevels = 1; }, true},
             {"cube-array view of a 2D array without GL43", 2, [&](D &d) { d.tex.mipLevels = 1, HostCap(gl43, 0); },
              false},
             {"3D view", 3, [](D &d) { d.resourceDimension = 4, d.tex = {0, 1, 0, 1}; }, true},
             {"3D view from slice 1", 3, [](D &d) { d.resourceDimension = 4, d.tex = {0, 1, 1, 1}; }, false},
             {"YUY2 as 2D", 4, [](D &d) { d.resourceDimension = 3, d.tex = {0, 1, 0, 1}; }, true},
             {"YUY2 as 1D", 4, [](D &d) { d.resourceDimension = 2, d.tex = {0, 1, 0, 1}; }, false},
             {"YUY2 of odd width", 5, [](D &d) { d.resourceDimension = 3, d.tex = {0, 1, 0, 1}; }, false},
             {"no shader-resource bind", 6, [](D &d) { d.resourceDimension = 3, d.tex = {0, 1, 0, 1}; }, false},
          },
          SVGADX_CheckSRView);
}

TEST_F(ViewCheckTest, ShaderResourceViewsOfBuffers)
{
   Define(1, Tex(256, 1, QSVGA_BUFFER_FORMAT, {23}));
   QSVGASurfaceDef structured = Tex(256, 1, QSVGA_BUFFER_FORMAT, {23, 37});
   structured.bufferByteStride = 16;
   Define(2, structured);
   Define(3, Tex(256, 1, QSVGA_BUFFER_FORMAT, {23, 36}));
   using D = QELDXSRViewDesc;
   D valid{};
   valid.format = SVGA3D_R32_FLOAT;
   valid.resourceDimension = QELDX_RESOURCE_BUFFER;
   valid.buffer = {63, 1, 0, 0};
   Run<D>(valid,
          {
             {"typed: the last element", 1, [](D &) {}, true},
             {"typed: past the elements", 1, [](D &d) { d.buffer.numElements = 2; }, false},
             {"untyped without a stride", 1, [](D &d) { d.format = QSVGA_BUFFER_FORMAT; }, false},
             {"structured: the last element", 2, [](D &d) { d.format = QSVGA_BUFFER_FORMAT, d.buffer.firstElement = 15; },
              true},
             {"structured: past the elements", 2,
              [](D &d) { d.format = QSVGA_BUFFER_FORMAT, d.buffer = {15, 2, 0, 0}; }, false},
             {"raw", 3, [](D &d) { d.format = SVGA3D_R32_TYPELESS, d.resourceDimension = 6, d.buffer = {4, 4, 1, 0}; },
              true},
             {"raw from element 2", 3,
              [](D &d) { d.format = SVGA3D_R32_TYPELESS, d.resourceDimension = 6, d.buffer = {2, 4, 1, 0}; }, false},
             {"extended flags 2", 3,
              [](D &d) { d.format = SVGA3D_R32_TYPELESS, d.resourceDimension = 6, d.buffer = {4, 4, 2, 0}; }, false},
             {"extended without SM5", 3,
              [](D &d) {
                 d.format = SVGA3D_R32_TYPELESS, d.resourceDimension = 6, d.buffer = {4, 4, 1, 0};
                 HostCap(SVGA3D_DEVCAP_SM5, 0);
              },
              false},
             {"a texture view of a buffer", 1, [](D &d) { d.resourceDimension = QELDX_RESOURCE_TEXTURE2D; }, false},
          },
          SVGADX_CheckSRView);
}

TEST_F(ViewCheckTest, UnorderedAccessViews)
{
   Define(1, Tex(256, 1, QSVGA_BUFFER_FORMAT, {33, 36}));
   QSVGASurfaceDef structured = Tex(256, 1, QSVGA_BUFFER_FORMAT, {33, 37});
   structured.bufferByteStride = 16;
   Define(2, structured);
   Define(3, Tex(16, 16, kRGBA8, {33, 19}, 2, 2));
   Define(4, Tex(16, 16, kRGBA8, {33, 15}, 1, 3, 8));
   Define(5, Tex(256, 1, QSVGA_BUFFER_FORMAT, {23}));
   using D = QELDXUAViewDesc;
   D valid{};
   valid.format = SVGA3D_R32_TYPELESS;
   valid.resourceDimension = QELDX_RESOURCE_BUFFER;
   valid.buffer = {4, 4, 1, 0};
   const uint32_t kR32Uint = SVGA3D_R32_UINT;
   Run<D>(valid,
          {
             {"raw", 1, [](D &) {}, true},
             {"raw from element 2", 1, [](D &d) { d.buffer.firstElement = 2; }, false},
             {"raw of a surface without raw views", 2, [](D &d) { d.buffer.firstElement = 0; }, false},
             {"raw of R32_UINT", 1, [&](D &d) { d.format = kR32Uint; }, false},
             {"flags 3", 1, [](D &d) { d.buffer.flags = 3; }, false},
             {"typed", 1, [&](D &d) { d.format = kR32Uint, d.buffer.flags = 0; }, true},
             {"typed with append", 1, [&](D &d) { d.format = kR32Uint, d.buffer.flags = 2; }, false},
             {"typed with an initial count", 1, [&](D &d) { d.format = kR32Uint, d.buffer = {4, 4, 0, 5}; }, false},
             {"typed past the elements", 1, [&](D &d) { d.format = kR32Uint, d.buffer = {60, 5, 0, 0}; }, false},
             {"untyped without a stride", 1, [](D &d) { d.format = QSVGA_BUFFER_FORMAT, d.buffer.flags = 0; }, false},
             {"structured with a counter and an initial count", 2,
              [](D &d) { d.format = QSVGA_BUFFER_FORMAT, d.buffer = {0, 16, 4, 5}; }, true},
             {"structured past the elements", 2, [](D &d) { d.format = QSVGA_BUFFER_FORMAT, d.buffer = {1, 16, 2, 0}; },
              false},
             {"a trailing word", 1, [](D &d) { d.trailingWord = 1; }, false},
             {"without the second device word's bit", 1, [](D &) { gReplayFifoCaps.useCaps.deviceWord2 = 0; }, false},
             {"without SM5", 1, [](D &) { HostCap(SVGA3D_DEVCAP_SM5, 0); }, false},
             {"no UA bind", 5, [&](D &d) { d.format = kR32Uint, d.buffer.flags = 0; }, false},
             {"2D array", 3, [](D &d) { d.format = kRGBA8, d.resourceDimension = 3, d.tex = {1, 0, 2, 0}; }, true},
             {"2D: a word past the slices", 3,
              [](D &d) { d.format = kRGBA8, d.resourceDimension = 3, d.tex = {1, 0, 2, 9}; }, false},
             {"2D: mip 2 of 2", 3, [](D &d) { d.format = kRGBA8, d.resourceDimension = 3, d.tex = {2, 0, 2, 0}; },
              false},
             {"2D: a view format without UA views", 3,
              [](D &d) { d.format = SVGA3D_R8G8B8A8_UNORM_SRGB, d.resourceDimension = 3, d.tex = {0, 0, 1, 0}; },
              false},
             {"3D: mip 2 has 2 slices", 4, [](D &d) { d.format = kRGBA8, d.resourceDimension = 4, d.tex = {2, 1, 1, 0}; },
              true},
             {"3D: past the slices of mip 2", 4,
              [](D &d) { d.format = kRGBA8, d.resourceDimension = 4, d.tex = {2, 1, 2, 0}; }, false},
             {"cube dimension", 3, [](D &d) { d.format = kRGBA8, d.resourceDimension = 5, d.tex = {0, 0, 1, 0}; },
              false},
          },
          SVGADX_CheckUAView);
}

}  // namespace
