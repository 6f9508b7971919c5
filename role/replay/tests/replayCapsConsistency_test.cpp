// The format sets the replay offers the guest against the definition rules,
// with the capabilities lavapipe's caps record gives: a plain 2D render
// target of every render-target format, and a plain 2D texture of every
// shader-resource format, are acceptable definitions whose views of their
// own format are acceptable too (the planar video formats are viewed through
// their plane formats).
#include <string>

#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dSurface.h"
#include "role/replay/tests/replayDXFixture.h"
#include "role/replay/testsupport/lavapipeCaps.h"
#include "role/svga/qsvgaCheck.h"
#include "role/svga/qsvgaDXCheck.h"

namespace {

class CapsConsistencyTest : public ReplayDXTest {
protected:
   void SetUp() override { Start(ReplayTest_LavapipeCaps(), true); }
};

// Names of the formats `offered` picks whose plain surface with `bind` is
// refused, or whose view of their own format `view` refuses.
template <typename Desc>
std::string Refused(bool (*offered)(uint32_t), uint32_t bind, Desc viewDesc,
                    bool (*view)(uint32_t, uint32_t, const Desc *), uint32_t *checked)
{
   std::string refused;
   uint32_t sid = 100;
   for (uint32_t f = 1; f < SVGA3D_FORMAT_COUNT; f++) {
      if (!offered(f)) {
         continue;
      }
      QSVGASurfaceDef d{};
      d.format = f;
      d.flagsLow = bind;
      d.numMipLevels = 1;
      d.size = {16, 16, 1};
      d.pitchMarker = -1;
      d.arraySize = 1;
      viewDesc.format = f;
      if (!QSVGASurface_CheckDefinition(sid, &d) || QSVGASurface_Define(sid, &d) == nullptr ||
          !view(1, sid, &viewDesc)) {
         refused += std::string(SVGA3dFormatNameTable[f]) + " ";
      }
      (*checked)++;
      sid++;
   }
   return refused;
}

TEST_F(CapsConsistencyTest, RenderTargetFormatsMakeRenderTargetViews)
{
   // A view names a DX format (the legacy ones are viewed through theirs);
   // the planar video formats are rendered through their plane formats.
   auto offered = [](uint32_t f) {
      return SVGAUseCaps_Has(gReplayFifoCaps.useCaps.renderTarget, f) && !SVGAUseCaps_IsNonDXFormat(f) &&
             (SVGA3dSurface_BlockDesc(f) & SVGA3D_FMTDESC_YUV) == 0;
   };
   QELDXRTViewDesc v{};
   v.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   v.tex = {0, 0, 1};
   uint32_t checked = 0;
   EXPECT_EQ(Refused<QELDXRTViewDesc>(offered, 1u << 24, v, SVGADX_CheckRTView, &checked), "");
   EXPECT_GT(checked, 30u);
}

TEST_F(CapsConsistencyTest, ShaderResourceFormatsMakeShaderResourceViews)
{
   // Formats sampled through another view format (typeless, depth, planar
   // video) and the buffer format have their own view rules.
   auto offered = [](uint32_t f) {
      const uint32_t desc = SVGA3dSurface_BlockDesc(f);
      return SVGAUseCaps_Has(gReplayFifoCaps.useCaps.texture, f) && !SVGAUseCaps_IsNonDXFormat(f) &&
             f != SVGA3D_BUFFER &&
             (desc & (SVGA3D_FMTDESC_TYPELESS | SVGA3D_FMTDESC_DEPTH | SVGA3D_FMTDESC_YUV)) == 0;
   };
   QELDXSRViewDesc v{};
   v.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   v.tex = {0, 1, 0, 1};
   uint32_t checked = 0;
   EXPECT_EQ(Refused<QELDXSRViewDesc>(offered, 1u << 23, v, SVGADX_CheckSRView, &checked), "");
   EXPECT_GT(checked, 30u);
}

}  // namespace
