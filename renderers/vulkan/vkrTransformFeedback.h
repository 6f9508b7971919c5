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

using VKRStreamOutputEntry = SPIRVStreamOutEntry;

// The shader translator's stream-output linkage (what the shader keys point
// at and compare) extended by what the renderer keeps beside it. The draw
// state hands the record to the keys through its base, and the last release
// of a key's linkage frees the whole record (VKR_TransformFeedback_FromLinkage).
struct VKRStreamOutput : SPIRVStreamOutLinkage {
   uint16_t bufferMask;
   uint8_t bufferCount;
};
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
// The layout whose linkage a shader key holds (every linkage the renderer
// hands out is the base of a layout).
inline VKRStreamOutput *VKR_TransformFeedback_FromLinkage(const SPIRVStreamOutLinkage *linkage)
{
   return static_cast<VKRStreamOutput *>(const_cast<SPIRVStreamOutLinkage *>(linkage));
}
