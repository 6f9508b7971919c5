// The image upload and download commands. Every sid, face, mip, box, pitch
// and size in a body is the peer's: each is checked before anything is
// allocated, resolved or transferred. A refused command consumes the trailing
// data it carries, so the next header is read where the peer wrote it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/svga/svga3dSurface.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsState.h"
#include "role/replay/replayFence.h"
#include "role/replay/replayFifo.h"
#include "role/replay/replayFifoImage.h"
#include "role/svga/cmd/replayCmdInt.h"

namespace {

using replaycmd::Refuse;

constexpr uint32_t kMaxFormat = 153;
constexpr uint32_t kUnsynchronized = 4;  // render-ops upload flag

template <typename T> T Body(const uint8_t *body)
{
   T v;
   static_assert(std::is_trivially_copyable_v<T>);
   memcpy(static_cast<void *>(&v), body, sizeof v);
   return v;
}

// A guest image with its surface: the sid names a surface with a renderer
// surface (loaded on use), the face and mip lie inside it.
struct Target {
   QSVGASurface *surface;
   const SVGA3dFormatDesc *desc;
   QELRenderOpsImage image;
   SVGA3dSize level;  // the mip extent
   uint32_t samples;
};

bool Resolve(uint32_t sid, uint32_t face, uint32_t mip, Target *t)
{
   QSVGASurface *s = replaycmd::LoadedSurface(sid);
   if (s == nullptr || face >= s->arraySize || mip >= QSVGASurface_MipCount(s)) {
      return false;
   }
   t->desc = SVGA3dSurface_LookupDesc(s->format);
   if (t->desc == nullptr) {
      return false;
   }
   t->surface = s;
   t->image = {uint32_t(s->rendererHandle), face, mip};
   t->level = SVGA3dSurface_MipSize(s->size, mip);
   t->samples = s->multisampleCount > 1 ? s->multisampleCount : 1;
   return true;
}

// Refuses a ring command and consumes all of its trailing data.
uint32_t RefuseSkipping(uint32_t sizeInBytes)
{
   ReplayFifo_SkipBytes(sizeInBytes);
   return Refuse();
}

struct PoolFree {
   void operator()(uint8_t *p) const { QELMM_Free(QELMM_POOL_REPLAYFIFO, p); }
};
using DataBuf = std::unique_ptr<uint8_t, PoolFree>;

// The trailing data a transfer needs: `need` bytes read into a zeroed buffer
// of pool ReplayFifo, the rest of the peer's sizeInBytes skipped. Empty (all
// skipped) when the peer sent fewer bytes than the transfer needs.
DataBuf ReadData(uint64_t need, uint32_t sizeInBytes)
{
   if (need > sizeInBytes) {
      ReplayFifo_SkipBytes(sizeInBytes);
      return nullptr;
   }
   DataBuf buf(static_cast<uint8_t *>(QELMM_SafeCalloc(QELMM_POOL_REPLAYFIFO, std::max<size_t>(need, 1), 1)));
   ReplayFifo_ReadBytes(buf.get(), need);
   ReplayFifo_SkipBytes(sizeInBytes - need);
   return buf;
}

// The data image of a transfer whose box needs `extent`: the whole mip image
// for planar formats; otherwise the extent's width and depth, and its height
// when the depth spans a single block layer, else the mip height.
SVGA3dSize DataExtent(const SVGA3dFormatDesc *desc, const SVGA3dSize &extent, const SVGA3dSize &level)
{
   if (SVGA3dSurface_IsPlanar(desc->blockDesc)) {
      return level;
   }
   uint32_t bd = std::max<uint32_t>(desc->blockDepth, 1);
   bool oneLayer = (uint64_t(extent.depth) + bd - 1) / bd <= 1;
   return {extent.width, oneLayer ? extent.height : level.height, extent.depth};
}

// Image size of an extent at a pitch in 64 bits; UINT64_MAX when saturated.
uint64_t ImageBytes(const SVGA3dFormatDesc *desc, const SVGA3dSize &extent, uint32_t pitch)
{
   uint32_t n = SVGA3dSurface_GetImageSize(desc, extent, pitch);
   return n == 0xFFFFFFFFu ? UINT64_MAX : n;
}

// Bytes a box touches in memory at the peer's pitches (the last row of the
// last slice ends the range); UINT64_MAX when the box is not whole blocks.
uint64_t TouchedBytes(const SVGA3dFormatDesc *desc, const QELRenderOpsBox &b, uint64_t pitch, uint64_t slicePitch)
{
   if (b.w == 0 || b.h == 0 || b.d == 0) {
      return 0;
   }
   uint64_t bw = std::max<uint32_t>(desc->blockWidth, 1), bh = std::max<uint32_t>(desc->blockHeight, 1);
   uint64_t bd = std::max<uint32_t>(desc->blockDepth, 1);
   uint64_t rowBytes = (b.w + bw - 1) / bw * desc->bytesPerBlock;
   uint64_t rows = (b.h + bh - 1) / bh, slices = (b.d + bd - 1) / bd;
   return (slices - 1) * slicePitch + (rows - 1) * pitch + rowBytes;
}

bool BoxInside(const ReplayBox &b, const SVGA3dSize &l)
{
   return uint64_t(b.x) + b.w <= l.width && uint64_t(b.y) + b.h <= l.height && uint64_t(b.z) + b.d <= l.depth;
}

// A box must start on a block of the image's format (a planar image's blocks
// are two rows of two texels): a transfer from inside a block is refused.
bool BoxOnBlocks(const SVGA3dFormatDesc *desc, uint32_t x, uint32_t y, uint32_t z)
{
   uint32_t bw = std::max<uint32_t>(desc->blockWidth, 1), bh = std::max<uint32_t>(desc->blockHeight, 1);
   uint32_t bd = std::max<uint32_t>(desc->blockDepth, 1);
   return x % bw == 0 && y % bh == 0 && z % bd == 0;
}

QELRenderOpsBox LevelBox(const SVGA3dSize &l) { return {0, 0, 0, l.width, l.height, l.depth}; }

QELRenderOpsTransfer Describe(const QELRenderOpsBox &box, void *memory, uint64_t bytes, uint32_t pitch,
                              uint32_t slicePitch, uint32_t format)
{
   QELRenderOpsTransfer t{};
   t.box = box;
   t.memory = memory;
   t.sizeInBytes = uint32_t(std::min<uint64_t>(bytes, 0xFFFFFFFFu));
   t.rowPitch = pitch;
   t.slicePitch = slicePitch;
   t.format = format;
   return t;
}

// One image: its bytes packed at the natural pitch, `samples` images back to
// back, from data at `pitch` (rows repacked when the pitch is wider).
std::vector<uint8_t> Packed(const SVGA3dFormatDesc *desc, const SVGA3dSize &extent, const uint8_t *data,
                            uint32_t pitch, uint32_t natural, uint32_t samples)
{
   uint64_t naturalImage = ImageBytes(desc, extent, natural), image = ImageBytes(desc, extent, pitch);
   uint64_t rows = natural == 0 ? 0 : naturalImage / natural;
   std::vector<uint8_t> out(naturalImage * samples);
   for (uint32_t s = 0; s < samples; s++) {
      for (uint64_t r = 0; r < rows; r++) {
         memcpy(out.data() + s * naturalImage + r * natural, data + s * image + r * pitch, natural);
      }
   }
   return out;
}

// Uploads every sample of a whole mip image (the multisample uploads).
uint32_t UploadAllSamples(const Target &t, const uint8_t *data, uint32_t pitch)
{
   uint32_t natural = SVGA3dSurface_CalculatePitch(t.desc, t.level);
   bool ok;
   if (t.samples > 1) {
      std::vector<uint8_t> packed;
      const uint8_t *memory = data;
      uint64_t bytes = ImageBytes(t.desc, t.level, natural) * t.samples;
      if (pitch != natural) {
         packed = Packed(t.desc, t.level, data, pitch, natural, t.samples);
         memory = packed.data();
      }
      ok = QELRenderOps_UploadSysMemToSurfaceMS(memory, uint32_t(bytes), &t.image);
   } else {
      uint64_t bytes = ImageBytes(t.desc, t.level, pitch);
      QELRenderOpsTransfer tr = Describe(LevelBox(t.level), const_cast<uint8_t *>(data), bytes, pitch,
                                         SVGA3dSurface_GetSlicePitch(t.desc, t.level, pitch), t.surface->format);
      ok = QELRenderOps_UploadSysMemToSurface(data, &t.image, 0, &tr);
   }
   return ok ? uint32_t(REPLAY_STATUS_HANDLED) : Refuse();
}

// The bytes a multisample upload needs: the mip image at the pitch, times the
// samples; a pitch below the natural pitch stops the process.
uint64_t MSUploadBytes(const Target &t, uint32_t pitch)
{
   VERIFY(pitch >= SVGA3dSurface_CalculatePitch(t.desc, DataExtent(t.desc, t.level, t.level)));
   uint64_t image = ImageBytes(t.desc, t.level, pitch);
   return image == UINT64_MAX ? UINT64_MAX : image * t.samples;
}

// ---- ring-carried uploads ----

uint32_t CmdUploadEntireImage(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplayUploadEntireImage>(body);
   Target t;
   if (!Resolve(b.sid, b.face, b.mip, &t)) {
      return RefuseSkipping(b.sizeInBytes);
   }
   uint32_t pitch = SVGA3dSurface_CalculatePitch(t.desc, t.level);
   uint64_t need = ImageBytes(t.desc, t.level, pitch);
   if (need == UINT64_MAX) {
      return RefuseSkipping(b.sizeInBytes);
   }
   DataBuf buf = ReadData(need, b.sizeInBytes);
   uint8_t *data = buf.get();
   if (data == nullptr) {
      return Refuse();
   }
   QELRenderOpsTransfer tr = Describe(LevelBox(t.level), data, need, pitch,
                                      SVGA3dSurface_GetSlicePitch(t.desc, t.level, pitch), t.surface->format);
   bool ok = QELRenderOps_UploadSysMemToSurface(data, &t.image, 0, &tr);
   return ok ? uint32_t(REPLAY_STATUS_HANDLED) : Refuse();
}

uint32_t CmdUploadImage(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplayUploadImage>(body);
   Target t;
   if (!Resolve(b.sid, b.face, b.mip, &t)) {
      return RefuseSkipping(b.sizeInBytes);
   }
   const ReplayCopyBox &c = b.box;
   uint64_t ew = uint64_t(c.srcx) + c.w, eh = uint64_t(c.srcy) + c.h, ed = uint64_t(c.srcz) + c.d;
   if (ew > 0xFFFFFFFFu || eh > 0xFFFFFFFFu || ed > 0xFFFFFFFFu || !BoxOnBlocks(t.desc, c.x, c.y, c.z)) {
      return RefuseSkipping(b.sizeInBytes);
   }
   SVGA3dSize data = DataExtent(t.desc, {uint32_t(ew), uint32_t(eh), uint32_t(ed)}, t.level);
   uint32_t pitch = b.pitch != 0 ? b.pitch : SVGA3dSurface_CalculatePitch(t.desc, t.level);
   VERIFY(pitch >= SVGA3dSurface_CalculatePitch(t.desc, data));
   uint64_t need = ImageBytes(t.desc, data, pitch);
   uint32_t slicePitch = SVGA3dSurface_GetSlicePitch(t.desc, data, pitch);
   // The box's source origin inside the data image.
   uint32_t bw = std::max<uint32_t>(t.desc->blockWidth, 1), bh = std::max<uint32_t>(t.desc->blockHeight, 1);
   uint32_t bd = std::max<uint32_t>(t.desc->blockDepth, 1);
   uint64_t origin = uint64_t(c.srcz / bd) * slicePitch + uint64_t(c.srcy / bh) * pitch +
                     uint64_t(c.srcx / bw) * t.desc->bytesPerBlock;
   if (need == UINT64_MAX || origin > need) {
      return RefuseSkipping(b.sizeInBytes);
   }
   DataBuf buf = ReadData(need, b.sizeInBytes);
   uint8_t *bytes = buf.get();
   if (bytes == nullptr) {
      return Refuse();
   }
   QELRenderOpsTransfer tr = Describe({c.x, c.y, c.z, c.w, c.h, c.d}, bytes + origin, need - origin, pitch,
                                      slicePitch, t.surface->format);
   uint32_t flags = (b.flags & 2) ? kUnsynchronized : 0;
   bool ok = QELRenderOps_UploadSysMemToSurface(bytes + origin, &t.image, flags, &tr);
   return ok ? uint32_t(REPLAY_STATUS_HANDLED) : Refuse();
}

// UploadImage2 and UploadImage3: the box inside the mip, the pitch at least
// the natural pitch of the box width and the size exactly the box's image, or
// the process stops.
uint32_t UploadBox(const Target &t, const SVGA3dFormatDesc *dataDesc, uint32_t format, const ReplayBox &box,
                   uint32_t pitch, uint32_t sizeInBytes, bool unsynchronized)
{
   VERIFY(BoxInside(box, t.level));
   if (!BoxOnBlocks(t.desc, box.x, box.y, box.z)) {
      return RefuseSkipping(sizeInBytes);
   }
   SVGA3dSize extent = {box.w, box.h, box.d};
   VERIFY(pitch >= SVGA3dSurface_CalculatePitch(dataDesc, extent));
   uint64_t need = ImageBytes(dataDesc, extent, pitch);
   if (need == UINT64_MAX) {
      return RefuseSkipping(sizeInBytes);
   }
   VERIFY(need == sizeInBytes);
   DataBuf buf = ReadData(need, sizeInBytes);
   uint8_t *data = buf.get();
   QELRenderOpsTransfer tr = Describe({box.x, box.y, box.z, box.w, box.h, box.d}, data, need, pitch,
                                      SVGA3dSurface_GetSlicePitch(dataDesc, extent, pitch), format);
   bool ok = QELRenderOps_UploadSysMemToSurface(data, &t.image, unsynchronized ? kUnsynchronized : 0, &tr);
   return ok ? uint32_t(REPLAY_STATUS_HANDLED) : Refuse();
}

uint32_t CmdUploadImage2(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplayUploadImage2>(body);
   Target t;
   if (!Resolve(b.sid, b.face, b.mip, &t)) {
      return RefuseSkipping(b.sizeInBytes);
   }
   return UploadBox(t, t.desc, t.surface->format, b.box, b.pitch, b.sizeInBytes, (b.flags & 2) != 0);
}

uint32_t CmdUploadImage3(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplayUploadImage3>(body);
   Target t;
   const SVGA3dFormatDesc *src = b.srcFormat >= 1 && b.srcFormat <= kMaxFormat ? SVGA3dSurface_LookupDesc(b.srcFormat)
                                                                               : nullptr;
   if (src == nullptr || !Resolve(b.sid, b.face, b.mip, &t)) {
      return RefuseSkipping(b.sizeInBytes);
   }
   return UploadBox(t, src, b.srcFormat, b.box, b.pitch, b.sizeInBytes, b.unsynchronized != 0);
}

uint32_t CmdUploadImageMS(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplayUploadImageMS>(body);
   Target t;
   if (!Resolve(b.sid, 0, b.mip, &t) || b.face >= t.surface->arraySize) {
      return RefuseSkipping(b.sizeInBytes);
   }
   uint64_t need = MSUploadBytes(t, b.pitch);
   if (need == UINT64_MAX) {
      return RefuseSkipping(b.sizeInBytes);
   }
   DataBuf buf = ReadData(need, b.sizeInBytes);
   uint8_t *data = buf.get();
   if (data == nullptr) {
      return Refuse();
   }
   uint32_t status = UploadAllSamples(t, data, b.pitch);
   return status;
}

// ---- data-buffer uploads and downloads ----

uint32_t CmdSandboxUploadImageMS(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplaySandboxUploadImageMS>(body);
   Target t;
   if (!Resolve(b.sid, 0, b.mip, &t) || b.face >= t.surface->arraySize) {
      return Refuse();
   }
   uint64_t need = MSUploadBytes(t, b.pitch);
   if (need == UINT64_MAX || need > b.sizeInBytes) {
      return Refuse();
   }
   return UploadAllSamples(t, ReplayFence_ResolveDataBuffer(b.handle, need), b.pitch);
}

uint32_t CmdSandboxUploadPartialImage(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplaySandboxUploadPartialImage>(body);
   Target t;
   const SVGA3dFormatDesc *src = b.srcFormat >= 1 && b.srcFormat <= kMaxFormat ? SVGA3dSurface_LookupDesc(b.srcFormat)
                                                                               : nullptr;
   // The box is checked before the data buffer is resolved.
   if (src == nullptr || !Resolve(b.sid, b.face, b.mip, &t) || !BoxInside(b.box, t.level) ||
       !BoxOnBlocks(t.desc, b.box.x, b.box.y, b.box.z)) {
      return Refuse();
   }
   QELRenderOpsBox box = {b.box.x, b.box.y, b.box.z, b.box.w, b.box.h, b.box.d};
   uint64_t need = TouchedBytes(src, box, b.pitch, b.slicePitch);
   if (need > b.sizeInBytes) {
      return Refuse();
   }
   uint8_t *data = need == 0 ? nullptr : ReplayFence_ResolveDataBuffer(b.handle, need);
   QELRenderOpsTransfer tr = Describe(box, data, need, b.pitch, b.slicePitch, b.srcFormat);
   bool ok = QELRenderOps_UploadSysMemToSurface(data, &t.image, b.unsynchronized ? kUnsynchronized : 0, &tr);
   return ok ? uint32_t(REPLAY_STATUS_HANDLED) : Refuse();
}

uint32_t CmdDownloadImageMS(const uint8_t *, uint32_t) { return REPLAY_STATUS_HANDLED; }

// The whole mip image at the natural pitch into the data buffer of `handle`,
// resolved for the image size.
bool DownloadWhole(const Target &t, uint64_t handle)
{
   uint32_t pitch = SVGA3dSurface_CalculatePitch(t.desc, t.level);
   uint64_t need = ImageBytes(t.desc, t.level, pitch);
   if (need == UINT64_MAX) {
      return false;
   }
   uint8_t *data = ReplayFence_ResolveDataBuffer(handle, need);
   QELRenderOpsTransfer tr = Describe(LevelBox(t.level), data, need, pitch,
                                      SVGA3dSurface_GetSlicePitch(t.desc, t.level, pitch), t.surface->format);
   return QELRenderOps_DownloadSurfaceToSysMem(&t.image, data, &tr);
}

uint32_t CmdSandboxDownloadEntireImage(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplaySandboxDownloadEntireImage>(body);
   Target t;
   if (!Resolve(b.sid, b.face, b.mip, &t)) {
      return Refuse();
   }
   // The peer's sizeInBytes is not used: the buffer is resolved for the image.
   return DownloadWhole(t, b.handle) ? uint32_t(REPLAY_STATUS_HANDLED) : Refuse();
}

uint32_t CmdSandboxDownloadImageMS(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplaySandboxDownloadImageMS>(body);
   Target t;
   if (!Resolve(b.sid, b.face, b.mip, &t)) {
      return Refuse();
   }
   // Resolved for the base mip image times the samples, as the peer sizes it.
   uint64_t base = ImageBytes(t.desc, t.surface->size, SVGA3dSurface_CalculatePitch(t.desc, t.surface->size));
   uint32_t pitch = SVGA3dSurface_CalculatePitch(t.desc, t.level);
   uint64_t image = ImageBytes(t.desc, t.level, pitch);
   if (base == UINT64_MAX || base * t.samples > 0xFFFFFFFFu) {
      return Refuse();
   }
   uint8_t *data = ReplayFence_ResolveDataBuffer(b.handle, base * t.samples);
   bool ok;
   if (t.samples > 1) {
      ok = QELRenderOps_DownloadSurfaceToSysMemMS(&t.image, data, uint32_t(base * t.samples));
   } else {
      QELRenderOpsTransfer tr = Describe(LevelBox(t.level), data, image, pitch,
                                         SVGA3dSurface_GetSlicePitch(t.desc, t.level, pitch), t.surface->format);
      ok = QELRenderOps_DownloadSurfaceToSysMem(&t.image, data, &tr);
   }
   return ok ? uint32_t(REPLAY_STATUS_HANDLED) : Refuse();
}

uint32_t CmdSandboxDownloadPartialImage(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplaySandboxDownloadPartialImage>(body);
   Target t;
   if (!Resolve(b.sid, b.face, b.mip, &t) || !BoxInside(b.box, t.level) ||
       !BoxOnBlocks(t.desc, b.box.x, b.box.y, b.box.z)) {
      return Refuse();
   }
   QELRenderOpsBox box = {b.box.x, b.box.y, b.box.z, b.box.w, b.box.h, b.box.d};
   uint32_t bh = std::max<uint32_t>(t.desc->blockHeight, 1);
   uint64_t slicePitch = (uint64_t(b.box.h) + bh - 1) / bh * b.pitch;
   if (slicePitch > 0xFFFFFFFFu) {
      return Refuse();
   }
   uint64_t need = TouchedBytes(t.desc, box, b.pitch, slicePitch);
   if (need > b.sizeInBytes) {
      return Refuse();
   }
   uint8_t *data = need == 0 ? nullptr : ReplayFence_ResolveDataBuffer(b.handle, need);
   QELRenderOpsTransfer tr = Describe(box, data, need, b.pitch, uint32_t(slicePitch), t.surface->format);
   return QELRenderOps_DownloadSurfaceToSysMem(&t.image, data, &tr) ? uint32_t(REPLAY_STATUS_HANDLED) : Refuse();
}

uint32_t CmdSandboxMemcopyData(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplaySandboxMemcopyData>(body);
   VERIFY(b.sizeInBytes <= 0xFFFFFFFFu);
   if (b.sizeInBytes == 0) {
      return REPLAY_STATUS_HANDLED;
   }
   uint8_t *dst = ReplayFence_ResolveDataBuffer(b.dstHandle, b.sizeInBytes);
   const uint8_t *src = ReplayFence_ResolveDataBuffer(b.srcHandle, b.sizeInBytes);
   memmove(dst, src, b.sizeInBytes);  // the two ranges may overlap
   return REPLAY_STATUS_HANDLED;
}

uint32_t CmdInitSurfaceContent(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplayId>(body);
   QSVGASurface *s = replaycmd::LoadedSurface(b.id);
   if (s == nullptr) {
      return Refuse();
   }
   QELRenderOpsCall_InitSurfaceContent(uint32_t(s->rendererHandle), b.id);
   return REPLAY_STATUS_HANDLED;
}

// Not available in this process.
uint32_t CmdDebugFill(const uint8_t *, uint32_t)
{
   VERIFY(false);
   return REPLAY_STATUS_UNSUPPORTED;
}

constexpr ReplayFifoCmdRegistration kImage[] = {
   {REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE, CmdUploadEntireImage, 0},
   {REPLAY_CONTROL_UPLOAD_IMAGE, CmdUploadImage, 0},
   {REPLAY_CONTROL_UPLOAD_IMAGE_MS, CmdUploadImageMS, 0},
   {REPLAY_CONTROL_DOWNLOAD_IMAGE_MS, CmdDownloadImageMS, 0},
   {REPLAY_CONTROL_UPLOAD_IMAGE2, CmdUploadImage2, 0},
   {REPLAY_CONTROL_UPLOAD_IMAGE3, CmdUploadImage3, 0},
   {REPLAY_CONTROL_INIT_SURFACE_CONTENT, CmdInitSurfaceContent, 0},
   {REPLAY_CONTROL_DEBUG_FILL, CmdDebugFill, 0},
   {REPLAY_CONTROL_SANDBOX_DOWNLOAD_ENTIRE_IMAGE, CmdSandboxDownloadEntireImage, 0},
   {REPLAY_CONTROL_SANDBOX_DOWNLOAD_IMAGE_MS, CmdSandboxDownloadImageMS, 0},
   {REPLAY_CONTROL_SANDBOX_UPLOAD_PARTIAL_IMAGE, CmdSandboxUploadPartialImage, 0},
   {REPLAY_CONTROL_SANDBOX_UPLOAD_IMAGE_MS, CmdSandboxUploadImageMS, 0},
   {REPLAY_CONTROL_SANDBOX_DOWNLOAD_PARTIAL_IMAGE, CmdSandboxDownloadPartialImage, 0},
   {REPLAY_CONTROL_SANDBOX_MEMCOPY_DATA, CmdSandboxMemcopyData, 0},
};

}  // namespace

bool ReplayImage_DownloadWholeImage(uint32_t sid, uint32_t face, uint32_t mip, uint64_t handle)
{
   Target t;
   return Resolve(sid, face, mip, &t) && DownloadWhole(t, handle);
}

std::span<const ReplayFifoCmdRegistration> ReplayImage_Registrations(void)
{
   return kImage;
}
