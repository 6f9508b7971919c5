// Guest values that no define may take: in every row the define is refused,
// the renderer sees nothing and no pool changes.
#include "role/svga/tests/qsvgaFixture.h"

#include <functional>

#include "main/qelMemMgr.h"

namespace {

using HardeningTest = DeviceModelTest;

// Feeds the define calls values they must refuse and checks that a refusal changes nothing: no
// render-ops call, no pool bytes and no table count. The Try helpers define, load what was defined
// and return true on refusal, so a value wrongly accepted would also show in the spy's calls. Each
// row takes its snapshot just before it runs, which keeps the rows independent. Values at the edge
// of each limit are then shown to be accepted, and the remaining tests fill a table and check that
// one more id is refused while a live one can be redefined.
constexpr QELMMPoolId kPools[] = {QELMM_POOL_SVGASURFACETABLE, QELMM_POOL_SVGASHADERTABLE,
                                  QELMM_POOL_SVGACONTEXTCACHE, QELMM_POOL_SVGASHADERTEXT,
                                  QELMM_POOL_SVGASDIRTYCACHE};

// The result follows the order of kPools, so two snapshots compare entry by entry. A pool missing
// from that list is not watched.
std::vector<uint64_t> PoolBytes(void)
{
   std::vector<uint64_t> out;
   for (QELMMPoolId p : kPools) {
      out.push_back(QELMM_GetPoolActiveSize(p));
   }
   return out;
}

// What the define commands do: define, then load what was defined. True when
// the define was refused.
bool TrySurface(uint32_t sid, const QSVGASurfaceDef &d)
{
   QSVGASurface *s = QSVGASurface_Define(sid, &d);
   if (s != nullptr) {
      QSVGASurface_Load(s);
   }
   return s == nullptr;
}

bool TryContext(uint32_t cid)
{
   SVGA3dContext *c = SVGA_DefineContext(cid);
   if (c != nullptr) {
      SVGA_LoadContext(c);
   }
   return c == nullptr;
}

bool TryShader(uint32_t cid, uint32_t shid, uint32_t type)
{
   static const uint32_t tokens[4] = {0xFFFE0300, 1, 2, 0xFFFF};
   // The size is given in bytes, 16 for the four tokens.
   SVGA3dShader *sh = SVGA_DefineShader(cid, shid, type, tokens, sizeof tokens);
   if (sh != nullptr) {
      // A shader can be defined under a cid that has no context, as the 0xFFF case near the end
      // shows, so the load gets whatever the lookup finds.
      SVGA_LoadShader(sh, SVGA_LookupContext(cid));
   }
   return sh == nullptr;
}

// Starts from a definition that is accepted, so a row is refused for the fields it changes and
// nothing else.
QSVGASurfaceDef Def(std::function<void(QSVGASurfaceDef &)> change)
{
   QSVGASurfaceDef d = QSVGATest_Def();
   change(d);
   return d;
}

TEST_F(HardeningTest, RefusedDefinesLeaveNoTrace)
{
   // Context 1 exists, so shader refusals are not about a missing context.
   ASSERT_NE(SVGA_DefineContext(1), nullptr);
   SVGA_LoadContext(SVGA_LookupContext(1));
   struct Row {
      const char *name;
      // Stored as a function so that the define runs inside the loop, after the snapshot, and not
      // while the table is being built.
      std::function<bool()> define;
   };
   const Row rows[] = {
      {"surface sid 0xFFFFFFFE", [] { return TrySurface(0xFFFFFFFE, QSVGATest_Def()); }},
      {"surface sid 0xFFFFFFFF", [] { return TrySurface(0xFFFFFFFF, QSVGATest_Def()); }},
      {"context cid 0xFFFFFFFE", [] { return TryContext(0xFFFFFFFE); }},
      {"context cid 0xFFFFFFFF", [] { return TryContext(0xFFFFFFFF); }},
      {"shader id 0xFFFFFFFE", [] { return TryShader(1, 0xFFFFFFFE, 1); }},
      {"shader id 0xFFFFFFFF", [] { return TryShader(1, 0xFFFFFFFF, 1); }},
      {"shader of context 0xFFFFFFFF", [] { return TryShader(0xFFFFFFFF, 1, 1); }},
      {"format 0", [] { return TrySurface(10, Def([](auto &d) { d.format = 0; })); }},
      {"format 154", [] { return TrySurface(10, Def([](auto &d) { d.format = 154; })); }},
      {"format 0xFFFFFFFF", [] { return TrySurface(10, Def([](auto &d) { d.format = 0xFFFFFFFF; })); }},
      {"mips 0", [] { return TrySurface(10, Def([](auto &d) { d.numMipLevels = 0; })); }},
      {"mips 256", [] { return TrySurface(10, Def([](auto &d) { d.numMipLevels = 256; })); }},
      {"array size 0x10000", [] { return TrySurface(10, Def([](auto &d) { d.arraySize = 0x10000; })); }},
      {"256 samples", [] { return TrySurface(10, Def([](auto &d) { d.multisampleCount = 256; })); }},
      {"filter 256", [] { return TrySurface(10, Def([](auto &d) { d.autogenFilter = 256; })); }},
      {"stride 0x10000",
       [] {
          return TrySurface(10, Def([](auto &d) {
                               d.format = kFmtBuffer;
                               // 0x40000 is four times the stride, so the width divides evenly and
                               // the stride itself is what gets refused.
                               d.size = {0x40000, 1, 1};
                               d.bufferByteStride = 0x10000;
                            }));
       }},
      {"zero width", [] { return TrySurface(10, Def([](auto &d) { d.size.width = 0; })); }},
      {"zero height", [] { return TrySurface(10, Def([](auto &d) { d.size.height = 0; })); }},
      {"zero depth", [] { return TrySurface(10, Def([](auto &d) { d.size.depth = 0; })); }},
      {"saturated size",
       [] { return TrySurface(10, Def([](auto &d) { d.size = {0xFFFFFFFF, 0xFFFFFFFF, 1}; })); }},
      {"saturated backing size",
       [] { return TrySurface(10, Def([](auto &d) { d.mobPitch = 0xFFFFFFFF; d.size = {16, 0x10000, 1}; })); }},
      {"0x40000001 bytes",
       [] {
          return TrySurface(10, Def([](auto &d) {
                               d.format = kFmtBuffer;
                               d.size = {0x40000001, 1, 1};
                            }));
       }},
      {"shader type 0", [] { return TryShader(1, 1, 0); }},
      {"shader type 3", [] { return TryShader(1, 1, 3); }},
      {"shader of context 0x1000", [] { return TryShader(0x1000, 1, 1); }},
      {"shader id 0x10000", [] { return TryShader(1, 0x10000, 1); }},
   };
   // Shows that the size comes out exactly, not saturated, so the row of 0x40000001 bytes is
   // refused for being over the limit.
   ASSERT_EQ(SVGA3dSurface_GetSurfaceSize(kFmtBuffer, 0, {0x40000001, 1, 1}, 1, 1, 1), 0x40000001u);
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      spy.calls.clear();
      // Taken after the spy is cleared and before the define, so whatever differs afterwards comes
      // from this row.
      const std::vector<uint64_t> before = PoolBytes();
      const uint64_t errors = QSVGATest_Counter("SVGA_ErrorDriver");
      const uint32_t counts[] = {gSVGA3d.surfaces.count, gSVGA3d.shaders.count, gSVGA3d.contexts.count};
      EXPECT_TRUE(r.define());
      EXPECT_TRUE(spy.calls.empty());
      EXPECT_EQ(PoolBytes(), before);
      EXPECT_EQ(gSVGA3d.surfaces.count, counts[0]);
      EXPECT_EQ(gSVGA3d.shaders.count, counts[1]);
      EXPECT_EQ(gSVGA3d.contexts.count, counts[2]);
      // Outside the statistics build the counter reads 0 before and after, and the comparison
      // would fail.
      if (QSVGATest_HaveStats()) {
         EXPECT_GT(QSVGATest_Counter("SVGA_ErrorDriver"), errors);
      }
   }
   // The largest values that fit are taken.
   EXPECT_FALSE(TrySurface(11, Def([](auto &d) {
                              d.format = kFmtBuffer;
                              // One byte less than the refused 0x40000001.
                              d.size = {0x40000000, 1, 1};
                           })));
   // The last format accepted, as 154 is refused above.
   EXPECT_FALSE(TrySurface(12, Def([](auto &d) { d.format = 153; d.numMipLevels = 1; })));
   // An array size of 0 is accepted, unlike a mip count or a dimension of 0.
   EXPECT_FALSE(TrySurface(13, Def([](auto &d) { d.arraySize = 0; })));
   // Cid, shader id and type are all at their maximum; 0x1000, 0x10000 and 3 are each refused
   // above.
   EXPECT_FALSE(TryShader(0xFFF, 0xFFFF, 2));
   EXPECT_FALSE(TryShader(1, 0xFFFF, 1));
}

TEST_F(HardeningTest, The257thContextIsRefusedWithoutAStop)
{
   for (uint32_t cid = 0; cid < 256; cid++) {
      // The cids run from 1000 to 2785 in steps of 7, so 5 below is new and 1000 is live.
      ASSERT_FALSE(TryContext(cid * 7 + 1000));
   }
   spy.calls.clear();
   const std::vector<uint64_t> before = PoolBytes();
   EXPECT_TRUE(TryContext(5));
   EXPECT_TRUE(spy.calls.empty());
   EXPECT_EQ(PoolBytes(), before);
   EXPECT_EQ(gSVGA3d.contexts.count, 256u);
   // A redefinition of a live cid still works at the maximum.
   EXPECT_FALSE(TryContext(1000));
   EXPECT_EQ(gSVGA3d.contexts.count, 256u);
}

#if QEL_BUILD_RELEASE
TEST_F(HardeningTest, The0x20001stSurfaceIsRefused)
{
   // These are 131072 surfaces, so they are kept at 1x1 and are defined without being loaded.
   for (uint32_t sid = 0; sid < 0x20000; sid++) {
      QSVGASurfaceDef d = QSVGATest_Def(1, 1);
      ASSERT_NE(QSVGASurface_Define(sid, &d), nullptr);
   }
   const std::vector<uint64_t> before = PoolBytes();
   QSVGASurfaceDef d = QSVGATest_Def(1, 1);
   // Sids 0 to 0x1FFFF are live, so this is the first new one. The pool comparison shows that its
   // refusal keeps no memory.
   EXPECT_EQ(QSVGASurface_Define(0x20000, &d), nullptr);
   EXPECT_EQ(PoolBytes(), before);
   EXPECT_EQ(gSVGA3d.surfaces.count, 0x20000u);
   EXPECT_NE(QSVGASurface_Define(5, &d), nullptr) << "a live sid may be redefined";
}
#endif

} // namespace
