// Dead views, samplers and layouts leave every context.
#include <gtest/gtest.h>

#include "hostops/shim/tests/shimFixture.h"

namespace {

using Shim3DInvalidateTest = Shim3DStartedTest;

// Checks that when a view, sampler or element layout dies, the contexts holding its pointer let go
// of it and are marked to bind again. Each test plants pointers straight into draw states, makes
// one gone or destroy call, and then reads slots and marks; an unrelated pointer or an uninvolved
// context serves as the control. Marks can land in two places: the DX dirty state, or the legacy
// change bits with their per-unit flags. The two constants are made-up addresses, good for
// comparing but not for reading through.
void *const kView = reinterpret_cast<void *>(0xBEEF0);
void *const kOther = reinterpret_cast<void *>(0xCAFE0);

TEST_F(Shim3DInvalidateTest, ViewGoneClearsTheSlotsAndMarksLegacyOrDXBits)
{
   struct Row {
      uint32_t kind;
      bool surfaceDestroyed;
   };
   // Each kind runs with both causes because surfaceDestroyed decides where the marks go: true
   // sets the DX dirty bits, false sets the legacy change bits and leaves the DX flags at zero.
   const Row rows[] = {
      {SHIM3D_VIEW_SR, false}, {SHIM3D_VIEW_SR, true}, {SHIM3D_VIEW_RT, false},
      {SHIM3D_VIEW_RT, true},  {SHIM3D_VIEW_DS, false}, {SHIM3D_VIEW_DS, true},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(testing::Message() << "kind " << row.kind << " destroyed " << row.surfaceDestroyed);
      uint32_t a = uint32_t(Shim3D_DefineContext(false));
      uint32_t b = uint32_t(Shim3D_DefineContext(false));
      Shim3DContext *ca = Ctx(a), *cb = Ctx(b);
      Shim3DDrawState &sa = ca->drawState;
      // Context a holds the view in legacy slots; b holds another view.
      sa.shaderResourceViews[SHIM3D_STAGE_PS][3] = kView;
      sa.shaderResourceViews[SHIM3D_STAGE_VS][1] = kView;
      sa.renderTargetViews[2] = kView;
      sa.renderTargetViews[5] = kView;
      sa.depthStencilView = kView;
      cb->drawState.shaderResourceViews[SHIM3D_STAGE_PS][3] = kOther;
      cb->drawState.renderTargetViews[2] = kOther;
      cb->drawState.depthStencilView = kOther;
      // Starts from no DX marks, so the exact comparisons below see what Shim3D_ViewGone adds.
      ca->dirtyState.flags = 0;
      ca->dirtyState.renderTargetCount = 0;

      Shim3D_ViewGone(kView, row.kind, row.surfaceDestroyed);

      const Shim3DDirtyState &d = ca->dirtyState;
      if (row.kind == SHIM3D_VIEW_SR) {
         EXPECT_EQ(sa.shaderResourceViews[SHIM3D_STAGE_PS][3], nullptr);
         EXPECT_EQ(sa.shaderResourceViews[SHIM3D_STAGE_VS][1], nullptr);
         EXPECT_EQ(sa.renderTargetViews[2], kView) << "other kinds untouched";
         if (row.surfaceDestroyed) {
            EXPECT_EQ(d.flags, SHIM3D_DIRTY_SHADER_RESOURCES);
            // One bit per slot: pixel slot 3 is bit 3 of word 0.
            EXPECT_EQ(d.stages[SHIM3D_STAGE_PS].srvMask[0], uint64_t(1) << 3);
            EXPECT_EQ(d.stages[SHIM3D_STAGE_VS].srvMask[0], uint64_t(1) << 1);
            EXPECT_EQ(ca->pendingLegacyChanges, 0);
            EXPECT_EQ(ca->textureUnitChanges, 0u);
         } else {
            EXPECT_EQ(d.flags, 0u);
            EXPECT_EQ(ca->pendingLegacyChanges, SHIM3D_LEGACY_TEXTURES);
            // Legacy units count pixel slots from 0 and vertex slots from 16, so pixel slot 3 is
            // unit 3 and vertex slot 1 is unit 16 + 1 = 17.
            EXPECT_EQ(ca->textureUnitChanges, 1u << 3 | 1u << 17);
            EXPECT_EQ(ca->textureUnitFlags[3], SHIM3D_UNIT_VIEW_GONE);
            EXPECT_EQ(ca->textureUnitFlags[17], SHIM3D_UNIT_VIEW_GONE);
         }
      } else if (row.kind == SHIM3D_VIEW_RT) {
         EXPECT_EQ(sa.renderTargetViews[2], nullptr);
         EXPECT_EQ(sa.renderTargetViews[5], nullptr);
         EXPECT_EQ(sa.depthStencilView, kView);
         EXPECT_EQ(d.flags, row.surfaceDestroyed ? SHIM3D_DIRTY_RENDER_TARGETS : 0u);
         // The count goes to 8, although 6 would be enough to cover slot 5, the highest one
         // cleared.
         EXPECT_EQ(d.renderTargetCount, row.surfaceDestroyed ? 8 : 0);
         EXPECT_EQ(ca->pendingLegacyChanges, row.surfaceDestroyed ? 0u : uint32_t(SHIM3D_LEGACY_RENDER_TARGETS));
      } else {
         EXPECT_EQ(sa.depthStencilView, nullptr);
         EXPECT_EQ(sa.renderTargetViews[2], kView);
         EXPECT_EQ(d.flags, row.surfaceDestroyed ? SHIM3D_DIRTY_RENDER_TARGETS : 0u);
         // The depth view shares the render target flag, but no colour slot changed, so the count
         // stays 0.
         EXPECT_EQ(d.renderTargetCount, 0);
         EXPECT_EQ(ca->pendingLegacyChanges, row.surfaceDestroyed ? 0u : uint32_t(SHIM3D_LEGACY_RENDER_TARGETS));
      }
      // The other context keeps its own view and gets no bits.
      EXPECT_EQ(cb->drawState.shaderResourceViews[SHIM3D_STAGE_PS][3], kOther);
      EXPECT_EQ(cb->drawState.renderTargetViews[2], kOther);
      EXPECT_EQ(cb->drawState.depthStencilView, kOther);
      EXPECT_EQ(cb->pendingLegacyChanges, 0);
      // Both contexts go at the end of a row, so the next row starts with untouched slots.
      Shim3D_DestroyContext(int32_t(a));
      Shim3D_DestroyContext(int32_t(b));
   }
}

TEST_F(Shim3DInvalidateTest, ASamplerBoundInTwoContextsLeavesBoth)
{
   uint32_t a = uint32_t(Shim3D_DefineContext(false));
   // A DX context, unlike a. It gets the same legacy marks, as a dead sampler has no second way of
   // marking.
   uint32_t b = uint32_t(Shim3D_DefineContext(true));
   Ctx(a)->drawState.samplers[SHIM3D_STAGE_PS][0] = kView;
   // Another sampler in the same stage, which has to survive.
   Ctx(a)->drawState.samplers[SHIM3D_STAGE_PS][15] = kOther;
   Ctx(b)->drawState.samplers[SHIM3D_STAGE_VS][3] = kView;
   Shim3D_SamplerGone(kView);
   EXPECT_EQ(Ctx(a)->drawState.samplers[SHIM3D_STAGE_PS][0], nullptr);
   EXPECT_EQ(Ctx(a)->drawState.samplers[SHIM3D_STAGE_PS][15], kOther);
   EXPECT_EQ(Ctx(b)->drawState.samplers[SHIM3D_STAGE_VS][3], nullptr);
   EXPECT_EQ(Ctx(a)->pendingLegacyChanges, SHIM3D_LEGACY_TEXTURES);
   EXPECT_EQ(Ctx(b)->pendingLegacyChanges, SHIM3D_LEGACY_TEXTURES);
   EXPECT_EQ(Ctx(a)->textureUnitChanges, 1u << 0);
   // Vertex slot 3 is unit 16 + 3 = 19.
   EXPECT_EQ(Ctx(b)->textureUnitChanges, 1u << 19);
   EXPECT_EQ(Ctx(a)->textureUnitFlags[0], SHIM3D_UNIT_SAMPLER_GONE);
   EXPECT_EQ(Ctx(b)->textureUnitFlags[19], SHIM3D_UNIT_SAMPLER_GONE);
}

TEST_F(Shim3DInvalidateTest, ADestroyedLayoutSendsItsUsersBackToTheirOwnLayout)
{
   uint32_t a = uint32_t(Shim3D_DefineContext(true));
   uint32_t b = uint32_t(Shim3D_DefineContext(true));
   QELDXInputElement e[1] = {};
   int32_t h = Shim3D_DXDefineElementLayout(1, e);
   ASSERT_GE(h, 0);
   auto *layout = static_cast<Shim3DElementLayout *>(Shim3D_TableEntry(SHIM3D_TABLE_ELEMENT_LAYOUTS, uint32_t(h)));
   // Bound by hand in a alone; b keeps its own layout and is the control.
   Ctx(a)->drawState.elementLayout = layout;
   Shim3D_DXDestroyElementLayout(h);
   // The fallback is the layout stored in the context itself, so the pointer is neither null nor
   // left on freed memory.
   EXPECT_EQ(Ctx(a)->drawState.elementLayout, &Ctx(a)->ownLayout);
   EXPECT_EQ(Ctx(b)->drawState.elementLayout, &Ctx(b)->ownLayout);
   EXPECT_EQ(Shim3D_TableEntry(SHIM3D_TABLE_ELEMENT_LAYOUTS, uint32_t(h)), nullptr);
}

} // namespace
