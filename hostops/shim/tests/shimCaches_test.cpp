// The blend, view and sampler caches of pre-DX rendering and blits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hostops/shim/tests/shimFixture.h"
#include "lib/lrucache/lrucache.h"
#include "lib/svga/svga3dFormatTable.h"

namespace {

using Shim3DCachesTest = Shim3DStartedTest;

// Four different widths, so a mask landing on the wrong target shows up. Only targets 0 to 3 have
// an entry; the host record always has eight.
const uint32_t kMasks[4] = {0xF, 0x7, 0x3, 0x1};

// The recorded call holds the target array only as an address, so the hook copies the elements
// while the call is running. Each entry of records then belongs to one define in order, which lets
// the checks below index it by the number of misses so far.
TEST_F(Shim3DCachesTest, BlendKeysAndTheRecordsOfAMiss)
{
   std::vector<std::vector<Shim3DBlendTarget>> records;
   fake.onCall = [&](const FakeHostCall &c) {
      if (c.slot == HOSTOPS_SLOT_DefineBlendState) {
         auto *t = reinterpret_cast<const Shim3DBlendTarget *>(c.args[2]);
         records.emplace_back(t, t + c.args[3]);
      }
   };
   // Disabled: the factors do not matter.
   void *a = Shim3D_LookupBlend(false, 5, 6, 2, true, 7, 8, 3, kMasks);
   // Differs from the first lookup in every factor, operation and the separate-alpha flag, yet
   // must give the same object with one define. With blending off, only the write masks still tell
   // keys apart.
   void *b = Shim3D_LookupBlend(false, 9, 10, 4, false, 0, 0, 0, kMasks);
   EXPECT_EQ(a, b);
   ASSERT_EQ(records.size(), 1u);
   FakeHostCall def = fake.CallsOf(HOSTOPS_SLOT_DefineBlendState).at(0);
   EXPECT_EQ(def.args[0], 0u) << "alpha-to-coverage off";
   EXPECT_EQ(def.args[1], 1u) << "independent blend on";
   EXPECT_EQ(def.args[3], 8u);
   for (uint32_t i = 0; i < 8; i++) {
      const Shim3DBlendTarget &t = records[0][i];
      EXPECT_EQ(t.blendEnable, 0);
      EXPECT_EQ(t.srcBlend, SHIM3D_BLEND_ONE);
      EXPECT_EQ(t.destBlend, SHIM3D_BLEND_ZERO);
      EXPECT_EQ(t.blendOp, SHIM3D_BLENDOP_ADD);
      EXPECT_EQ(t.srcBlendAlpha, SHIM3D_BLEND_ONE);
      EXPECT_EQ(t.destBlendAlpha, SHIM3D_BLEND_ZERO);
      EXPECT_EQ(t.blendOpAlpha, SHIM3D_BLENDOP_ADD);
      // Targets 4 to 7 have no mask from the caller and get 15, all channels writable.
      EXPECT_EQ(t.renderTargetWriteMask, i < 4 ? kMasks[i] : 15u) << i;
      EXPECT_EQ(t.logicOpEnable, 0);
   }

   // Enabled without separate alpha: the colour triple is copied.
   void *c = Shim3D_LookupBlend(true, 5, 6, 2, false, 7, 8, 3, kMasks);
   EXPECT_NE(c, a);
   ASSERT_EQ(records.size(), 2u);
   EXPECT_EQ(records[1][0].blendEnable, 1);
   EXPECT_EQ(records[1][3].srcBlendAlpha, 5);
   EXPECT_EQ(records[1][3].destBlendAlpha, 6);
   EXPECT_EQ(records[1][3].blendOpAlpha, 2);
   // Separate alpha that equals the colour triple normalises to the key already cached, so this is
   // a hit and adds no record. The next miss is therefore records[2], not records[3].
   EXPECT_EQ(Shim3D_LookupBlend(true, 5, 6, 2, true, 5, 6, 2, kMasks), c)
      << "the same key as a copied alpha";
   void *d = Shim3D_LookupBlend(true, 5, 6, 2, true, 7, 8, 3, kMasks);
   EXPECT_NE(d, c);
   EXPECT_EQ(records[2][1].srcBlendAlpha, 7);
   EXPECT_EQ(records[2][1].blendOpAlpha, 3);

   // Masks above 4 bits keep their low bits in the record.
   const uint32_t wide[4] = {0x1F, 0x10, 0, 0};
   // 0x1F keeps 0xF and 0x10 keeps 0x0. Targets past the fourth still get 15, even though the
   // caller's last two masks are 0.
   Shim3D_LookupBlend(false, 0, 0, 0, false, 0, 0, 0, wide);
   EXPECT_EQ(records[3][0].renderTargetWriteMask, 0xF);
   EXPECT_EQ(records[3][1].renderTargetWriteMask, 0x0);
   EXPECT_EQ(records[3][5].renderTargetWriteMask, 15);
   // Four misses in all: the disabled key, the copied alpha, the separate alpha and the wide
   // masks. The other two lookups were hits.
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DefineBlendState), 4u);
}

TEST_F(Shim3DCachesTest, The513thBlendKeyDestroysTheLeastRecentlyUsedObject)
{
   std::vector<void *> objects;
   // Only the first mask varies. Masks 0 and 16 give the same low four bits in the host record but
   // still count as two entries, because the key keeps the whole mask; otherwise the cache would
   // never fill here.
   for (uint32_t i = 0; i < SHIM3D_BLEND_CACHE_SIZE; i++) {
      const uint32_t masks[4] = {i, 0, 0, 0};
      objects.push_back(Shim3D_LookupBlend(false, 0, 0, 0, false, 0, 0, 0, masks));
   }
   EXPECT_EQ(Shim3D_BlendCacheCount(), SHIM3D_BLEND_CACHE_SIZE);
   // Touch the first so that the second is the oldest.
   const uint32_t first[4] = {0, 0, 0, 0};
   // A hit has to move the entry to the recent end of the list. If it did not, objects[0] would be
   // the one destroyed below instead of objects[1].
   EXPECT_EQ(Shim3D_LookupBlend(false, 0, 0, 0, false, 0, 0, 0, first), objects[0]);
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DestroyBlendState), 0u);
   // One past the last mask used in the loop, so it cannot match a cached key and forces an
   // eviction.
   const uint32_t next[4] = {SHIM3D_BLEND_CACHE_SIZE, 0, 0, 0};
   Shim3D_LookupBlend(false, 0, 0, 0, false, 0, 0, 0, next);
   std::vector<FakeHostCall> destroys = fake.CallsOf(HOSTOPS_SLOT_DestroyBlendState);
   ASSERT_EQ(destroys.size(), 1u);
   EXPECT_EQ(destroys[0].args[0], reinterpret_cast<uintptr_t>(objects[1]));
   EXPECT_EQ(Shim3D_BlendCacheCount(), SHIM3D_BLEND_CACHE_SIZE);
}

TEST_F(Shim3DCachesTest, CubeTargetsAreViewedAsLayersOf2D)
{
   // The fake host reports these as the dimensions of surfaces 3 and 4; the lookup itself is not
   // told the dimension.
   fake.dimensions[3] = SHIM3D_DIM_CUBE;
   fake.dimensions[4] = SHIM3D_DIM_3D;
   struct Row {
      uint32_t kind, sid, dimension;
   };
   // Only writing to a cube changes its dimension: render target and depth views see it as 2D with
   // six layers, while a shader resource view stays a cube. A 3D surface stays 3D even as a render
   // target.
   const Row rows[] = {
      {SHIM3D_VIEW_RT, 3, SHIM3D_DIM_2D},   {SHIM3D_VIEW_DS, 3, SHIM3D_DIM_2D},
      {SHIM3D_VIEW_SR, 3, SHIM3D_DIM_CUBE}, {SHIM3D_VIEW_RT, 4, SHIM3D_DIM_3D},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(testing::Message() << row.kind << " " << row.sid);
      // Cleared for each row so that the first define found below is the one this row caused.
      fake.calls.clear();
      ASSERT_NE(Shim3D_LookupView(row.kind, row.sid, 2, 1, 0, 1, 0, 6), nullptr);
      Shim3DViewDesc d = fake.CallsOf(HOSTOPS_SLOT_DefineView).at(0).Pointee<Shim3DViewDesc>(0);
      EXPECT_EQ(d.dimension, row.dimension);
      EXPECT_EQ(d.kind, row.kind);
      EXPECT_EQ(d.callerFlag, 1u);
      EXPECT_EQ(d.layerCount, 6u);
   }
   // A hit asks the host nothing.
   fake.calls.clear();
   Shim3D_LookupView(SHIM3D_VIEW_RT, 3, 2, 1, 0, 1, 0, 6);
   EXPECT_TRUE(fake.calls.empty());
}

TEST_F(Shim3DCachesTest, TheViewCacheEvictsTheOldestViewFromEveryContext)
{
   uint32_t a = uint32_t(Shim3D_DefineContext(false));
   uint32_t b = uint32_t(Shim3D_DefineContext(false));
   // Surface 1000 lies outside the loop's ids. This view plus the loop's SHIM3D_VIEW_CACHE_SIZE -
   // 1 views fill the cache exactly, with this one the least recently used.
   void *oldest = Shim3D_LookupView(SHIM3D_VIEW_RT, 1000, 2, 0, 0, 1, 0, 1);
   for (uint32_t i = 1; i < SHIM3D_VIEW_CACHE_SIZE; i++) {
      ASSERT_NE(Shim3D_LookupView(SHIM3D_VIEW_SR, i, 2, 0, 0, 1, 0, 1), nullptr);
   }
   // The view cache is shared by all contexts, so one view can be bound in several. Different
   // slots in the two contexts show that the eviction searches every slot and not just the first.
   Ctx(a)->drawState.renderTargetViews[0] = oldest;
   Ctx(b)->drawState.renderTargetViews[7] = oldest;
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DestroyView), 0u);
   Shim3D_LookupView(SHIM3D_VIEW_SR, 5000, 2, 0, 0, 1, 0, 1);
   std::vector<FakeHostCall> destroys = fake.CallsOf(HOSTOPS_SLOT_DestroyView);
   ASSERT_EQ(destroys.size(), 1u);
   EXPECT_EQ(destroys[0].args[0], reinterpret_cast<uintptr_t>(oldest));
   for (uint32_t cid : {a, b}) {
      EXPECT_EQ(Ctx(cid)->drawState.renderTargetViews[0], nullptr);
      EXPECT_EQ(Ctx(cid)->drawState.renderTargetViews[7], nullptr);
      // An eviction reports the lost binding through the legacy change bits alone and leaves the
      // DX dirty flags untouched. Forgetting a surface, in the next test, does the opposite.
      EXPECT_EQ(Ctx(cid)->pendingLegacyChanges, SHIM3D_LEGACY_RENDER_TARGETS) << "legacy bits";
      EXPECT_EQ(Ctx(cid)->dirtyState.flags, 0u);
   }
}

TEST_F(Shim3DCachesTest, ForgettingASurfaceDestroysItsViewsWithDXBits)
{
   uint32_t a = uint32_t(Shim3D_DefineContext(false));
   void *rt = Shim3D_LookupView(SHIM3D_VIEW_RT, 7, 2, 0, 0, 1, 0, 1);
   void *sr = Shim3D_LookupView(SHIM3D_VIEW_SR, 7, 2, 0, 0, 1, 0, 1);
   void *keep = Shim3D_LookupView(SHIM3D_VIEW_SR, 8, 2, 0, 0, 1, 0, 1);
   Shim3DDrawState &st = Ctx(a)->drawState;
   st.renderTargetViews[1] = rt;
   st.shaderResourceViews[SHIM3D_STAGE_PS][2] = sr;
   st.shaderResourceViews[SHIM3D_STAGE_PS][3] = keep;
   // Start from no flags, so that whatever is set afterwards comes from the forget call.
   Ctx(a)->dirtyState.flags = 0;
   Shim3D_ForgetViewsOfSurface(7);
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DestroyView), 2u);
   EXPECT_EQ(fake.live.count(rt) + fake.live.count(sr), 0u);
   EXPECT_EQ(fake.live.count(keep), 1u);
   EXPECT_EQ(Shim3D_ViewCacheCount(), 1u);
   EXPECT_EQ(st.renderTargetViews[1], nullptr);
   EXPECT_EQ(st.shaderResourceViews[SHIM3D_STAGE_PS][2], nullptr);
   EXPECT_EQ(st.shaderResourceViews[SHIM3D_STAGE_PS][3], keep);
   const Shim3DDirtyState &d = Ctx(a)->dirtyState;
   EXPECT_EQ(d.flags, SHIM3D_DIRTY_RENDER_TARGETS | SHIM3D_DIRTY_SHADER_RESOURCES);
   // All eight render targets are marked for re-emission although only slot 1 lost its view.
   EXPECT_EQ(d.renderTargetCount, 8);
   // Only bit 2 is set: slot 3 holds a view of surface 8, which survives, so it needs no update.
   EXPECT_EQ(d.stages[SHIM3D_STAGE_PS].srvMask[0], uint64_t(1) << 2);
   EXPECT_EQ(Ctx(a)->pendingLegacyChanges, 0) << "no legacy bits";
   // A view of that surface asked for again is a new object.
   EXPECT_NE(Shim3D_LookupView(SHIM3D_VIEW_RT, 7, 2, 0, 0, 1, 0, 1), nullptr);
   // Three defines from the setup plus one now. The count is the proof that the old entry left the
   // cache, since a stale hit would also have returned a non-null pointer.
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DefineView), 4u);
}

TEST_F(Shim3DCachesTest, SamplerKeysAndHostDescriptions)
{
   // Each row gives the legacy state, the key it must normalise to and the host description built
   // from that key. The description is made from the key alone, so anything the key drops cannot
   // reach the host.
   struct Row {
      const char *what;
      Shim3DLegacySampler s;
      // Depth formats turn on comparison, a cube dimension overrides the addressing, and caller is
      // passed through unchanged.
      uint32_t format, dimension, caller;
      // key
      uint16_t address;
      // The mip filter is in bits 1-2, mag in bits 3-4, min in bits 5-6, and 0x80 marks a depth
      // format. The first row gives 4 + 16 + 64 = 84. Legacy filter 3 is stored as 2, with the
      // anisotropy kept separately.
      uint8_t filterBits;
      // The bias is dropped to 0 when it is infinite, or when there is no mip filter and min
      // equals mag, where it could not change the result. With min unlike mag it stays, since it
      // still shifts the choice between the two filters.
      float keyBias;
      // The top mip level counts only with a mip filter: 3 stays 3 in the first row but becomes 0
      // in the unfiltered ones. Anisotropy is kept only when a filter is 3, and is at least 1: 8
      // gives 8, 0 gives 1, and 8 with plain linear filters gives 1.
      uint32_t keyMaxMip, keyAniso;
      // host description
      uint8_t compare;
      // minLOD is the key's top mip level. maxLOD is 1000 with a mip filter and 0 without. When
      // min and mag differ without a mip filter it is 0.25: above 0, so minification can still be
      // told from magnification, yet low enough to round to level 0.
      float minLOD, maxLOD;
   };
   const float inf = std::numeric_limits<float>::infinity();
   //  addrU V W, mag min mip, border, bias, maxMip, aniso
   const Row rows[] = {
      {"linear, mips", {1, 2, 3, 2, 2, 2, 0, 0.5f, 3, 4}, 2, SHIM3D_DIM_2D, 1,
       1 | 2 << 3 | 3 << 6, 2 << 1 | 2 << 3 | 2 << 5, 0.5f, 3, 1, 0, 3.0f, 1000.0f},
      {"point, point mips", {1, 1, 1, 1, 1, 1, 0, 0.0f, 0, 0}, 2, SHIM3D_DIM_2D, 0,
       1 | 1 << 3 | 1 << 6, 1 << 1 | 1 << 3 | 1 << 5, 0.0f, 0, 1, 0, 0.0f, 1000.0f},
      {"no mip filter, min = mag", {1, 1, 1, 2, 2, 0, 0, 0.5f, 3, 0}, 2, SHIM3D_DIM_2D, 1,
       1 | 1 << 3 | 1 << 6, 2 << 3 | 2 << 5, 0.0f, 0, 1, 0, 0.0f, 0.0f},
      {"no mip filter, min != mag", {1, 1, 1, 2, 1, 0, 0, 0.5f, 3, 0}, 2, SHIM3D_DIM_2D, 1,
       1 | 1 << 3 | 1 << 6, 2 << 3 | 1 << 5, 0.5f, 0, 1, 0, 0.0f, 0.25f},
      {"depth D16", {3, 3, 3, 2, 2, 2, 0, 0.0f, 0, 0}, SVGA3D_Z_D16, SHIM3D_DIM_2D, 1,
       3 | 3 << 3 | 3 << 6, 0x80 | 2 << 1 | 2 << 3 | 2 << 5, 0.0f, 0, 1, 1, 0.0f, 1000.0f},
      {"depth D24S8", {3, 3, 3, 1, 1, 1, 0, 0.0f, 0, 0}, SVGA3D_Z_D24S8, SHIM3D_DIM_2D, 1,
       3 | 3 << 3 | 3 << 6, 0x80 | 1 << 1 | 1 << 3 | 1 << 5, 0.0f, 0, 1, 1, 0.0f, 1000.0f},
      {"depth D24X8", {3, 3, 3, 1, 1, 1, 0, 0.0f, 0, 0}, SVGA3D_Z_D24X8, SHIM3D_DIM_2D, 1,
       3 | 3 << 3 | 3 << 6, 0x80 | 1 << 1 | 1 << 3 | 1 << 5, 0.0f, 0, 1, 1, 0.0f, 1000.0f},
      {"cube", {1, 2, 3, 2, 2, 2, 0, 0.0f, 0, 0}, 2, SHIM3D_DIM_CUBE, 1, 438,
       2 << 1 | 2 << 3 | 2 << 5, 0.0f, 0, 1, 0, 0.0f, 1000.0f},
      {"anisotropic 8", {1, 1, 1, 3, 3, 2, 0, 0.0f, 0, 8}, 2, SHIM3D_DIM_2D, 1,
       1 | 1 << 3 | 1 << 6, 2 << 1 | 2 << 3 | 2 << 5, 0.0f, 0, 8, 0, 0.0f, 1000.0f},
      {"anisotropic 0", {1, 1, 1, 1, 3, 2, 0, 0.0f, 0, 0}, 2, SHIM3D_DIM_2D, 1,
       1 | 1 << 3 | 1 << 6, 2 << 1 | 1 << 3 | 2 << 5, 0.0f, 0, 1, 0, 0.0f, 1000.0f},
      {"not anisotropic", {1, 1, 1, 2, 2, 2, 0, 0.0f, 0, 8}, 2, SHIM3D_DIM_2D, 1,
       1 | 1 << 3 | 1 << 6, 2 << 1 | 2 << 3 | 2 << 5, 0.0f, 0, 1, 0, 0.0f, 1000.0f},
      {"infinite bias", {1, 1, 1, 2, 2, 2, 0, inf, 0, 0}, 2, SHIM3D_DIM_2D, 1,
       1 | 1 << 3 | 1 << 6, 2 << 1 | 2 << 3 | 2 << 5, 0.0f, 0, 1, 0, 0.0f, 1000.0f},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.what);
      Shim3DSamplerKey key;
      // Addresses pack as U, V << 3 and W << 6, so 1, 2, 3 gives 1 + 16 + 192 = 209. The cube
      // row's 438 is 6 on all three axes, whatever the caller asked for.
      Shim3D_BuildSamplerKey(&row.s, row.format, row.dimension, row.caller, &key);
      EXPECT_EQ(key.addressModes, row.address);
      EXPECT_EQ(key.callerFlag, row.caller);
      EXPECT_EQ(key.filterBits, row.filterBits);
      EXPECT_EQ(key.lodBias, row.keyBias);
      EXPECT_EQ(key.maxMipLevel, row.keyMaxMip);
      EXPECT_EQ(key.maxAnisotropy, row.keyAniso);
      Shim3DSamplerDesc d;
      Shim3D_SamplerKeyToHost(&key, &d);
      EXPECT_EQ(d.addressU, uint32_t(row.address & 7));
      EXPECT_EQ(d.addressW, uint32_t(row.address >> 6 & 7));
      EXPECT_EQ(d.mipFilter, row.filterBits >> 1 & 3);
      EXPECT_EQ(d.magFilter, row.filterBits >> 3 & 3);
      EXPECT_EQ(d.minFilter, row.filterBits >> 5 & 3);
      EXPECT_EQ(d.compareEnable, row.compare);
      // Constant in every row, also where comparison is disabled.
      EXPECT_EQ(d.compareFunc, 4u);
      EXPECT_EQ(d.minLOD, row.minLOD);
      EXPECT_EQ(d.maxLOD, row.maxLOD);
      EXPECT_EQ(d.lodBias, row.keyBias);
      EXPECT_EQ(d.maxAnisotropy, row.keyAniso);
      EXPECT_EQ(d.callerFlag, row.caller);
   }
}

TEST_F(Shim3DCachesTest, BorderColourIsARGBBytesOver255)
{
   // Four different bytes, so a swapped channel is caught: alpha 0x80, red 0xFF, green 0x40, blue
   // 0x00.
   Shim3DLegacySampler s = {1, 1, 1, 1, 1, 1, 0x80FF4000u, 0.0f, 0, 0};
   Shim3DSamplerKey key;
   Shim3D_BuildSamplerKey(&s, 2, SHIM3D_DIM_2D, 1, &key);
   EXPECT_EQ(key.borderColor, 0x80FF4000u);
   Shim3DSamplerDesc d;
   Shim3D_SamplerKeyToHost(&key, &d);
   // The key keeps the packed word; the host gets floats in red, green, blue, alpha order. Alpha
   // moves from the top byte to the last element, 128 / 255 or about 0.502.
   EXPECT_EQ(d.borderColor[0], 1.0f);
   EXPECT_EQ(d.borderColor[1], float(0x40) / 255.0f);
   EXPECT_EQ(d.borderColor[2], 0.0f);
   EXPECT_EQ(d.borderColor[3], float(0x80) / 255.0f);
}

TEST_F(Shim3DCachesTest, SamplerLookupsHitPerContextAndEvictionsLeaveTheContexts)
{
   uint32_t a = uint32_t(Shim3D_DefineContext(false));
   uint32_t b = uint32_t(Shim3D_DefineContext(false));
   LRUCache *ca = Shim3DContext_SamplerCache(Ctx(a));
   LRUCache *cb = Shim3DContext_SamplerCache(Ctx(b));
   Shim3DLegacySampler s = {1, 1, 1, 2, 2, 2, 0, 0.0f, 0, 0};
   void *first = Shim3D_LookupSampler(ca, &s, 2, SHIM3D_DIM_2D, 1);
   EXPECT_EQ(Shim3D_LookupSampler(ca, &s, 2, SHIM3D_DIM_2D, 1), first);
   void *other = Shim3D_LookupSampler(cb, &s, 2, SHIM3D_DIM_2D, 1);
   EXPECT_NE(other, first) << "each context has its own cache";
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DefineSampler), 2u);
   Ctx(a)->drawState.samplers[SHIM3D_STAGE_PS][4] = first;
   for (uint32_t i = 1; i <= SHIM3D_SAMPLER_CACHE_SIZE; i++) {
      // The mip filter is on, so the top mip level stays in the key and every pass is a miss. With
      // the mip filter at 0 all these keys would collapse into one and nothing would be evicted.
      s.maxMipLevel = i;
      Shim3D_LookupSampler(ca, &s, 2, SHIM3D_DIM_2D, 1);
   }
   std::vector<FakeHostCall> destroys = fake.CallsOf(HOSTOPS_SLOT_DestroySampler);
   ASSERT_EQ(destroys.size(), 1u);
   EXPECT_EQ(destroys[0].args[0], reinterpret_cast<uintptr_t>(first));
   // Evicting a sampler clears the slot that still pointed at it and flags the texture unit with
   // the same index, here 4, so no binding refers to a destroyed object.
   EXPECT_EQ(Ctx(a)->drawState.samplers[SHIM3D_STAGE_PS][4], nullptr);
   EXPECT_EQ(Ctx(a)->textureUnitFlags[4], SHIM3D_UNIT_SAMPLER_GONE);
   // The context's samplers die with it.
   size_t before = fake.live.size();
   Shim3D_DestroyContext(int32_t(a));
   // The full cache of the destroyed context goes, and the one sampler of the other context stays
   // alive.
   EXPECT_EQ(fake.live.size(), before - SHIM3D_SAMPLER_CACHE_SIZE);
}

TEST_F(Shim3DCachesTest, ReserveLeavesRoomForOneDraw)
{
   uint32_t a = uint32_t(Shim3D_DefineContext(false));
   LRUCache *samplers = Shim3DContext_SamplerCache(Ctx(a));
   Shim3DLegacySampler s = {1, 1, 1, 2, 2, 2, 0, 0.0f, 0, 0};
   // Starts at 0, so exactly SHIM3D_SAMPLER_CACHE_SIZE different keys fill the cache without
   // evicting any.
   for (uint32_t i = 0; i < SHIM3D_SAMPLER_CACHE_SIZE; i++) {
      s.maxMipLevel = i;
      Shim3D_LookupSampler(samplers, &s, 2, SHIM3D_DIM_2D, 1);
   }
   for (uint32_t i = 0; i < SHIM3D_VIEW_CACHE_SIZE; i++) {
      Shim3D_LookupView(SHIM3D_VIEW_SR, i, 2, 0, 0, 1, 0, 1);
   }
   ASSERT_EQ(LRUCache_Count(samplers), SHIM3D_SAMPLER_CACHE_SIZE);
   ASSERT_EQ(Shim3D_ViewCacheCount(), SHIM3D_VIEW_CACHE_SIZE);
   // A lookup in a full cache destroys the oldest entry, which could be one a draw has just
   // picked. Making room up front in both caches lets that many misses follow without a destroy.
   Shim3D_ReserveCacheEntries(Ctx(a));
   EXPECT_EQ(LRUCache_Count(samplers), SHIM3D_SAMPLER_CACHE_SIZE - SHIM3D_RESERVE_SAMPLERS);
   EXPECT_EQ(Shim3D_ViewCacheCount(), SHIM3D_VIEW_CACHE_SIZE - SHIM3D_RESERVE_VIEWS);
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DestroySampler), SHIM3D_RESERVE_SAMPLERS);
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DestroyView), SHIM3D_RESERVE_VIEWS);
   // With room already there, nothing more goes.
   Shim3D_ReserveCacheEntries(Ctx(a));
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DestroyView), SHIM3D_RESERVE_VIEWS);
}

} // namespace
