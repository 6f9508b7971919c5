// MemRenderer: a render-ops table for tests that keeps what a renderer must
// keep across a backend switch in CPU memory: every surface as images sized
// like the device model sizes them (one byte vector per face, mip and
// sample), the live ids of contexts, queries and DX objects, and fences that
// pass at once. Uploads and downloads (plain and multisample) move bytes in
// and out of the images; the basic colour fill and surface copy only check
// that their rectangle lies inside the images; every other operation does
// nothing. QueryQELCap answers the bits of `qelCapMask`.
//
// Up to kMaxInstances renderers exist at once, each with a table of its own,
// so that a test can put two of them into the renderer registry and switch
// from one to the other. Object ids a renderer hands out start at `firstId`;
// context ids are the lowest free ones of the instance's share of the
// layer's context range, so two renderers never hand out the same id.
//
// Every image has guard bytes on both sides (GuardsIntact() finds a write
// past an image). Surface boxes map in place, counted (and the most open at
// once); with `garbageOnDiscard` a discard map hands out undefined contents,
// as a renderer that skips the read-back of a discarded range does. The
// surface copies and DXPredCopy move bytes.
//
// Made with Mode::Fallbacks, the renderer routes the slots a mapping renderer
// borrows from the layer (DebugFill, ZeroSurface, BasicColorFill,
// BasicStretchBlt, IntraSurfaceCopy, UploadSysMemToSurface,
// DownloadSurfaceToSysMem, PaletteBlt, BasicApplyColorKey,
// BasicApplyChangeMap and the async-buffer slots) to the software fallbacks,
// mapping through its own table: the shape of a GPU renderer's table without
// a GPU.
//
// A call that names no live object (a destroy of a dead id, a transfer to an
// unknown surface or outside its images, a second define of a live surface
// id, a fill or copy outside an image, an unmap without a map) counts in
// `badCalls` and logs its first instance in `firstBadCall`.
//
// Test tool only; linked into tests, never into a program.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "public/qelRenderOps.h"
#include "public/qelRenderOpsCaps.h"

class MemRenderer {
 public:
   static constexpr int kMaxInstances = 2;

   enum class Mode { Plain, Fallbacks };
   explicit MemRenderer(int32_t firstId = 1) : MemRenderer(Mode::Plain, firstId) {}
   explicit MemRenderer(Mode mode, int32_t firstId = 1);
   ~MemRenderer();
   MemRenderer(const MemRenderer &) = delete;
   MemRenderer &operator=(const MemRenderer &) = delete;

   // The table of this instance (every slot set).
   const QELRenderOps *Table() const { return &table_; }

   static constexpr uint32_t kGuard = 64;
   static constexpr uint8_t kGuardByte = 0xE7;
   static constexpr uint8_t kGarbageByte = 0xCD;

   // One sample of one image, between two guards.
   struct GuardedImage {
      uint32_t format = 0;
      uint32_t width = 0, height = 0, depth = 0;
      uint32_t rowPitch = 0, slicePitch = 0;
      std::vector<uint8_t> bytes;  // guard, image, guard
      uint8_t *data() { return bytes.data() + kGuard; }
      const uint8_t *data() const { return bytes.data() + kGuard; }
      size_t size() const { return bytes.size() - 2 * kGuard; }
      bool empty() const { return size() == 0; }
      uint8_t &operator[](size_t i) { return data()[i]; }
      const uint8_t &operator[](size_t i) const { return data()[i]; }
      uint8_t *begin() { return data(); }
      uint8_t *end() { return data() + size(); }
      std::vector<uint8_t> Bytes() const { return {data(), data() + size()}; }
      bool GuardsIntact() const;
   };
   struct Surface {
      uint32_t format = 0;
      uint32_t width = 0, height = 0, depth = 0;
      uint32_t mipLevels = 0, arraySize = 0, samples = 1;
      uint32_t soOffset = 0;
      // Index ((face * mipLevels) + mip) * samples + sample.
      std::vector<GuardedImage> images;
   };
   const Surface *FindSurface(uint32_t sid) const;
   // One sample of one image; NULL outside the surface.
   GuardedImage *Image(uint32_t sid, uint32_t face, uint32_t mip, uint32_t sample = 0);
   // No write past any image of a live surface.
   bool GuardsIntact() const;

   size_t LiveSurfaces() const { return surfaces_.size(); }
   // Live contexts, queries, shared handles and DX objects, all kinds.
   size_t LiveObjects() const;
   // Live ids of one kind, named by its define slot (QELRO_SLOT_DefineContext,
   // QELRO_SLOT_DXDefineShader, ...).
   const std::set<int32_t> &Live(uint32_t defineSlot);
   // Calls per slot since construction.
   uint32_t Calls(uint32_t slot) const { return calls_[slot]; }

   // ---- settings and results ----
   QELRenderOpsCaps caps{};  // what Start reports: a DX renderer by default
   bool startResult = true;
   uint32_t qelCapMask = 0;
   std::function<void()> onStart;  // runs in Start, after the caps are filled
   uint32_t starts = 0, stops = 0;
   uint32_t badCalls = 0;
   std::string firstBadCall;
   bool garbageOnDiscard = false;
   // Surface maps since construction (a test may reset them), open now, most open at once.
   uint32_t maps = 0, openMaps = 0, maxOpenMaps = 0;

 private:
   template <int, uint32_t, typename> friend struct MemTrampoline;
   template <uint32_t Slot, typename R, typename... P> R On(P... p);

   void Bad(const std::string &what);
   int32_t NewId(uint32_t defineSlot);
   void DestroyId(uint32_t defineSlot, int32_t id, const char *what);
   void DefineSurface(uint32_t sid, uint32_t format, uint32_t mips, uint32_t samples, uint64_t widthHeight,
                      uint32_t depth, uint32_t arraySize);
   void DestroySurface(uint32_t sid);
   void ZeroSurface(uint32_t sid);
   void Transfer(const QELRenderOpsImage *image, const QELRenderOpsTransfer *t, bool upload);
   void TransferMS(const QELRenderOpsImage *image, uint8_t *memory, uint32_t size, bool upload);
   void Map(QELRenderOpsMapping *m);
   void Unmap(QELRenderOpsMapping *m);
   void Copy(const char *what, const QELRenderOpsImage *src, const QELRenderOpsImage *dst,
             const QELRenderOpsCopyBox *box);
   void PredCopy(uint32_t srcSid, uint32_t dstSid);
   void CheckRect(const char *what, const QELRenderOpsImage *image, uint32_t x, uint32_t y, uint32_t w, uint32_t h);

   int instance_;
   bool fallbacks_;
   int32_t nextId_;
   uint64_t nextFence_ = 1;
   QELRenderOps table_{};
   std::map<uint32_t, Surface> surfaces_;
   std::map<uint32_t, std::set<int32_t>> live_;
   uint32_t calls_[QELRENDEROPS_NUM_SLOTS] = {};
};
