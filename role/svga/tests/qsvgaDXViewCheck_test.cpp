// The view definition rules: per kind a few surfaces, one valid view body
// each and a row per condition (a field of the body, a capability, a format
// set).
#include <functional>

#include "role/svga/qsvgaDXCheck.h"
#include "role/svga/testsupport/qsvgaDXCheckRows.h"
#include "role/svga/tests/qsvgaCheckCaps.h"
#include "role/svga/tests/qsvgaDXFixture.h"

namespace {

using namespace checktest;

class ViewCheckTest : public FullCapsTest {
 protected:
   void Define(uint32_t sid, const QSVGASurfaceDef &d) { ASSERT_NE(QSVGASurface_Define(sid, &d), nullptr); }

   // The table's surfaces, then each row on a copy of its valid body: a
   // refusal counts exactly one driver error.
   template <typename Desc> void Run(const ViewRows<Desc> &t, bool (*check)(uint32_t, uint32_t, const Desc *))
   {
      for (const auto &[sid, def] : t.surfaces) {
         Define(sid, def);
      }
      const Desc &valid = t.valid;
      for (const ViewRow<Desc> &r : t.rows) {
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
      EXPECT_FALSE(check(0xFFFFFFFF, t.rows.front().sid, &d));
      EXPECT_FALSE(check(0x10000, t.rows.front().sid, &d));
   }
};

TEST_F(ViewCheckTest, RenderTargetViews) { Run(RTViewRows(), SVGADX_CheckRTView); }

TEST_F(ViewCheckTest, DepthStencilViews) { Run(DSViewRows(), SVGADX_CheckDSView); }

TEST_F(ViewCheckTest, ShaderResourceViewsOfTextures) { Run(SRViewOfTextureRows(), SVGADX_CheckSRView); }

TEST_F(ViewCheckTest, ShaderResourceViewsOfBuffers) { Run(SRViewOfBufferRows(), SVGADX_CheckSRView); }

TEST_F(ViewCheckTest, UnorderedAccessViews) { Run(UAViewRows(), SVGADX_CheckUAView); }

}  // namespace
