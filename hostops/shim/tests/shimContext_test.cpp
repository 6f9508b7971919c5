// Shim3D contexts: creation, the current context, destruction, the dirty
// record's bookkeeping and render states by id.
#include <gtest/gtest.h>

#include <cmath>

#include "hostops/shim/tests/shimFixture.h"
#include "main/qelStats.h"

namespace {

using Shim3DContextTest = Shim3DStartedTest;

// The literal is widened to 64 bits before the shift because render-state ids run up to 36:
// Bit(36) is used below, and shifting a 32-bit 1 that far would be undefined. n must stay below
// 64.
constexpr uint64_t Bit(uint32_t n)
{
   return uint64_t(1) << n;
}

TEST_F(Shim3DContextTest, DefineSetsTheDXDefaultsOnlyForDXContexts)
{
   for (bool dx : {true, false}) {
      SCOPED_TRACE(dx);
      uint32_t cid = uint32_t(Shim3D_DefineContext(dx));
      // The loop defines two contexts and the fake keeps its log between them, so the newest
      // DefineContext entry is the one this round made.
      ASSERT_EQ(fake.CallsOf(HOSTOPS_SLOT_DefineContext).back().args[0], dx ? 1u : 0u);
      Shim3DContext *ctx = Ctx(cid);
      ASSERT_NE(ctx, nullptr);
      const Shim3DRenderStates &rs = ctx->drawState.renderStates;
      EXPECT_EQ(rs.primitiveRestartIndex, dx ? 0xFFFFFFFFu : 0u);
      EXPECT_EQ(rs.pixelAtHalfInteger, dx ? 1 : 0);
      EXPECT_EQ(rs.primitiveRestartEnable, dx ? 1 : 0);
      EXPECT_EQ(ctx->dirtyState.flags, dx ? SHIM3D_DIRTY_RENDER_STATES : 0u);
      // Going by the id table in EveryIdReadsItsFieldWidened, bits 30, 31 and 32 are the three
      // states checked above: pixelAtHalfInteger, primitiveRestartEnable and
      // primitiveRestartIndex. Bit 26 is multiSampleAA. The defaults are marked so that the first
      // draw of a DX context reports them; a non-DX context starts with an empty mask.
      EXPECT_EQ(ctx->dirtyState.renderStates, dx ? Bit(26) | Bit(30) | Bit(31) | Bit(32) : 0u);
   }
}

TEST_F(Shim3DContextTest, ANewContextHasTheResetDrawState)
{
   uint32_t cid = uint32_t(Shim3D_DefineContext(false));
   Shim3DContext *ctx = Ctx(cid);
   const Shim3DDrawState &st = ctx->drawState;
   for (const Shim3DShaderBinding &s : st.shaders) {
      EXPECT_EQ(s.shaderId, 0xFFFFFFFFu);
   }
   // The layout pointer starts at the layout stored inside the context itself, not at null, so it
   // is valid until an element layout object is bound.
   EXPECT_EQ(st.elementLayout, &ctx->ownLayout);
   EXPECT_EQ(st.indexBuffer.sid, 0xFFFFFFFFu);
   for (const Shim3DBufferBinding &vb : st.vertexBuffers) {
      EXPECT_EQ(vb.sid, 0xFFFFFFFFu);
   }
   for (const auto &stage : st.constantBuffers) {
      for (const Shim3DConstantBufferBinding &cb : stage) {
         EXPECT_EQ(cb.sid, 0xFFFFFFFFu);
      }
   }
   for (uint32_t so : st.soTargets) {
      EXPECT_EQ(so, 0xFFFFFFFFu);
   }
   EXPECT_EQ(st.streamOutput, nullptr);
   EXPECT_EQ(st.renderStates.lineWidth, 1.0f);
   float bf[4];
   Shim3DRenderStates_GetBlendFactor(&st.renderStates, bf);
   EXPECT_EQ(bf[0], 0.0f);
   EXPECT_EQ(bf[2], 0.0f);
   EXPECT_EQ(bf[3], 1.0f);
   EXPECT_EQ(st.renderStates.multiSampleMask, 0xFFFFFFFFu);
   EXPECT_EQ(st.predication.queryId, 0xFFFFFFFFu);
   EXPECT_EQ(st.uavSpliceIndex, 0xFFFFFFFFu);
   for (uint32_t s = 0; s < SHIM3D_LEGACY_STAGES; s++) {
      // An untouched range is stored inverted, with first at the highest index and last at 0.
      // Widening it with min and max then gives exactly the new range: the first write of constant
      // 7 turns {255, 0} into {7, 7}. Zeroed ranges would wrongly claim that constant 0 is dirty.
      EXPECT_EQ(ctx->dirtyState.legacyConsts[s][0].first, 255u);
      EXPECT_EQ(ctx->dirtyState.legacyConsts[s][1].first, 15u);
      EXPECT_EQ(ctx->dirtyState.legacyConsts[s][2].last, 0u);
      EXPECT_EQ(ctx->dirtyState.refConsts[s].first, 183u);
   }
   EXPECT_EQ(StateFFPKey_Load32(ctx->variantKey.vs.contextId), cid);
   EXPECT_EQ(StateFFPKey_Load32(ctx->variantKey.gs.contextId), cid);
   EXPECT_EQ(StateFFPKey_Load32(ctx->variantKey.ps.contextId), cid);
   EXPECT_EQ(ctx->matrixCache.dirtyMask, 0x7F);
   EXPECT_NE(ctx->samplerCache, nullptr);
   // The limit is one past an id, so a loop that runs below it reaches this context. The test asks
   // for at least cid + 1, since contexts with higher ids may raise the limit further.
   EXPECT_GE(Shim3D_ContextLimit(), cid + 1);
}

TEST_F(Shim3DContextTest, DestroyingTheCurrentContextMakesTheNextMakeCurrentLookUpAgain)
{
   uint32_t cid = uint32_t(Shim3D_DefineContext(true));
   EXPECT_EQ(Shim3D_GetContext(cid), Ctx(cid));
   EXPECT_EQ(Shim3D_CurrentContextId(), cid);
   // This repeats the call for the id that is already current, the case that needs no change of
   // context. The destruction below must undo what this case relies on.
   Shim3D_GetContext(cid);

   Shim3D_DestroyContext(int32_t(cid));
   // The current id has to be dropped together with the context. The host hands the same id out
   // again below, and if the old id were still recorded, the new context would look as if it were
   // already current.
   EXPECT_EQ(Shim3D_CurrentContextId(), SHIM3D_NO_CONTEXT);
   EXPECT_EQ(Ctx(cid), nullptr);
   EXPECT_EQ(fake.contexts.count(cid), 0u);

   // The host reuses the id; making it current looks the variants up again.
   uint32_t again = uint32_t(Shim3D_DefineContext(true));
   EXPECT_EQ(again, cid);
   Shim3D_GetContext(again);
   EXPECT_EQ(Shim3D_CurrentContextId(), again);
}

TEST_F(Shim3DContextTest, DestroyingAnotherContextKeepsTheCurrentOne)
{
   uint32_t a = uint32_t(Shim3D_DefineContext(true));
   uint32_t b = uint32_t(Shim3D_DefineContext(true));
   Shim3D_GetContext(a);
   Shim3D_DestroyContext(int32_t(b));
   EXPECT_EQ(Shim3D_CurrentContextId(), a);
}

TEST_F(Shim3DContextTest, BrokenContextIdsStopTheProcess)
{
   // The threadsafe style starts the test binary afresh for each death check and runs this test
   // again up to the checked statement. The child therefore has its own fixture and its own live
   // context, and a forceContextId set by a row is lost with the child, so the rows don't disturb
   // one another.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   uint32_t live = uint32_t(Shim3D_DefineContext(true));
   struct Row {
      const char *what;
      std::function<void()> run;
   };
   const Row rows[] = {
      {"destroy 512", [] { Shim3D_DestroyContext(512); }},
      {"destroy -1", [] { Shim3D_DestroyContext(-1); }},
      {"destroy an empty slot", [] { Shim3D_DestroyContext(300); }},
      {"host id 512", [this] { fake.forceContextId = 512; Shim3D_DefineContext(true); }},
      {"host id in use", [this, live] { fake.forceContextId = live; Shim3D_DefineContext(false); }},
      {"make current an empty slot", [] { Shim3D_GetContext(301); }},
      {"make current 512", [] { Shim3D_GetContext(512); }},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.what);
      // The process must end and its error output must match the verify message of the context
      // code. A plain crash inside the shim would end the child too, but would not satisfy the
      // pattern.
      EXPECT_DEATH(row.run(), kShimContextVerify);
   }
}

// ---- the dirty record ----

Shim3DDirtyState Garbage()
{
   Shim3DDirtyState d;
   // The pattern is neither zero nor all ones, so a field that the initialisation skips keeps 0xA5
   // bytes and fails its comparison instead of passing by luck.
   memset(&d, 0xA5, sizeof d);
   return d;
}

// A full range runs from 0 to the highest index: 255, 15 and 15 for the three legacy kinds and 183
// for refConsts. A cleared one has the two ends swapped, so first lies above last. Both forms are
// checked for each legacy stage.
void ExpectRanges(const Shim3DDirtyState &d, bool full)
{
   for (uint32_t s = 0; s < SHIM3D_LEGACY_STAGES; s++) {
      Shim3DRange f = d.legacyConsts[s][0], i = d.legacyConsts[s][1], b = d.legacyConsts[s][2];
      Shim3DRange r = d.refConsts[s];
      if (full) {
         EXPECT_TRUE(f.first == 0 && f.last == 255 && i.first == 0 && i.last == 15 &&
                     b.first == 0 && b.last == 15 && r.first == 0 && r.last == 183);
      } else {
         EXPECT_TRUE(f.first == 255 && f.last == 0 && i.first == 15 && i.last == 0 &&
                     b.first == 15 && b.last == 0 && r.first == 183 && r.last == 0);
      }
   }
}

// The two srvMask words hold one bit for each of 128 view slots, slot 64 being bit 0 of the second
// word. Of the stage flags just bit 0 is compared, the bit that an interface change sets.
void ExpectStageMasks(const Shim3DDirtyState &d, bool full)
{
   for (const Shim3DStageDirty &st : d.stages) {
      EXPECT_EQ(st.constantBufferMask, full ? 0xFFFF : 0);
      EXPECT_EQ(st.samplerMask, full ? 0xFFFF : 0);
      EXPECT_EQ(st.flags & 1, full ? 1 : 0);
      EXPECT_EQ(st.srvMask[0], full ? ~uint64_t(0) : 0);
      EXPECT_EQ(st.srvMask[1], full ? ~uint64_t(0) : 0);
   }
}

TEST(Shim3DDirty, InitMarksEverythingDirty)
{
   Shim3DDirtyState d = Garbage();
   Shim3D_InitRenderState(&d);
   // The expected values are the full sets: 18 flag bits, six shader stages, and 37 render-state
   // bits, which is (1 << 37) - 1. The counts are the capacities of their arrays, so a host that
   // reads the record after initialisation reloads everything.
   EXPECT_EQ(d.flags, 0x3FFFFu);
   EXPECT_EQ(d.shaderStages, 0x3F);
   EXPECT_EQ(d.vertexBufferCount, 32);
   EXPECT_EQ(d.renderTargetCount, 8);
   EXPECT_EQ(d.uavCount, 64);
   EXPECT_EQ(d.viewportCount, 16);
   EXPECT_EQ(d.scissorRectCount, 16);
   EXPECT_EQ(d.csUAVCount, 64);
   EXPECT_EQ(d.renderStates, (uint64_t(1) << 37) - 1);
   ExpectRanges(d, true);
   ExpectStageMasks(d, true);
}

TEST(Shim3DDirty, ResetClearsRangesAndStageMasksOnlyWhenTheirFlagsWereSet)
{
   struct Row {
      uint32_t flags;
      bool rangesCleared;
      bool masksCleared;
   };
   const Row rows[] = {
      {0x0, false, false},    {0x1, false, false},   {0x20, true, false},
      {0x200, false, true},   {0x2000, false, true}, {0x4000, false, true},
      {0x20 | 0x4000, true, true}, {0x8000 | 0x20000, false, false},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(testing::Message() << std::hex << row.flags);
      Shim3DDirtyState d;
      Shim3D_InitRenderState(&d);
      d.flags = row.flags;
      // The record starts full and then has its flags replaced, which shows what the flags gate.
      // Counts, shader stages and the render-state mask go to zero in each row. The ranges are
      // emptied just for 0x20, and the stage masks for 0x200, 0x2000 or 0x4000; one of these three
      // is enough to clear the constant-buffer, sampler and view masks together. Whoever writes a
      // range or a mask must therefore set its flag too, or the reset leaves the mark behind.
      Shim3D_ResetRenderStateChanges(&d);
      EXPECT_EQ(d.flags, 0u);
      EXPECT_EQ(d.shaderStages, 0);
      EXPECT_EQ(d.vertexBufferCount + d.renderTargetCount + d.uavCount + d.viewportCount +
                   d.scissorRectCount + d.csUAVCount,
                0);
      EXPECT_EQ(d.renderStates, 0u);
      ExpectRanges(d, !row.rangesCleared);
      ExpectStageMasks(d, !row.masksCleared);
   }
}

// The source is folded into the destination and the destination's own marks survive. Stage masks
// are gated by the source's flags: in the 0x1 row the source has sampler and view bits set, yet
// they are ignored because no stage flag announces them.
TEST(Shim3DDirty, MergeWidensRangesOrsMasksAndKeepsTheLargerCounts)
{
   struct Row {
      uint32_t srcFlags;
      bool masksMerged;
   };
   for (Row row : {Row{0x1, false}, Row{0x200, true}, Row{0x2000, true}, Row{0x4000, true}}) {
      SCOPED_TRACE(testing::Message() << std::hex << row.srcFlags);
      Shim3DDirtyState src = {}, dst = {};
      src.flags = row.srcFlags;
      dst.flags = 0x10;
      src.shaderStages = 0x2;
      dst.shaderStages = 0x1;
      src.renderStates = Bit(3);
      dst.renderStates = Bit(36);
      src.vertexBufferCount = 5;
      dst.vertexBufferCount = 3;
      src.renderTargetCount = 1;
      dst.renderTargetCount = 4;
      src.legacyConsts[1][0] = {10, 20};
      dst.legacyConsts[1][0] = {15, 30};
      // The inverted empty range needs no special case: the smaller of 183 and 4 is 4, the larger
      // of 0 and 9 is 9, so the destination's {4, 9} comes out unchanged.
      src.refConsts[2] = {183, 0}; // empty
      dst.refConsts[2] = {4, 9};
      src.stages[5].samplerMask = 0x8;
      src.stages[5].srvMask[1] = 0x4;
      src.stages[5].flags = 1;
      dst.stages[5].samplerMask = 0x1;
      Shim3D_MergeRenderStateChanges(&src, &dst);
      EXPECT_EQ(dst.flags, 0x10 | row.srcFlags);
      EXPECT_EQ(dst.shaderStages, 0x3);
      EXPECT_EQ(dst.renderStates, Bit(3) | Bit(36));
      EXPECT_EQ(dst.vertexBufferCount, 5);
      EXPECT_EQ(dst.renderTargetCount, 4);
      EXPECT_EQ(dst.legacyConsts[1][0].first, 10u);
      EXPECT_EQ(dst.legacyConsts[1][0].last, 30u);
      EXPECT_EQ(dst.refConsts[2].first, 4u);
      EXPECT_EQ(dst.refConsts[2].last, 9u);
      // With the gate open the masks are ORed, 0x8 | 0x1 = 0x9; with it shut the destination keeps
      // its 0x1.
      EXPECT_EQ(dst.stages[5].samplerMask, row.masksMerged ? 0x9 : 0x1);
      EXPECT_EQ(dst.stages[5].srvMask[1], row.masksMerged ? 0x4u : 0u);
      EXPECT_EQ(dst.stages[5].flags, row.masksMerged ? 1 : 0);
   }
}

// ---- render states by id ----

TEST(Shim3DRenderState, EveryIdReadsItsFieldWidened)
{
   Shim3DRenderStates rs;
   memset(&rs, 0, sizeof rs);
   rs.zEnable = 1;
   rs.zWriteEnable = 2;
   rs.zFunc = 3;
   rs.stencilEnable = 4;
   rs.stencilMask = 0x12345678;
   rs.stencilWriteMask = 0x9ABCDEF0;
   rs.stencilFail = 5;
   rs.stencilZFail = 6;
   rs.stencilPass = 7;
   rs.stencilFunc = 8;
   rs.ccwStencilFail = 9;
   rs.ccwStencilZFail = 10;
   rs.ccwStencilPass = 11;
   rs.ccwStencilFunc = 12;
   rs.fillMode = 13;
   rs.cullMode = 14;
   rs.frontWinding = 15;
   rs.provokingVertexLast = 16;
   rs.depthClipEnable = 17;
   rs.scissorTestEnable = 18;
   rs.depthBias = 1.5f;
   rs.depthBiasClamp = 2.5f;
   rs.slopeScaleDepthBias = -3.0f;
   rs.lineWidth = 4.0f;
   rs.linePatternEnable = 1;
   rs.linePatternRepeatMinus1 = 2;
   rs.linePattern = 0xF0F0;
   rs.forcedSampleCount = 19;
   rs.lineMode = 2;
   rs.alphaTestEnable = 20;
   rs.pointSpriteEnable = 21;
   rs.stencilRef = 0xAB;
   rs.alphaFunc = 22;
   rs.alphaRef = 0.5f;
   rs.multiSampleMask = 0xFFFF0000;
   rs.pixelAtHalfInteger = 23;
   rs.primitiveRestartEnable = 24;
   rs.primitiveRestartIndex = 0xFFFF;
   rs.multiSampleAA = 25;
   // Float states are returned as their bit pattern and not converted to an integer: 1.5f reads
   // back as 0x3FC00000, whereas a conversion would give 1.
   auto f = [](float v) {
      uint32_t u;
      memcpy(&u, &v, 4);
      return u;
   };
   // The position in the array is the render-state id. Id 9 packs two fields, the repeat count in
   // the low half and the pattern in the high half: a stored 2 means 3 repeats, so the word is
   // 0xF0F00003.
   const uint32_t expected[SHIM3D_NUM_RENDER_STATES] = {
      1, 2, 20, 4, 21, 0xAB, 0x12345678, 0x9ABCDEF0, 13, 3 | 0xF0F0u << 16,
      14, 3, 22, 8, 5, 6, 7, f(0.5f), 15, 18,
      12, 9, 10, 11, f(-3.0f), f(1.5f), 25, 0xFFFF0000, f(4.0f), 17,
      23, 24, 0xFFFF, f(2.5f), 16, 2, 19,
   };
   for (uint32_t id = 0; id < SHIM3D_NUM_RENDER_STATES; id++) {
      EXPECT_EQ(Shim3D_GetRenderState(&rs, id), expected[id]) << "id " << id;
   }
   // Id 37 lies one past the table and still reads as 0, while 38 below stops the process.
   EXPECT_EQ(Shim3D_GetRenderState(&rs, 37), 0u);
   rs.linePatternEnable = 0;
   EXPECT_EQ(Shim3D_GetRenderState(&rs, SHIM3D_RS_LINEPATTERN), 0u);
   rs.linePatternEnable = 1;
   rs.linePatternRepeatMinus1 = 255;
   rs.linePattern = 1;
   // A stored 255 means 256 repeats. The sum needs nine bits, so it must be made after widening;
   // in eight bits it would wrap to 0. The packed word is 0x00010100.
   EXPECT_EQ(Shim3D_GetRenderState(&rs, SHIM3D_RS_LINEPATTERN), 256u | 1u << 16);
   EXPECT_DEATH(Shim3D_GetRenderState(&rs, 38), "NOT_REACHED hostops/shim/shimContext");
}

// ---- dirty counting ----

TEST(Shim3DDirty, CountingAZeroWordCountsOnlyDirtyNone)
{
#if QEL_BUILD_STATS
   const char *names[] = {"Shim3d_DirtyNone",     "Shim3d_DirtyAny",
                          "Shim3d_DirtyViewports", "Shim3d_DirtyShaderConstBuffer",
                          "Shim3d_DirtySampler",   "Shim3d_DirtyRenderTargets"};
   // The counters belong to the process and may have been raised by earlier tests, so the test
   // compares differences against these starting values.
   uint64_t before[6];
   for (int i = 0; i < 6; i++) {
      ASSERT_NE(QELStats_LookupCounter(names[i]), nullptr) << names[i];
      before[i] = *QELStats_LookupCounter(names[i]);
   }
   auto delta = [&](int i) { return *QELStats_LookupCounter(names[i]) - before[i]; };
   Shim3d_DirtyCount(0);
   EXPECT_EQ(delta(0), 1u);
   for (int i = 1; i < 6; i++) {
      EXPECT_EQ(delta(i), 0u) << names[i];
   }
   // DirtyAny goes up once for the word, not once for each of its four bits. 0x1 counts as
   // viewports and 0x4000 as shader constant buffers; 0x8000 and 0x20000 move none of the other
   // counters watched here.
   Shim3d_DirtyCount(0x1 | 0x4000 | 0x8000 | 0x20000);
   EXPECT_EQ(delta(0), 1u);
   EXPECT_EQ(delta(1), 1u);
   EXPECT_EQ(delta(2), 1u);
   EXPECT_EQ(delta(3), 1u);
   EXPECT_EQ(delta(4), 0u);
   EXPECT_EQ(delta(5), 0u);
#else
   GTEST_SKIP() << "counters exist in the statistics build only";
#endif
}

} // namespace
