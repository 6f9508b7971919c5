// DX shaders and state objects: one lifecycle over the seven kinds, seen
// through the spy (descriptions behind `const void *` are read in onCall).
#include "role/svga/tests/qsvgaFixture.h"

#include <functional>

#include "main/qelMemMgr.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXObjects.h"

namespace {

// Unlike DXTest, this fixture does not clear the current DX context on the way out, so a test that
// sets it must put it back to null itself.
class DXObjectTest : public DeviceModelTest {
 protected:
   void SetUp() override
   {
      DeviceModelTest::SetUp();
      SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_DXCONTEXT, 1);
      SVGADX_InitTables();
   }
   void TearDown() override
   {
      DeviceModelTest::TearDown();
      SVGADX_ExitTables();
   }
};

std::vector<uint8_t> gSeen; // bytes the last define op pointed at

// Copies the bytes during the call, so the later comparison does not depend on how long the op's
// argument stays valid.
void Capture(const void *p, size_t n)
{
   const uint8_t *b = static_cast<const uint8_t *>(p);
   gSeen.assign(b, b + n);
}

// An array passed here keeps its array type, so Bytes(kCode) yields all 12 bytes of the code. The
// second parameter takes a leading part, such as the two elements in use out of a whole layout.
template <typename T> std::vector<uint8_t> Bytes(const T &v, size_t n = sizeof(T))
{
   const uint8_t *b = reinterpret_cast<const uint8_t *>(&v);
   return std::vector<uint8_t>(b, b + n);
}

// The upper half names context 1 and the lower half is id 2, which gives 0x10002.
constexpr uint32_t kKey = (1u << 16) | 2;
const uint32_t kCode[] = {0x00010040, 3, 0x0100003E};

// One row per object kind. The functions pass objects as void pointers so that a single loop can
// drive seven unrelated record types, and each function casts back to the type its own define
// returned.
struct KindCase {
   const char *name;
   uint32_t defineSlot, destroySlot;
   // The bits of a context's validBits that unloading an object of this kind must clear.
   uint32_t bits;
   // True if unloading clears those bits in every context; false if it does so in the current one
   // alone.
   bool allContexts;
   std::function<void *()> define;
   std::function<void(void *)> load, unload, destroy;
   std::function<void *()> lookup;
   std::function<int32_t(void *)> rendererId;
   std::vector<uint8_t> expectedDesc;
};

// The descriptions are globals, so the lambdas in the case table can use them without a capture.
QELDXElementLayoutDesc gLayout = [] {
   QELDXElementLayoutDesc d{};
   d.numElements = 2;
   d.elements[0] = {0, 0, 2, 0, 0, 0};
   d.elements[1] = {1, 16, 3, 1, 1, 5};
   return d;
}();
QELDXBlendStateDesc gBlend = [] {
   QELDXBlendStateDesc d{};
   d.alphaToCoverageEnable = 1;
   d.targets[7].renderTargetWriteMask = 0xF;
   return d;
}();
QELDXDepthStencilStateDesc gDepth = {1, 1, 4, 1, 1, 0, 0xFF, 0x0F, 1, 2, 3, 8, 4, 5, 6, 7};
QELDXRasterizerStateDesc gRaster = [] {
   QELDXRasterizerStateDesc d{};
   d.fillMode = 3;
   d.cullMode = 2;
   d.depthBias = -7;
   d.lineWidth = 1.5f;
   return d;
}();
QELDXSamplerStateDesc gSampler = [] {
   QELDXSamplerStateDesc d{};
   d.filter = 0x15;
   d.addressW = 3;
   d.borderColor[3] = 1.0f;
   d.maxLOD = 13.0f;
   return d;
}();
QELDXStreamOutputDesc gSO = [] {
   QELDXStreamOutputDesc d{};
   // Three entries are in use and the data sits in the third, decls[2], so a copy that stopped
   // early would not match the expected bytes.
   d.numEntries = 3;
   d.numStrides = 2;
   d.rasterizedStream = 1;
   d.strides[0] = 16;
   d.strides[1] = 32;
   d.decls[2] = {1, 4, 0xF, 0};
   return d;
}();

// Builds a KindCase for the kinds whose define takes a key and one description. K is pasted into
// the function names, so BlendState yields SVGA_DefineDXBlendState, SVGA_LoadDXBlendState and so
// on. Element layouts and shaders are written out by hand below: the first expects only its used
// elements as bytes, the second has a define with more arguments.
#define STATE_CASE(K, R, desc, defSlot, desSlot, validBits, all)                                 \
   KindCase                                                                                     \
   {                                                                                            \
      #K, defSlot, desSlot, validBits, all, [] { return static_cast<void *>(SVGA_DefineDX##K(kKey, &desc)); }, \
         [](void *o) { SVGA_LoadDX##K(static_cast<R *>(o)); },                                   \
         [](void *o) { SVGA_UnloadDX##K(static_cast<R *>(o)); },                                 \
         [](void *o) { SVGA_DestroyDX##K(static_cast<R *>(o)); },                                \
         [] { return static_cast<void *>(SVGA_LookupDX##K(kKey)); },                              \
         [](void *o) { return static_cast<R *>(o)->rendererId; }, Bytes(desc)                     \
   }

std::vector<KindCase> Cases(void)
{
   return {
      STATE_CASE(BlendState, SVGADXBlendState, gBlend, QELRO_SLOT_DXDefineBlendState,
                 QELRO_SLOT_DXDestroyBlendState, 0x80, true),
      STATE_CASE(DepthStencil, SVGADXDepthStencil, gDepth, QELRO_SLOT_DXDefineDepthStencilState,
                 QELRO_SLOT_DXDestroyDepthStencilState, 0x100, true),
      STATE_CASE(RasterizerState, SVGADXRasterizerState, gRaster, QELRO_SLOT_DXDefineRasterizerState,
                 QELRO_SLOT_DXDestroyRasterizerState, 0x200, true),
      STATE_CASE(Sampler, SVGADXSampler, gSampler, QELRO_SLOT_DXDefineSamplerState,
                 QELRO_SLOT_DXDestroySamplerState, 0x400, true),
      STATE_CASE(StreamOut, SVGADXStreamOut, gSO, QELRO_SLOT_DXDefineStreamOutput,
                 QELRO_SLOT_DXDestroyStreamOutput, 0x1000, false),
      KindCase{"ElementLayout", QELRO_SLOT_DXDefineElementLayout, QELRO_SLOT_DXDestroyElementLayout, 0x40, false,
               [] { return static_cast<void *>(SVGA_DefineDXElementLayout(kKey, &gLayout)); },
               [](void *o) { SVGA_LoadDXElementLayout(static_cast<SVGADXElementLayout *>(o)); },
               [](void *o) { SVGA_UnloadDXElementLayout(static_cast<SVGADXElementLayout *>(o)); },
               [](void *o) { SVGA_DestroyDXElementLayout(static_cast<SVGADXElementLayout *>(o)); },
               [] { return static_cast<void *>(SVGA_LookupDXElementLayout(kKey)); },
               [](void *o) { return static_cast<SVGADXElementLayout *>(o)->rendererId; },
               Bytes(gLayout.elements, 2 * sizeof(QELDXInputElement))},
      KindCase{"Shader", QELRO_SLOT_DXDefineShader, QELRO_SLOT_DXDestroyShader, 0x40800, true,
               [] { return static_cast<void *>(SVGA_DefineDXShader(1, kKey, 2, kCode, sizeof kCode)); },
               [](void *o) { SVGA_LoadDXShader(static_cast<SVGADXShader *>(o)); },
               [](void *o) { SVGA_UnloadDXShader(static_cast<SVGADXShader *>(o)); },
               [](void *o) { SVGA_DestroyDXShader(static_cast<SVGADXShader *>(o)); },
               [] { return static_cast<void *>(SVGA_LookupDXShader(kKey)); },
               [](void *o) { return static_cast<SVGADXShader *>(o)->rendererId; }, Bytes(kCode)},
   };
}

TEST_F(DXObjectTest, OneLifecycleForEveryKind)
{
   SVGADXContext *cur = SVGA_DefineDXContext(1);
   SVGADXContext *other = SVGA_DefineDXContext(2);
   // Two contexts exist and one of them is current, so the test can tell an unload that touches
   // the current context from one that touches both.
   gReplayFifoCurDXContext = cur;
   // The ops differ in where the description is. An element layout passes a count and then a
   // pointer, a shader passes type, byte size and pointer, and the other five pass a pointer whose
   // size is that of the description struct.
   spy.onCall = [](const SpyCall &c) {
      switch (c.slot) {
      case QELRO_SLOT_DXDefineElementLayout:
         Capture(reinterpret_cast<const void *>(c.args[1]), c.args[0] * sizeof(QELDXInputElement));
         break;
      case QELRO_SLOT_DXDefineShader:
         Capture(reinterpret_cast<const void *>(c.args[2]), c.args[1]);
         // The cases define a shader of type 2, and the renderer counts types from 0, so it is
         // given 1.
         EXPECT_EQ(c.args[0], 1u) << "type - 1";
         break;
      case QELRO_SLOT_DXDefineBlendState: Capture(reinterpret_cast<const void *>(c.args[0]), sizeof gBlend); break;
      case QELRO_SLOT_DXDefineDepthStencilState:
         Capture(reinterpret_cast<const void *>(c.args[0]), sizeof gDepth);
         break;
      case QELRO_SLOT_DXDefineRasterizerState:
         Capture(reinterpret_cast<const void *>(c.args[0]), sizeof gRaster);
         break;
      case QELRO_SLOT_DXDefineSamplerState: Capture(reinterpret_cast<const void *>(c.args[0]), sizeof gSampler); break;
      case QELRO_SLOT_DXDefineStreamOutput: Capture(reinterpret_cast<const void *>(c.args[0]), sizeof gSO); break;
      default: break;
      }
   };
   for (const KindCase &k : Cases()) {
      SCOPED_TRACE(k.name);
      spy.calls.clear();
      gSeen.clear();
      void *o = k.define();
      ASSERT_NE(o, nullptr);
      EXPECT_TRUE(spy.calls.empty()) << "a define alone makes no render op";
      EXPECT_EQ(k.rendererId(o), -1);
      k.load(o);
      // The second load must do nothing, which is why one define op is expected after two calls.
      k.load(o);
      ASSERT_EQ(spy.Count(k.defineSlot), 1u);
      EXPECT_EQ(gSeen, k.expectedDesc);
      const int32_t id = k.rendererId(o);
      EXPECT_NE(id, -1);
      // Both contexts start with the same 19 bits set, so the ones the unload clears stand out.
      cur->validBits = other->validBits = 0x7FFFF;
      k.unload(o);
      auto destroys = spy.CallsOf(k.destroySlot);
      ASSERT_EQ(destroys.size(), 1u);
      // The spy stores arguments as 64-bit values. The signed id is widened first and then made
      // unsigned, so that it has the form of a sign-extended argument.
      EXPECT_EQ(destroys[0].args[0], uint64_t(int64_t(id)));
      EXPECT_EQ(k.rendererId(o), -1);
      // For a blend state this leaves 0x7FFFF & ~0x80 = 0x7FF7F, and for a shader 0x7FFFF &
      // ~0x40800 = 0x3F7FF.
      EXPECT_EQ(cur->validBits, 0x7FFFFu & ~k.bits);
      EXPECT_EQ(other->validBits, k.allContexts ? 0x7FFFFu & ~k.bits : 0x7FFFFu);
      // The renderer id is already -1, so a repeated unload must not send a second destroy op.
      k.unload(o);
      EXPECT_EQ(spy.Count(k.destroySlot), 1u);
      // The object is loaded again so that the destroy has a renderer object to release: the count
      // of destroy ops goes from 1 to 2.
      k.load(o);
      k.destroy(o);
      EXPECT_EQ(k.lookup(), nullptr);
      EXPECT_EQ(spy.Count(k.destroySlot), 2u);
   }
   // Evict-all on the empty tables (tombstones left by the destroys) clears them.
   SVGA_EvictAllDXBlendState();
   SVGA_EvictAllDXShader();
   // Used buckets include the tombstones of destroyed entries, so 0 shows that the table was
   // really cleared and not just free of live objects.
   EXPECT_EQ(SVGADX_Cache(SVGA_TABLE_DX_BLENDSTATE)->table.usedBuckets, 0u);
   EXPECT_EQ(SVGADX_Cache(SVGA_TABLE_DX_SHADER)->table.usedBuckets, 0u);
   // The context pointer must not outlive this test, and the fixture's TearDown leaves it alone.
   gReplayFifoCurDXContext = nullptr;
}

TEST_F(DXObjectTest, ShaderCountsAndBytes)
{
   const uint64_t text = QELMM_GetPoolActiveSize(QELMM_POOL_SVGADXSHADERTEXT);
   SVGADXShader *a = SVGA_DefineDXShader(1, (1u << 16) | 1, 1, kCode, sizeof kCode);
   // Only the first 8 of the 12 code bytes are given, so the two shaders add different amounts to
   // the byte total: 12 + 8 = 20, and 8 once the first is destroyed.
   SVGADXShader *b = SVGA_DefineDXShader(1, (1u << 16) | 2, 6, kCode, 8);
   ASSERT_NE(a, nullptr);
   ASSERT_NE(b, nullptr);
   EXPECT_EQ(gSVGADX.shaderCount[1], 1u);
   EXPECT_EQ(gSVGADX.shaderCount[6], 1u);
   EXPECT_EQ(gSVGADX.shaderBytes, sizeof kCode + 8);
   // The pool may count more than the bytes asked for, so growth is only bounded from below here.
   // After both destroys the size must be back at the starting value exactly.
   EXPECT_GE(QELMM_GetPoolActiveSize(QELMM_POOL_SVGADXSHADERTEXT), text + sizeof kCode + 8);
   SVGA_DestroyDXShader(a);
   EXPECT_EQ(gSVGADX.shaderCount[1], 0u);
   EXPECT_EQ(gSVGADX.shaderBytes, 8u);
   SVGA_DestroyDXShader(b);
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_SVGADXSHADERTEXT), text);
}

TEST_F(DXObjectTest, ProvokingVertexOnlyWithTheCapability)
{
   QELDXRasterizerStateDesc d = gRaster;
   d.provokingVertexLast = 1;
   // Static, so the lambda can write to it without a capture.
   static uint8_t seen;
   spy.onCall = [](const SpyCall &c) {
      if (c.slot == QELRO_SLOT_DXDefineRasterizerState) {
         seen = reinterpret_cast<const QELDXRasterizerStateDesc *>(c.args[0])->provokingVertexLast;
      }
   };
   for (uint32_t cap : {0u, 1u}) {
      SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_DX_PROVOKING_VERTEX, cap);
      // The two passes use keys kKey and kKey + 1, so the second defines a new object and not a
      // new version of the first.
      SVGADXRasterizerState *r = SVGA_DefineDXRasterizerState(kKey + cap, &d);
      SVGA_LoadDXRasterizerState(r);
      // Without the capability the renderer is given 0 although the description asks for 1. The
      // masking has to happen on what is sent, since the record is expected to keep the 1.
      EXPECT_EQ(seen, cap);
      EXPECT_EQ(r->desc.provokingVertexLast, 1u) << "the record keeps the guest's value";
   }
}

TEST_F(DXObjectTest, RefusedDefinesLeaveNoTrace)
{
   QELDXElementLayoutDesc tooMany = gLayout;
   // Each of the three descriptions is one past its limit: 33 of 32 elements, 513 of 512 entries
   // and 5 of 4 strides.
   tooMany.numElements = 33;
   QELDXStreamOutputDesc entries = gSO;
   entries.numEntries = 513;
   QELDXStreamOutputDesc strides = gSO;
   strides.numStrides = 5;
   struct Row {
      const char *name;
      std::function<bool()> refused;
   } rows[] = {
      {"marker key", [] { return SVGA_DefineDXBlendState(0xFFFFFFFF, &gBlend) == nullptr; }},
      {"marker key 0xFFFFFFFE", [] { return SVGA_DefineDXSampler(0xFFFFFFFE, &gSampler) == nullptr; }},
      {"shader marker key", [] { return SVGA_DefineDXShader(1, 0xFFFFFFFE, 1, kCode, 4) == nullptr; }},
      {"shader type 0", [] { return SVGA_DefineDXShader(1, kKey, 0, kCode, 4) == nullptr; }},
      {"shader type 7", [] { return SVGA_DefineDXShader(1, kKey, 7, kCode, 4) == nullptr; }},
      {"shader without byte code", [] { return SVGA_DefineDXShader(1, kKey, 1, kCode, 0) == nullptr; }},
      {"33 elements", [&] { return SVGA_DefineDXElementLayout(kKey, &tooMany) == nullptr; }},
      {"513 stream-output entries", [&] { return SVGA_DefineDXStreamOut(kKey, &entries) == nullptr; }},
      {"5 strides", [&] { return SVGA_DefineDXStreamOut(kKey, &strides) == nullptr; }},
   };
   // The pools of the tables and of the shader text that the refused defines would draw from. A
   // refusal that had already allocated something would show up as growth in one of them.
   const QELMMPoolId pools[] = {QELMM_POOL_SVGADXSHADERTABLE, QELMM_POOL_SVGADXSHADERTEXT,
                                QELMM_POOL_SVGADXELEMENTLAYOUTTABLE, QELMM_POOL_SVGADXSTREAMOUTTABLE,
                                QELMM_POOL_SVGADXBLENDSTATETABLE, QELMM_POOL_SVGADXSAMPLERTABLE};
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      // The sizes are taken again for each row, so a failure is reported under the row that caused
      // it.
      std::vector<uint64_t> before;
      for (QELMMPoolId p : pools) {
         before.push_back(QELMM_GetPoolActiveSize(p));
      }
      spy.calls.clear();
      EXPECT_TRUE(r.refused());
      EXPECT_TRUE(spy.calls.empty());
      for (size_t i = 0; i < before.size(); i++) {
         EXPECT_EQ(QELMM_GetPoolActiveSize(pools[i]), before[i]) << QELMemMgr_PoolName(pools[i]);
      }
   }
   // The largest that fit are taken.
   QELDXElementLayoutDesc full = gLayout;
   // These are the limits themselves, 32 elements here and 512 entries with 4 strides below, and
   // they must be accepted.
   full.numElements = 32;
   EXPECT_NE(SVGA_DefineDXElementLayout(kKey, &full), nullptr);
   QELDXStreamOutputDesc most = gSO;
   most.numEntries = 512;
   most.numStrides = 4;
   EXPECT_NE(SVGA_DefineDXStreamOut(kKey, &most), nullptr);
   // A full table refuses the next key.
   for (uint32_t i = 0; i < 2048; i++) {
      ASSERT_NE(SVGA_DefineDXDepthStencil(i, &gDepth), nullptr);
   }
   spy.calls.clear();
   EXPECT_EQ(SVGA_DefineDXDepthStencil(5000, &gDepth), nullptr);
   // Key 7 is one of the 2048 in the table, so redefining it needs no free entry.
   EXPECT_NE(SVGA_DefineDXDepthStencil(7, &gDepth), nullptr) << "a live key may be redefined";
}

TEST_F(DXObjectTest, RedefiningAKeyKeepsOneRendererObject)
{
   for (const KindCase &k : Cases()) {
      SCOPED_TRACE(k.name);
      void *o = k.define();
      k.load(o);
      // The baseline is taken after the first define and load. The 1000 redefinitions that follow
      // must not raise it, or a guest that keeps redefining one key would use up memory.
      const uint64_t bytes[] = {QELMM_GetPoolActiveSize(kSVGATables[SVGA_TABLE_DX_SHADER].pool),
                                QELMM_GetPoolActiveSize(QELMM_POOL_SVGADXSHADERTEXT),
                                QELMM_GetPoolActiveSize(kSVGATables[SVGA_TABLE_DX_BLENDSTATE].pool)};
      for (int i = 0; i < 1000; i++) {
         o = k.define();
         ASSERT_NE(o, nullptr);
         k.load(o);
      }
      // Every kind has its own pair of slots, so the counts left from earlier kinds do not mix in.
      // The difference of 1 is the object now loaded; those it replaced must have been destroyed.
      EXPECT_EQ(spy.Count(k.defineSlot) - spy.Count(k.destroySlot), 1u);
      EXPECT_EQ(k.lookup(), o);
      EXPECT_EQ(QELMM_GetPoolActiveSize(kSVGATables[SVGA_TABLE_DX_SHADER].pool), bytes[0]);
      EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_SVGADXSHADERTEXT), bytes[1]);
      EXPECT_EQ(QELMM_GetPoolActiveSize(kSVGATables[SVGA_TABLE_DX_BLENDSTATE].pool), bytes[2]);
      // Removing the object gives the next kind its own clean baseline.
      k.destroy(o);
   }
}

TEST_F(DXObjectTest, UnloadAllUnloadsEveryKindBeforeTheContexts)
{
   SVGADXContext *c = SVGA_DefineDXContext(1);
   SVGA_LoadDXContext(c);
   std::vector<void *> objects;
   for (const KindCase &k : Cases()) {
      void *o = k.define();
      k.load(o);
      objects.push_back(o);
   }
   // Dropping the calls made by the loads leaves only those of the unload, so the last entry is
   // the last thing the unload did.
   spy.calls.clear();
   QSVGA_UnloadAll();
   ASSERT_FALSE(spy.calls.empty());
   // Destroying the context has to come last, because the objects are released while their context
   // still exists.
   EXPECT_EQ(spy.calls.back().slot, QELRO_SLOT_DestroyContext);
   size_t i = 0;
   // Cases() returns the same order on each call, so the running index finds the object made for
   // this kind. Unloading keeps the records, which is why their renderer ids can still be read.
   for (const KindCase &k : Cases()) {
      EXPECT_EQ(k.rendererId(objects[i++]), -1) << k.name;
      EXPECT_EQ(spy.Count(k.destroySlot), 1u) << k.name;
   }
}

using DXObjectDeathTest = DXObjectTest;

TEST_F(DXObjectDeathTest, EvictionStopsOnlyWithWork)
{
   // The shader is defined for context 3 and never loaded, so a record in the table is enough to
   // count as work.
   SVGA_DefineDXShader(3, (3u << 16) | 1, 1, kCode, 4);
   // Context 4 owns no shader, so this call has nothing to evict and must return normally.
   SVGA_EvictAllDXShadersOnContext(4);
   // A death test runs its statement in a child process. The shader therefore still exists in this
   // process when the next line tries to evict the whole table.
   EXPECT_DEATH(SVGA_EvictAllDXShadersOnContext(3), "VERIFY");
   EXPECT_DEATH(SVGA_EvictAllDXShader(), "VERIFY");
}

} // namespace
