// Fuzzes the replay's device commands through the ring and the production
// command table, against the spy renderer. Every input starts from a fixed
// prologue (DX context 1 current; a 2D render target, a two-sample render
// target, a buffer and a cube surface; shaders, state objects, views, a
// query and bindings),
// then decodes into commands: a selector byte picks one of the command ids
// this replay handles (or 0xFF: a raw 8-byte header follows), a length byte
// gives the body's words (or control body bytes), the body follows.
//
// Stops the process may take (the channel's lost connection when the input
// ends inside a command, the renderer running out of contexts, ...) end the
// input through Panic, which unwinds back here; the harness alone uses an
// exception to unwind. Clean-up follows every input. Findings: sanitizer
// reports, hangs, pool blocks left after clean-up, a table whose count is
// off its live entries.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "main/qelMemMgr.h"
#include "public/qelRenderOpsCaps.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "public/replayWire.h"
#include "renderers/testsupport/spyRenderOps.h"
#include "role/replay/replayFence.h"
#include "role/replay/replayFifoState.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"

namespace {

constexpr uint64_t kRingSize = 1 << 16;
uint64_t gPositions[2];
std::vector<uint8_t> gRing(kRingSize);
std::vector<uint8_t> gStream;  // prologue + decoded commands
size_t gFed;
std::vector<uint8_t> gData(1 << 16);
struct FuzzStop {};
bool gStopArmed;

// The peer: each wait delivers the next piece of the stream; nothing left
// stands for a peer that has closed the channel.
void Wait(uint64_t)
{
   uint64_t write = gPositions[0];
   uint64_t freeBytes = (gPositions[1] - write - 1) & (kRingSize - 1);
   size_t n = std::min<size_t>({gStream.size() - gFed, freeBytes, 4096});
   if (n == 0) {
      throw FuzzStop{};
   }
   for (size_t i = 0; i < n; i++) {
      gRing[(write + i) & (kRingSize - 1)] = gStream[gFed + i];
   }
   gFed += n;
   gPositions[0] = (write + n) & (kRingSize - 1);
}

bool NoActions() { return false; }

void Put(const void *p, size_t n)
{
   const auto *b = static_cast<const uint8_t *>(p);
   gStream.insert(gStream.end(), b, b + n);
}

void PutSVGA(uint32_t id, std::initializer_list<uint32_t> words)
{
   ReplayCmdHeader h{id, uint32_t(words.size())};
   Put(&h, sizeof h);
   Put(std::data(words), words.size() * 4);
}

template <typename T> void PutControl(uint32_t index, const T &body, std::vector<uint8_t> trailing = {})
{
   ReplayCmdHeader h{0, index};
   Put(&h, sizeof h);
   Put(&body, sizeof body);
   Put(trailing.data(), trailing.size());
}

constexpr uint32_t kN = 0xFFFFFFFFu;

void Prologue(void)
{
   PutControl(REPLAY_CONTROL_SET_GLOBAL_DX_CONTEXT, ReplayId{1});
   PutSVGA(1143, {1});
   PutSVGA(1267, {1, 1u << 24, 0, 2, 1, 0, 0, 0, 0, 64, 64, 1, 1, 0});             // 2D render target
   PutSVGA(1267, {2, 1u << 24, 1, 2, 1, 2, 0, 0, 0, 16, 16, 1, 1, 0});             // two samples
   PutSVGA(1267, {3, 0, 0, 37, 1, 0, 0, 0, 0, 4096, 1, 1, 1, 0});                   // buffer
   PutSVGA(1267, {4, 1 | 0x80000, 0, 2, 3, 0, 0, 0, 0, 16, 16, 1, 6, 0});          // cube
   for (uint32_t type : {1u, 2u, 6u}) {
      std::vector<uint8_t> code(16, 0x11);
      PutControl(REPLAY_CONTROL_DEFINE_DX_SHADER, ReplayDefineDXShader{type, type, 0, 16}, code);
   }
   std::vector<uint32_t> blend(26, 0);
   blend[0] = 1;
   ReplayCmdHeader bh{1193, 26};
   Put(&bh, sizeof bh);
   Put(blend.data(), blend.size() * 4);
   PutSVGA(1195, {1, 0x00010101, 0, 0, 0});
   PutSVGA(1197, {1, 0x00000203, 0, 0, 0, 0x01000001, 0x3F800000, 0});
   PutSVGA(1199, {1, 0, 0x010101, 0, 0, 0, 0, 0, 0, 0, 0x7F7FFFFF});
   PutSVGA(1191, {1, 0, 0, 2, 0, 0, 0});
   PutSVGA(1150, {1, 1});
   PutSVGA(1150, {2, 2});
   PutSVGA(1151, {0, 2, 1});
   PutSVGA(1158, {0, 3, 16, 0});
   PutSVGA(1159, {3, 89, 0});
   PutSVGA(1148, {0, 1, 3, 0, 256});
   PutSVGA(1162, {1, 0, 0, 0, 0, kN});
   PutSVGA(1163, {1, 0});
   PutSVGA(1164, {1});
   PutSVGA(1157, {1});
   PutSVGA(1160, {4});
   PutSVGA(1187, {1, 1, 2, 3, 0, 0, 1});     // render-target view of sid 1
   PutSVGA(1185, {1, 1, 2, 3, 0, 1, 0, 1});  // shader-resource view of sid 1
   PutSVGA(1245, {1, 3, 37, 1, 0, 16, 0, 0, 0}); // UA view of the buffer
   PutSVGA(1161, {kN, 1});
   PutSVGA(1149, {0, 2, 1});
   PutControl(REPLAY_CONTROL_DEFINE_DX_QUERY, ReplayDefineDXQuery{1, 0x10005, 0, 0}, std::vector<uint8_t>(4, 0));
}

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

// Small values stand for the prologue's objects; the rest passes through.
uint32_t Word(const uint8_t *&p, const uint8_t *end)
{
   if (p == end) {
      return 0;
   }
   uint8_t b = *p++;
   if (b < 0xF0) {
      return b % 8;
   }
   if (b == 0xF0) {
      return kN;
   }
   uint32_t v = 0;
   for (int i = 0; i < 4 && p < end; i++) {
      v |= uint32_t(*p++) << (8 * i);
   }
   return v;
}

void Decode(const uint8_t *p, size_t size)
{
   const uint8_t *end = p + size;
   while (p < end) {
      uint8_t sel = *p++;
      if (sel == 0xFF) {  // raw: header and body bytes as they stand
         size_t n = std::min<size_t>(end - p, 64);
         Put(p, n);
         p += n;
         continue;
      }
      uint32_t id = kIds[sel % std::size(kIds)];
      uint32_t count = p < end ? *p++ : 0;
      std::vector<uint32_t> words;
      if (id >= kReplaySVGA3dFirstId) {
         for (uint32_t i = 0; i < count; i++) {
            words.push_back(Word(p, end));
         }
         ReplayCmdHeader h{id, uint32_t(words.size())};
         Put(&h, sizeof h);
         Put(words.data(), words.size() * 4);
      } else {
         uint32_t length = kReplayControlTable[id].length;
         for (uint32_t i = 0; i * 4 < length; i++) {
            words.push_back(Word(p, end));
         }
         std::vector<uint8_t> body(length);
         memcpy(body.data(), words.data(), length);
         ReplayCmdHeader h{0, id};
         Put(&h, sizeof h);
         Put(body.data(), body.size());
         // Trailing data: `count` bytes of the input.
         size_t n = std::min<size_t>(count, end - p);
         Put(p, n);
         p += n;
      }
   }
}

struct Harness {
   SpyRenderOps spy;
   QELRenderOps table{};
   QELRenderOpsCaps caps{};
   Harness()
   {
      QELMemMgr_Init();
      gQELRenderOpsSeams.glLockHeld = [] { return true; };
      gQELRenderOpsSeams.postActions = [](uint32_t) {};
      QELRenderOps_PowerOn();
      table = SpyRenderOps::Table();
      QELRenderOps_SetOps(&table);
      caps.has3D = 1;
      caps.maxTextureSize = 16384;
      caps.maxVolumeExtent = 2048;
      caps.maxConstantBuffers = 14;
      caps.sm41 = caps.sm5 = caps.multisample2x = caps.multisample4x = 1;
      // The spy hands out increasing context ids; the layer keeps 512: give
      // each load the lowest free one.
      spy.onCall = [this](const SpyCall &c) {
         if (c.slot == QELRO_SLOT_DefineContext) {
            for (int32_t id = 0; id < int32_t(QELRO_MAX_CONTEXTS); id++) {
               if (QELRenderOps_ContextKind(id) == 0) {
                  spy.nextContextId = id;
                  break;
               }
            }
         }
      };
   }
};

Harness *gHarness;

uint64_t PoolBlocks(void)
{
   uint64_t n = 0;
   for (uint32_t p = 0; p < QELMM_POOL_COUNT; p++) {
      const char *name = QELMemMgr_PoolName(QELMMPoolId(p));
      if (name != nullptr && (strncmp(name, "SVGA", 4) == 0 || strncmp(name, "ReplayFifo", 10) == 0)) {
         n += QELMM_GetPoolActiveCount(QELMMPoolId(p));
      }
   }
   return n;
}

// A table's count must match the entries a walk finds.
void CheckTable(const SVGACacheHT &t)
{
   SVGACacheHTIter it;
   SVGACacheHT_IterFirst(&it, &t);
   uint32_t live = 0;
   while (SVGACacheHT_IterNext(&it, &t) != nullptr) {
      live++;
   }
   if (live != t.count) {
      fprintf(stderr, "table: count %u, %u live entries\n", t.count, live);
      abort();
   }
}

void CheckTables(void)
{
   CheckTable(gSVGA3d.surfaces);
   for (uint32_t id = SVGA_FIRST_DX_TABLE; id < SVGA_TABLE_COUNT; id++) {
      SVGAObjectCache *c = SVGADX_Cache(SVGATableId(id));
      if (c->initialised) {
         CheckTable(c->table);
      }
   }
}

}  // namespace

extern "C" [[noreturn]] void Panic(const char *fmt, ...)
{
   if (!gStopArmed) {
      va_list ap;
      va_start(ap, fmt);
      vfprintf(stderr, fmt, ap);
      va_end(ap);
      abort();
   }
   throw FuzzStop{};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (gHarness == nullptr) {
      gHarness = new Harness();
   }
   gStream.clear();
   gFed = 0;
   Prologue();
   Decode(data, size);
   gPositions[0] = gPositions[1] = 0;
   ReplayFence_SetHooks(ReplayFenceHooks{
      [](uint32_t, uint64_t) {}, [](uint32_t) {}, [] {},
      [](uint64_t handle, uint64_t count) -> uint8_t * {
         // The channel's resolver stops on a range outside its buffer.
         uint64_t at = handle >> 8;
         if (at > gData.size() || count > gData.size() - at) {
            Panic("QELSandboxComm: bad data buffer\n");
         }
         return gData.data() + at;
      }});
   ReplayFifoSetup s{};
   s.ring = ReplayFifoRingDesc{gPositions, kRingSize, gRing.data()};
   s.ringHooks = ReplayFifoHooks{&Wait, &NoActions};
   s.rendererCaps = &gHarness->caps;
   s.reportDXContext = true;
   ReplayFifo_Init(s);
   gHarness->spy.calls.clear();
   gStopArmed = true;
   try {
      for (;;) {
         Wait(0);
         while (ReplayFifo_HasCommand()) {
            ReplayFifo_RunIteration();
            gHarness->spy.calls.clear();
         }
      }
   } catch (const FuzzStop &) {
   }
   CheckTables();
   try {
      ReplayFifo_Cleanup();
   } catch (const FuzzStop &) {
      fprintf(stderr, "clean-up stopped\n");
      abort();
   }
   gStopArmed = false;
   if (PoolBlocks() != 0) {
      fprintf(stderr, "pool blocks left after clean-up: %llu\n", (unsigned long long)PoolBlocks());
      abort();
   }
   return 0;
}
