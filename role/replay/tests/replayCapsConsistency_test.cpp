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

   static QSVGASurfaceDef Plain(uint32_t format, uint32_t flags)
   {
      QSVGASurfaceDef d{};
      d.format = format;
      d.flagsLow = flags;
      d.numMipLevels = 1;
      d.size = {16, 16, 1};
      d.pitchMarker = -1;
      d.arraySize = 1;
      return d;
   }
};

TEST_F(CapsConsistencyTest, RenderTargetFormatsMakeRenderTargetViews)
{
   const SVGAUseCaps &use = gReplayFifoCaps.useCaps;
   std::string refused;
   uint32_t checked = 0, sid = 100;
   for (uint32_t f = 1; f < SVGA3D_FORMAT_COUNT; f++) {
      // A view names a DX format (the legacy ones are viewed through theirs);
      // the planar video formats are rendered through their plane formats.
      if (!SVGAUseCaps_Has(use.renderTarget, f) || SVGAUseCaps_IsNonDXFormat(f) ||
          (SVGA3dSurface_BlockDesc(f) & SVGA3D_FMTDESC_YUV) != 0) {
         continue;
      }
      const QSVGASurfaceDef d = Plain(f, 1u << 24);
      QELDXRTViewDesc v{};
      v.format = f;
      v.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
      v.tex = {0, 0, 1};
      const bool ok = QSVGASurface_CheckDefinition(sid, &d) && QSVGASurface_Define(sid, &d) != nullptr &&
                      SVGADX_CheckRTView(1, sid, &v);
      if (!ok) {
         refused += std::string(SVGA3dFormatNameTable[f]) + " ";
      }
      checked++;
      sid++;
   }
   EXPECT_EQ(refused, "");
   EXPECT_GT(checked, 30u);
}

TEST_F(CapsConsistencyTest, ShaderResourceFormatsMakeShaderResourceViews)
{
   const SVGAUseCaps &use = gReplayFifoCaps.useCaps;
   std::string refused;
   uint32_t checked = 0, sid = 100;
   for (uint32_t f = 1; f < SVGA3D_FORMAT_COUNT; f++) {
      const uint32_t desc = SVGA3dSurface_BlockDesc(f);
      // Formats sampled through another view format (typeless, depth,
      // planar video) and the buffer format have their own view rules.
      if (!SVGAUseCaps_Has(use.texture, f) || SVGAUseCaps_IsNonDXFormat(f) || f == SVGA3D_BUFFER ||
          (desc & (SVGA3D_FMTDESC_TYPELESS | SVGA3D_FMTDESC_DEPTH | SVGA3D_FMTDESC_YUV)) != 0) {
         continue;
      }
      const QSVGASurfaceDef d = Plain(f, 1u << 23);
      QELDXSRViewDesc v{};
      v.format = f;
      v.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
      v.tex = {0, 1, 0, 1};
      const bool ok = QSVGASurface_CheckDefinition(sid, &d) && QSVGASurface_Define(sid, &d) != nullptr &&
                      SVGADX_CheckSRView(1, sid, &v);
      if (!ok) {
         refused += std::string(SVGA3dFormatNameTable[f]) + " ";
      }
      checked++;
      sid++;
   }
   EXPECT_EQ(refused, "");
   EXPECT_GT(checked, 30u);
}

}  // namespace
