// Fuzzes the replay's device commands through the ring and the production
// command table, against the spy renderer (harness: replayFuzzHarness.h).
#include "renderers/testsupport/spyRenderOps.h"
#include "role/replay/fuzz/replayFuzzHarness.h"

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
};

SpyRenderOps *gSpy;
QELRenderOps gSpyTable;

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

const ReplayFuzzTarget kTarget = {kIds, InstallSpy, DXCaps(), nullptr, nullptr, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   return ReplayFuzz_RunOne(kTarget, data, size);
}
