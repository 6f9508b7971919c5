// Stream-output layouts: the packed declaration and the four buffer strides
// of a guest stream-output definition, reference-counted (the guest's
// definition and the encoder's binding each hold one).
#pragma once

#include <cstdint>

#include "public/qelDXDesc.h"

inline constexpr uint32_t VKR_MAX_SO_ENTRIES = 512;
inline constexpr uint32_t VKR_SO_GAP_REGISTER = 255; // the guest's gap marker, 0xFFFFFFFF

struct VKRStreamOutputEntry {
   uint8_t buffer;
   uint8_t reg;
   uint8_t mask;
   uint8_t stream;
};

struct VKRStreamOutput {
   uint32_t refCount;
   uint32_t entryCount;
   uint16_t bufferMask;
   uint8_t bufferCount;
   uint8_t rasterizedStream; // above 3: none
   uint16_t strides[4];
   VKRStreamOutputEntry entries[VKR_MAX_SO_ENTRIES];
};

// Builds the layout into `out` (cleared first, reference count 1). Entries
// whose output slot or stream is above 3, or whose register is above 31 and
// not the gap marker, are dropped; masks are cut to four components; each
// with a throttled warning. A stride above maxStride warns (throttled) and
// is kept.
void VKR_TransformFeedback_Build(const QELDXStreamOutputDesc *desc, uint32_t maxStride,
                                 VKRStreamOutput *out);
void *VKR_TransformFeedback_DefineStreamOutput(const QELDXStreamOutputDesc *desc);
void VKR_TransformFeedback_Retain(void *layout);
void VKR_TransformFeedback_ReleaseStreamOutput(void *layout);
