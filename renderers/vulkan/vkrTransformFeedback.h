// Stream-output layouts: the packed declaration and the four buffer strides
// of a guest stream-output definition, reference-counted (the guest's
// definition and the encoder's binding each hold one).
#pragma once

#include <cstddef>
#include <cstdint>

#include "public/qelDXDesc.h"
#include "public/spirvShader.h"

inline constexpr uint32_t VKR_MAX_SO_ENTRIES = 512;
inline constexpr uint32_t VKR_SO_GAP_REGISTER = 255; // the guest's gap marker, 0xFFFFFFFF

struct VKRStreamOutputEntry {
   uint8_t buffer;
   uint8_t reg;
   uint8_t mask;
   uint8_t stream;
};

// Laid out as the shader translator's stream-output linkage up to the end
// of its entries (the draw state hands this record to the shader keys as
// one); what the renderer keeps beside it follows the entries, outside the
// part the keys compare.
struct VKRStreamOutput {
   uint32_t refCount;
   uint32_t entryCount;
   uint8_t rasterizedStream; // above 3: none
   uint8_t pad0;
   uint16_t strides[4];
   VKRStreamOutputEntry entries[VKR_MAX_SO_ENTRIES];
   uint16_t bufferMask;
   uint8_t bufferCount;
};
static_assert(offsetof(VKRStreamOutput, entryCount) == offsetof(SPIRVStreamOutLinkage, entryCount));
static_assert(offsetof(VKRStreamOutput, rasterizedStream) ==
              offsetof(SPIRVStreamOutLinkage, rasterizedStream));
static_assert(offsetof(VKRStreamOutput, strides) == offsetof(SPIRVStreamOutLinkage, strides));
static_assert(offsetof(VKRStreamOutput, entries) == offsetof(SPIRVStreamOutLinkage, entries));
static_assert(sizeof(VKRStreamOutputEntry) == sizeof(SPIRVStreamOutEntry) &&
              offsetof(VKRStreamOutputEntry, reg) == offsetof(SPIRVStreamOutEntry, reg) &&
              offsetof(VKRStreamOutputEntry, mask) == offsetof(SPIRVStreamOutEntry, mask) &&
              offsetof(VKRStreamOutputEntry, stream) == offsetof(SPIRVStreamOutEntry, stream));
static_assert(VKR_MAX_SO_ENTRIES == SPIRV_SO_MAX_ENTRIES);

// Builds the layout into `out` (cleared first, reference count 1). Entries
// whose output slot or stream is above 3, or whose register is above 31 and
// not the gap marker, are dropped; masks are cut to four components; each
// with a throttled warning. A stride above maxStride warns (throttled) and
// is kept.
void VKR_TransformFeedback_Build(const QELDXStreamOutputDesc *desc, uint32_t maxStride,
                                 VKRStreamOutput *out);
void *VKR_TransformFeedback_DefineStreamOutput(const QELDXStreamOutputDesc *desc);
void VKR_TransformFeedback_Retain(void *layout);
// The stream the layout rasterizes (above 3: none; 0 without layout).
uint32_t VKR_TransformFeedback_RasterizedStream(const void *layout);
void VKR_TransformFeedback_ReleaseStreamOutput(void *layout);
