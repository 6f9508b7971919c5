// FallbackRenderOps: a render-ops table for tests that keeps every surface
// image in CPU memory and routes the slots a mapping renderer borrows from the
// layer (DebugFill, ZeroSurface, BasicColorFill, BasicStretchBlt,
// IntraSurfaceCopy, DownloadSurfaceToSysMem, PaletteBlt, BasicApplyColorKey,
// BasicApplyChangeMap and the async-buffer slots) to the software fallbacks,
// mapping through this same table: the shape of a GPU renderer's table
// without a GPU.
//
// Every image has guard bytes on both sides; GuardsIntact() finds a write
// past an image. Maps are counted (and the most open at once). With
// garbageOnDiscard a discard map hands out undefined contents, as a renderer
// that skips the read-back of a discarded range does.
//
// Test tool only; one instance at a time.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "public/qelRenderOps.h"

class FallbackRenderOps {
 public:
   FallbackRenderOps();
   ~FallbackRenderOps();
   FallbackRenderOps(const FallbackRenderOps &) = delete;
   FallbackRenderOps &operator=(const FallbackRenderOps &) = delete;

   static FallbackRenderOps *Current();
   // The table (a stable copy: the fallbacks map through it).
   static const QELRenderOps *Table();

   static constexpr uint32_t kGuard = 64;
   static constexpr uint8_t kGuardByte = 0xE7;
   static constexpr uint8_t kGarbageByte = 0xCD;

   struct Image {
      uint32_t format = 0;
      uint32_t width = 0, height = 0, depth = 0;
      uint32_t rowPitch = 0, slicePitch = 0;
      std::vector<uint8_t> bytes; // guard, image, guard
      uint8_t *Data() { return bytes.data() + kGuard; }
      size_t Size() const { return bytes.size() - 2 * kGuard; }
   };

   // The image of a defined surface (NULL when there is none).
   Image *ImageOf(uint32_t sid, uint32_t face, uint32_t mip);
   bool GuardsIntact() const;

   uint32_t qelCapMask = 0;
   bool garbageOnDiscard = false;
   uint32_t maps = 0;
   uint32_t openMaps = 0;
   uint32_t maxOpenMaps = 0;
   uint32_t calls[QELRENDEROPS_NUM_SLOTS] = {};
   uint64_t nextFence = 1;

   struct Surface {
      uint32_t format, mips, arraySize, samples;
      std::vector<Image> images; // face-major, then mip
   };
   std::map<uint32_t, Surface> surfaces;
};
