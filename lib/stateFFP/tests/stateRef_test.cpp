// Constant-reference table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/stateFFP/stateRef.h"
#include "lib/targi/tests/targiTestPools.h"
#include "public/targiEmit.h"

namespace {

// Exercises the table that gathers the state values, guest constant ranges and DEF constants a
// shader refers to. The fixture gives each test one initialised table on top of the pool set-up,
// and releases its DEF list before the base class tears down. Tests read the table's fields
// straight after the calls, since slots, ranges and the state mask are the results. Limit checks
// abort the process, so they run under the death-test alias.
class StateRefTest : public TARGIPoolTest {
protected:
   void SetUp() override
   {
      TARGIPoolTest::SetUp();
      StateRef_Init(&t);
   }
   void TearDown() override
   {
      StateRef_FreeDefConstants(&t);
      TARGIPoolTest::TearDown();
   }
   StateRefTable t;
};
using StateRefDeathTest = StateRefTest;

TEST_F(StateRefTest, InitialState)
{
   // An empty range has its minimum at the top of the span and its maximum at 0, so a minimum
   // above the maximum means nothing is used. The first use can then set both ends with a plain
   // min and max: float register 10 turns 255..0 into 10..10.
   EXPECT_EQ(t.floatMin, 255u);
   EXPECT_EQ(t.slotMin, 183u);
   EXPECT_EQ(t.intMin, 15u);
   EXPECT_EQ(t.boolMin, 15u);
   EXPECT_EQ(t.floatMax | t.slotMax | t.intMax | t.boolMax | t.stateMask | t.numRefs | t.numDefs, 0u);
   EXPECT_EQ(t.defs, nullptr);
}

struct DepCase {
   StateRef ref;
   uint32_t mask;
};

TEST_F(StateRefTest, ReferencesTakeConsecutiveSlotsAndRecordTheirState)
{
   // The rows are distinct, so the shared table must hand out slots 0 to 10. One reference can set
   // two mask bits, as id 12 of kind 0 does with 0x11.
   const DepCase cases[] = {
      {{0, 0, 0}, 0x1},   {{0, 12, 0}, 0x11}, {{0, 3, 0}, 0x10}, {{0, 16, 0}, 0x10}, {{0, 8, 0}, 0x40},
      {{0, 22, 0}, 0x80}, {{1, 2, 5}, 0x20},  {{2, 19, 3}, 0x100}, {{3, 0, 1}, 0x300}, {{3, 1, 0}, 0x300},
      {{3, 6, 2}, 0x200},
   };
   uint32_t slot = 0;
   for (const DepCase &c : cases) {
      StateRefTable one;
      StateRef_Init(&one);
      EXPECT_EQ(StateRef_Add(&one, c.ref), 0u);
      EXPECT_EQ(one.stateMask, c.mask) << c.ref.kind << " " << c.ref.id;
      EXPECT_EQ(one.slotMin, 0u);
      EXPECT_EQ(one.slotMax, 0u);
      EXPECT_EQ(StateRef_Add(&t, c.ref), slot++);
   }
   uint32_t mask = t.stateMask, refs = t.numRefs;
   for (uint32_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
      EXPECT_EQ(StateRef_Add(&t, cases[i].ref), i);  // the same reference keeps its slot
   }
   EXPECT_EQ(t.stateMask, mask);
   EXPECT_EQ(t.numRefs, refs);
   EXPECT_EQ(t.nextSlot, refs);
   EXPECT_EQ(t.slotMax, refs - 1);
}

TEST_F(StateRefTest, GuestRanges)
{
   StateRef_UseIntConst(&t, {4, 2, 3});
   // Using integer register 3 alone gives 0..3, counted from 0, while the float range covers just
   // the span used: 10 and then 4 give 4..10.
   EXPECT_EQ(t.intMin, 0u);
   EXPECT_EQ(t.intMax, 3u);
   EXPECT_EQ(StateRef_UseFloatConst(&t, {4, 0, 10}), 10u);
   StateRef_UseFloatConst(&t, {5, 0, 4});
   EXPECT_EQ(t.floatMin, 4u);
   EXPECT_EQ(t.floatMax, 10u);
   EXPECT_EQ(t.stateMask, 0x1000u);
   EXPECT_EQ(t.boolMin, 15u);  // untouched: still empty
}

TEST_F(StateRefTest, MoveHandsTheDefListOver)
{
   uint32_t v[4] = {1, 2, 3, 4};
   StateRef_AddDefConstant(&t, 5, v);
   StateRef_AddDefConstant(&t, 300, v);  // ignored
   EXPECT_EQ(t.numDefs, 1u);
   StateRefTable dest;
   StateRef_Move(&t, &dest);
   EXPECT_EQ(t.defs, nullptr);
   // Must not release the list that dest now owns. The move left a null pointer here, and TearDown
   // repeats this call on the same empty table.
   StateRef_FreeDefConstants(&t);
   ASSERT_NE(dest.defs, nullptr);
   EXPECT_EQ(dest.defs[0].reg, 5u);
   EXPECT_EQ(dest.defs[0].value[2], 3u);
   StateRef_FreeDefConstants(&dest);
   EXPECT_EQ(dest.defs, nullptr);
}

TEST_F(StateRefTest, EntriesPast256AreIgnored)
{
   // A guest shader that redefines one register reaches entry 257.
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
   // Entries are appended even for the same register and dropped once the list is full, so i = 0
   // to 255 stay and the last kept value is 255.
   for (uint32_t i = 0; i < 300; i++) {
      uint32_t v[4] = {i, i, i, i};
      TARGIEmit_AddDefConst(ctx, 7, v);
   }
   const StateRefTable *table = TARGIEmit_GetConstRefs(ctx);
   EXPECT_EQ(table->numDefs, 256u);
   EXPECT_EQ(table->defs[255].value[0], 255u);
   TARGIEmit_Destroy(ctx);
}

// Every distinct reference the tables allow, in kind order.
std::vector<StateRef> AllValidRefs()
{
   std::vector<StateRef> refs;
   for (uint32_t id = 0; id < DERIVED_COUNT; id++) {
      refs.push_back({STATEREF_DERIVED, id, 0});
   }
   for (uint32_t id = 0; id < COMBINER_COUNT; id++) {
      for (uint32_t stage = 0; stage < 16; stage++) {
         refs.push_back({STATEREF_COMBINER, id, stage});
      }
   }
   for (uint32_t id = 0; id < MATRIX_COUNT; id++) {
      for (uint32_t row = 0; row < 4; row++) {
         refs.push_back({STATEREF_MATRIX, id, row});
      }
   }
   for (uint32_t id = 0; id < LIGHT_COUNT; id++) {
      for (uint32_t light = 0; light < 8; light++) {
         refs.push_back({STATEREF_LIGHT, id, light});
      }
   }
   return refs;
}

TEST_F(StateRefTest, TheLargestIndexOfEachKindIsAccepted)
{
   const std::vector<StateRef> refs = AllValidRefs();
   ASSERT_GT(refs.size(), 184u);
   for (uint32_t i = 0; i < 184; i++) {
      EXPECT_EQ(StateRef_Add(&t, refs[i]), i);
   }
   StateRef_UseFloatConst(&t, {STATEREF_VSCONST, STATEREF_CONST_FLOAT, 255});
   StateRef_UseIntConst(&t, {STATEREF_PSCONST, STATEREF_CONST_INT, 15});
   StateRef_UseBoolConst(&t, {STATEREF_PSCONST, STATEREF_CONST_BOOL, 15});
   EXPECT_EQ(t.floatMax, 255u);
   EXPECT_EQ(t.intMax, 15u);
   EXPECT_EQ(t.boolMax, 15u);
}

TEST_F(StateRefDeathTest, LimitsAndUnknownIdsDie)
{
   const std::vector<StateRef> refs = AllValidRefs();
   // The statement runs in a child process, so the parent's table is still empty for the loop
   // below. References 0 to 183 fill the slots and refs[184] aborts.
   EXPECT_DEATH(
      {
         for (uint32_t i = 0; i < 185; i++) {
            StateRef_Add(&t, refs[i]);
         }
      },
      "VERIFY lib/stateFFP/stateRef");
   const StateRef bad[] = {{0, 23, 0}, {3, 7, 0}, {4, 0, 0}, {9, 0, 0}};
   for (const StateRef &r : bad) {
      EXPECT_DEATH(StateRef_Add(&t, r), "NOT_REACHED lib/stateFFP/stateRef") << r.kind << " " << r.id;
   }
}

// The indices that the draw-time values use unchecked are checked when the
// reference is added, in every build.
TEST_F(StateRefDeathTest, IndicesOutsideTheStateArraysDie)
{
   // Index limits depend on the kind: stage 16, row 4 and light 8 are each one too high. Combiner
   // id 4 and matrix id 20 also fail as VERIFY, whereas an unknown derived or light id ends in
   // NOT_REACHED.
   const StateRef bad[] = {
      {STATEREF_DERIVED, DERIVED_FOG_COLOR, 1}, {STATEREF_COMBINER, 4, 0},  {STATEREF_COMBINER, 0, 16},
      {STATEREF_MATRIX, 20, 0},                 {STATEREF_MATRIX, 7, 4},    {STATEREF_LIGHT, 0, 8},
   };
   for (const StateRef &r : bad) {
      EXPECT_DEATH(StateRef_Add(&t, r), "VERIFY lib/stateFFP/stateRef") << r.kind << " " << r.id << " " << r.index;
   }
   EXPECT_DEATH(StateRef_UseFloatConst(&t, {STATEREF_VSCONST, STATEREF_CONST_FLOAT, 256}), "stateRef");
   EXPECT_DEATH(StateRef_UseIntConst(&t, {STATEREF_VSCONST, STATEREF_CONST_INT, 16}), "stateRef");
   EXPECT_DEATH(StateRef_UseBoolConst(&t, {STATEREF_PSCONST, STATEREF_CONST_BOOL, 16}), "stateRef");
}

TEST_F(StateRefTest, DefValuesOverlayTheGuestRegistersLastEntryWinning)
{
   float consts[256][4];
   for (uint32_t r = 0; r < 256; r++) {
      for (uint32_t c = 0; c < 4; c++) {
         // A distinct value in each component, 3 * 4 + 1 = 13 for register 3 component 1, makes a
         // stray write show up.
         consts[r][c] = static_cast<float>(r * 4 + c);
      }
   }
   StateRef_ApplyDefConstants(&t, consts);  // no DEF list: nothing changes
   EXPECT_EQ(consts[3][1], 13.0f);
   auto words = [](float a, float b, float c, float d) {
      std::vector<uint32_t> w(4);
      const float f[4] = {a, b, c, d};
      std::memcpy(w.data(), f, sizeof f);
      return w;
   };
   StateRef_AddDefConstant(&t, 3, words(1, 2, 3, 4).data());
   StateRef_AddDefConstant(&t, 255, words(-1, -2, -3, -4).data());
   // A second entry for register 3. Applying the list in order lets it overwrite 1..4 with 5..8.
   StateRef_AddDefConstant(&t, 3, words(5, 6, 7, 8).data());
   StateRef_ApplyDefConstants(&t, consts);
   EXPECT_EQ(consts[3][0], 5.0f);
   EXPECT_EQ(consts[3][3], 8.0f);
   EXPECT_EQ(consts[255][2], -3.0f);
   for (uint32_t r : {0u, 2u, 4u, 254u}) {
      for (uint32_t c = 0; c < 4; c++) {
         EXPECT_EQ(consts[r][c], static_cast<float>(r * 4 + c)) << r;
      }
   }
}

}  // namespace
