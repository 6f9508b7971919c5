// Cost of the fixed-function key and the draw-time constant values, each
// against a baseline measured in the same run:
//   one draw's three variant-cache hits (VS hash, GS hash built on it through
//   a hashed lookup, PS hash; caches of 4096 keys, equality callbacks run)
//   vs one CityHash64 of the 440-byte key plus one 440-byte memcmp;
//   the values of a 60-reference table (WVP and NORMAL rows, three lights,
//   fog, material) with every derived matrix stale vs a memcpy of 60 vec4s.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "lib/lrucache/lrucache.h"
#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateFFPStates.h"
#include "lib/stateFFP/stateRef.h"
#include "platform/qelbase/cityhash.h"
#include "public/qel3dContext.h"
#include "tools/testsupport/benchRatio.h"

namespace {

// Times two pieces of per-draw work and pairs each with a cheaper baseline for a ratio report. The
// first probes three caches, pre-filled with 4096 distinct keys built by one generator, using a
// separate key with the same bytes as a stored one. The second evaluates a fixed table of state
// references over a synthetic context, with the matrix cache marked stale on each pass. Each
// fixture is a function-local static, built on first use and kept for later runs. Both
// fixture-based benchmarks stop with an error if their setup does not give the work the baseline
// is sized for.
constexpr uint32_t kCacheKeys = 4096;

// These wrappers only restore the pointer type for the cache's void * callbacks. The VS and GS
// ones expect a whole StateFFPKey, the PS ones only its ps part, so each cache must be filled and
// probed with the matching pointer.
uint64_t HashVS(const void *k) { return StateFFPKey_HashVS(static_cast<const StateFFPKey *>(k)); }
uint64_t HashGS(const void *k) { return StateFFPKey_HashGS(static_cast<const StateFFPKey *>(k)); }
uint64_t HashPS(const void *k) { return StateFFPKey_HashPS(static_cast<const StateFFPKeyPS *>(k)); }
bool EqualVS(const void *a, const void *b)
{
   return StateFFPKey_EqualVS(static_cast<const StateFFPKey *>(a), static_cast<const StateFFPKey *>(b));
}
bool EqualGS(const void *a, const void *b)
{
   return StateFFPKey_EqualGS(static_cast<const StateFFPKey *>(a), static_cast<const StateFFPKey *>(b));
}
bool EqualPS(const void *a, const void *b)
{
   return StateFFPKey_EqualPS(static_cast<const StateFFPKeyPS *>(a), static_cast<const StateFFPKeyPS *>(b));
}
// The keys belong to KeyCaches::keys, so a cache entry has nothing of its own to free.
void Release(void *, void *) {}

// A fixed-function key with 12 vertex elements, 4 stages, a few samplers;
// n makes each key distinct in every part.
StateFFPKey MakeKey(uint32_t n)
{
   StateFFPKey k;
   // Clears padding as well as fields, so two keys made from the same n agree in every byte, which
   // the hashes and the memcmp baseline rely on.
   std::memset(&k, 0, sizeof k);
   StateFFPKey_SetElementCount(&k, 12);
   for (uint32_t e = 0; e < 12; e++) {
      StateFFPKey_Store32(k.vs.elements[e], 0x00050003u + e * 0x100u);
   }
   // n goes into the VS, GS and PS parts separately, because each cache looks at its own part and
   // would otherwise see 4096 equal keys.
   StateFFPKey_Store32(k.vs.texCoords[0], n);
   // One byte would repeat after 256 keys, so n is split over two: 1234 is 0x4D2 and gives 0xD2
   // and 0x04.
   k.gs.wrapModes[0] = static_cast<uint8_t>(n);
   k.gs.wrapModes[1] = static_cast<uint8_t>(n >> 8);
   // The low three bits of n stay at the bottom and the rest moves up to bit 20: 1234 gives 2 and
   // 154 << 20.
   StateFFPKey_Store64(k.ps.psState, (uint64_t{4} << STATEFFPKEY_PSS_NUM_STAGES_SHIFT) | (n & 7) |
                                        (uint64_t{n >> 3} << 20));
   for (uint32_t s = 0; s < 4; s++) {
      StateFFPKey_Store64(k.ps.stages[s], 0x1234567890ull + s);
   }
   StateFFPKey_Store32(k.ps.samplers[0].bits, 0x12345);
   return k;
}

struct KeyCaches {
   KeyCaches()
   {
      vs = LRUCache_Create(kCacheKeys, HashVS, EqualVS, Release);
      gs = LRUCache_Create(kCacheKeys, HashGS, EqualGS, Release);
      ps = LRUCache_Create(kCacheKeys, HashPS, EqualPS, Release);
      // Sized once before the inserts: growing the vector later would move the keys and leave the
      // caches with dangling addresses.
      keys.resize(kCacheKeys);
      for (uint32_t i = 0; i < kCacheKeys; i++) {
         keys[i] = MakeKey(i);
         LRUCache_Insert(vs, &keys[i], &keys[i]);
         LRUCache_Insert(gs, &keys[i], &keys[i]);
         // The PS cache is keyed by the ps part alone, but its value is still the whole key, so a
         // hit is non-null in all three caches.
         LRUCache_Insert(ps, &keys[i].ps, &keys[i]);
      }
   }
   LRUCache *vs, *gs, *ps;
   std::vector<StateFFPKey> keys;
};

void BM_DrawKeyLookups(benchmark::State &state)
{
   // The library may call this function several times while it settles on an iteration count;
   // static keeps the filling of the caches to one time.
   static KeyCaches caches;
   const StateFFPKey probe = MakeKey(1234);  // a copy: equality compares bytes
   for (auto _ : state) {
      const uint64_t vsHash = StateFFPKey_HashVS(&probe);
      void *v = LRUCache_LookupHashed(caches.vs, &probe, vsHash);
      // Reuses vsHash instead of hashing the VS part again. The result has to equal what HashGS
      // gave at insertion, or this lookup misses.
      void *g = LRUCache_LookupHashed(caches.gs, &probe, StateFFPKey_HashGSPart(&probe, vsHash));
      void *p = LRUCache_LookupHashed(caches.ps, &probe.ps, StateFFPKey_HashPS(&probe.ps));
      benchmark::DoNotOptimize(v);
      benchmark::DoNotOptimize(g);
      benchmark::DoNotOptimize(p);
      // Key 1234 is among the 4096 inserted, so a null means that hashing or equality disagrees
      // with the insertion, and the time would not be that of three hits.
      if (v == nullptr || g == nullptr || p == nullptr) {
         state.SkipWithError("a lookup missed");
         break;
      }
   }
}
BENCHMARK(BM_DrawKeyLookups);

void BM_CityHash64AndMemcmpOf440Bytes(benchmark::State &state)
{
   // Equal contents make memcmp go through the whole key instead of stopping at an early
   // difference.
   const StateFFPKey a = MakeKey(1234), b = MakeKey(1234);
   for (auto _ : state) {
      benchmark::DoNotOptimize(&a);
      benchmark::DoNotOptimize(CityHash64(&a, sizeof a));
      benchmark::DoNotOptimize(std::memcmp(&a, &b, sizeof a));
   }
}
BENCHMARK(BM_CityHash64AndMemcmpOf440Bytes);

struct ValuesSetup {
   ValuesSetup()
   {
      state = std::make_unique<QEL3dContext>();
      std::memset(state.get(), 0, sizeof *state);
      for (uint32_t t = 0; t < QEL3D_MAX_TRANSFORMS; t++) {
         for (uint32_t i = 0; i < 16; i++) {
            // Indices 0, 5, 10 and 15 are the diagonal. Each exceeds the sum of the other three in
            // its row (for t = 0, the last row has 2.0 against 0.12 + 0.13 + 0.14), so every
            // matrix can be inverted.
            state->transforms[t][i] = i % 5 == 0 ? 2.0f + 0.1f * t : 0.01f * static_cast<float>(i + t);
         }
      }
      state->viewport = {0, 0, 640, 480};
      // One light of each of three types, so the light references do not all take the same case.
      for (uint32_t l = 0; l < 3; l++) {
         state->lights[l].enabled = 1;
         state->lights[l].data.type = l == 0 ? SVGA3D_LIGHTTYPE_POINT
                                     : l == 1 ? SVGA3D_LIGHTTYPE_SPOT2
                                              : SVGA3D_LIGHTTYPE_DIRECTIONAL;
         state->lights[l].data.direction[2] = 1;
         state->lights[l].data.phi = 1;
         state->lights[l].data.theta = 0.5f;
      }
      std::memset(&key, 0, sizeof key);
      key.vs.lightGroups = 0x21;
      StateRef_Init(&table);
      auto add = [this](uint32_t kind, uint32_t id, uint32_t index) { StateRef_Add(&table, {kind, id, index}); };
      // Five matrices of four rows give 20 references and the derived list below gives 19, so the
      // total of 60 needs LIGHT_COUNT to be 7 for the three lights.
      for (uint32_t id : {MATRIX_WVP, MATRIX_NORMAL, MATRIX_WV, MATRIX_WORLD, MATRIX_VIEW}) {
         for (uint32_t row = 0; row < 4; row++) {
            add(STATEREF_MATRIX, id, row);
         }
      }
      for (uint32_t light = 0; light < 3; light++) {
         for (uint32_t id = 0; id < LIGHT_COUNT; id++) {
            add(STATEREF_LIGHT, id, light);
         }
      }
      for (uint32_t id : {DERIVED_FOG_LINEAR, DERIVED_FOG_EXP, DERIVED_FOG_COLOR, DERIVED_MATERIAL_AMBIENT,
                          DERIVED_MATERIAL_DIFFUSE, DERIVED_MATERIAL_SPECULAR, DERIVED_MATERIAL_EMISSIVE,
                          DERIVED_MATERIAL_POWER, DERIVED_AMBIENT, DERIVED_SCREEN_INV, DERIVED_POINT_SCALE,
                          DERIVED_ALPHAREF, DERIVED_TEXTUREFACTOR, DERIVED_UCP_0, DERIVED_UCP_1, DERIVED_UCP_2,
                          DERIVED_UCP_3, DERIVED_UCP_4, DERIVED_UCP_5}) {
         add(STATEREF_DERIVED, id, 0);
      }
      StateRef_InitMatrixCache(&cache);
   }
   std::unique_ptr<QEL3dContext> state;
   StateFFPKey key;
   StateRefTable table;
   StateRefMatrixCache cache;
   float values[STATEREF_MAX_REFS][4] = {};
};

void BM_ComputeValues60(benchmark::State &state)
{
   static ValuesSetup s;
   // The baseline copies exactly 60 vec4s, so a table of another size would make the ratio
   // meaningless.
   if (s.table.numRefs != 60) {
      state.SkipWithError("the table does not hold 60 references");
      return;
   }
   for (auto _ : state) {
      // Set inside the loop, so that no iteration can profit from matrices cached by the one
      // before.
      s.cache.dirtyMask = STATEREF_CACHE_ALL_DIRTY;  // a matrices-dirty draw
      StateRef_ComputeValues(&s.table, s.state.get(), &s.key, &s.cache, s.values);
      benchmark::DoNotOptimize(s.values);
   }
}
BENCHMARK(BM_ComputeValues60);

void BM_Memcpy60Vec4(benchmark::State &state)
{
   static float src[60][4], dst[60][4];
   for (auto _ : state) {
      // Makes the compiler assume src may have changed, so it cannot move the copy out of the
      // loop.
      benchmark::DoNotOptimize(src);
      std::memcpy(dst, src, sizeof dst);
      benchmark::DoNotOptimize(dst);
   }
}
BENCHMARK(BM_Memcpy60Vec4);

}  // namespace

int main(int argc, char **argv)
{
   // Each row gives a label, the measured benchmark and its baseline. The names are those of the
   // functions registered above, so renaming one means changing its string here.
   return BenchRatio_Main(argc, argv,
                          {
                              {"three key-cache hits vs CityHash64 + memcmp of 440 bytes",
                               "BM_DrawKeyLookups", "BM_CityHash64AndMemcmpOf440Bytes"},
                              {"values of 60 references vs memcpy of 60 vec4s",
                               "BM_ComputeValues60", "BM_Memcpy60Vec4"},
                          });
}
