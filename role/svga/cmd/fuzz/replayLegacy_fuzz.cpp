// Fuzzes the legacy commands through the ring and the production command
// table (harness: role/replay/fuzz/replayFuzzHarness.h), after a legacy
// prologue: contexts 1 and 2, a logic-op render target with two mips, a
// sampled texture, a 512 x 16 gamma table, a depth target, and a vertex and
// a pixel shader bound on context 1.
//
// Built twice: on the spy renderer, and (REPLAY_FUZZ_SHIM) on Shim3D over
// the fake host with the doubles of the fixed-function builders, so that
// the pre-DX draws and clears run Shim3D's variant caches and legacy flush.
#include "renderers/testsupport/spyRenderOps.h"
#include "role/replay/fuzz/replayFuzzHarness.h"
#if REPLAY_FUZZ_SHIM
#include "hostops/shim/shim3d.h"
#include "hostops/shim/shimVariants.h"
#include "hostops/shim/testsupport/fakeHostOps.h"
#include "hostops/shim/testsupport/shimTestRenderOps.h"
#endif

namespace {

constexpr uint32_t kIds[] = {
   1041, 1042, 1043, 1045, 1046, 1047, 1048, 1049, 1050, 1051, 1052, 1053, 1054, 1055, 1056, 1057, 1059,
   1060, 1061, 1062, 1063, 1064, 1071, 1090, 1180, 1259, 1260, 1261, 1262, 1263, 1264, 1267,
};

SpyRenderOps *gSpy;
QELRenderOps gTable;
#if REPLAY_FUZZ_SHIM
FakeHostOps *gFake;
HostOps gHost;
#endif

void Install(void)
{
   gSpy = new SpyRenderOps();
   gSpy->keepCalls = false;
#if REPLAY_FUZZ_SHIM
   gFake = new FakeHostOps();
   gHost = FakeHostOps::Table();
   gTable = ShimTestRenderOps_Table();
   QELRenderOps_SetOps(&gTable);
   Shim3D_Start(&gHost, nullptr);
#else
   gTable = SpyRenderOps::Table();
   QELRenderOps_SetOps(&gTable);
   // The spy hands out increasing context ids; the layer keeps 512: give
   // each load the lowest free one.
   gSpy->onCall = [](const SpyCall &c) {
      if (c.slot == QELRO_SLOT_DefineContext) {
         for (int32_t id = 0; id < int32_t(QELRO_MAX_CONTEXTS); id++) {
            if (QELRenderOps_ContextKind(id) == 0) {
               gSpy->nextContextId = id;
               break;
            }
         }
      }
   };
#endif
}

void LegacyPrologue(void)
{
   // Small sids, which the decoder's one-byte words reach: 5 the logic-op
   // target, 6 the texture, 7 the gamma table, 0 the depth target; the shared
   // prologue's 2 is multisampled and 3 a buffer.
   PutSVGA(1045, {1});
   PutSVGA(1045, {2});
   PutSVGA(1267, {5, (1u << 24) | (1u << 23), 1u << 3, 2, 2, 0, 0, 0, 0, 64, 64, 1, 1, 0});
   PutSVGA(1267, {6, 1u << 23, 1u << 3, 1, 1, 0, 0, 0, 0, 16, 16, 1, 1, 0});
   PutSVGA(1267, {7, 0, 0, 2, 1, 0, 0, 0, 0, 512, 16, 1, 1, 0});
   PutSVGA(1267, {0, 1u << 25, 0, 9, 1, 0, 0, 0, 0, 64, 64, 1, 1, 0});
   PutSVGA(1059, {1, 1, 1, 0xFFFE0200, 0x0000FFFF});
   PutSVGA(1059, {1, 2, 2, 0xFFFF0200, 0x0000FFFF});
   PutSVGA(1061, {1, 1, 1});
   PutSVGA(1061, {1, 2, 2});
   PutSVGA(1050, {1, 2, 5, 0, 0});
   PutSVGA(1050, {1, 0, 0, 0, 0});
   PutSVGA(1051, {1, 0, 1, 6});
}

// The legacy tables' counts match their entries.
bool CheckLegacy(void)
{
   if (gSVGA3d.shadersMade) {
      CheckTable(gSVGA3d.shaders);
   }
   if (gSVGA3d.contextsMade) {
      CheckTable(gSVGA3d.contexts);
   }
#if REPLAY_FUZZ_SHIM
   // No more variants than a cache holds.
   for (uint32_t stage = 0; stage < 3; stage++) {
      if (Shim3DVariants_Count(stage) > 16384) {
         return false;
      }
   }
#endif
   return true;
}

void AfterCommand(void)
{
#if REPLAY_FUZZ_SHIM
   gFake->calls.clear();
#endif
}

QELRenderOpsCaps Caps(void)
{
   QELRenderOpsCaps caps{};
   caps.has3D = 1;
   caps.maxTextureSize = 16384;
   caps.maxVolumeExtent = 2048;
   caps.maxConstantBuffers = 14;
   caps.sm41 = caps.sm5 = caps.multisample2x = caps.multisample4x = 1;
   return caps;
}

const ReplayFuzzTarget kTarget = {kIds, Install, Caps(), LegacyPrologue, CheckLegacy, AfterCommand};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   return ReplayFuzz_RunOne(kTarget, data, size);
}
