// Pre-DX draws and clears on the fake host with scriptable doubles of the
// key build, the vertex translator and the variant builders: the variant
// caches, the legacy flush and the draw loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "lib/stateFFP/stateFFPStates.h"
#include "hostops/shim/shimLegacyFFP.h"
#include "hostops/shim/testsupport/ffpDoubles.h"
#include "hostops/shim/shimVariants.h"
#include "hostops/shim/tests/shimFixture.h"
#include "lib/svga/svga3dFormatTable.h"
#include "main/qelStats.h"
#include "public/qelRenderOpsUtil.h"

namespace {

// Follows pre-DX draws from legacy state to the host: shader variants are found or built, changed
// state is flushed into the shim context, and the draw is recorded by the fake host. Draw() is the
// usual way in. It draws from L and D and then clears D, so a test that changes L after a draw
// also has to mark the change in D. gShimFFPDoubles is global; it scripts failures and results of
// the builders and counts translations. Begin() can run again after Shim3D_Stop(), which is how
// tests change settings or host caps that a start picks up.
constexpr uint32_t N = 0xFFFFFFFFu;

// Gives the bit pattern of a float, the form in which float render states are stored: Bits(0.5f)
// is 0x3F000000. Copying with memcpy avoids the undefined behaviour of reading a float through a
// uint32_t pointer.
uint32_t Bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

// The layout of one draw range as Shim3D_DrawPrimitives reads it, so the order of the fields
// matters.
struct Range {
   uint32_t primType, primitiveCount, indexSid, indexOffset, indexStride, indexWidth;
   int32_t indexBias;
};
// Seven fields of 4 bytes without padding. The range is passed by plain address, so the compiler
// would not notice a layout that had drifted.
static_assert(sizeof(Range) == 28);

class ShimLegacyTest : public Shim3DTest {
protected:
   void SetUp() override
   {
      Shim3DTest::SetUp();
      // The doubles are global, so what an earlier test scripted has to go before anything is
      // built.
      gShimFFPDoubles = ShimFFPDoubles{};
      // QELConfig is global too: both values are saved before they are changed and put back in
      // TearDown.
      savedConfig = QELConfig.loaded;
      savedSize = QELConfig.qel_stateFFPCacheSize;
      QELConfig.loaded = 1;
      QELConfig.qel_stateFFPCacheSize = 4096;
      Begin();
   }
   void TearDown() override
   {
      // The base goes first, so the saved settings come back only once its teardown is done.
      Shim3DTest::TearDown();
      QELConfig.loaded = savedConfig;
      QELConfig.qel_stateFFPCacheSize = savedSize;
   }
   // Starts the shim and sets up a new pre-DX context. It is apart from SetUp so that a test can
   // stop, change a setting or host cap, and begin again. That replaces cid, L, D and vb, so state
   // set before a restart has to be set again.
   void Begin()
   {
      Start();
      cid = Shim3D_DefineContext(false);
      QEL3dContext_Init(&L);
      // With everything dirty, the first draw flushes the whole of L.
      QEL3dContext_MarkAllDirty(&D);
      // The two guest shaders share tokens but have ids of their own, 1 and 2. The 8 is the size
      // in bytes of the two tokens.
      L.shaders[0] = {1, 8, code};
      L.shaders[1] = {2, 8, code};
      vb = Surface(QEL3D_SURFACE_BIND_VERTEX_BUFFER, SVGA3D_BUFFER, 4096, 1);
      fake.calls.clear();
   }
   // SVGA3D_BUFFER selects the buffer dimension, any other format a 2D texture. Width and height
   // travel in one 64-bit value, height in the upper half: 64 by 64 is 0x4000000040.
   uint32_t Surface(uint16_t bind, uint32_t format, uint32_t w, uint32_t h, uint32_t samples = 1)
   {
      return QELRenderOps_DefineSurfaceInternal(QELRenderOps_Renderer(), bind, 3,
                                                format == SVGA3D_BUFFER ? QEL3D_SURFACE_DIM_BUFFER
                                                                        : QEL3D_SURFACE_DIM_TEXTURE2D,
                                                0, QEL3D_SURFACE_TYPE_SHIM, format, 1, samples, 0, 0,
                                                uint64_t(w) | uint64_t(h) << 32, 1, 1, 0);
   }
   // One triangle-list range of n primitives over one float4 position.
   void Draw(uint32_t n = 1, uint32_t type = 1, const uint32_t *divisors = nullptr, uint32_t stride = 2,
             uint32_t indexSid = N)
   {
      StateFFPVertexElement decl{3, 0, 0, 0, vb, 0, 16, 0, 0};
      // The stride fills both indexStride and indexWidth. The bias of 5 is nonzero so that tests
      // can see where it arrives: as the start vertex of a plain draw or the base vertex of an
      // indexed one.
      Range r{type, n, indexSid, 0, stride, stride, 5};
      Shim3D_DrawPrimitives(cid, &L, &D, 1, &decl, false, divisors, 1, &r);
      // Cleared even if nothing was drawn, so the next call sees just the changes made after this
      // one.
      QEL3dContext_ClearDirty(&D);
   }
   // Stores a render state and marks it in a bitmap of 64-bit words: state 98 is bit 34 of word 1.
   void SetRS(uint32_t state, uint32_t value)
   {
      L.renderStates[state] = value;
      D.flags |= QEL3D_DIRTY_RENDERSTATES;
      D.renderStates[state / 64] |= uint64_t(1) << (state % 64);
   }
   // Looks the context up on each call, since cid changes when a test begins again or switches
   // contexts.
   Shim3DContext *S() { return Shim3D_PeekContext(uint32_t(cid)); }
   // Sums the four draw calls, for checks that ask whether something was drawn and not by which
   // call.
   size_t Draws()
   {
      return fake.Count(HOSTOPS_SLOT_Draw) + fake.Count(HOSTOPS_SLOT_DrawIndexed) +
             fake.Count(HOSTOPS_SLOT_DrawInstanced) + fake.Count(HOSTOPS_SLOT_DrawIndexedInstanced);
   }

   int32_t cid = -1;
   QEL3dContext L;
   QEL3dContextDirty D;
   // A version token and an end token. Both guest shaders point here, and the first test compares
   // this address to see which tokens the pixel builder was given.
   uint32_t code[2] = {0xFFFE0200, 0x0000FFFF};
   uint32_t vb = 0;
   uint8_t savedConfig = 0;
   int32_t savedSize = 0;
};

TEST_F(ShimLegacyTest, TheSameStateDefinesNothingAgain)
{
   Draw();
   EXPECT_EQ(Draws(), 1u);
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DefineShader), 2u) << "a vertex and a pixel variant";
   EXPECT_EQ(Shim3DVariants_Count(SHIM3D_STAGE_VS), 1u);
   EXPECT_EQ(Shim3DVariants_Count(SHIM3D_STAGE_PS), 1u);
   EXPECT_EQ(Shim3DVariants_Count(SHIM3D_STAGE_GS), 0u);
   EXPECT_EQ(gShimFFPDoubles.psTokens, code) << "the guest pixel shader's tokens";
   // With no draw recorded, at() throws and fails the test, where [0] would read past the end.
   const FakeHostCall draw = fake.CallsOf(HOSTOPS_SLOT_Draw).at(0);
   EXPECT_EQ(draw.args[3], 3u);
   EXPECT_EQ(draw.args[4], 5u) << "the index bias starts the vertices";
   EXPECT_NE(draw.drawState->shaders[SHIM3D_STAGE_VS].shaderId, N);
   EXPECT_EQ(draw.drawState->shaders[SHIM3D_STAGE_GS].shaderId, N);
   // The element reads vertex buffer 0 as float4 into the variant's position input.
   const Shim3DElementLayout *layout = S()->drawState.elementLayout;
   ASSERT_EQ(layout->numElements, 1u);
   EXPECT_EQ(layout->elements[0].format, uint32_t(SVGA3D_R32G32B32A32_FLOAT));
   EXPECT_EQ(layout->elements[0].inputRegister, 0u);
   EXPECT_EQ(draw.drawState->vertexBuffers[0].sid, vb);
   EXPECT_EQ(draw.drawState->vertexBuffers[0].stride, 16u);

   fake.calls.clear();
   Draw();
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DefineShader), 0u);
   EXPECT_EQ(Draws(), 1u);
   // Still the one translation of the first draw: clearing fake.calls does not reset the doubles.
   EXPECT_EQ(gShimFFPDoubles.translations, 1u);
}

// A switch between contexts finds each context's variants again: the
// first draws define a pair each, the draws after the switches none.
TEST_F(ShimLegacyTest, AContextSwitchFindsTheContextsVariantsAgain)
{
   const int32_t first = cid, second = Shim3D_DefineContext(false);
   const int32_t dx = Shim3D_DefineContext(true); // makes no variant
   // Copied before any draw clears D, to give the second context a fully dirty first draw too.
   const QEL3dContextDirty all = D;
   struct Step {
      int32_t context;
      size_t defines;
   };
   const Step steps[] = {{first, 2}, {second, 2}, {dx, 0}, {first, 0}, {second, 0}, {first, 0}};
   for (const Step &step : steps) {
      SCOPED_TRACE(testing::Message() << "context " << step.context);
      fake.calls.clear();
      if (step.context == dx) {
         // Fetching the DX context is the whole step: it comes between the legacy contexts and
         // draws nothing.
         Shim3D_GetContext(uint32_t(dx));
         continue;
      }
      // Draw() and S() follow cid. L serves both contexts, so the shader ids are equal and the
      // context alone tells the variants apart.
      cid = step.context;
      if (step.defines != 0) {
         D = all; // a new context's first draw; later draws change nothing
      }
      Draw();
      EXPECT_EQ(Draws(), 1u);
      EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DefineShader), step.defines);
   }
   EXPECT_EQ(Shim3DVariants_Count(SHIM3D_STAGE_VS), 2u);
   EXPECT_EQ(Shim3DVariants_Count(SHIM3D_STAGE_PS), 2u);
   Shim3D_DestroyContext(dx);
   Shim3D_DestroyContext(second);
   cid = first;
}

TEST_F(ShimLegacyTest, CacheSizeZeroKeepsOneVariant)
{
   // The size is changed between a stop and a start because the running caches were made with the
   // old one.
   Shim3D_Stop();
   QELConfig.qel_stateFFPCacheSize = 0;
   Begin();
   // With room for one entry, alternating ids miss each time: 2 evicts 1, then 1 evicts 2, and so
   // on. Four draws make four translations.
   for (int32_t id : {1, 2, 1, 2}) {
      L.shaders[0].shaderId = id;
      D.flags |= QEL3D_DIRTY_SHADERS;
      fake.calls.clear();
      Draw();
      EXPECT_EQ(Draws(), 1u);
      EXPECT_EQ(Shim3DVariants_Count(SHIM3D_STAGE_VS), 1u);
   }
   EXPECT_EQ(gShimFFPDoubles.translations, 4u) << "every change rebuilds";
   // fake.calls is cleared in each round, so this counts the last draw alone.
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DestroyShader), 1u) << "the evicted variant's id went";

   Shim3D_Stop();
   // A very large size just has to give a cache that works; the capacity itself is not checked.
   QELConfig.qel_stateFFPCacheSize = 100000;
   Begin();
   Draw();
   EXPECT_EQ(Draws(), 1u);
}

TEST_F(ShimLegacyTest, AFailedBuildDrawsNothingAndTheNextDrawTriesAgain)
{
   // The translator is made to fail first and the builders after it, so each failure is seen on
   // its own.
   gShimFFPDoubles.translateOk = false;
   Draw();
   EXPECT_EQ(Draws(), 0u);
   EXPECT_EQ(Shim3DVariants_Count(SHIM3D_STAGE_VS), 0u);
   gShimFFPDoubles.translateOk = true;
   gShimFFPDoubles.buildOk = false;
   Draw();
   EXPECT_EQ(Draws(), 0u);
   gShimFFPDoubles.buildOk = true;
   // The failed draws have already cleared D, so this one succeeds without a new dirty mark: a
   // missing variant is looked for again on each draw.
   Draw();
   EXPECT_EQ(Draws(), 1u);
}

TEST_F(ShimLegacyTest, DestroyedShadersAndContextsDropTheirVariants)
{
   Draw();
   const uint32_t vsId = S()->drawState.shaders[SHIM3D_STAGE_VS].shaderId;
   ASSERT_NE(vsId, N);
   fake.calls.clear();
   // Id 1 with type 0 is the guest vertex shader from Begin().
   Shim3D_DestroyShader(cid, 1, 0);
   EXPECT_EQ(Shim3DVariants_Count(SHIM3D_STAGE_VS), 0u);
   EXPECT_EQ(Shim3DVariants_Count(SHIM3D_STAGE_PS), 1u) << "the pixel variant stays";
   // The draw state has to let go as well, or it would name an id that the host has destroyed.
   EXPECT_EQ(S()->drawState.shaders[SHIM3D_STAGE_VS].shaderId, N);
   ASSERT_EQ(fake.Count(HOSTOPS_SLOT_DestroyShader), 1u);
   EXPECT_EQ(fake.CallsOf(HOSTOPS_SLOT_DestroyShader)[0].args[0], vsId);
   // A shader of another context drops nothing.
   Draw();
   // Id 2 and type 1 match the cached pixel variant, but the context is a new one, so the context
   // must be part of the match.
   Shim3D_DestroyShader(Shim3D_DefineContext(false), 2, 1);
   EXPECT_EQ(Shim3DVariants_Count(SHIM3D_STAGE_PS), 1u);
   Shim3D_DestroyContext(cid);
   EXPECT_EQ(Shim3DVariants_Count(SHIM3D_STAGE_VS), 0u);
   EXPECT_EQ(Shim3DVariants_Count(SHIM3D_STAGE_PS), 0u);
}

TEST_F(ShimLegacyTest, TheVertexVariantsDefinedConstantsTravelWithTheDrawState)
{
   // Scripts a single constant definition, register 12 with the words 1 to 4, into the vertex
   // variant.
   gShimFFPDoubles.addDef = true;
   gShimFFPDoubles.defReg = 12;
   const uint32_t value[4] = {1, 2, 3, 4};
   memcpy(gShimFFPDoubles.defValue, value, sizeof value);
   Draw();
   ASSERT_EQ(fake.Count(HOSTOPS_SLOT_Draw), 1u);
   // The table belongs to the cached variant, so it may be read only until the shader is destroyed
   // below.
   const StateRefTable *refs = fake.CallsOf(HOSTOPS_SLOT_Draw)[0].drawState->vsConstRefs;
   ASSERT_NE(refs, nullptr);
   ASSERT_EQ(refs->numDefs, 1u);
   EXPECT_EQ(refs->defs[0].reg, 12u);
   EXPECT_EQ(memcmp(refs->defs[0].value, value, sizeof value), 0);
   // The table goes with its variant: nothing is left pointing at it.
   Shim3D_DestroyShader(cid, 1, 0);
   EXPECT_EQ(S()->drawState.vsConstRefs, nullptr);
   // The next draw builds the variant again and hands its table on.
   fake.calls.clear();
   Draw();
   ASSERT_EQ(fake.Count(HOSTOPS_SLOT_Draw), 1u);
   EXPECT_NE(fake.CallsOf(HOSTOPS_SLOT_Draw)[0].drawState->vsConstRefs, nullptr);
}

TEST_F(ShimLegacyTest, AFullSlabEndsTheDrawWithoutAStop)
{
   std::vector<uint32_t> taken;
   uint32_t id;
   // Uses up the guest's ids, so that a variant cannot get one.
   while (Shim3D_TakeGuestShaderId(&id)) {
      taken.push_back(id);
   }
   Draw();
   EXPECT_EQ(Draws(), 0u);
   EXPECT_EQ(Shim3DVariants_Count(SHIM3D_STAGE_VS), 0u);
   // Two ids: the vertex variant takes one and the pixel variant the other.
   Shim3D_ReleaseShaderId(taken.back());
   // An id given back must leave the list too, or the loop at the end would release it a second
   // time.
   taken.pop_back();
   Shim3D_ReleaseShaderId(taken.back());
   taken.pop_back();
   Draw();
   EXPECT_EQ(Draws(), 1u);
   // A new pixel shader with no id left evicts the pixel stage's old variant.
   L.shaders[1].shaderId = 7;
   D.flags |= QEL3D_DIRTY_SHADERS;
   fake.calls.clear();
   Draw();
   EXPECT_EQ(Draws(), 1u);
   EXPECT_EQ(Shim3DVariants_Count(SHIM3D_STAGE_PS), 1u);
   for (uint32_t t : taken) {
      Shim3D_ReleaseShaderId(t);
   }
}

TEST_F(ShimLegacyTest, VertexCountsPerPrimitiveType)
{
   struct Row {
      uint32_t type, n, vertices, primitiveClass;
   };
   // SVGA3D primitive types: 1 triangle list, 2 point list, 3 line list,
   // 4 line strip, 5 triangle strip, 6 triangle fan; classes 1 points,
   // 2 lines, 3 triangles.
   const Row rows[] = {{1, 5, 15, 3}, {2, 5, 5, 1}, {3, 5, 10, 2}, {4, 5, 6, 2},
                       {5, 5, 7, 3},  {6, 5, 7, 3}, {1, 0, 0, 3}};
   // For n = 5 the counts are 3n = 15 for a triangle list, n = 5 for points, 2n = 10 for a line
   // list, n + 1 = 6 for a line strip, and n + 2 = 7 for a triangle strip or fan.
   for (const Row &r : rows) {
      SCOPED_TRACE(r.type);
      fake.calls.clear();
      Draw(r.n, r.type);
      // This holds for the last row too: zero primitives still send a draw, with zero vertices.
      ASSERT_EQ(fake.Count(HOSTOPS_SLOT_Draw), 1u);
      EXPECT_EQ(fake.CallsOf(HOSTOPS_SLOT_Draw)[0].args[3], r.vertices);
      EXPECT_EQ(fake.CallsOf(HOSTOPS_SLOT_Draw)[0].drawState->topology, r.type);
      // The key holds the class and not the exact type, so triangle lists, strips and fans have
      // the same value there.
      EXPECT_EQ(StateFFPKey_GSState(&S()->variantKey) & STATEFFPKEY_GSS_PRIM_MASK, r.primitiveClass);
   }
   // A count above 32 bits skips its range.
   fake.calls.clear();
   // 0xFFFFFFFF triangles need 3 * 4294967295 = 12884901885 vertices. Cut to 32 bits that would be
   // 0xFFFFFFFD, a draw nobody asked for.
   Draw(0xFFFFFFFF, 1);
   EXPECT_EQ(Draws(), 0u);
   // Index stride 3 skips the range; 2 and 4 pick the index format.
   const uint32_t ib = Surface(QEL3D_SURFACE_BIND_INDEX_BUFFER, SVGA3D_BUFFER, 1024, 1);
   Draw(1, 1, nullptr, 3, ib);
   EXPECT_EQ(Draws(), 0u);
   Draw(1, 1, nullptr, 4, ib);
   ASSERT_EQ(fake.Count(HOSTOPS_SLOT_DrawIndexed), 1u);
   const FakeHostCall c = fake.CallsOf(HOSTOPS_SLOT_DrawIndexed)[0];
   EXPECT_EQ(c.drawState->indexFormat, uint32_t(SVGA3D_R32_UINT));
   EXPECT_EQ(c.drawState->indexBuffer.sid, ib);
   EXPECT_EQ(c.args[3], 3u);
   // The recorder keeps arguments unsigned, while the bias is signed, hence the cast.
   EXPECT_EQ(int32_t(c.args[5]), 5);
}

TEST_F(ShimLegacyTest, InstanceDivisors)
{
   // The top bit marks per-instance data and bit 30 indexed data; the low bits hold the count. So
   // the first value is a step rate of 1 and the second asks for 4 instances.
   const uint32_t perInstance = 0x80000001u, indexedData = 0x40000004u;
   Draw(1, 1, &perInstance);
   ASSERT_EQ(fake.Count(HOSTOPS_SLOT_DrawInstanced), 1u) << "non-indexed instance data draws instanced";
   const FakeHostCall c = fake.CallsOf(HOSTOPS_SLOT_DrawInstanced)[0];
   EXPECT_EQ(c.args[4], 1u) << "one instance";
   EXPECT_EQ(S()->ownLayout.elements[0].inputSlotClass, 1u);
   EXPECT_EQ(S()->ownLayout.elements[0].instanceDataStepRate, 1u);
   fake.calls.clear();
   const uint32_t ib = Surface(QEL3D_SURFACE_BIND_INDEX_BUFFER, SVGA3D_BUFFER, 1024, 1);
   Draw(1, 1, &indexedData, 2, ib);
   ASSERT_EQ(fake.Count(HOSTOPS_SLOT_DrawIndexedInstanced), 1u);
   // The 4 from the low bits of the divisor arrives as the instance count.
   EXPECT_EQ(fake.CallsOf(HOSTOPS_SLOT_DrawIndexedInstanced)[0].args[4], 4u);
}

TEST_F(ShimLegacyTest, LegacyRenderStatesReachTheDrawState)
{
   struct Row {
      // The index into L.renderStates, the raw bits written there, and the shim state they have to
      // reach.
      uint32_t legacy, value, id;
   };
   // The values are nonzero because the loop checks only that something arrived. Exact values are
   // checked after the loop for a few states.
   const Row rows[] = {
      {1, 1, SHIM3D_RS_ZENABLE},          {2, 1, SHIM3D_RS_ZWRITEENABLE},     {8, 1, SHIM3D_RS_STENCILENABLE},
      {11, 1, SHIM3D_RS_POINTSPRITEENABLE}, {13, 9, SHIM3D_RS_STENCILREF},    {14, 0xF0, SHIM3D_RS_STENCILMASK},
      {15, 0x0F, SHIM3D_RS_STENCILWRITEMASK}, {29, 2, SHIM3D_RS_FILLMODE},  {35, 3, SHIM3D_RS_CULLMODE},
      {36, 4, SHIM3D_RS_ZFUNC},           {38, 5, SHIM3D_RS_STENCILFUNC},     {39, 2, SHIM3D_RS_STENCILFAIL},
      {40, 3, SHIM3D_RS_STENCILZFAIL},    {41, 4, SHIM3D_RS_STENCILPASS},     {43, 2, SHIM3D_RS_FRONTWINDING},
      {55, 1, SHIM3D_RS_SCISSORTESTENABLE}, {85, 1, SHIM3D_RS_MULTISAMPLEAA}, {86, 0x3, SHIM3D_RS_MULTISAMPLEMASK},
      {98, Bits(2.5f), SHIM3D_RS_LINEWIDTH}, {31, 0xAAAA0003, SHIM3D_RS_LINEPATTERN},
   };
   Draw();
   for (const Row &r : rows) {
      SCOPED_TRACE(r.legacy);
      QEL3dContext_ClearDirty(&D);
      // Cleared so that the bit checked below can come only from this row's change.
      S()->dirtyState.renderStates = 0;
      SetRS(r.legacy, r.value);
      fake.calls.clear();
      Draw();
      const FakeHostCall c = fake.CallsOf(HOSTOPS_SLOT_Draw).at(0);
      EXPECT_NE(c.dirtyState->renderStates & (uint64_t(1) << r.id), 0u);
      EXPECT_EQ(Shim3D_GetRenderState(&c.drawState->renderStates, r.id) != 0, true);
   }
   const Shim3DRenderStates &rs = S()->drawState.renderStates;
   EXPECT_EQ(rs.stencilRef, 9u);
   EXPECT_EQ(rs.lineWidth, 2.5f);
   EXPECT_EQ(rs.linePatternEnable, 1u);
   // 0xAAAA0003 splits into the pattern 0xAAAA in the upper half and a repeat of 3 in the lower
   // half, stored less one as 2.
   EXPECT_EQ(rs.linePatternRepeatMinus1, 2u);
   EXPECT_EQ(rs.linePattern, 0xAAAAu);
   // Two-sided stencil: the counter-clockwise states are the CCW ones, else the front ones.
   SetRS(57, 1);
   SetRS(58, 7);
   Draw();
   EXPECT_EQ(rs.ccwStencilFunc, 7u);
   SetRS(57, 0);
   Draw();
   // With two-sided stencil off, the value comes from state 38, which the loop left at 5, although
   // state 58 still holds 7.
   EXPECT_EQ(rs.ccwStencilFunc, 5u);
}

TEST_F(ShimLegacyTest, AlphaTestStatesNeedTheHostCap)
{
   Draw();
   SetRS(42, Bits(0.5f));
   SetRS(3, 1);
   fake.calls.clear();
   Draw();
   const Shim3DRenderStates &rs = S()->drawState.renderStates;
   // Without the cap the requested 0.5 and the enable are both dropped, and the alpha reference is
   // not even marked dirty.
   EXPECT_EQ(rs.alphaRef, 0.0f);
   EXPECT_EQ(rs.alphaTestEnable, 0u);
   EXPECT_EQ(fake.CallsOf(HOSTOPS_SLOT_Draw).at(0).dirtyState->renderStates & (uint64_t(1) << SHIM3D_RS_ALPHAREF), 0u);

   Shim3D_Stop();
   // Set while the shim is stopped, so that the next start sees it. Begin() initialises L anew,
   // which is why state 42 is written again.
   fake.caps.hostAlphaTest = 1;
   Begin();
   SetRS(42, Bits(0.5f));
   Draw();
   EXPECT_EQ(S()->drawState.renderStates.alphaRef, 0.5f);
}

TEST_F(ShimLegacyTest, DepthBias)
{
   const uint32_t depth = Surface(QEL3D_SURFACE_BIND_DEPTH_STENCIL, SVGA3D_Z_D16, 64, 64);
   const uint32_t color = Surface(QEL3D_SURFACE_BIND_RENDER_TARGET, SVGA3D_A8R8G8B8, 64, 64);
   // Entry 0 is the depth target and entry 2 colour target 0.
   L.renderTargets[0] = {int32_t(depth), 0, 0};
   L.renderTargets[2] = {int32_t(color), 0, 0};
   SetRS(45, 20);
   Draw();
   const Shim3DRenderStates &rs = S()->drawState.renderStates;
   // State 45 is negated and capped: 20 gives -16, while 3 below gives -3.
   EXPECT_EQ(rs.depthBias, -16.0f);
   EXPECT_FLOAT_EQ(rs.slopeScaleDepthBias, -1.1f);
   SetRS(45, 3);
   Draw();
   EXPECT_EQ(rs.depthBias, -3.0f);
   // Back to 0, so that the two float states take over. State 64 is scaled by the depth format,
   // 0.5 * 65536 = 32768 for D16, and state 63 passes through as the slope.
   SetRS(45, 0);
   SetRS(64, Bits(0.5f));
   SetRS(63, Bits(2.0f));
   Draw();
   EXPECT_EQ(rs.depthBias, 32768.0f) << "D16 scales by 65536";
   EXPECT_EQ(rs.slopeScaleDepthBias, 2.0f);
   // A DX depth format outside the table: no bias, counted, no stop.
   const uint32_t dxDepth = Surface(QEL3D_SURFACE_BIND_DEPTH_STENCIL, SVGA3D_D32_FLOAT, 64, 64);
   L.renderTargets[0] = {int32_t(dxDepth), 0, 0};
   D.flags |= QEL3D_DIRTY_RENDERTARGETS;
   Draw();
   EXPECT_EQ(rs.depthBias, 0.0f);
   // The counter can be looked up only in builds with statistics.
   if (QEL_BUILD_STATS) {
      EXPECT_EQ(QELStats_LookupCounter("Shim3D_LegacyDepthBiasFormat")[0], 1u);
   }
   L.renderTargets[0] = {-1, 0, 0};
   D.flags |= QEL3D_DIRTY_RENDERTARGETS;
   Draw();
   // State 64 still holds 0.5, but without a depth target there is no format to scale it by.
   EXPECT_EQ(rs.depthBias, 0.0f) << "no depth target";
}

TEST_F(ShimLegacyTest, SmallDepthTargetsDropColorTargetZero)
{
   const uint32_t color = Surface(QEL3D_SURFACE_BIND_RENDER_TARGET, SVGA3D_A8R8G8B8, 64, 64);
   struct Row {
      uint32_t size, writeMask;
      bool kept;
   };
   // The colour target is 64 by 64 throughout. With a depth target of 1 by 1 it is dropped only if
   // the write mask is 0, with 8 by 8 it is dropped under either mask, and with 16 or 64 it stays
   // even with mask 0.
   const Row rows[] = {{1, 0, false}, {1, 0xF, true}, {8, 0xF, false}, {8, 0, false}, {64, 0, true}, {16, 0, true}};
   for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << r.size << " " << r.writeMask);
      const uint32_t depth = Surface(QEL3D_SURFACE_BIND_DEPTH_STENCIL, SVGA3D_Z_D24S8, r.size, r.size);
      L.renderTargets[0] = {int32_t(depth), 0, 0};
      L.renderTargets[2] = {int32_t(color), 0, 0};
      // Written without SetRS, so state 47 gets no mark of its own. The render target flag is
      // enough to have the choice made again.
      L.renderStates[47] = r.writeMask;
      D.flags |= QEL3D_DIRTY_RENDERTARGETS;
      Draw();
      EXPECT_EQ(S()->drawState.renderTargetViews[0] != nullptr, r.kept);
      EXPECT_NE(S()->drawState.depthStencilView, nullptr);
   }
   // A depth target of another sample count is not bound.
   const uint32_t ms = Surface(QEL3D_SURFACE_BIND_DEPTH_STENCIL, SVGA3D_Z_D24S8, 64, 64, 4);
   L.renderTargets[0] = {int32_t(ms), 0, 0};
   D.flags |= QEL3D_DIRTY_RENDERTARGETS;
   Draw();
   // The colour target has one sample and this depth target four. The two cannot be bound
   // together, and it is the depth view that is left out.
   EXPECT_EQ(S()->drawState.depthStencilView, nullptr);
}

TEST_F(ShimLegacyTest, ViewportScissorAndPretransformedDepthRange)
{
   L.viewport = {1, 2, 30, 40};
   L.zRange[0] = 0.25f;
   L.zRange[1] = 0.75f;
   // Given as x, y, width and height, while the draw state keeps edges: right is 4 + 6 = 10 and
   // bottom 5 + 7 = 12.
   L.scissorRect = {4, 5, 6, 7};
   L.renderStates[1] = 0; // z off
   Draw();
   // A reference into the live draw state, so the later draws show through it without another
   // lookup.
   const Shim3DViewport &vp = S()->drawState.viewports[0];
   EXPECT_EQ(vp.height, 40.0f);
   EXPECT_EQ(vp.minDepth, 0.25f);
   EXPECT_EQ(S()->drawState.scissorRects[0].right, 10);
   EXPECT_EQ(S()->drawState.scissorRects[0].bottom, 12);
   StateFFPVertexElement decl{3, 0, 9, 0, vb, 0, 16, 0, 0};
   Range r{1, 1, N, 0, 2, 2, 0};
   // Called directly because Draw() passes false for the pre-transformed argument. D is already
   // clean, so the change of mode alone has to set the depth range to 0..1.
   Shim3D_DrawPrimitives(cid, &L, &D, 1, &decl, true, nullptr, 1, &r);
   EXPECT_EQ(vp.minDepth, 0.0f);
   EXPECT_EQ(vp.maxDepth, 1.0f);
   EXPECT_EQ(S()->drawState.renderStates.depthClipEnable, 0u) << "z off and pre-transformed";
   Draw();
   EXPECT_EQ(vp.minDepth, 0.25f) << "leaving pre-transformed mode restores the z range";
   EXPECT_EQ(S()->drawState.renderStates.depthClipEnable, 1u);
}

TEST_F(ShimLegacyTest, TexturesGetViewsAndSamplers)
{
   const uint32_t tex = Surface(QEL3D_SURFACE_BIND_SHADER_RESOURCE, SVGA3D_A8R8G8B8, 16, 16);
   L.textureStages[2][1] = tex;
   L.textureStages[17][1] = tex;
   L.textureStages[25][1] = tex; // units from 20 are ignored
   D.textureStages = (1u << 2) | (1u << 17) | (1u << 25);
   // One bit per state name: the value 2 is bit 1, the texture binding stored at index 1 above.
   D.stageNames[2] = D.stageNames[17] = D.stageNames[25] = 2;
   Draw();
   const Shim3DDrawState &st = S()->drawState;
   EXPECT_NE(st.shaderResourceViews[SHIM3D_STAGE_PS][2], nullptr);
   EXPECT_NE(st.samplers[SHIM3D_STAGE_PS][2], nullptr);
   EXPECT_NE(st.shaderResourceViews[SHIM3D_STAGE_VS][1], nullptr) << "unit 17 is vertex slot 1";
   // Goes through every slot of every stage, which shows that unit 25 landed nowhere.
   for (uint32_t s = 0; s < SHIM3D_NUM_STAGES; s++) {
      for (uint32_t slot = 0; slot < SHIM3D_MAX_SRVS; slot++) {
         const bool expected = (s == SHIM3D_STAGE_PS && slot == 2) || (s == SHIM3D_STAGE_VS && slot == 1);
         EXPECT_EQ(st.shaderResourceViews[s][slot] != nullptr, expected) << s << " " << slot;
      }
   }
   // Gamma above 1 views the texture in its sRGB twin.
   fake.calls.clear();
   L.textureStages[2][SVGA3D_TS_GAMMA] = Bits(2.2f);
   // The first draw cleared D, so the flag, the unit bit and the name bit are all needed for the
   // gamma to be noticed.
   D.flags |= QEL3D_DIRTY_TEXTURESTAGES;
   D.textureStages = 1u << 2;
   D.stageNames[2] = uint64_t(1) << SVGA3D_TS_GAMMA;
   Draw();
   ASSERT_EQ(fake.Count(HOSTOPS_SLOT_DefineView), 1u);
   EXPECT_EQ(fake.CallsOf(HOSTOPS_SLOT_DefineView)[0].Pointee<Shim3DViewDesc>(0).format,
             uint32_t(SVGA3D_B8G8R8A8_UNORM_SRGB));
}

TEST_F(ShimLegacyTest, SamplerStatesAreReadUnderTheDeviceModelsNames)
{
   const uint32_t tex = Surface(QEL3D_SURFACE_BIND_SHADER_RESOURCE, SVGA3D_A8R8G8B8, 16, 16);
   L.textureStages[0][SVGA3D_TS_BIND_TEXTURE] = tex;
   D.textureStages = 1u;
   D.stageNames[0] = uint64_t(1) << SVGA3D_TS_BIND_TEXTURE;
   Draw();
   ASSERT_EQ(fake.Count(HOSTOPS_SLOT_DefineSampler), 1u);
   // Each sampler state alone, under its name, makes another sampler (values
   // other than the defaults); a colour argument (name 3) does not.
   const struct {
      uint32_t name, value;
      // A running total, since fake.calls is not cleared in the loop. It starts from the one
      // sampler of the first draw and stays at 9 in the last row.
      uint32_t samplers;
   } rows[] = {
      {SVGA3D_TS_ADDRESSU, 1, 2}, {SVGA3D_TS_ADDRESSV, 1, 3}, {SVGA3D_TS_ADDRESSW, 1, 4},
      {SVGA3D_TS_MAGFILTER, 1, 5}, {SVGA3D_TS_MINFILTER, 1, 6}, {SVGA3D_TS_MIPFILTER, 2, 7},
      {SVGA3D_TS_BORDERCOLOR, 0xFF00FF00u, 8}, {SVGA3D_TS_ADDRESSU, 4, 9},
      {SVGA3D_TS_COLORARG1, 3, 9},
   };
   for (const auto &r : rows) {
      L.textureStages[0][r.name] = r.value;
      D.flags |= QEL3D_DIRTY_TEXTURESTAGES;
      D.textureStages = 1u;
      // Only the changed name is marked, so a state read under a wrong name would leave the total
      // where it was.
      D.stageNames[0] = uint64_t(1) << r.name;
      Draw();
      EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DefineSampler), r.samplers) << r.name;
   }
}

TEST_F(ShimLegacyTest, ClearConvertsTheColourForSRGBOutput)
{
   const QELRenderOpsRect rect{0, 0, 4, 4};
   Shim3D_Clear(cid, &L, &D, 1, 0xFF808080, 1.0f, 0, 1, &rect);
   ASSERT_EQ(fake.Count(HOSTOPS_SLOT_Clear), 1u);
   FakeHostCall c = fake.CallsOf(HOSTOPS_SLOT_Clear)[0];
   float rgba[4];
   // The fake keeps a copy of what argument 4 points at: four floats, 16 bytes.
   memcpy(rgba, c.pointee[4].data(), 16);
   // Each colour byte of 0xFF808080 is 0x80 = 128, so the channel is 128 / 255, about 0.502. The
   // alpha byte 0xFF gives 1.
   EXPECT_FLOAT_EQ(rgba[0], 128.0f / 255.0f);
   EXPECT_EQ(rgba[3], 1.0f);
   EXPECT_EQ(c.args[7], 1u) << "one rectangle";

   gShimFFPDoubles.srgbOut = true;
   fake.calls.clear();
   Shim3D_Clear(cid, &L, &D, 1, 0xFF808080, 1.0f, 0, 1, &rect);
   c = fake.CallsOf(HOSTOPS_SLOT_Clear).at(0);
   memcpy(rgba, c.pointee[4].data(), 16);
   const float lin = 128.0f / 255.0f;
   // The sRGB encoding curve: 0.502 becomes about 0.737. It goes through pow, so the comparison
   // allows a small tolerance.
   const float srgb = 1.055f * std::pow(lin, 1.0f / 2.4f) - 0.055f;
   EXPECT_NEAR(rgba[0], srgb, 1e-4);
   // Depth only: the colour is left alone.
   fake.calls.clear();
   // sRGB output is still on. Clear flag 2 in place of 1 is what keeps the colour unconverted.
   Shim3D_Clear(cid, &L, &D, 2, 0xFF808080, 1.0f, 0, 0, nullptr);
   c = fake.CallsOf(HOSTOPS_SLOT_Clear).at(0);
   memcpy(rgba, c.pointee[4].data(), 16);
   EXPECT_FLOAT_EQ(rgba[0], lin);
   EXPECT_EQ(gShimFFPDoubles.translations, 0u) << "a clear builds no variant";
}

TEST(ShimSRGBTwin, Formats)
{
   struct Row {
      uint32_t in, out;
   };
   // Legacy and DX names of one layout lead to the same sRGB twin. A format without a twin comes
   // back unchanged, so the caller can use the result without a check.
   const Row rows[] = {
      {SVGA3D_X8R8G8B8, SVGA3D_B8G8R8X8_UNORM_SRGB}, {SVGA3D_B8G8R8X8_UNORM, SVGA3D_B8G8R8X8_UNORM_SRGB},
      {SVGA3D_A8R8G8B8, SVGA3D_B8G8R8A8_UNORM_SRGB}, {SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM_SRGB},
      {SVGA3D_DXT1, SVGA3D_BC1_UNORM_SRGB},           {SVGA3D_DXT3, SVGA3D_BC2_UNORM_SRGB},
      {SVGA3D_DXT4, SVGA3D_BC3_UNORM_SRGB},           {SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM_SRGB},
      {SVGA3D_R5G6B5, SVGA3D_R5G6B5},                 {SVGA3D_BUFFER, SVGA3D_BUFFER},
      {SVGA3D_FORMAT_DEAD1, SVGA3D_FORMAT_DEAD1},
   };
   for (const Row &r : rows) {
      EXPECT_EQ(Shim3D_SRGBTwinFormat(r.in), r.out) << r.in;
   }
}

} // namespace
