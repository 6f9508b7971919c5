// DX objects behind render-op handles.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "hostops/shim/tests/shimFixture.h"
#include "main/qelMemMgr.h"

namespace {

using Shim3DObjectsTest = Shim3DStartedTest;

// A small shader resource view description: one mip level and one layer of a 2D texture.
QELDXSRViewDesc SRV2D()
{
   QELDXSRViewDesc d{};
   d.format = 2;
   d.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   d.tex.mipLevels = 1;
   d.tex.arraySize = 1;
   return d;
}

// One row per handle table: how to define one object and which host slot it reaches.
struct Kind {
   const char *name;
   Shim3DTable table;
   // The number of handles the table can hold; valid handles run from 0 to capacity - 1.
   uint32_t capacity;
   uint32_t hostSlot; // SHIM3D_HOSTOPS_NUM_SLOTS: no host object
   // Returns the new handle, or -1 when the define is refused.
   std::function<int32_t()> define;
   std::function<void(int32_t)> destroy;
};

// The descriptions are static because the lambdas use them without capturing them and are called
// long after this function has returned. A plain local could not be used that way.
std::vector<Kind> Kinds()
{
   static QELDXSRViewDesc srv = SRV2D();
   static QELDXRTViewDesc rtv = [] {
      QELDXRTViewDesc d{};
      d.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
      return d;
   }();
   static QELDXDSViewDesc dsv = [] {
      QELDXDSViewDesc d{};
      d.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
      return d;
   }();
   static QELDXUAViewDesc uav = [] {
      QELDXUAViewDesc d{};
      d.resourceDimension = QELDX_RESOURCE_BUFFER;
      return d;
   }();
   static QELDXSamplerStateDesc sampler{};
   static QELDXBlendStateDesc blend{};
   static QELDXStreamOutputDesc so{};
   static QELDXInputElement elements[2]{};
   return {
      {"SR views", SHIM3D_TABLE_SR_VIEWS, SHIM3D_MAX_SR_VIEWS, HOSTOPS_SLOT_DefineView,
       [] { return Shim3D_DXDefineShaderResourceView(9, &srv); }, Shim3D_DXDestroyShaderResourceView},
      {"RT views", SHIM3D_TABLE_RT_VIEWS, SHIM3D_MAX_RT_VIEWS, HOSTOPS_SLOT_DefineView,
       [] { return Shim3D_DXDefineRenderTargetView(9, &rtv); }, Shim3D_DXDestroyRenderTargetView},
      {"DS views", SHIM3D_TABLE_DS_VIEWS, SHIM3D_MAX_DS_VIEWS, HOSTOPS_SLOT_DefineView,
       [] { return Shim3D_DXDefineDepthStencilView(9, &dsv); }, Shim3D_DXDestroyDepthStencilView},
      {"UA views", SHIM3D_TABLE_UA_VIEWS, SHIM3D_MAX_UA_VIEWS, HOSTOPS_SLOT_DefineView,
       [] { return Shim3D_DXDefineUAView(9, &uav); }, Shim3D_DXDestroyUAView},
      {"samplers", SHIM3D_TABLE_SAMPLERS, SHIM3D_MAX_DX_SAMPLERS, HOSTOPS_SLOT_DefineSampler,
       [] { return Shim3D_DXDefineSamplerState(&sampler); }, Shim3D_DXDestroySamplerState},
      {"blend states", SHIM3D_TABLE_BLEND_STATES, SHIM3D_MAX_DX_OBJECTS,
       HOSTOPS_SLOT_DefineBlendState, [] { return Shim3D_DXDefineBlendState(&blend); },
       Shim3D_DXDestroyBlendState},
      {"stream outputs", SHIM3D_TABLE_STREAM_OUTPUTS, SHIM3D_MAX_DX_OBJECTS,
       HOSTOPS_SLOT_DefineStreamOutput, [] { return Shim3D_DXDefineStreamOutput(&so); },
       Shim3D_DXDestroyStreamOutput},
      {"element layouts", SHIM3D_TABLE_ELEMENT_LAYOUTS, SHIM3D_MAX_DX_OBJECTS,
       SHIM3D_HOSTOPS_NUM_SLOTS, [] { return Shim3D_DXDefineElementLayout(2, elements); },
       Shim3D_DXDestroyElementLayout},
   };
}

// Handles are reused from the bottom of the table, for every kind in the list.
TEST_F(Shim3DObjectsTest, DefinesTakeTheLowestFreeHandle)
{
   for (const Kind &k : Kinds()) {
      SCOPED_TRACE(k.name);
      EXPECT_EQ(k.define(), 0);
      EXPECT_EQ(k.define(), 1);
      EXPECT_EQ(k.define(), 2);
      // With 0 and 2 still held, handle 1 is the lowest free one and must be given out next, not
      // 3.
      k.destroy(1);
      EXPECT_EQ(Shim3D_TableEntry(k.table, 1), nullptr);
      EXPECT_EQ(k.define(), 1);
      // Two gaps, at 0 and 2, with 1 in use between them. The next defines fill them in that order
      // and then go on to 3.
      k.destroy(0);
      k.destroy(2);
      EXPECT_EQ(k.define(), 0);
      EXPECT_EQ(k.define(), 2);
      EXPECT_EQ(k.define(), 3);
      for (int32_t h = 0; h < 4; h++) {
         k.destroy(h);
      }
      // The four handles 0 to 3 are back, so the count must return to zero before the next kind
      // starts.
      EXPECT_EQ(Shim3D_TableUsed(k.table), 0u);
   }
   // Checked after the loop: destroying a handle must also have released the host object behind
   // it.
   EXPECT_TRUE(fake.live.empty());
}

TEST_F(Shim3DObjectsTest, AFullTableRefusesWithoutCallingTheHost)
{
   for (const Kind &k : Kinds()) {
      SCOPED_TRACE(k.name);
      for (uint32_t i = 0; i < k.capacity; i++) {
         // An assertion rather than an expectation, because the checks below rely on the table
         // being exactly full.
         ASSERT_EQ(k.define(), int32_t(i));
      }
      // Drops the calls made while filling the table, so that any call found below comes from the
      // refused define.
      fake.calls.clear();
      // Element layouts have no host object, so fake.calls says nothing about them. A block left
      // behind by their refused define would show in this pool count instead.
      uint64_t layoutBlocks = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DCONTEXT);
      size_t live = fake.live.size();
      EXPECT_EQ(k.define(), -1);
      EXPECT_TRUE(fake.calls.empty()) << "no host object made for a define that cannot be kept";
      EXPECT_EQ(fake.live.size(), live);
      EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DCONTEXT), layoutBlocks);
      // One freed handle is found again, even at the end of the table.
      k.destroy(int32_t(k.capacity - 1));
      // The last entry is the sole free one, so the search has to reach the end of the table to
      // find it.
      EXPECT_EQ(k.define(), int32_t(k.capacity - 1));
      for (uint32_t i = 0; i < k.capacity; i++) {
         k.destroy(int32_t(i));
      }
   }
   EXPECT_TRUE(fake.live.empty());
}

// Unlike a full table, this refusal comes from the host: the call is made and fails, and the table
// must look as if nothing had been defined.
TEST_F(Shim3DObjectsTest, AHostRefusalGivesMinusOneAndLeavesTheEntryFree)
{
   for (const Kind &k : Kinds()) {
      // Element layouts reach no host slot, so there is nothing to refuse.
      if (k.hostSlot == SHIM3D_HOSTOPS_NUM_SLOTS) {
         continue;
      }
      SCOPED_TRACE(k.name);
      fake.refuse[k.hostSlot] = true;
      EXPECT_EQ(k.define(), -1);
      // The host is asked once, with no second try after the refusal.
      EXPECT_EQ(fake.Count(k.hostSlot), 1u);
      EXPECT_EQ(Shim3D_TableUsed(k.table), 0u);
      EXPECT_EQ(Shim3D_TableEntry(k.table, 0), nullptr);
      fake.refuse[k.hostSlot] = false;
      // Once the host accepts again, the same kind gets handle 0, which shows that the failed
      // define did not use up the entry.
      EXPECT_EQ(k.define(), 0);
      k.destroy(0);
      // The four view kinds share the DefineView slot. Without this clear the second kind would
      // count three calls instead of one: the refused and the accepted one of the first kind, and
      // its own.
      fake.calls.clear();
   }
}

// Defines one view per row and compares the whole description that reaches the host. The inputs
// are mostly different numbers, so that two swapped members would show up.
TEST_F(Shim3DObjectsTest, ViewDescriptionsPerKindAndDimension)
{
   struct Row {
      const char *what;
      uint32_t kind;
      std::function<int32_t()> define;
      Shim3DViewDesc expect;
   };
   QELDXSRViewDesc srBuf{}, srRaw{}, srTex{}, srCube{};
   srBuf.format = 37;
   srBuf.resourceDimension = QELDX_RESOURCE_BUFFER;
   // For a buffer the three words are the first element, the element count and the flags: 16, 64
   // and 1 in the expected row.
   srBuf.words[0] = 16;
   srBuf.words[1] = 64;
   srBuf.words[2] = 0x1;
   // The raw buffer differs from the plain one in its dimension alone, so the expected rows differ
   // in that column alone, 5 against 0.
   srRaw = srBuf;
   srRaw.resourceDimension = QELDX_RESOURCE_BUFFEREX;
   srTex.format = 2;
   srTex.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   // Comes out as first mip 2, mip count 3, first layer 4 and layer count 5.
   srTex.tex = {2, 3, 4, 5};
   srCube = srTex;
   srCube.resourceDimension = QELDX_RESOURCE_TEXTURECUBE;
   QELDXRTViewDesc rtBuf{}, rt3D{};
   rtBuf.format = 37;
   rtBuf.resourceDimension = QELDX_RESOURCE_BUFFER;
   // First element 8 and element count 24. A render target view of a buffer is expected with a mip
   // count of 1 but a layer count of 0, whereas a shader resource view of a buffer has 1 for both.
   rtBuf.buffer = {8, 24, 0};
   rt3D.format = 2;
   rt3D.resourceDimension = QELDX_RESOURCE_TEXTURE3D;
   // A render target view covers a single mip level, so the three values become first mip 1, first
   // layer 2 and layer count 3, and the mip count is filled in as 1.
   rt3D.tex = {1, 2, 3};
   QELDXDSViewDesc ds{};
   ds.format = 8;
   ds.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   ds.mipSlice = 2;
   ds.firstArraySlice = 1;
   ds.arraySize = 6;
   // Depth-stencil flags travel in the same host member as buffer flags, hence the 3 in the flags
   // column of that row.
   ds.flags = 0x3;
   QELDXUAViewDesc uaBuf{}, ua2D{};
   uaBuf.format = 37;
   uaBuf.resourceDimension = QELDX_RESOURCE_BUFFER;
   uaBuf.buffer = {4, 100, 0x2, 0};
   // The trailing word is handed on in the last member for buffers and textures alike. The two
   // rows use different values, 0x77 and 0x55.
   uaBuf.trailingWord = 0x77;
   ua2D.format = 2;
   ua2D.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   // First mip 3, first layer 1 and layer count 2, with the mip count again filled in as 1. For
   // the buffer view above, the mip and layer counts are both expected to be 0.
   ua2D.tex = {3, 1, 2, 0};
   ua2D.trailingWord = 0x55;
   //                                       kind sid fmt caller dim mip count layer count elem count flags uav
   const Row rows[] = {
      {"SR buffer", 0, [&] { return Shim3D_DXDefineShaderResourceView(11, &srBuf); },
       {0, 11, 37, 0, 0, 0, 1, 0, 1, 16, 64, 1, 0}},
      {"SR raw buffer", 0, [&] { return Shim3D_DXDefineShaderResourceView(11, &srRaw); },
       {0, 11, 37, 0, 5, 0, 1, 0, 1, 16, 64, 1, 0}},
      {"SR 2D", 0, [&] { return Shim3D_DXDefineShaderResourceView(11, &srTex); },
       {0, 11, 2, 0, 2, 2, 3, 4, 5, 0, 0, 0, 0}},
      {"SR cube", 0, [&] { return Shim3D_DXDefineShaderResourceView(11, &srCube); },
       {0, 11, 2, 0, 4, 2, 3, 4, 5, 0, 0, 0, 0}},
      {"RT buffer", 1, [&] { return Shim3D_DXDefineRenderTargetView(12, &rtBuf); },
       {1, 12, 37, 0, 0, 0, 1, 0, 0, 8, 24, 0, 0}},
      {"RT 3D", 1, [&] { return Shim3D_DXDefineRenderTargetView(12, &rt3D); },
       {1, 12, 2, 0, 3, 1, 1, 2, 3, 0, 0, 0, 0}},
      {"DS with flags", 2, [&] { return Shim3D_DXDefineDepthStencilView(13, &ds); },
       {2, 13, 8, 0, 2, 2, 1, 1, 6, 0, 0, 3, 0}},
      {"UA buffer", 3, [&] { return Shim3D_DXDefineUAView(14, &uaBuf); },
       {3, 14, 37, 0, 0, 0, 0, 0, 0, 4, 100, 2, 0x77}},
      {"UA 2D", 3, [&] { return Shim3D_DXDefineUAView(14, &ua2D); },
       {3, 14, 2, 0, 2, 3, 1, 1, 2, 0, 0, 0, 0x55}},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.what);
      // Leaves this row's define as the sole DefineView call, which the size check below requires.
      fake.calls.clear();
      int32_t h = row.define();
      // The exact handle is not checked, because views from earlier rows are still held and rows
      // of the same kind move on to higher handles.
      ASSERT_GE(h, 0);
      std::vector<FakeHostCall> defines = fake.CallsOf(HOSTOPS_SLOT_DefineView);
      ASSERT_EQ(defines.size(), 1u);
      Shim3DViewDesc got = defines[0].Pointee<Shim3DViewDesc>(0);
      // Compares the description byte for byte, so the kind, sid, format and caller flag are
      // covered too, although the message does not print them.
      EXPECT_EQ(memcmp(&got, &row.expect, sizeof got), 0)
         << "dim " << got.dimension << " mip " << got.firstMip << "/" << got.mipCount << " layer "
         << got.firstLayer << "/" << got.layerCount << " elem " << got.firstElement << "/"
         << got.elementCount << " flags " << got.bufferFlags << " uav " << got.uavWord;
   }
}

// The dimension is checked before a host call is made or a table entry taken. What is allowed
// depends on the view kind: cubes and raw buffers work for shader resource views, as the previous
// test shows, but not for render target or UA views.
TEST_F(Shim3DObjectsTest, ResourceDimensionsAViewKindCannotTakeAreRefusedBeforeTheHost)
{
   struct Row {
      const char *what;
      std::function<int32_t()> define;
   };
   // The four helpers set the dimension and leave the rest of the description zero, so within a
   // helper the dimension is what decides the result.
   auto srv = [](uint32_t dim) {
      QELDXSRViewDesc d{};
      d.resourceDimension = dim;
      return Shim3D_DXDefineShaderResourceView(1, &d);
   };
   auto rtv = [](uint32_t dim) {
      QELDXRTViewDesc d{};
      d.resourceDimension = dim;
      return Shim3D_DXDefineRenderTargetView(1, &d);
   };
   auto dsv = [](uint32_t dim) {
      QELDXDSViewDesc d{};
      d.resourceDimension = dim;
      return Shim3D_DXDefineDepthStencilView(1, &d);
   };
   auto uav = [](uint32_t dim) {
      QELDXUAViewDesc d{};
      d.resourceDimension = dim;
      return Shim3D_DXDefineUAView(1, &d);
   };
   // The value 0 is refused here although the host description uses dimension 0 for buffers, so
   // the two numberings are not the same. The row with 0xFFFFFFFF tries the far end of the range.
   const Row rows[] = {
      {"RT cube", [&] { return rtv(QELDX_RESOURCE_TEXTURECUBE); }},
      {"RT raw buffer", [&] { return rtv(QELDX_RESOURCE_BUFFEREX); }},
      {"UA cube", [&] { return uav(QELDX_RESOURCE_TEXTURECUBE); }},
      {"UA raw buffer", [&] { return uav(QELDX_RESOURCE_BUFFEREX); }},
      {"SR 0", [&] { return srv(0); }},
      {"SR 7", [&] { return srv(7); }},
      {"DS 0xFFFFFFFF", [&] { return dsv(0xFFFFFFFFu); }},
      {"RT 0", [&] { return rtv(0); }},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.what);
      EXPECT_EQ(row.define(), -1);
   }
   EXPECT_TRUE(fake.calls.empty());
   // The counts are unsigned, so a sum of zero means that none of the four tables kept an entry.
   EXPECT_EQ(Shim3D_TableUsed(SHIM3D_TABLE_SR_VIEWS) + Shim3D_TableUsed(SHIM3D_TABLE_RT_VIEWS) +
                Shim3D_TableUsed(SHIM3D_TABLE_DS_VIEWS) + Shim3D_TableUsed(SHIM3D_TABLE_UA_VIEWS),
             0u);
}

TEST_F(Shim3DObjectsTest, ElementLayoutsCopyTheElementsAndRefuseMoreThan32)
{
   QELDXInputElement e[33] = {};
   for (uint32_t i = 0; i < 33; i++) {
      // The input slots repeat as 33, 1, 2 and the registers run from 1 to 33. Format 122 is set
      // in all 33 elements, which makes an element that was copied easy to tell from one that was
      // not.
      e[i] = {i % 3 == 0 ? 33u : i % 3, 16 * i, 122, 0, 0, i + 1};
   }
   uint64_t blocks = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DCONTEXT);
   EXPECT_EQ(Shim3D_DXDefineElementLayout(33, e), -1);
   // The array has 33 elements, so the count must be refused before the elements are read.
   // Otherwise this call would run past the end of the array.
   EXPECT_EQ(Shim3D_DXDefineElementLayout(1000, e), -1);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DCONTEXT), blocks);
   EXPECT_EQ(Shim3D_TableUsed(SHIM3D_TABLE_ELEMENT_LAYOUTS), 0u);

   int32_t h = Shim3D_DXDefineElementLayout(3, e);
   // The first free handle is still 0, since the two refused defines took none.
   ASSERT_EQ(h, 0);
   auto *l = static_cast<const Shim3DElementLayout *>(Shim3D_TableEntry(SHIM3D_TABLE_ELEMENT_LAYOUTS, 0));
   EXPECT_EQ(l->numElements, 3);
   EXPECT_EQ(memcmp(l->elements, e, 3 * sizeof(QELDXInputElement)), 0);
   // The source's fourth element has format 122, so a zero here shows that the copy stopped after
   // the three elements asked for.
   EXPECT_EQ(l->elements[3].format, 0u) << "the rest stays zero";
   // Slot numbers wrap at 32. Elements 0 to 2 use slots 33, 1 and 2, which give bits 1, 1 and 2,
   // so the mask is 2 | 4 = 6.
   EXPECT_EQ(l->slotMask, 1u << 1 | 1u << 2 | 1u << 1) << "slot 33 counts as slot 1";
   // The three elements use registers 1, 2 and 3.
   EXPECT_EQ(l->highestRegister, 3);
   EXPECT_EQ(l->dxFlag, 1);
   // 32 is the largest count accepted.
   EXPECT_EQ(Shim3D_DXDefineElementLayout(32, e), 1);
   // An empty layout is valid and takes a handle of its own; with a count of zero the pointer may
   // be null.
   EXPECT_EQ(Shim3D_DXDefineElementLayout(0, nullptr), 2);
   EXPECT_TRUE(fake.calls.empty()) << "layouts are Shim3D's own records";
}

// Checks how the packed filter value is split into separate members, and how LOD values that are
// not ordinary numbers are replaced.
TEST_F(Shim3DObjectsTest, DXSamplerDescriptionsAsTheHostTakesThem)
{
   const float nan = std::numeric_limits<float>::quiet_NaN();
   const float inf = std::numeric_limits<float>::infinity();
   // The smallest subnormal number, which is expected to be flushed to zero in the same way as NaN
   // and infinity.
   const float sub = std::numeric_limits<float>::denorm_min();
   // The members up to maxLOD are the input, apart from the filter results that follow it: mip,
   // mag, min, compare, maxAniso and the three exp values are what the host should receive.
   struct Row {
      uint32_t filter;
      uint8_t aniso;
      float bias, minLOD, maxLOD;
      uint8_t mip, mag, min, compare;
      uint32_t maxAniso;
      float expBias, expMin, expMax;
   };
   // Bit 0x01 selects linear mip filtering, 0x04 linear mag, 0x10 linear min, with 2 for linear
   // and 1 for point. Bit 0x80 turns comparison on. The given anisotropy counts when 0x40 is set:
   // 0x55 with 8 gives 8, while 0x15 with 16 gives 1. A minimum LOD above the maximum is lowered
   // to it, so 5 and 2 become 2 and 2.
   const Row rows[] = {
      {0x00, 16, 0.5f, 0.0f, 10.0f, 1, 1, 1, 0, 1, 0.5f, 0.0f, 10.0f},
      {0x15, 16, 0.0f, 1.0f, 2.0f, 2, 2, 2, 0, 1, 0.0f, 1.0f, 2.0f},
      {0x01, 0, 0.0f, 0.0f, 1.0f, 2, 1, 1, 0, 1, 0.0f, 0.0f, 1.0f},
      {0x04, 0, 0.0f, 0.0f, 1.0f, 1, 2, 1, 0, 1, 0.0f, 0.0f, 1.0f},
      {0x10, 0, 0.0f, 0.0f, 1.0f, 1, 1, 2, 0, 1, 0.0f, 0.0f, 1.0f},
      {0x55, 8, 0.0f, 0.0f, 1.0f, 2, 2, 2, 0, 8, 0.0f, 0.0f, 1.0f},
      {0x40, 0, 0.0f, 0.0f, 1.0f, 1, 1, 1, 0, 0, 0.0f, 0.0f, 1.0f},
      {0x80, 0, 0.0f, 0.0f, 1.0f, 1, 1, 1, 1, 1, 0.0f, 0.0f, 1.0f},
      {0x00, 0, nan, nan, inf, 1, 1, 1, 0, 1, 0.0f, 0.0f, 0.0f},
      {0x00, 0, -inf, sub, -sub, 1, 1, 1, 0, 1, 0.0f, 0.0f, 0.0f},
      {0x00, 0, -2.0f, 5.0f, 2.0f, 1, 1, 1, 0, 1, -2.0f, 2.0f, 2.0f},
      {0x00, 0, 0.0f, -5.0f, -1.0f, 1, 1, 1, 0, 1, 0.0f, -5.0f, -1.0f},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(testing::Message() << std::hex << row.filter << " bias " << row.bias << " min "
                                      << row.minLOD << " max " << row.maxLOD);
      QELDXSamplerStateDesc dx{};
      dx.filter = row.filter;
      // Three different address modes, so that mixed-up axes would be noticed.
      dx.addressU = 1;
      dx.addressV = 3;
      dx.addressW = 5;
      dx.maxAnisotropy = row.aniso;
      dx.comparisonFunc = 6;
      dx.borderColor[0] = 0.25f;
      dx.borderColor[3] = 1.0f;
      dx.mipLODBias = row.bias;
      dx.minLOD = row.minLOD;
      dx.maxLOD = row.maxLOD;
      fake.calls.clear();
      int32_t h = Shim3D_DXDefineSamplerState(&dx);
      ASSERT_GE(h, 0);
      Shim3DSamplerDesc got = fake.CallsOf(HOSTOPS_SLOT_DefineSampler).at(0).Pointee<Shim3DSamplerDesc>(0);
      EXPECT_EQ(got.addressU, 1u);
      EXPECT_EQ(got.addressV, 3u);
      EXPECT_EQ(got.addressW, 5u);
      EXPECT_EQ(got.mipFilter, row.mip);
      EXPECT_EQ(got.magFilter, row.mag);
      EXPECT_EQ(got.minFilter, row.min);
      EXPECT_EQ(got.compareEnable, row.compare);
      // The comparison function is passed on even in the rows where comparison is off.
      EXPECT_EQ(got.compareFunc, 6u);
      EXPECT_EQ(got.maxAnisotropy, row.maxAniso);
      EXPECT_EQ(got.borderColor[0], 0.25f);
      EXPECT_EQ(got.borderColor[3], 1.0f);
      // NaN is not equal to anything, itself included, so a NaN that slipped through would fail
      // these comparisons.
      EXPECT_EQ(got.lodBias, row.expBias);
      EXPECT_EQ(got.minLOD, row.expMin);
      EXPECT_EQ(got.maxLOD, row.expMax);
      // Holds for every row, including those where the replaced or lowered values decide the
      // result.
      EXPECT_LE(got.minLOD, got.maxLOD);
      EXPECT_EQ(got.callerFlag, 0);
      Shim3D_DXDestroySamplerState(h);
   }
}

TEST_F(Shim3DObjectsTest, BlendDefinesPassTheTargetsAndTheFlagsAsBool)
{
   QELDXBlendStateDesc d{};
   // Any nonzero flag must reach the host as 1, so 7 is used rather than 1.
   d.alphaToCoverageEnable = 7;
   d.independentBlendEnable = 0;
   d.targets[0] = {1, 5, 6, 1, 2, 1, 1, 0xF, 0, 0, {0, 0}};
   // Sets something in the last of the eight targets too, beside the first.
   d.targets[7].renderTargetWriteMask = 0x3;
   int32_t h = Shim3D_DXDefineBlendState(&d);
   ASSERT_EQ(h, 0);
   FakeHostCall c = fake.CallsOf(HOSTOPS_SLOT_DefineBlendState).at(0);
   EXPECT_EQ(c.args[0], 1u);
   EXPECT_EQ(c.args[1], 0u);
   // Comparing addresses shows that the host gets the caller's own records and not a converted
   // copy.
   EXPECT_EQ(c.args[2], reinterpret_cast<uintptr_t>(&d.targets[0])) << "the records unchanged";
   EXPECT_EQ(c.args[3], 8u);
   // The table entry is the host object itself. It is fetched before the destroy, which frees the
   // entry, and must be what the host is then told to destroy.
   void *object = Shim3D_TableEntry(SHIM3D_TABLE_BLEND_STATES, 0);
   ASSERT_NE(object, nullptr);
   Shim3D_DXDestroyBlendState(h);
   EXPECT_EQ(fake.CallsOf(HOSTOPS_SLOT_DestroyBlendState).at(0).args[0],
             reinterpret_cast<uintptr_t>(object));
}

// These two kinds do not live in the handle tables used by the other tests. Their defines and
// destroys are seen through the StateFFPDX getters, and the host is not called for either.
TEST_F(Shim3DObjectsTest, DepthStencilAndRasterizerStatesGoToTheFixedFunctionTables)
{
   QELDXDepthStencilStateDesc ds{};
   QELDXRasterizerStateDesc rs{};
   ds.depthFunc = 4;
   rs.cullMode = 3;
   EXPECT_EQ(Shim3D_DXDefineDepthStencilState(&ds), 0);
   EXPECT_EQ(Shim3D_DXDefineRasterizerState(&rs), 0);
   // Stops the test on a null entry, since the lines below read through these pointers.
   ASSERT_NE(StateFFPDX_GetDepthStencilState(0), nullptr);
   ASSERT_NE(StateFFPDX_GetRasterizerState(0), nullptr);
   EXPECT_EQ(StateFFPDX_GetDepthStencilState(0)->depthFunc, 4);
   EXPECT_EQ(StateFFPDX_GetRasterizerState(0)->cullMode, 3);
   Shim3D_DXDestroyDepthStencilState(0);
   Shim3D_DXDestroyRasterizerState(0);
   // A destroyed state must no longer be found under its handle.
   EXPECT_EQ(StateFFPDX_GetDepthStencilState(0), nullptr);
   EXPECT_EQ(StateFFPDX_GetRasterizerState(0), nullptr);
   EXPECT_TRUE(fake.calls.empty());
}

TEST_F(Shim3DObjectsTest, DestroyingAFreeHandleStopsTheProcess)
{
   // In this style googletest starts the test program anew for the death test instead of
   // continuing in a plain fork, which matters when other threads may be running.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // Nothing has been defined in this test, so handle 3 is free. The pattern looks for the failed
   // check's message, with the source file it comes from.
   EXPECT_DEATH(Shim3D_DXDestroyShaderResourceView(3), "VERIFY hostops/shim/shimObjects");
   EXPECT_DEATH(Shim3D_DXDestroyBlendState(1024), "VERIFY hostops/shim/shimObjects");
   // A failed define returns -1, so passing its result on to destroy without a check ends the
   // process.
   EXPECT_DEATH(Shim3D_DXDestroyElementLayout(-1), "VERIFY hostops/shim/shimObjects");
}

} // namespace
