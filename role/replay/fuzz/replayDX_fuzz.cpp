// Fuzzes the replay's device commands through the ring and the production
// command table, against the spy renderer (harness: replayFuzzHarness.h).
//
// Built twice: on the spy renderer, and (REPLAY_FUZZ_SHIM) on the real Shim3D
// over the fake host with the video blitter and wide lines on, so that the
// video commands, the multisample image transfers and the draws run Shim3D's
// blits, multisample copies and wide-line checks. A clear box Shim3D makes on
// its own context past its view stops the fake host (a finding).
#include "renderers/testsupport/spyRenderOps.h"
#include "role/replay/fuzz/replayFuzzHarness.h"
#if REPLAY_FUZZ_SHIM
#include "hostops/shim/shim3d.h"
#include "hostops/shim/testsupport/fakeHostOps.h"
#include "hostops/shim/testsupport/shimTestRenderOps.h"
#include "public/qelConfig.h"
#endif

namespace {

// Command ids this replay handles: SVGA 3D ids and control indices.
constexpr uint32_t kIds[] = {
   1041, 1070, 1134, 1143, 1144, 1148, 1149, 1150, 1151, 1152, 1153, 1154, 1155, 1156, 1157, 1158, 1159, 1160,
   1161, 1162, 1163, 1164, 1169, 1170, 1172, 1174, 1175, 1176, 1177, 1178, 1179, 1181, 1185, 1186, 1187, 1188,
   1189, 1190, 1191, 1192, 1193, 1194, 1195, 1196, 1197, 1198, 1199, 1200, 1204, 1205, 1206, 1210, 1215, 1220,
   1221, 1222, 1223, 1224, 1225, 1239, 1240, 1241, 1242, 1243, 1245, 1246, 1247, 1248, 1249, 1250, 1251, 1252,
   1253, 1254, 1255, 1258, 1267, 1268, 1269, 1270, 1271, 1272, 1274, 1288,
   // control indices
   3, 11, 12, 13, 14, 15, 16, 17, 18, 19, 22, 30, 31, 48, 64, 66, 68, 69, 75,
   // video commands (last, so that the older seeds keep their selectors)
   1294, 1295,
#if REPLAY_FUZZ_SHIM
   // the multisample image uploads (controls)
   23, 74,
#endif
};

SpyRenderOps *gSpy;
QELRenderOps gSpyTable;
#if REPLAY_FUZZ_SHIM
FakeHostOps *gFake;
HostOps gHost;

void InstallShim(void)
{
   gSpy = new SpyRenderOps();
   gSpy->keepCalls = false;
   gFake = new FakeHostOps();
   gHost = FakeHostOps::Table();
   QELConfig.qel_shim_enableVideoBlitter = 1;
   QELConfig.qel_shim_wideLines = 1;
   gSpyTable = ShimTestRenderOps_Table();
   QELRenderOps_SetOps(&gSpyTable);
   Shim3D_Start(&gHost, nullptr);
   gFake->checkClearBoxContext = Shim3D_DefaultContextId();
}

void AfterCommand(void)
{
   gFake->calls.clear();
}
#endif

#if !REPLAY_FUZZ_SHIM
void InstallSpy(void)
{
   gSpy = new SpyRenderOps();
   gSpy->keepCalls = false;
   gSpyTable = SpyRenderOps::Table();
   QELRenderOps_SetOps(&gSpyTable);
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
}
#endif

QELRenderOpsCaps DXCaps(void)
{
   QELRenderOpsCaps caps{};
   caps.has3D = 1;
   caps.maxTextureSize = 16384;
   caps.maxVolumeExtent = 2048;
   caps.maxConstantBuffers = 14;
   caps.sm41 = caps.sm5 = caps.multisample2x = caps.multisample4x = 1;
   return caps;
}

#if REPLAY_FUZZ_SHIM
const ReplayFuzzTarget kTarget = {kIds, InstallShim, DXCaps(), nullptr, nullptr, AfterCommand};
#else
const ReplayFuzzTarget kTarget = {kIds, InstallSpy, DXCaps(), nullptr, nullptr, nullptr};
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   return ReplayFuzz_RunOne(kTarget, data, size);
}
