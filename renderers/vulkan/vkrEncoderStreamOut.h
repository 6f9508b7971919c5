// Stream output in the command encoder: the bound stream-output layout and
// its four target buffers, transform feedback kept active across draws and
// paused whenever Vulkan needs it ended (a pipeline change, the end of
// rendering, a new binding), each target's write position carried between
// pauses in its counter buffer, the counter read back when the filled size
// is asked for, and DrawAuto.
#pragma once

#include <cstdint>

#include "renderers/vulkan/vkrVulkan.h"

struct VKRCommandEncoder;
struct VKRStreamOutput;
struct VKRSurface;

inline constexpr uint32_t VKR_NUM_SO_SLOTS = 4;

// A target's stream-output word: bit 0 set = append at the position kept in
// the counter buffer; otherwise the byte offset at which writing starts.
inline constexpr uint32_t VKR_SO_APPEND = 1;

// What a target's counter buffer holds.
enum VKRSOCounterState : uint8_t {
   VKR_SO_COUNTER_NONE = 0,     // nothing of interest
   VKR_SO_COUNTER_DRAWAUTO = 1, // readable as DrawAuto argument
   VKR_SO_COUNTER_RESUME = 2,   // the position to resume from
   VKR_SO_COUNTER_WRITING = 3,  // being written by transform feedback
};

// The access a barrier waits for when a counter leaves a state (a state
// above 3 stops).
VkAccessFlags VKR_StreamOut_CounterAccess(uint32_t state);

// The encoder's stream-output shadow (inside its `current` record).
struct VKRStreamOutShadow {
   VKRStreamOutput *layout; // holds one reference while bound
   bool xfbActive;          // transform feedback active in the active buffer
   bool bindDirty;          // the targets must be bound again
   // Staged by the preparation for the binding and begin after the pipeline.
   bool prepared;
   bool rebind;
   bool begin;
   VkBuffer buffers[VKR_NUM_SO_SLOTS];
   VkDeviceSize offsets[VKR_NUM_SO_SLOTS];
   VkBuffer counters[VKR_NUM_SO_SLOTS];
};

// Binds a layout (or none) and the targets of its buffer mask (surface ids,
// all ones for none).
void VKR_CommandEncoder_SetStreamOutput(VKRCommandEncoder *enc, void *layout,
                                        const uint32_t *targets);
// Unbinds the layout when it is the bound one (it is being destroyed).
void VKR_CommandEncoder_UnbindStreamOutput(void *layout);
void VKR_CommandEncoder_UnbindStreamOutputFrom(VKRCommandEncoder *enc, const void *layout);
void VKR_CommandEncoder_SetStreamOutputOffset(VKRSurface *surface, uint32_t offset);
void VKR_CommandEncoder_SetTargetOffset(VKRCommandEncoder *enc, VKRSurface *surface,
                                        uint32_t offset);
// Ends transform feedback, leaving each target's position in its counter.
void VKR_CommandEncoder_PauseTransformFeedback(VKRCommandEncoder *enc);
// The filled size of a target in bytes (reads the counter back and waits).
uint32_t VKR_CommandEncoder_ReadStreamOutputOffset(VKRSurface *surface);
uint32_t VKR_CommandEncoder_ReadTargetOffset(VKRCommandEncoder *enc, VKRSurface *surface);
// A target released while bound: its slot is already empty; the next draw
// binds the slots again.
void VKR_CommandEncoder_StreamOutTargetGone(VKRCommandEncoder *enc);
void VKR_CommandEncoder_DestroyStreamOut(VKRCommandEncoder *enc);

// Draw preparation: the DrawAuto buffer's counter made readable, the
// targets prepared (before rendering begins), then bound and transform
// feedback begun (after the pipeline).
void VKR_CommandEncoder_PrepareDrawAutoBuffer(VKRCommandEncoder *enc, VKRSurface *surface);
void VKR_CommandEncoder_PrepareStreamOutput(VKRCommandEncoder *enc);
void VKR_CommandEncoder_BeginStreamOutput(VKRCommandEncoder *enc, VkCommandBuffer cmd);
// The stream mask of the bound geometry shader (the streams it emits).
uint32_t VKR_CommandEncoder_GSStreamMask(const VKRCommandEncoder *enc);

// After a draw: the stream-output query workaround of NVIDIA and llvmpipe
// (a synchronisation while a layout is bound and queries are active).
void VKR_CommandEncoder_StreamOutQueryWorkaround(VKRCommandEncoder *enc);

// Draws the vertices of vertex buffer 0 that stream output wrote.
void VKR_CommandEncoder_DrawAuto(VKRCommandEncoder *enc, uint32_t kind);
// Draws (end − start) ÷ stride vertices when start < end (nothing for a
// stride of 0).
void VKR_CommandEncoder_DrawVertexRange(VKRCommandEncoder *enc, uint32_t kind, uint32_t end,
                                        uint32_t stride, uint32_t start);
// The vertex count of a byte range: whole vertices of `stride` bytes between
// start and end, 0 for stride 0 or start >= end.
uint32_t VKR_StreamOut_VertexCount(uint32_t end, uint32_t stride, uint32_t start);
