// Constant-reference table.
#include <gtest/gtest.h>

#include <vector>

#include "lib/stateFFP/stateRef.h"
#include "lib/targi/tests/targiTestPools.h"
#include "public/targiEmit.h"

namespace {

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
   for (uint32_t i = 0; i < 300; i++) {
      uint32_t v[4] = {i, i, i, i};
      TARGIEmit_AddDefConst(ctx, 7, v);
   }
   const StateRefTable *table = TARGIEmit_GetConstRefs(ctx);
   EXPECT_EQ(table->numDefs, 256u);
   EXPECT_EQ(table->defs[255].value[0], 255u);
   TARGIEmit_Destroy(ctx);
}

TEST_F(StateRefDeathTest, LimitsAndUnknownIdsDie)
{
   EXPECT_DEATH(
      {
         for (uint32_t i = 0; i < 185; i++) {
            StateRef_Add(&t, {2, i % 20, i / 20});
         }
      },
      "VERIFY lib/stateFFP/stateRef");
   const StateRef bad[] = {{0, 23, 0}, {3, 7, 0}, {4, 0, 0}, {9, 0, 0}};
   for (const StateRef &r : bad) {
      EXPECT_DEATH(StateRef_Add(&t, r), "NOT_REACHED lib/stateFFP/stateRef") << r.kind << " " << r.id;
   }
}

}  // namespace
