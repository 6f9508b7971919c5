// Fuzzes the render-ops layer's guest-reachable inputs: the VIDEO_BLT body
// (description and sub-blit entries, read from exact spans and converted) and
// the transfer checks, with a renderer that reads every byte a box covers at
// its pitches from an exactly sized buffer.
//
// Input: bytes 0..3 pick the surface and image, 4..39 the transfer
// {box x y z w h d, rowPitch, slicePitch, sizeInBytes}; the rest is host
// memory. The whole input is also read as a VIDEO_BLT body.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsUtil.h"

namespace {

const uint8_t *gMemory;
size_t gMemorySize;
volatile uint8_t gSink;

// Reads what the transfer describes, the way a renderer would, in a bounded
// number of steps (the last byte of every row is read).
void FuzzRead(const QELRenderOpsImage *image, const QELRenderOpsTransfer *t)
{
   const QELRenderOpsSurface *row = QELRenderOps_GetSurfaceSpec(image->sid);
   uint32_t format = t->format ? t->format : row->format;
   uint32_t bw = 1, bh = 1, bytes = 4;
   bool planar = false;
   switch (format) {
   case 44: // NV12: 2x2 blocks, 2 bytes of each luma row per block, 3H/2 rows
   case 121:
      bw = 2, bh = 2, bytes = 2, planar = true;
      break;
   case 15: // 4x4 blocks of 8 bytes
      bw = 4, bh = 4, bytes = 8;
      break;
   default:
      break;
   }
   const QELRenderOpsBox &b = t->box;
   if (b.w == 0 || b.h == 0 || b.d == 0) {
      return;
   }
   uint64_t rowBytes = (uint64_t(b.w) + bw - 1) / bw * bytes;
   uint64_t rows = (uint64_t(b.h) + bh - 1) / bh * (planar ? 3 : 1);
   uint64_t slices = planar ? 1 : b.d;
   uint64_t pitch = t->rowPitch ? t->rowPitch : rowBytes;
   uint64_t slice = t->slicePitch ? t->slicePitch : pitch * rows;
   const uint8_t *mem = static_cast<const uint8_t *>(t->memory);
   uint32_t steps = 0;
   for (uint64_t s = slices; s-- > 0 && steps < 4096;) {
      for (uint64_t r = rows; r-- > 0 && steps < 4096; steps++) {
         gSink = mem[s * slice + r * pitch + rowBytes - 1];
         gSink = mem[s * slice + r * pitch];
      }
   }
}

void FuzzUpload(const QELRenderOpsImage *image, uint32_t, const QELRenderOpsTransfer *t)
{
   FuzzRead(image, t);
}

void FuzzDownload(const QELRenderOpsImage *image, const QELRenderOpsTransfer *t)
{
   FuzzRead(image, t);
}

void FuzzDefine(uint32_t, uint16_t, uint32_t, uint32_t, uint16_t, uint32_t, uint32_t, uint32_t,
                uint32_t, uint32_t, uint32_t, uint64_t, uint32_t, uint32_t, uint32_t)
{
}

bool FuzzHeld(void)
{
   return true;
}

QELRenderOps gFuzzTable;
uint32_t gSurfaces[4];

void FuzzInit(void)
{
   static bool done;
   if (done) {
      return;
   }
   done = true;
   gQELRenderOpsSeams.glLockHeld = FuzzHeld;
   gFuzzTable.DefineSurface = FuzzDefine;
   gFuzzTable.UploadSysMemToSurface = FuzzUpload;
   gFuzzTable.DownloadSurfaceToSysMem = FuzzDownload;
   QELRenderOps_PowerOn();
   QELRenderOps_SetOps(&gFuzzTable);
   struct Spec {
      uint32_t format, w, h, d, mips, array;
   } specs[4] = {{2, 64, 16, 1, 3, 2}, {44, 32, 32, 1, 1, 1}, {15, 30, 30, 1, 2, 1}, {2, 8, 8, 4, 1, 1}};
   for (uint32_t i = 0; i < 4; i++) {
      gSurfaces[i] = QELRenderOps_DefineSurfaceInternal(
         &gFuzzTable, 0, 0, 2, 0, QEL3D_SURFACE_TYPE_REPLAY, specs[i].format, specs[i].mips, 1, 0, 0,
         uint64_t(specs[i].w) | uint64_t(specs[i].h) << 32, specs[i].d, specs[i].array, 0);
   }
}

uint32_t Word(const uint8_t *p)
{
   uint32_t v;
   memcpy(&v, p, 4);
   return v;
}

void FuzzVideoBlt(const uint8_t *data, size_t size)
{
   if (size < SVGA3D_VIDEO_BLT_ENTRIES_OFFSET) {
      return;
   }
   SVGA3dVideoBltDesc desc;
   std::span<const uint8_t> body(data, size);
   if (ROUtil_ReadVideoBltDesc(body.subspan(SVGA3D_VIDEO_BLT_DESC_OFFSET, sizeof(desc)), &desc)) {
      QELRenderOpsVideoBltOutput out{};
      ROUtil_VideoBltOutputToOp(&desc, &out);
      ROUtil_VideoBltOpToOutput(&out, &desc);
   }
   size_t count = (size - SVGA3D_VIDEO_BLT_ENTRIES_OFFSET) / sizeof(SVGA3dVideoBltEntry);
   for (size_t i = 0; i < count; i++) {
      SVGA3dVideoBltEntry entry;
      size_t off = SVGA3D_VIDEO_BLT_ENTRIES_OFFSET + i * sizeof(entry);
      if (!ROUtil_ReadVideoBltEntry(body.subspan(off, sizeof(entry)), &entry)) {
         __builtin_trap();
      }
      QELRenderOpsVideoBltStream op{};
      ROUtil_VideoBltStreamToOp(&entry, &op);
      ROUtil_VideoBltOpToStream(&op, &entry);
   }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzInit();
   FuzzVideoBlt(data, size);
   if (size < 40) {
      return 0;
   }
   QELRenderOpsImage image{gSurfaces[data[0] % 4], data[1] % 4u, data[2] % 4u};
   QELRenderOpsTransfer t{};
   t.box = {Word(data + 4), Word(data + 8), Word(data + 12), Word(data + 16), Word(data + 20),
            Word(data + 24)};
   t.rowPitch = Word(data + 28);
   t.slicePitch = Word(data + 32);
   t.sizeInBytes = Word(data + 36);
   t.format = (data[3] & 1) ? 0 : QELRenderOps_GetSurfaceSpec(image.sid)->format;
   // The memory is an exact copy of the rest of the input; the size the
   // caller vouches for is what it really has when the high bit of data[3]
   // is clear, else the fuzzed value (a lying caller).
   std::vector<uint8_t> memory(data + 40, data + size);
   if ((data[3] & 0x80) == 0) {
      t.sizeInBytes = uint32_t(memory.size());
   } else if (t.sizeInBytes > memory.size()) {
      t.sizeInBytes = uint32_t(memory.size());
   }
   gMemory = memory.data();
   gMemorySize = memory.size();
   QELRenderOps_UploadSysMemToSurface(memory.data(), &image, 0, &t);
   QELRenderOps_DownloadSurfaceToSysMem(&image, memory.data(), &t);
   return 0;
}
