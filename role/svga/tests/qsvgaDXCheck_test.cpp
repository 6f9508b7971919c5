// The DX definition rules: one valid body per check, a row per condition
// (each row changes one field of the valid body), with and without the
// capabilities a rule depends on.
#include <cmath>
#include <functional>
#include <limits>

#include "lib/svga/svga3dDevCapIndex.h"
#include "main/qelStats.h"
#include "public/qelBuild.h"
#include "role/svga/qsvgaDXCheck.h"
#include "role/svga/testsupport/qsvgaDXCheckRows.h"
#include "role/svga/tests/qsvgaDXFixture.h"

namespace {

using checktest::kInf;
using checktest::kNaN;
// The format number is also the bit position in word 0 of the capability sets that SetUp fills, so
// format 2 turns into the bit 1 << 2.
constexpr uint32_t kFmtR32G32B32A32Float = 2;  // in the test's vertex-format set
constexpr uint32_t kFmtOutsideSets = 3;

class DXCheckTest : public DXTest {
 protected:
   void SetUp() override
   {
      // The base set-up runs first because it writes to the same global capabilities that Caps and
      // the format bits below then edit.
      DXTest::SetUp();
      Caps({});
      SVGAUseCaps &use = gReplayFifoCaps.useCaps;
      use.defined.words[0] |= 1ull << kFmtR32G32B32A32Float;
      use.vertexBuffer.words[0] |= 1ull << kFmtR32G32B32A32Float;
      // Format 3 joins the defined set and not the vertex-buffer set, so its refusal in the
      // ElementLayout test points to the vertex-format rule and not to an undefined format.
      use.defined.words[0] |= 1ull << kFmtOutsideSets;  // definable, not a vertex format
   }

public:
   // The host capabilities the rules read: all on, but those named off.
   void Caps(const std::vector<uint32_t> &off)
   {
      // The flags go on first and the named ones come off afterwards, so a row starts from the
      // full set whatever the row before it removed.
      for (uint32_t cap : {SVGA3D_DEVCAP_SM41, SVGA3D_DEVCAP_SM5, SVGA3D_DEVCAP_GL43, SVGA3D_DEVCAP_LOGIC_BLENDOPS,
                           SVGA3D_DEVCAP_DX_PROVOKING_VERTEX}) {
         SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, cap, 1);
      }
      // This entry holds a count and not a flag. A row that names it in its off list sets the
      // count to 0.
      SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_MAX_FORCED_SAMPLE_COUNT, 8);
      // The off list cannot reach this word. A test that wants bit 10 clear has to write the word
      // itself, after its last Caps call.
      gReplayFifoCaps.useCaps.deviceWord2 = 1u << 10;
      for (uint32_t cap : off) {
         SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, cap, 0);
      }
   }

   // Returns 0 in a build without statistics, so callers compare differences of this value only
   // under QEL_BUILD_STATS.
   uint64_t Errors() const { return QEL_BUILD_STATS ? QELStats_LookupCounter("SVGA_ErrorDriver")[0] : 0; }
};

template <typename Desc> using Row = checktest::StateRow<Desc>;

// Runs every row on a copy of the valid body; a refusal counts one driver
// error, an acceptance none.
template <typename Desc, typename Check>
void RunRows(DXCheckTest *t, const Desc &valid, const std::vector<Row<Desc>> &rows, Check check)
{
   for (const Row<Desc> &r : rows) {
      SCOPED_TRACE(r.name);
      // The capabilities are set before the check runs and replace those of the previous row. A
      // row that names none runs with the full set.
      t->Caps(r.capsOff);
      // The change lands on a fresh copy, so rows do not add up and their order does not matter.
      Desc d = valid;
      r.change(d);
      // The counter keeps running across rows, so it is read just before the check and only the
      // difference is judged.
      uint64_t before = QEL_BUILD_STATS ? QELStats_LookupCounter("SVGA_ErrorDriver")[0] : 0;
      EXPECT_EQ(check(d), r.ok);
      if (QEL_BUILD_STATS) {
         EXPECT_EQ(QELStats_LookupCounter("SVGA_ErrorDriver")[0] - before, r.ok ? 0u : 1u);
      }
   }
   // The last row may have switched something off. Callers go on to check the valid body directly
   // and rely on the full set being back.
   t->Caps({});
}

TEST_F(DXCheckTest, BlendState)
{
   using D = QELDXBlendStateDesc;
   const auto t = checktest::BlendRows();
   RunRows<D>(this, t.valid, t.rows, [](const D &d) { return SVGADX_CheckBlendState(1, &d); });
   QELDXBlendStateDesc d = t.valid;
   // These three calls test the id alone, on a description already known to pass: 0xFFFF is
   // accepted, while 0x10000, one more, and the all-ones id are refused.
   EXPECT_FALSE(SVGADX_CheckBlendState(0xFFFFFFFF, &d));
   EXPECT_FALSE(SVGADX_CheckBlendState(0x10000, &d));
   EXPECT_TRUE(SVGADX_CheckBlendState(0xFFFF, &d));
}

TEST_F(DXCheckTest, DepthStencilState)
{
   using D = QELDXDepthStencilStateDesc;
   const auto t = checktest::DepthStencilRows();
   RunRows<D>(this, t.valid, t.rows, [](const D &d) { return SVGADX_CheckDepthStencil(7, &d); });
}

TEST_F(DXCheckTest, RasterizerState)
{
   using D = QELDXRasterizerStateDesc;
   const auto t = checktest::RasterizerRows();
   RunRows<D>(this, t.valid, t.rows, [](const D &d) { return SVGADX_CheckRasterizerState(3, &d); });
   {
      // This case stands outside the rows because RunRows expects an accepted body to count no
      // error, and here the check accepts the body and still counts one.
      SCOPED_TRACE("provoking vertex last without the cap: counted, accepted");
      Caps({SVGA3D_DEVCAP_DX_PROVOKING_VERTEX});
      D d = t.valid;
      d.provokingVertexLast = 1;
      uint64_t before = Errors();
      EXPECT_TRUE(SVGADX_CheckRasterizerState(3, &d));
      if (QEL_BUILD_STATS) {
         EXPECT_EQ(Errors() - before, 1u);
      }
   }
}

TEST_F(DXCheckTest, SamplerState)
{
   using D = QELDXSamplerStateDesc;
   const auto t = checktest::SamplerRows();
   RunRows<D>(this, t.valid, t.rows, [](const D &d) { return SVGADX_CheckSamplerState(5, &d); });
}

TEST_F(DXCheckTest, ElementLayout)
{
   using D = QELDXElementLayoutDesc;
   D valid{};
   // The second element sits on the limits that the rows step over: input slot 31, where 32 is
   // refused, and register 15, where 16 needs SM41.
   valid.numElements = 2;
   valid.elements[0] = {0, 0, kFmtR32G32B32A32Float, 0, 0, 0};
   valid.elements[1] = {31, 16, kFmtR32G32B32A32Float, 1, 1, 15};
   RunRows<D>(this, valid,
              {
                 {"valid", [](D &) {}, true},
                 {"no elements", [](D &d) { d.numElements = 0; }, true},
                 {"33 elements", [](D &d) { d.numElements = 33; }, false},
                 {"input slot 32", [](D &d) { d.elements[1].inputSlot = 32; }, false},
                 {"register 31 with SM41", [](D &d) { d.elements[1].inputRegister = 31; }, true},
                 {"register 16 without SM41", [](D &d) { d.elements[1].inputRegister = 16; }, false,
                  {SVGA3D_DEVCAP_SM41}},
                 {"register 32", [](D &d) { d.elements[1].inputRegister = 32; }, false},
                 {"format 0", [](D &d) { d.elements[0].format = 0; }, false},
                 {"format 154", [](D &d) { d.elements[0].format = 154; }, false},
                 {"definable but no vertex format", [](D &d) { d.elements[0].format = kFmtOutsideSets; }, false},
                 {"slot class 2", [](D &d) { d.elements[0].inputSlotClass = 2; }, false},
              },
              [](const D &d) { return SVGADX_CheckElementLayout(9, &d); });
   // The rows use the constant id 9, so the refused id needs a call of its own. The description is
   // the unchanged valid one.
   EXPECT_FALSE(SVGADX_CheckElementLayout(0xFFFFFFFF, &valid));
}

TEST_F(DXCheckTest, StreamOutput)
{
   using D = QELDXStreamOutputDesc;
   // RunRows changes copies, so this body is still valid for the second set of rows and for the
   // direct call at the end of the test.
   static D valid{};
   valid.numEntries = 2;
   valid.numStrides = 1;
   valid.strides[0] = 16;
   // The second declaration writes to output slot 3 and stream 3, the highest accepted values; the
   // rows try 4 for both fields.
   valid.decls[0] = {0, 1, 0xF, 0};
   valid.decls[1] = {3, 2, 0x1, 3};
   // The last argument selects the rule set: false for the plain form, true for the extended one.
   // Both lambdas run on the same valid body.
   auto plain = [](const D &d) { return SVGADX_CheckStreamOutput(4, &d, false); };
   auto extended = [](const D &d) { return SVGADX_CheckStreamOutput(4, &d, true); };
   RunRows<D>(this, valid,
              {
                 {"valid", [](D &) {}, true},
                 {"no entries", [](D &d) { d.numEntries = 0; }, false},
                 {"65 entries", [](D &d) { d.numEntries = 65; }, false},
                 {"two strides", [](D &d) { d.numStrides = 2; }, false},
                 {"output slot 4", [](D &d) { d.decls[1].outputSlot = 4; }, false},
                 {"register mask 0", [](D &d) { d.decls[0].registerMask = 0; }, false},
                 {"register mask 16", [](D &d) { d.decls[0].registerMask = 16; }, false},
                 {"stream 4", [](D &d) { d.decls[0].stream = 4; }, false},
                 {"rasterized stream 1", [](D &d) { d.rasterizedStream = 1; }, false},
                 {"no rasterized stream", [](D &d) { d.rasterizedStream = 0xFFFFFFFF; }, true},
                 {"stride 0, slot 0 only, SM5",
                  [](D &d) {
                     // A zero stride is tried with slot 0 alone in use, so the second declaration
                     // has to move from slot 3 to slot 0 too.
                     d.strides[0] = 0;
                     d.decls[1].outputSlot = 0;
                  },
                  true},
                 {"stride 0, slot 0 only, no SM5",
                  [](D &d) {
                     // This is the same change as in the row before. Only the missing SM5
                     // capability turns the answer to a refusal.
                     d.strides[0] = 0;
                     d.decls[1].outputSlot = 0;
                  },
                  false, {SVGA3D_DEVCAP_SM5}},
              },
              plain);
   // With 512 entries, the declarations after the first two are all zero, including their register
   // masks. The plain form refuses a zero mask, so this row passes only because the extended form
   // leaves declarations alone.
   RunRows<D>(this, valid,
              {
                 {"512 entries with SM5", [](D &d) { d.numEntries = 512; }, true},
                 {"512 entries without SM5", [](D &d) { d.numEntries = 512; }, false, {SVGA3D_DEVCAP_SM5}},
                 {"4 strides with SM5", [](D &d) { d.numStrides = 4; }, true},
                 {"rasterized stream 3", [](D &d) { d.rasterizedStream = 3; }, true},
                 {"rasterized stream 4", [](D &d) { d.rasterizedStream = 4; }, false},
                 {"plain-form declaration rules do not apply", [](D &d) { d.decls[0].outputSlot = 9; }, true},
              },
              extended);
   {
      SCOPED_TRACE("the extended form without the device word's bit 10: counted, accepted");
      // Nothing in this test puts the word back, so the block has to stay last. The next test's
      // SetUp restores it through Caps.
      gReplayFifoCaps.useCaps.deviceWord2 = 0;
      uint64_t before = Errors();
      EXPECT_TRUE(SVGADX_CheckStreamOutput(4, &valid, true));
      if (QEL_BUILD_STATS) {
         EXPECT_EQ(Errors() - before, 1u);
      }
   }
}

TEST_F(DXCheckTest, QueriesShadersAndViewports)
{
   // The type field has 32 bits so that 0x100 reaches the check whole. Cut down to a byte it would
   // become 0, which is an accepted type.
   struct QueryRow {
      const char *name;
      uint32_t id, type, flags;
      uint8_t status;
      uint16_t reserved;
      bool sm5, ok;
   };
   const QueryRow queries[] = {
      {"occlusion", 5, 0, 0, 0, 0, true, true},
      {"type 15 with SM5", 5, 15, 1, 1, 0, true, true},
      {"type 16", 5, 16, 0, 0, 0, true, false},
      {"type 0x100 (not narrowed)", 5, 0x100, 0, 0, 0, true, false},
      {"type 8 without SM5", 5, 8, 0, 0, 0, false, false},
      {"type 7 without SM5", 5, 7, 0, 0, 0, false, true},
      {"flags 2", 5, 0, 2, 0, 0, true, false},
      {"status 3", 5, 0, 0, 3, 0, true, true},
      {"status 2", 5, 0, 0, 2, 0, true, false},
      {"reserved bytes", 5, 0, 0, 0, 1, true, false},
      {"id -1", 0xFFFFFFFF, 0, 0, 0, 0, true, false},
      {"an id with a context in its upper bits", 0x10005, 0, 0, 0, 0, true, true},
   };
   for (const QueryRow &r : queries) {
      SCOPED_TRACE(r.name);
      // Both arms spell out their type because a bare braced list cannot be an operand of the
      // conditional operator.
      Caps(r.sm5 ? std::initializer_list<uint32_t>{} : std::initializer_list<uint32_t>{SVGA3D_DEVCAP_SM5});
      EXPECT_EQ(SVGADX_CheckQuery(r.id, r.type, r.flags, r.status, r.reserved), r.ok);
   }
   Caps({});
   // The range runs past the highest accepted query type, 15, and shader type, 6, so values beyond
   // both ends of the shader range are covered: 0 as well as 7 to 19.
   for (uint32_t t = 0; t < 20; t++) {
      bool predicate = t == 4 || t == 6 || (t >= 12 && t <= 15);
      EXPECT_EQ(SVGADX_IsPredicateQuery(t), predicate) << t;
      EXPECT_EQ(SVGADX_IsValidShaderType(t), t >= 1 && t <= 6) << t;
   }
   // The arguments are id, type and byte size. The accepted sizes run from 1 to 0x80000 inclusive,
   // and the last two calls step just outside that range.
   EXPECT_TRUE(SVGADX_CheckDefineShader(0, 1, 1));
   EXPECT_TRUE(SVGADX_CheckDefineShader(0, 6, 0x80000));
   EXPECT_FALSE(SVGADX_CheckDefineShader(0xFFFFFFFF, 1, 16));
   EXPECT_FALSE(SVGADX_CheckDefineShader(0, 7, 16));
   EXPECT_FALSE(SVGADX_CheckDefineShader(0, 1, 0));
   EXPECT_FALSE(SVGADX_CheckDefineShader(0, 1, 0x80001));

   struct ViewportRow {
      const char *name;
      QEL3dDXViewport v;
      bool ok;
   };
   // The right edge is x plus width and may be 32767 at most. In "edges", -32768 + 65535 gives
   // exactly 32767 and passes; in "past 32767", 1 + 32767 gives 32768 and fails. The NaN rows
   // matter because a comparison with NaN is false, so a check written as "refuse if below zero"
   // would let them through.
   const ViewportRow viewports[] = {
      {"full", {0, 0, 640, 480, 0, 1}, true},
      {"edges", {-32768, 32767, 32767 + 32768.0f, 0, 1, 1}, true},
      {"right edge at 32767", {0, 0, 32767, 32767, 0.5f, 1}, true},
      {"past 32767", {1, 0, 32767, 1, 0, 1}, false},
      {"negative width", {0, 0, -1, 1, 0, 1}, false},
      {"x below -32768", {-32769, 0, 1, 1, 0, 1}, false},
      {"min depth above 1", {0, 0, 1, 1, 1.5f, 1}, false},
      {"NaN height", {0, 0, 1, kNaN, 0, 1}, false},
      {"NaN min depth", {0, 0, 1, 1, kNaN, 1}, false},
   };
   for (const ViewportRow &r : viewports) {
      SCOPED_TRACE(r.name);
      EXPECT_EQ(SVGADX_CheckViewport(r.v), r.ok);
   }
}

TEST_F(DXCheckTest, SetShaderKeepsAShaderToItsStage)
{
   SVGADXContext *c = LoadedDX(1);
   ASSERT_NE(c, nullptr);
   // The binding is written straight into the context, so shader 40 need not be defined. The check
   // has this record to go by: 40 may be set again for stage 1 but not for stage 2, while 41 is
   // bound nowhere and may go to stage 2.
   c->stages[1].shaderId = 40;  // bound as the vertex shader
   EXPECT_TRUE(SVGADX_CheckSetShader(1, 40, 1));
   EXPECT_FALSE(SVGADX_CheckSetShader(1, 40, 2));
   EXPECT_TRUE(SVGADX_CheckSetShader(1, 41, 2));
   EXPECT_TRUE(SVGADX_CheckSetShader(9, 40, 2)) << "no such context: nothing to keep";
   EXPECT_TRUE(SVGADX_CheckSetShader(1, SVGADX_NO_ID, 2)) << "unbinding";
}

}  // namespace
