// Internal shaders: the quad shaders and layout made on first use, the bind
// table per quad-blit type, the quad vertex buffer, the conversion cache and
// what stop releases.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "hostops/shim/shimShaders.h"
#include "hostops/shim/tests/shimFixture.h"
#include "lib/lrucache/lrucache.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/targi/targiShaders.h"
#include "main/qelMemMgr.h"

namespace {

// Runs the quad-blit and format-conversion binds against a recording fake host and checks both
// sides: the calls that reached the host and the draw and dirty state left with the caller. A test
// hands a free-standing State to a bind, then reads the ids it made from gShim3D.internalShaders.
// That record is global and outlives a State, so binding with a second State shows whether objects
// are shared or made again. Where the quad vertex buffer gets made, spy.mapFill.data must first
// point at local memory, which receives the vertices.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// A free-standing draw state with nothing pending.
struct State {
   // Both structs are owned here, so the raw pointers given to a bind stay valid until the State
   // leaves scope.
   std::unique_ptr<Shim3DDrawState> draw = std::make_unique<Shim3DDrawState>();
   std::unique_ptr<Shim3DDirtyState> dirty = std::make_unique<Shim3DDirtyState>();
   State()
   {
      // The reset gives the starting values, which are not just zeros: the bind table test counts
      // on multiSampleMask being all ones already, so that binding it marks nothing.
      Shim3D_ResetDrawState(draw.get());
      // Without this, the exact comparisons of flags, renderStates and shaderStages could see bits
      // that no bind had set.
      Shim3D_ResetRenderStateChanges(dirty.get());
   }
};

class Shim3DInternalShadersTest : public Shim3DStartedTest {
 protected:
   // Returns the DefineShader calls recorded since fake.calls was last cleared, oldest first. On a
   // first bind, index 0 is the vertex shader and index 1 the pixel shader.
   std::vector<FakeHostCall> Defines() { return fake.CallsOf(HOSTOPS_SLOT_DefineShader); }
};

TEST_F(Shim3DInternalShadersTest, TheFirstBindMakesTheQuadShadersAndTheSecondNothing)
{
   State s;
   // Taken before the bind so that the check below is for growth by one and does not depend on
   // what the table already held.
   uint32_t layouts = Shim3D_TableUsed(SHIM3D_TABLE_ELEMENT_LAYOUTS);
   Shim3DShaders_BindQuad(5, s.draw.get(), s.dirty.get());
   const Shim3DInternalShaders &in = gShim3D.internalShaders;
   std::vector<FakeHostCall> d = Defines();
   ASSERT_EQ(d.size(), 2u);
   EXPECT_EQ(d[0].args[0], 0u); // vertex shader
   EXPECT_EQ(d[0].args[1], in.quadVSId);
   EXPECT_EQ(d[0].args[3], 0u) << "internal shaders have no signature";
   EXPECT_EQ(d[1].args[0], 1u);
   EXPECT_EQ(d[1].args[1], in.quadPSIds[5]);
   // Pixel shaders are made per type on demand: after a bind of type 5, slot 5 has an id and the
   // other slots still hold kNone.
   for (uint32_t t = 0; t < SHIM3D_QUAD_PS_COUNT; t++) {
      EXPECT_EQ(in.quadPSIds[t] == kNone, t != 5) << t;
   }
   EXPECT_EQ(Shim3D_TableUsed(SHIM3D_TABLE_ELEMENT_LAYOUTS), layouts + 1);
   // Has to stop the test on a negative handle, because the cast below would turn -1 into index
   // 0xFFFFFFFF.
   ASSERT_GE(in.quadLayoutHandle, 0);
   EXPECT_EQ(Shim3D_TableEntry(SHIM3D_TABLE_ELEMENT_LAYOUTS, uint32_t(in.quadLayoutHandle)),
             in.quadLayout);
   ASSERT_EQ(in.quadLayout->numElements, 3u);
   for (uint32_t e = 0; e < 3; e++) {
      // Offsets 0, 16 and 32 make a vertex of 48 bytes, the same 12 floats per vertex that the
      // quad buffer test compares.
      EXPECT_EQ(in.quadLayout->elements[e].alignedByteOffset, 16 * e);
   }
   EXPECT_EQ(s.draw->elementLayout, in.quadLayout);

   // Another state, the same type: bound, nothing made.
   State other;
   fake.calls.clear();
   Shim3DShaders_BindQuad(5, other.draw.get(), other.dirty.get());
   EXPECT_TRUE(Defines().empty());
   EXPECT_EQ(other.draw->shaders[SHIM3D_STAGE_PS].shaderId, in.quadPSIds[5]);
   // The same state again: nothing changes, nothing is marked.
   Shim3D_ResetRenderStateChanges(s.dirty.get());
   Shim3DShaders_BindQuad(5, s.draw.get(), s.dirty.get());
   // The bind marks what differs from the values already in the state, so a repeat leaves the
   // dirty state as the reset left it.
   EXPECT_EQ(s.dirty->flags, 0u);
   EXPECT_EQ(s.dirty->renderStates, 0u);
   EXPECT_EQ(s.dirty->shaderStages, 0u);
}

// Binds one type per row and compares whole masks, so a state marked needlessly fails just like
// one that was missed. Among the listed types, 0 to 7 keep the caller's vertex buffer and the
// later ones switch to the shared quad buffer; 14, 15, 24 and 25 add the depth states, and 16, 17,
// 26 and 27 the stencil states.
TEST_F(Shim3DInternalShadersTest, BindTablePerTypeGroup)
{
   // One bit per render state id. The 1 is widened to 64 bits because shifting a plain int by an
   // id of 32 or more is undefined.
   const uint64_t common = uint64_t(1) << SHIM3D_RS_PIXELATHALFINTEGER |
                           uint64_t(1) << SHIM3D_RS_FILLMODE | uint64_t(1) << SHIM3D_RS_CULLMODE |
                           uint64_t(1) << SHIM3D_RS_FRONTWINDING |
                           uint64_t(1) << SHIM3D_RS_MULTISAMPLEAA;
   const uint64_t depth = uint64_t(1) << SHIM3D_RS_ZENABLE | uint64_t(1) << SHIM3D_RS_ZWRITEENABLE |
                          uint64_t(1) << SHIM3D_RS_ZFUNC;
   uint64_t stencil = uint64_t(1) << SHIM3D_RS_STENCILREF;
   // Front and counter-clockwise states are both listed: with the reference value above, a stencil
   // type has to mark 12 bits beyond the common ones.
   for (uint32_t id : {SHIM3D_RS_STENCILENABLE, SHIM3D_RS_STENCILMASK, SHIM3D_RS_STENCILWRITEMASK,
                       SHIM3D_RS_STENCILFAIL, SHIM3D_RS_STENCILZFAIL, SHIM3D_RS_STENCILPASS,
                       SHIM3D_RS_STENCILFUNC, SHIM3D_RS_CCWSTENCILFAIL, SHIM3D_RS_CCWSTENCILZFAIL,
                       SHIM3D_RS_CCWSTENCILPASS, SHIM3D_RS_CCWSTENCILFUNC}) {
      stencil |= uint64_t(1) << id;
   }
   struct Row {
      uint32_t type;
      // Expected dirty renderTargetCount: 8 for type 0, 1 for the other listed types.
      uint32_t renderTargets;
      // True when the bind supplies the vertices itself, which also unbinds the caller's index
      // buffer.
      bool quadBuffer;
      uint64_t states; // beyond the common ones
   };
   const Row rows[] = {
      {0, 8, false, 0},       {1, 1, false, 0},      {7, 1, false, 0},       {8, 1, true, 0},
      {13, 1, true, 0},       {14, 1, true, depth},  {15, 1, true, depth},   {16, 1, true, stencil},
      {17, 1, true, stencil}, {18, 1, true, 0},      {23, 1, true, 0},       {24, 1, true, depth},
      {25, 1, true, depth},   {26, 1, true, stencil}, {27, 1, true, stencil},
   };
   // Backs the mapped quad buffer. Type 8, the first row to need that buffer, causes it to be
   // filled, and later rows reuse it.
   std::vector<uint8_t> vb(SHIM3D_QUAD_VB_BYTES);
   spy.mapFill.data = vb.data();
   for (const Row &row : rows) {
      SCOPED_TRACE(row.type);
      // A new State per row keeps the marks of one type from passing as those of the next.
      State s;
      // Surface ids 3 and 9 are easy to recognise, so the checks below can tell a kept binding
      // from a replaced one.
      s.draw->indexBuffer = {3, 2, 16, 0};
      s.draw->indexFormat = SVGA3D_R16_UINT;
      s.draw->vertexBuffers[0] = {9, 12, 4, 0};
      Shim3DShaders_BindQuad(row.type, s.draw.get(), s.dirty.get());
      const Shim3DDrawState &d = *s.draw;
      const Shim3DDirtyState &dd = *s.dirty;
      const Shim3DInternalShaders &in = gShim3D.internalShaders;
      EXPECT_EQ(d.shaders[SHIM3D_STAGE_VS].shaderId, in.quadVSId);
      EXPECT_EQ(d.shaders[SHIM3D_STAGE_PS].shaderId, in.quadPSIds[row.type]);
      EXPECT_EQ(dd.shaderStages, (1u << SHIM3D_STAGE_VS) | (1u << SHIM3D_STAGE_PS));
      EXPECT_EQ(dd.renderTargetCount, row.renderTargets);
      EXPECT_EQ(dd.vertexBufferCount, 1u);
      EXPECT_EQ(d.elementLayout, in.quadLayout);
      EXPECT_EQ(d.topology, SHIM3D_TOPOLOGY_TRIANGLESTRIP);
      // INPUT_BUFFERS is expected in both groups, since vertex slot 0 gets the quad stride even
      // where its surface stays.
      EXPECT_EQ(dd.flags, uint32_t(SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_INPUT_LAYOUT |
                                   SHIM3D_DIRTY_INPUT_BUFFERS | SHIM3D_DIRTY_TOPOLOGY |
                                   SHIM3D_DIRTY_RENDER_STATES));
      EXPECT_EQ(dd.renderStates, common | row.states) << "multiSampleMask was already all ones";
      EXPECT_EQ(d.vertexBuffers[0].stride, SHIM3D_QUAD_VERTEX_STRIDE);
      if (row.quadBuffer) {
         EXPECT_EQ(d.vertexBuffers[0].sid, in.quadVBSid);
         EXPECT_EQ(d.vertexBuffers[0].offset, 0u);
         EXPECT_EQ(d.indexBuffer.sid, kNone);
         EXPECT_EQ(d.indexBuffer.offset, 0u);
         EXPECT_EQ(d.indexFormat, 0u);
      } else {
         EXPECT_EQ(d.vertexBuffers[0].sid, 9u) << "types 0..7 take the vertex ring";
         EXPECT_EQ(d.indexBuffer.sid, 3u);
      }
      const Shim3DRenderStates &rs = d.renderStates;
      EXPECT_EQ(rs.pixelAtHalfInteger, 1u);
      EXPECT_EQ(rs.fillMode, 3u);
      EXPECT_EQ(rs.cullMode, 1u);
      EXPECT_EQ(rs.frontWinding, 2u);
      EXPECT_EQ(rs.multiSampleAA, 1u);
      EXPECT_EQ(rs.multiSampleMask, 0xFFFFFFFFu);
      // The mask doubles as the group's tag: values are checked in the rows that expect those
      // states to be marked.
      if (row.states == depth) {
         EXPECT_EQ(rs.zEnable, 1u);
         EXPECT_EQ(rs.zWriteEnable, 1u);
         EXPECT_EQ(rs.zFunc, 8u);
      }
      if (row.states == stencil) {
         EXPECT_EQ(rs.stencilEnable, 1u);
         EXPECT_EQ(rs.stencilMask, 255u);
         EXPECT_EQ(rs.stencilWriteMask, 255u);
         EXPECT_EQ(rs.stencilRef, 255u);
         // Front operations first, then the counter-clockwise ones in the same order. Both sides
         // get the same set-up, so the two halves of want are equal. Comparing vectors prints all
         // eight values on a mismatch.
         const uint8_t ops[8] = {rs.stencilFail,    rs.stencilZFail,    rs.stencilPass,
                                 rs.stencilFunc,    rs.ccwStencilFail,  rs.ccwStencilZFail,
                                 rs.ccwStencilPass, rs.ccwStencilFunc};
         const uint8_t want[8] = {1, 1, 3, 8, 1, 1, 3, 8};
         EXPECT_EQ(std::vector<uint8_t>(ops, ops + 8), std::vector<uint8_t>(want, want + 8));
      }
   }
}

TEST_F(Shim3DInternalShadersTest, TheQuadBufferIsMadeOnceWithItsFourVertices)
{
   // The 0xCD fill exposes floats left unwritten: the comparison below expects real zeros in the
   // unused ones.
   std::vector<uint8_t> vb(SHIM3D_QUAD_VB_BYTES, 0xCD);
   spy.mapFill.data = vb.data();
   State s;
   Shim3DShaders_BindQuadVertexBuffer(s.draw.get(), s.dirty.get());
   uint32_t sid = gShim3D.internalShaders.quadVBSid;
   ASSERT_NE(sid, kNone);
   std::vector<FakeHostCall> defines = fake.CallsOf(HOSTOPS_SLOT_DefineSurface);
   ASSERT_EQ(defines.size(), 1u);
   EXPECT_EQ(defines[0].args[0], sid);
   EXPECT_EQ(defines[0].args[1], uint64_t(SVGA3D_BUFFER));
   EXPECT_EQ(defines[0].args[4], 1u); // vertex-buffer bind flag
   EXPECT_EQ(defines[0].args[10], SHIM3D_QUAD_VB_BYTES);
   // One map and one unmap: the four vertices are written in a single mapping, and it is closed
   // again.
   EXPECT_EQ(spy.Count(QELRO_SLOT_MapSurfaceBox), 1u);
   EXPECT_EQ(spy.Count(QELRO_SLOT_UnmapSurfaceBox), 1u);
   float want[4][12] = {};
   // Triangle strip order: triangles 0-1-2 and 1-2-3 share a diagonal and together cover clip
   // space from -1 to 1. Float 3 of a vertex is w = 1; z and the other eight floats stay 0.
   const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
   for (int i = 0; i < 4; i++) {
      want[i][0] = corners[i][0];
      want[i][1] = corners[i][1];
      want[i][3] = 1.0f;
   }
   // Compares bytes, so a -0.0 in place of 0.0 would fail too.
   EXPECT_EQ(memcmp(vb.data(), want, sizeof want), 0);
   EXPECT_EQ(s.draw->vertexBuffers[0].sid, sid);
   EXPECT_EQ(s.dirty->flags, uint32_t(SHIM3D_DIRTY_INPUT_BUFFERS | SHIM3D_DIRTY_TOPOLOGY))
      << "no index buffer was bound";

   State other;
   fake.calls.clear();
   spy.calls.clear();
   Shim3DShaders_BindQuadVertexBuffer(other.draw.get(), other.dirty.get());
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DefineSurface), 0u);
   EXPECT_EQ(spy.Count(QELRO_SLOT_MapSurfaceBox), 0u);
   EXPECT_EQ(other.draw->vertexBuffers[0].sid, sid);
}

TEST_F(Shim3DInternalShadersTest, WithTheGuestAtTheReserveAQuadBlitStillMakesItsShaders)
{
   std::vector<uint32_t> taken;
   uint32_t id;
   // Takes ids until the guest is refused, which leaves just the reserve kept for internal
   // shaders.
   while (Shim3D_TakeGuestShaderId(&id)) {
      taken.push_back(id);
   }
   State s;
   Shim3DShaders_BindQuad(3, s.draw.get(), s.dirty.get());
   EXPECT_EQ(Defines().size(), 2u);
   // The quad vertex shader and pixel shader 3 both came out of the reserve, hence two less.
   EXPECT_EQ(Shim3D_FreeShaderIds(), SHIM3D_GUEST_ID_RESERVE - 2);
   // The ids were taken by hand, so the test has to give them back itself.
   for (uint32_t t : taken) {
      Shim3D_ReleaseShaderId(t);
   }
}

TEST_F(Shim3DInternalShadersTest, AFullLayoutTableLeavesTheQuadLayoutOutsideIt)
{
   QELDXInputElement e{};
   std::vector<int32_t> guest;
   // Defines one-element layouts until the table refuses with a negative handle, which ends the
   // loop without being recorded.
   for (int32_t h; (h = Shim3D_DXDefineElementLayout(1, &e)) >= 0;) {
      guest.push_back(h);
   }
   // Counted with the table full and before the bind, so the equality below covers exactly what
   // the bind allocates and the destroy frees.
   uint64_t pool = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DCONTEXT);
   State s;
   Shim3DShaders_BindQuad(1, s.draw.get(), s.dirty.get());
   EXPECT_EQ(gShim3D.internalShaders.quadLayoutHandle, -1);
   ASSERT_NE(gShim3D.internalShaders.quadLayout, nullptr);
   EXPECT_EQ(s.draw->elementLayout, gShim3D.internalShaders.quadLayout);
   // With handle -1 there is no table entry to release the layout through. The pool count shows
   // that it is freed all the same.
   Shim3DShaders_DestroyInternal(&gShim3D.internalShaders, &gShim3D.conversionCache);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DCONTEXT), pool);
   for (int32_t h : guest) {
      Shim3D_DXDestroyElementLayout(h);
   }
}

TEST_F(Shim3DInternalShadersTest, BindingATypeOutsideTheTableStops)
{
   State s;
   // Valid types end at SHIM3D_QUAD_PS_COUNT - 1, so the count itself is the smallest type out of
   // range. EXPECT_DEATH runs the bind in a child process and matches its error output.
   EXPECT_DEATH(Shim3DShaders_BindQuad(SHIM3D_QUAD_PS_COUNT, s.draw.get(), s.dirty.get()),
                "VERIFY hostops/shim/shimShaders");
}

// ---- the conversion cache (video blitter on) ----

class Shim3DConversionTest : public Shim3DTest {
 protected:
   void SetUp() override
   {
      Shim3DTest::SetUp();
      // Settings go in before Start() so that they hold when the shim starts. The calls made by
      // the start are then dropped, and the counts in the tests begin at zero.
      ShimTest_Settings(true, false);
      Start();
      fake.calls.clear();
   }

   // Distinct supported keys.
   static TARGIShadersConvertKey Key(uint32_t n)
   {
      // Value-initialised so that equal n gives equal fields. Only rowScale varies, which keeps
      // the format pair the same for every key.
      TARGIShadersConvertKey k{};
      k.srcFormat = SVGA3D_R8G8B8A8_UNORM;
      k.dstFormat = SVGA3D_R8G8B8A8_UNORM;
      k.rowScale = n;
      return k;
   }
};

TEST_F(Shim3DConversionTest, KeysAreCachedAndThe65thEvictsOneAndReleasesItsId)
{
   TARGIShadersConvertKey k0 = Key(0);
   ASSERT_TRUE(TARGIShaders_IsFormatConvertSupported(&k0));
   State s;
   Shim3DShaders_BindConversion(&k0, s.draw.get(), s.dirty.get());
   ASSERT_EQ(fake.Count(HOSTOPS_SLOT_DefineShader), 2u) << "quad VS and the conversion PS";
   uint32_t firstId = uint32_t(fake.CallsOf(HOSTOPS_SLOT_DefineShader)[1].args[1]);
   EXPECT_EQ(s.draw->shaders[SHIM3D_STAGE_PS].shaderId, firstId);
   EXPECT_EQ(s.dirty->renderTargetCount, 1u);
   Shim3DShaders_BindConversion(&k0, s.draw.get(), s.dirty.get());
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DefineShader), 2u) << "a hit defines nothing";

   // Keys 1 to 63 join key 0 and fill the 64 entries without an eviction. Key 0 is not bound
   // again, so it becomes the least recently used.
   for (uint32_t n = 1; n < SHIM3D_CONVERSION_CACHE_SIZE; n++) {
      TARGIShadersConvertKey k = Key(n);
      Shim3DShaders_BindConversion(&k, s.draw.get(), s.dirty.get());
   }
   EXPECT_EQ(LRUCache_Count(gShim3D.conversionCache), SHIM3D_CONVERSION_CACHE_SIZE);
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DestroyShader), 0u);
   uint32_t freeIds = Shim3D_FreeShaderIds();
   TARGIShadersConvertKey k64 = Key(64);
   Shim3DShaders_BindConversion(&k64, s.draw.get(), s.dirty.get());
   EXPECT_EQ(LRUCache_Count(gShim3D.conversionCache), SHIM3D_CONVERSION_CACHE_SIZE);
   std::vector<FakeHostCall> destroyed = fake.CallsOf(HOSTOPS_SLOT_DestroyShader);
   ASSERT_EQ(destroyed.size(), 1u);
   EXPECT_EQ(destroyed[0].args[0], firstId) << "key 0 was used least recently";
   EXPECT_EQ(Shim3D_FreeShaderIds(), freeIds) << "one id taken, one given back";
}

TEST_F(Shim3DTest, StopReleasesEveryInternalIdAndTheQuadBuffer)
{
   // Counted before Start(), so whatever the start allocates has to be gone after the stop as
   // well.
   uint64_t shim = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3D);
   uint64_t context = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DCONTEXT);
   uint64_t emit = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT);
   ShimTest_Settings(true, false);
   Start();
   std::vector<uint8_t> vb(SHIM3D_QUAD_VB_BYTES);
   spy.mapFill.data = vb.data();
   {
      State s;
      Shim3DShaders_BindQuad(0, s.draw.get(), s.dirty.get());
      Shim3DShaders_BindQuad(20, s.draw.get(), s.dirty.get());
      TARGIShadersConvertKey k{};
      k.srcFormat = SVGA3D_R8G8B8A8_UNORM;
      k.dstFormat = SVGA3D_R8G8B8A8_UNORM;
      Shim3DShaders_BindConversion(&k, s.draw.get(), s.dirty.get());
   }
   // Saved now because the stop below releases the buffer.
   uint32_t quadVB = gShim3D.internalShaders.quadVBSid;
   // Made and released ids are compared as sets, so the order of release does not matter. A size
   // of 4 also shows that the ids are distinct.
   std::set<uint64_t> made;
   for (const FakeHostCall &c : fake.CallsOf(HOSTOPS_SLOT_DefineShader)) {
      made.insert(c.args[1]);
   }
   ASSERT_EQ(made.size(), 4u) << "quad VS, PS 0, PS 20, one conversion PS";
   fake.calls.clear();
   Shim3D_Stop();
   std::set<uint64_t> released;
   for (const FakeHostCall &c : fake.CallsOf(HOSTOPS_SLOT_DestroyShader)) {
      released.insert(c.args[0]);
   }
   EXPECT_EQ(released, made);
   EXPECT_TRUE(fake.shaders.empty());
   std::vector<FakeHostCall> surfaces = fake.CallsOf(HOSTOPS_SLOT_DestroySurface);
   ASSERT_EQ(surfaces.size(), 3u) << "two rings and the quad buffer";
   // The quad buffer goes last, after the two rings.
   EXPECT_EQ(surfaces[2].args[0], quadVB);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3D), shim);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DCONTEXT), context);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT), emit);
}

} // namespace
