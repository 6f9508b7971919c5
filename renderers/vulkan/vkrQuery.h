// A guest query as the encoder's query hooks see it; the query manager
// (begin, end, suspend, resume, results) owns everything else about it.
#pragma once

#include <cstdint>

#include "renderers/vulkan/vkrVulkan.h"

struct VKRQueryManager;

enum : uint32_t {
   VKR_QUERY_NEVER_BEGUN = 0,
   VKR_QUERY_RUNNING_INSIDE = 1,  // begun inside a render pass
   VKR_QUERY_RUNNING_OUTSIDE = 2, // begun outside a render pass
   VKR_QUERY_ENDED = 3,
   VKR_QUERY_SUSPENDED = 4,
};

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

// The query manager's operations the encoder calls.
void VKR_Query_Begin(VKRQueryManager *mgr, VKRQuery *query, VkCommandBuffer cmd,
                     bool insideRenderPass);
void VKR_Query_End(VKRQueryManager *mgr, VKRQuery *query, VkCommandBuffer cmd);
uint32_t VKR_Query_NumPendingResets(const VKRQueryManager *mgr);
void VKR_Query_ResetPending(VKRQueryManager *mgr, VkCommandBuffer cmd);
void VKR_Query_ReadResult(VKRQueryManager *mgr, VKRQuery *query, void *result);
void VKR_Query_Destroy(VKRQueryManager *mgr, VKRQuery *query);
