// The command encoder: the encode buffers (a primary command buffer with its
// fence and sequence number), their pool, submission with optional
// semaphores, the cap on buffers in flight, the waits and their reasons, and
// the device-lost path. The draw-state shadow and render passes build on it.
#pragma once

#include <cstdint>
#include <vector>

#include "renderers/vulkan/vkrDebugMessages.h"
#include "renderers/vulkan/vkrEncoderState.h"
#include "renderers/vulkan/vkrMemory.h"
#include "renderers/vulkan/vkrMeta.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRDevice;
struct VKRSampler;
struct VKRShader;
struct VKRResourceView;
struct VKRSurface;
struct VKRQueryManager;
struct VKRQuery;
struct VKRStagingBuffer;
struct VKRPipelineCache;
struct VKRDescriptorManager;
struct LRUCache;

// Why the encoder waits.
#define VKR_SYNC_REASONS(X)                                                                        \
   X(0, InternalVB)                                                                                \
   X(1, InternalCB)                                                                                \
   X(2, CopySrcSurface)                                                                            \
   X(3, CopyDstSurface)                                                                            \
   X(4, ZeroSurface)                                                                               \
   X(5, Debug)                                                                                     \
   X(6, Descriptors)                                                                               \
   X(7, DestroySurface)                                                                            \
   X(8, Finish)                                                                                    \
   X(9, GenMipmap)                                                                                 \
   X(10, MapSurfaceRead)                                                                           \
   X(11, MapSurfaceWrite)                                                                          \
   X(12, MaxPipelines)                                                                             \
   X(13, QEL)                                                                                      \
   X(14, QEL_FLUSH_SEMAPHORE)                                                                      \
   X(15, Present)                                                                                  \
   X(16, Query)                                                                                    \
   X(17, SoState)                                                                                  \
   X(18, StagingMemoryFull)                                                                        \
   X(19, StructCount)                                                                              \
   X(20, EmulatedView)                                                                             \
   X(21, Workaround)                                                                               \
   X(22, DeletePipelines)

enum VKRSyncReason : uint32_t {
#define VKR_SYNC_ENUM(v, name) VKR_SYNC_##name = v,
   VKR_SYNC_REASONS(VKR_SYNC_ENUM)
#undef VKR_SYNC_ENUM
   VKR_SYNC_COUNT = 23,
};

struct VKREncodeBuffer {
   VKREncodeBuffer *prev, *next;
   VkCommandBuffer cmdBuffer;
   VkFence vkFence;
   uint64_t sequence;
   std::vector<VkFramebuffer> retiredFramebuffers;
   std::vector<VkRenderPass> retiredRenderPasses; // evicted from the render-pass cache
   std::vector<VKRSampler *> retiredSamplers;
   std::vector<VKRSurface *> retiredSurfaces;
   std::vector<VKRShader *> retiredShaders;
   std::vector<VKRResourceView *> retiredViews;
   uint32_t stagingMark;
};

// The temporary copy buffers of emulated views, used oldest to newest.
inline constexpr uint32_t VKR_NUM_COPY_BUFFERS = 4;
struct VKRCopyBuffer {
   VkBuffer buffer;
   uint64_t lastUse;
   uint64_t size;
   VKRMemoryAllocation allocation;
};
struct VKRCopyBufferRing {
   VKRCopyBuffer entries[VKR_NUM_COPY_BUFFERS];
   uint32_t head;
   uint32_t count;
};

// A circular doubly linked ring with a sentinel head.
struct VKREncodeRing {
   VKREncodeBuffer head;
};

struct VKRCommandEncoder {
   VKRDevice *dev;
   uint32_t shimDirty;
   bool flushBeforeNextDraw;
   uint32_t dynamicDirty;
   // The bits of dynamicDirty the last emission kept back (its pipeline does
   // not read them); they need no emission until the pipeline changes.
   uint32_t dynamicHeld;
   uint64_t nextSequence;
   uint64_t completedSequence;
   // Re-emission marks of the state shadow (set when a buffer begins).
   bool rebindGraphicsPipeline;
   bool rebindComputePipeline;
   bool rebindVertexBuffers;
   bool rebindIndexBuffer;
   bool rebindStreamOutput;
   // The render pass (or dynamic rendering) open in the active buffer, the
   // buffer it began in and the framebuffer object it uses.
   bool renderPassActive;
   VKREncodeBuffer *renderPassBuffer;
   uint64_t renderPassSequence;
   VkFramebuffer vkFramebuffer;
   // The last draw preparation: it found every state it reads prepared (no
   // usage moved, nothing that is redone at every draw), in the buffer of
   // `preparedSequence` with the usage count `preparedUsageChanges`. A draw
   // that finds the same, with no mark of the state shadow set, skips it.
   bool drawPrepared;
   bool preparedEachDraw; // the preparation touched what it redoes every draw
   uint64_t preparedSequence;
   uint64_t preparedUsageChanges;
   // The last vertex bounds check made on settled vertex input, by its
   // arguments; dropped when the vertex input is prepared anew.
   struct {
      bool valid;
      bool inBounds;
      uint64_t usageChanges;
      uint32_t first, count, firstInstance, instanceCount;
   } vertexBounds;
   VKREncoderState current;
   VKREncoderCounts counts;
   VKRDescriptorManager *descriptors;
   LRUCache *renderPassCache;
   VKRPipelineCache *pipelineCache;
   VKRStagingBuffer *staging;
   VKRQueryManager *queries;
   VKRCopyBufferRing copyBuffers;
   uint64_t pendingDestroyBytes;
   uint32_t numInFlight;
   VKREncodeRing inFlight;
   VKREncodeRing freeBuffers;
   VKREncodeBuffer *activeBuffer;
   uint32_t numCommandBuffers; // private copy of the event counter
   uint32_t syncCount[VKR_SYNC_COUNT];
   // The built-in pass-through hull and domain shaders of the geometry-shader
   // patch emulation, made at first use.
   VKRShader *patchShaders[2];
   // The meta fill pipeline of the UAV fills.
   VKRMetaPipeline meta;
};

VKRCommandEncoder *VKR_CommandEncoder_Create(VKRDevice *dev);
void VKR_CommandEncoder_Destroy(VKRCommandEncoder *enc);
VKREncodeBuffer *VKR_CommandEncoder_GetEncodeBuffer(VKRCommandEncoder *enc);
// The active buffer's command buffer, beginning a buffer if none is active.
VkCommandBuffer VKR_CommandEncoder_GetCommandBuffer(VKRCommandEncoder *enc);
bool VKR_CommandEncoder_IsEncoding(const VKRCommandEncoder *enc);
uint64_t VKR_CommandEncoder_LastSequence(const VKRCommandEncoder *enc);
uint64_t VKR_CommandEncoder_FlushWithSemaphores(VKRCommandEncoder *enc, uint32_t waitStageMask,
                                                VkSemaphore wait, VkSemaphore signal);
uint64_t VKR_CommandEncoder_Flush(VKRCommandEncoder *enc);
// The waits return true when the work up to the sequence completed, false
// when a wait gave way to the process's exit with the device still busy
// (`busyAtExit`): then nothing the work may use is destroyed or read.
bool VKR_CommandEncoder_WaitForSequence(VKRCommandEncoder *enc, uint64_t sequence,
                                        VKRSyncReason reason);
bool VKR_CommandEncoder_Sync(VKRCommandEncoder *enc, VKRSyncReason reason);
bool VKR_CommandEncoder_SyncToSequence(VKRCommandEncoder *enc, uint64_t sequence,
                                       VKRSyncReason reason);
bool VKR_CommandEncoder_HasSequencePassed(VKRCommandEncoder *enc, uint64_t sequence, bool poll);
uint64_t VKR_CommandEncoder_RetireCompleted(VKRCommandEncoder *enc);
// Waits for one submitted buffer and retires it; false (the buffer stays in
// flight) when the wait gave way to the process's exit.
bool VKR_CommandEncoder_WaitForSubmittedBuffer(VKRCommandEncoder *enc, VKREncodeBuffer *buf);
// Whether every submitted buffer has completed (polls the fences).
bool VKR_CommandEncoder_Idle(VKRCommandEncoder *enc);
// Whether waits give way to an exit request (the process's exit flag).
bool VKR_CommandEncoder_ExitRequested(void);
VKREncodeBuffer *VKR_CommandEncoder_GetBufferForSequence(VKRCommandEncoder *enc, uint64_t sequence);
void VKR_CommandEncoder_ReleaseSampler(VKRCommandEncoder *enc, VKRSampler *sampler);
void VKR_CommandEncoder_ReleaseShader(VKRCommandEncoder *enc, VKRShader *shader);
void VKR_CommandEncoder_ReleaseSurface(VKRCommandEncoder *enc, VKRSurface *surface);
void VKR_CommandEncoder_ReleaseView(VKRCommandEncoder *enc, VKRResourceView *view);
void VKR_CommandEncoder_RetireFramebuffer(VKRCommandEncoder *enc);
// Frees the temporary copy buffers last used at or before the sequence.
void VKR_CommandEncoder_ReleaseCopyBuffers(VKRCommandEncoder *enc, uint64_t sequence);
void VKR_CommandEncoder_AddShimDirty(VKRCommandEncoder *enc, uint32_t bits);
// Ends the open render pass or dynamic rendering.
void VKR_CommandEncoder_EndRenderPass(VKRCommandEncoder *enc);
// Surfaces queued for destruction may hold up to this many bytes
// ("qel.vk.gpuSurfaceMemOvercommitMB", a negative setting counting as 0).
uint64_t VKR_CommandEncoder_DeferredSurfaceBudget(void);

// Query hooks: the query manager records into the active buffer.
void VKR_CommandEncoder_BeginQuery(VKRCommandEncoder *enc, VKRQuery *query);
void VKR_CommandEncoder_EndQuery(VKRCommandEncoder *enc, VKRQuery *query);
void VKR_CommandEncoder_GetQueryResult(VKRCommandEncoder *enc, VKRQuery *query, void *result);
void VKR_CommandEncoder_DestroyQuery(VKRCommandEncoder *enc, VKRQuery *query);
// Name of a sync reason ("QEL_FLUSH_SEMAPHORE"); a reason above 22 stops.
const char *VKR_SyncReasonName(uint32_t reason);

// Value-to-text: "0x%x" cut to 7 characters, in one of four rotating buffers.
const char *VKR_EnumName(uint32_t value);
inline const char *VKR_EnumName(VkResult r)
{
   return VKR_EnumName(static_cast<uint32_t>(r));
}

// The per-host-context record.
struct VKRContext {
   uint32_t id;
   uint32_t dx;
   VKRMessageTable messages; // validation messages while the context is current
   // The draw record's generation (and the draw state) this context's last
   // draw left as applied; 0 = none. Its draw state unmarked since, and the
   // record at that generation still, the context finds the encoder set as
   // it needs after a switch back to it.
   uint64_t appliedGeneration;
   const void *appliedState;
};
VKRContext *VKR_Context_Create(uint32_t id, uint32_t dx);
void VKR_Context_Free(VKRContext *ctx);
