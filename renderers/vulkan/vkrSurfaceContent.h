// Surface content operations: zero fills, uploads and downloads, transfers
// from buffer surfaces and mip generation.
#pragma once

#include <cstdint>

#include "lib/svga/svga3dFormatTypes.h"
#include "public/qelRenderOps.h"

struct VKRDevice;
struct VKRSurface;

// A system-memory image into a box of a subresource (the source read from
// its origin); false, counted as a guest error, when the box is outside.
bool VKR_Surface_UploadImage(VKRDevice *dev, VKRSurface *surface, const QELRenderOpsImage &ref,
                             uint32_t flags, const SVGA3dBltImage &src, const SVGA3dBox &dstBox);

// The guest's pitches and offset of a transfer from a buffer surface of
// `bufferSize` bytes into a box of `format`.
enum VKRTransferCheck : uint32_t {
   VKR_TRANSFER_OK = 0,
   VKR_TRANSFER_EMPTY,
   VKR_TRANSFER_BAD_FORMAT,
   VKR_TRANSFER_BAD_ROW_PITCH,
   VKR_TRANSFER_BAD_SLICE_PITCH,
   VKR_TRANSFER_PAST_THE_END,
};
VKRTransferCheck VKR_Surface_CheckTransferFromBuffer(uint32_t format, uint64_t bufferSize,
                                                     uint32_t offset, uint32_t rowPitch,
                                                     uint32_t slicePitch, const SVGA3dBox &box);
