// Guest queries and the query manager: one guest query is a series of
// Vulkan queries (begun at the next draw or dispatch of its context,
// suspended when a render pass ends or a buffer is submitted), queries of one
// class that run at the same time share one Vulkan query, and a result is the
// sum over the series. Pool indices come from one 4096-index space shared by
// the device's four pools.
#pragma once

#include <cstdint>

#include "renderers/vulkan/vkrVulkan.h"

struct VKRDevice;
struct Shim3DDrawState;

enum : uint32_t {
   VKR_QUERY_NEVER_BEGUN = 0,
   VKR_QUERY_RUNNING_INSIDE = 1,  // begun inside a render pass
   VKR_QUERY_RUNNING_OUTSIDE = 2, // begun outside a render pass
   VKR_QUERY_ENDED = 3,
   VKR_QUERY_SUSPENDED = 4,
};

// Guest query types.
enum : uint32_t {
   VKR_QT_OCCLUSION = 0,
   VKR_QT_TIMESTAMP = 1,
   VKR_QT_TIMESTAMPDISJOINT = 2,
   VKR_QT_PIPELINESTATS = 3,
   VKR_QT_OCCLUSIONPREDICATE = 4,
   VKR_QT_STREAMOUTPUTSTATS = 5,
   VKR_QT_STREAMOVERFLOWPREDICATE = 6,
   VKR_QT_OCCLUSION64 = 7,
   VKR_QT_SOSTATS_STREAM0 = 8,  // .. 11
   VKR_QT_SOP_STREAM0 = 12,     // .. 15
   VKR_QT_LAST = 15,
};

inline constexpr uint32_t VKR_QUERY_POOL_SIZE = 4096;
inline constexpr uint32_t VKR_QUERY_CLASSES = 7;
inline constexpr uint8_t VKR_QUERY_FLAG_PREDICATE_HINT = 0x1;
// More pool slots than this waiting for their reset are reset at the next end.
inline constexpr uint32_t VKR_QUERY_RESET_THRESHOLD = 2048;

struct VKRQuery {
   uint32_t id;
   int32_t cid;
   uint32_t type;
   uint32_t state;
   int32_t runningIndex;
   int32_t timestampIndex;
   uint32_t streamMask;
   uint8_t flags;
   uint8_t resultPending;
   uint32_t *indices;
   uint32_t numIndices, maxIndices;
   uint64_t sequence; // of the encode buffer that ended it
   uint8_t result[88];
};

struct VKRQueryReset {
   uint32_t pool; // VKRQueryPoolKind
   uint32_t index;
};

struct VKRQueryManager {
   VKRDevice *dev;
   uint64_t used[VKR_QUERY_POOL_SIZE / 64];
   uint32_t hint;
   VKRQuery **active; // with holes
   uint32_t activeCapacity;
   uint32_t numActive;
   int32_t classSlots[VKR_QUERY_CLASSES];
   uint16_t useCount[VKR_QUERY_POOL_SIZE];
   VKRQueryReset *resets;
   uint32_t numResets, resetCapacity;
};

// The result size of a type in the guest's result layout (8 for a type above 15).
uint32_t VKR_Query_ResultSize(uint32_t type);
// A free index of the bit vector from the hint upward, then from 0; -1 when none.
int32_t VKR_Query_AllocPoolIndex(uint64_t *used, uint32_t *hint);

VKRQueryManager *VKR_Query_InitManager(VKRDevice *dev);
void VKR_Query_DestroyManager(VKRQueryManager *mgr);
// A new query with an id from the renderer's query ids; NULL when none is left.
VKRQuery *VKR_Query_Create(VKRDevice *dev, uint32_t svgaType, int32_t cid, uint32_t flags,
                           void *initialResult, uint32_t *id);
void VKR_Query_Begin(VKRQueryManager *mgr, VKRQuery *query, VkCommandBuffer cmd,
                     bool insideRenderPass);
void VKR_Query_End(VKRQueryManager *mgr, VKRQuery *query, VkCommandBuffer cmd);
bool VKR_Query_HasActive(VKRQueryManager *mgr);
void VKR_Query_ResumeActive(VKRQueryManager *mgr, uint32_t cid, VkCommandBuffer cmd,
                            bool insideRenderPass, uint32_t streamMask);
void VKR_Query_SuspendActive(VKRQueryManager *mgr, VkCommandBuffer cmd, bool insideRenderPass);
uint32_t VKR_Query_NumPendingResets(const VKRQueryManager *mgr);
void VKR_Query_ResetPending(VKRQueryManager *mgr, VkCommandBuffer cmd);
void VKR_Query_ReadResult(VKRQueryManager *mgr, VKRQuery *query, void *result);
void VKR_Query_Destroy(VKRQueryManager *mgr, VKRQuery *query);

// Whether a predicated operation may run under the draw state's predicate.
bool VKR_CheckPredication(const Shim3DDrawState *state);
// The predicate of a result: whether it counts as true for the query type.
bool VKR_Query_PredicateOf(uint32_t type, const uint8_t *result);
