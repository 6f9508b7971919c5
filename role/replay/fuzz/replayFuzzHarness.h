// The shared harness of the replay's command fuzzers: the peer over an
// in-memory ring, a fixed prologue (DX context 1 current; a 2D render target,
// a two-sample render target, a buffer and a cube surface; shaders, state
// objects, views, a query and bindings), the decoder and the findings.
//
// The decoder turns the input into commands: a selector byte picks one of
// the target's command ids (or 0xFF: a raw 8-byte header follows), a length
// byte gives the body's words (or control body bytes), the body follows.
//
// Stops the process may take (the channel's lost connection when the input
// ends inside a command, the renderer running out of contexts, ...) end the
// input through Panic, which unwinds back here; the harness alone uses an
// exception to unwind. Clean-up follows every input. Findings: sanitizer
// reports, hangs, pool blocks left after clean-up, a table whose count is
// off its live entries, and the target's own check.
//
// Included by exactly one source of each fuzz target (it defines Panic).
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "main/qelMemMgr.h"
#include "public/qelRenderOpsCaps.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "public/replayWire.h"
#include "role/replay/replayFence.h"
#include "role/replay/replayFifoState.h"
#include "role/replay/testsupport/replayBodies.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"

// What a fuzz target brings: the command ids its selector picks, the
// renderer set-up (run once), the caps the replay is set up with, prologue
// commands after the shared ones, and a check of its own after each input
// (FALSE is a finding).
struct ReplayFuzzTarget {
   std::span<const uint32_t> ids;
   void (*install)(void);
   QELRenderOpsCaps caps;
   void (*prologue)(void);
   bool (*check)(void);
   void (*afterCommand)(void);
};

namespace {

const ReplayFuzzTarget *gFuzzTarget;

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

void PutSVGA(uint32_t id, const std::vector<uint32_t> &words)
{
   ReplayCmdHeader h{id, uint32_t(words.size())};
   Put(&h, sizeof h);
   Put(words.data(), words.size() * 4);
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
   PutSVGA(1267, {1, 1u << 24 | 1u << 23, 0, 2, 1, 0, 0, 0, 0, 64, 64, 1, 1, 0});   // 2D render target
   PutSVGA(1267, {2, 1u << 24, 1, 2, 1, 2, 0, 0, 0, 16, 16, 1, 1, 0});             // two samples
   PutSVGA(1267, {3, 0, 1u << 1, 37, 1, 0, 0, 0, 0, 4096, 1, 1, 1, 0});             // buffer with a UA bind
   PutSVGA(1267, {4, 1 | 0x80000, 0, 2, 3, 0, 0, 0, 0, 16, 16, 1, 6, 0});          // cube
   for (uint32_t type : {1u, 2u, 6u}) {
      std::vector<uint8_t> code = ReplayBody_ShaderCode(type);
      PutControl(REPLAY_CONTROL_DEFINE_DX_SHADER, ReplayDefineDXShader{type, type, 0, uint32_t(code.size())}, code);
   }
   PutSVGA(1193, ReplayBody_Blend(1));
   PutSVGA(1195, ReplayBody_DepthStencil(1));
   PutSVGA(1197, ReplayBody_Rasterizer(1));
   PutSVGA(1199, ReplayBody_Sampler(1));
   PutSVGA(1191, ReplayBody_ElementLayout(1));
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
   PutSVGA(1187, {1, 1, 141, 3, 0, 0, 1});     // render-target view of sid 1 (B8G8R8A8_UNORM)
   PutSVGA(1185, {1, 1, 141, 3, 0, 1, 0, 1});  // shader-resource view of sid 1
   PutSVGA(1245, {1, 3, 77, 1, 0, 16, 0, 0, 0}); // R32_UINT UA view of the buffer
   PutSVGA(1161, {kN, 1});
   PutSVGA(1149, {0, 2, 1});
   PutControl(REPLAY_CONTROL_DEFINE_DX_QUERY, ReplayDefineDXQuery{1, 0x10005, 0, 0}, std::vector<uint8_t>(4, 0));
}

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
      uint32_t id = gFuzzTarget->ids[sel % gFuzzTarget->ids.size()];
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

// One input: prologue, decoded commands, the findings, clean-up.
inline int ReplayFuzz_RunOne(const ReplayFuzzTarget &target, const uint8_t *data, size_t size)
{
   if (gFuzzTarget == nullptr) {
      gFuzzTarget = &target;
      QELMemMgr_Init();
      gQELRenderOpsSeams.glLockHeld = [] { return true; };
      gQELRenderOpsSeams.postActions = [](uint32_t) {};
      QELRenderOps_PowerOn();
      target.install();
   }
   gStream.clear();
   gFed = 0;
   Prologue();
   if (target.prologue != nullptr) {
      target.prologue();
   }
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
   s.rendererCaps = &target.caps;
   s.reportDXContext = true;
   ReplayFifo_Init(s);
   gStopArmed = true;
   try {
      for (;;) {
         Wait(0);
         while (ReplayFifo_HasCommand()) {
            ReplayFifo_RunIteration();
            if (target.afterCommand != nullptr) {
               target.afterCommand();
            }
         }
      }
   } catch (const FuzzStop &) {
   }
   CheckTables();
   if (target.check != nullptr && !target.check()) {
      fprintf(stderr, "the target's check failed\n");
      abort();
   }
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
