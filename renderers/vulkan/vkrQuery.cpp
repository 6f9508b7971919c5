// Guest queries, the query manager and draw predication.
#include "renderers/vulkan/vkrQuery.h"

#include <atomic>
#include <cstring>

#include "lib/svga/svgaSlab.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/logOnce.h"
#include "platform/qelbase/panic.h"
#include "public/shim3dRecords.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"

// Counts draws and other GPU work for guest queries by mapping each guest query onto a series of
// Vulkan queries. Begin only marks a query active; ResumeActive opens the Vulkan query and
// SuspendActive closes it, so one guest query can collect several pool indices. Active queries of
// the same class share the Vulkan query running in that class's slot, and use counts track how
// many guest queries still need each index. ReadResult folds the collected values into the query's
// stored result and gives the indices back, and ResetPending must then record their reset before
// they can be allocated again. Predication reads a result the same way and turns it into a
// draw-or-skip answer.
QELSTAT_DEFINE_COUNTER(VKR_SuspendActiveQueries);
QELSTAT_DEFINE_COUNTER(VKR_ResumeActiveQueries);

namespace {

// Result bytes by query type. The 88 is eleven 64-bit counters (11 * 8) and is the largest entry,
// so an 88-byte buffer holds the result of any known type.
constexpr uint32_t kResultSizes[VKR_QT_LAST + 1] = {4, 8, 12, 88, 4, 16, 4, 8,
                                                    16, 16, 16, 16, 4, 4, 4, 4};
constexpr uint32_t kNumPipelineStats = 11;
constexpr uint32_t kClassTimestamp = 2;
constexpr uint32_t kClassStream0 = 3;

LogOnce gAllocFailedLogged;

// Class slot of a type (0 occlusion, 1 pipeline statistics, 2 timestamps,
// 3..6 stream-output stream 0..3); types above 15 have none.
int32_t ClassOf(uint32_t type)
{
   switch (type) {
   case VKR_QT_OCCLUSION: case VKR_QT_OCCLUSIONPREDICATE: case VKR_QT_OCCLUSION64: return 0;
   case VKR_QT_PIPELINESTATS: return 1;
   case VKR_QT_TIMESTAMP: case VKR_QT_TIMESTAMPDISJOINT: return kClassTimestamp;
   case VKR_QT_STREAMOUTPUTSTATS: case VKR_QT_STREAMOVERFLOWPREDICATE: return kClassStream0;
   default:
      if (type <= VKR_QT_LAST) {
         // The remaining types come in runs of four, one per stream, so the low two bits give the
         // stream: type 10 gives 3 + 10 % 4 = 5, the class of stream 2.
         return static_cast<int32_t>(kClassStream0 + type % 4);
      }
      return -1;
   }
}

bool IsStreamClass(uint32_t cls)
{
   return cls >= kClassStream0;
}

// Whether an active query takes part in the Vulkan query of a class.
bool InClass(const VKRQuery *q, uint32_t cls)
{
   // An overflow predicate can watch several streams at once, so its mask decides and not ClassOf,
   // which knows just one class per type. A mask of 0b0101 takes part in classes 3 and 5.
   if (q->type == VKR_QT_STREAMOVERFLOWPREDICATE) {
      return IsStreamClass(cls) && ((q->streamMask >> (cls - kClassStream0)) & 1) != 0;
   }
   return ClassOf(q->type) == static_cast<int32_t>(cls);
}

// The four stream classes share one pool; the stream number passed to the indexed begin and end
// commands tells them apart.
VkQueryPool PoolOfClass(const VKRDevice *dev, uint32_t cls)
{
   switch (cls) {
   case 0: return dev->queryPools[VKR_QUERYPOOL_OCCLUSION];
   case 1: return dev->queryPools[VKR_QUERYPOOL_PIPELINE_STATS];
   case kClassTimestamp: return dev->queryPools[VKR_QUERYPOOL_TIMESTAMP];
   default: return dev->queryPools[VKR_QUERYPOOL_TRANSFORM_FEEDBACK];
   }
}

uint32_t PoolKindOf(uint32_t type)
{
   return VKRDevice_QueryPoolKind(type);
}

// Checked alike at begin, end and read. Without support a stream class still takes a slot and an
// index, but no Vulkan query is recorded for it and none is read back.
bool StreamQueriesSupported(const VKRDevice *dev)
{
   return dev->ext.transformFeedback && dev->xfbProps.transformFeedbackQueries &&
          dev->queryPools[VKR_QUERYPOOL_TRANSFORM_FEEDBACK] != VK_NULL_HANDLE;
}

// Adds an index to the query's list and takes one use count on it, which ReleaseIndices gives
// back. The list grows 0, 8, 32, 128, 512 and then by 256.
void AppendIndex(VKRQueryManager *mgr, VKRQuery *q, uint32_t index)
{
   // An overflow predicate suspended through one stream can rejoin another stream's Vulkan query
   // that is still running. Listing that index twice would add its values twice and take a second
   // use count.
   for (uint32_t i = 0; i < q->numIndices; i++) {
      if (q->indices[i] == index) {
         return; // already counted by this query
      }
   }
   if (q->numIndices == q->maxIndices) {
      const uint32_t grown = q->maxIndices == 0    ? 8
                             : q->maxIndices <= 128 ? q->maxIndices * 4
                                                    : q->maxIndices + 256;
      q->indices = static_cast<uint32_t *>(
         QELMM_SafeRealloc(QELMM_POOL_VULKANRENDERER, q->indices, grown * sizeof(uint32_t)));
      q->maxIndices = grown;
   }
   q->indices[q->numIndices++] = index;
   mgr->useCount[index]++;
}

// Ends the Vulkan query running for a class; every active query taking part
// in it is suspended.
void EndClass(VKRQueryManager *mgr, uint32_t cls, VkCommandBuffer cmd)
{
   const int32_t index = mgr->classSlots[cls];
   if (index < 0) {
      return;
   }
   // Frees the slot but not the index: the index stays allocated, and in the lists of the queries
   // that shared it, until their results have been read.
   mgr->classSlots[cls] = -1;
   VkQueryPool pool = PoolOfClass(mgr->dev, cls);
   if (IsStreamClass(cls)) {
      if (StreamQueriesSupported(mgr->dev)) {
         VK.CmdEndQueryIndexedEXT(cmd, pool, static_cast<uint32_t>(index), cls - kClassStream0);
      }
   } else if (cls != kClassTimestamp) {
      VK.CmdEndQuery(cmd, pool, static_cast<uint32_t>(index));
   }
   // Queries of every context are visited, since any of them may have joined this Vulkan query.
   // They stay in the active list, so the next VKR_Query_ResumeActive for their context can start
   // them again on a new index.
   for (uint32_t i = 0; i < mgr->activeCapacity; i++) {
      VKRQuery *q = mgr->active[i];
      if (q != nullptr && q->runningIndex >= 0 && InClass(q, cls)) {
         q->runningIndex = -1;
         q->state = VKR_QUERY_SUSPENDED;
      }
   }
}

// Ends every class a query takes part in.
void EndClassesOf(VKRQueryManager *mgr, VKRQuery *q, VkCommandBuffer cmd)
{
   // Uses the mask stored when the query was last started, so the streams ended are the ones that
   // were begun, even if the current stream mask has changed.
   if (q->type == VKR_QT_STREAMOVERFLOWPREDICATE) {
      for (uint32_t s = 0; s < 4; s++) {
         if ((q->streamMask >> s) & 1) {
            EndClass(mgr, kClassStream0 + s, cmd);
         }
      }
      return;
   }
   const int32_t cls = ClassOf(q->type);
   if (cls >= 0) {
      EndClass(mgr, static_cast<uint32_t>(cls), cmd);
   }
}

// Starts (or joins) the Vulkan query of a class for a query.
void StartClass(VKRQueryManager *mgr, VKRQuery *q, uint32_t cls, VkCommandBuffer cmd)
{
   int32_t index = mgr->classSlots[cls];
   // A class with an open slot is joined: the query shares the running index. Otherwise a new
   // index is allocated and its Vulkan query begun.
   if (index < 0) {
      index = VKR_Query_AllocPoolIndex(mgr->used, &mgr->hint);
      if (index < 0) {
         return; // nothing counted for this interval
      }
      mgr->classSlots[cls] = index;
      VkQueryPool pool = PoolOfClass(mgr->dev, cls);
      const uint32_t i = static_cast<uint32_t>(index);
      if (cls == 0) {
         // A predicate needs just zero or non-zero, which Vulkan guarantees without the precise
         // flag; the counting types need the exact number of samples.
         const VkQueryControlFlags flags =
            q->type == VKR_QT_OCCLUSIONPREDICATE ? 0 : VK_QUERY_CONTROL_PRECISE_BIT;
         VK.CmdBeginQuery(cmd, pool, i, flags);
      } else if (cls == 1) {
         VK.CmdBeginQuery(cmd, pool, i, 0);
      } else if (IsStreamClass(cls) && StreamQueriesSupported(mgr->dev)) {
         VK.CmdBeginQueryIndexedEXT(cmd, pool, i, 0, cls - kClassStream0);
      }
   }
   AppendIndex(mgr, q, static_cast<uint32_t>(index));
   // Holds the first index alone and serves as the running mark; an overflow predicate on several
   // streams has its other indices in the list.
   if (q->runningIndex < 0) {
      q->runningIndex = index;
   }
}

void StartQuery(VKRQueryManager *mgr, VKRQuery *q, VkCommandBuffer cmd, uint32_t streamMask)
{
   if (q->type == VKR_QT_STREAMOVERFLOWPREDICATE) {
      // An empty mask means stream 0, and bits above the four streams are dropped: 0x15 becomes
      // 0x5, streams 0 and 2. VKR_Query_ResumeActive compares against the same normalised value.
      q->streamMask = streamMask == 0 ? 1 : streamMask & 0xF;
      for (uint32_t s = 0; s < 4; s++) {
         if ((q->streamMask >> s) & 1) {
            StartClass(mgr, q, kClassStream0 + s, cmd);
         }
      }
      return;
   }
   const int32_t cls = ClassOf(q->type);
   if (cls >= 0) {
      StartClass(mgr, q, static_cast<uint32_t>(cls), cmd);
   }
}

// Puts the query into the first empty entry, doubling the array from 16 when there is none. A
// query already listed is left alone, so beginning it twice does not count it twice in numActive.
void AddActive(VKRQueryManager *mgr, VKRQuery *q)
{
   int32_t free = -1;
   for (uint32_t i = 0; i < mgr->activeCapacity; i++) {
      if (mgr->active[i] == q) {
         return;
      }
      if (free < 0 && mgr->active[i] == nullptr) {
         free = static_cast<int32_t>(i);
      }
   }
   if (free < 0) {
      const uint32_t grown = mgr->activeCapacity == 0 ? 16 : mgr->activeCapacity * 2;
      mgr->active = static_cast<VKRQuery **>(
         QELMM_SafeRealloc(QELMM_POOL_VULKANRENDERER, mgr->active, grown * sizeof(VKRQuery *)));
      for (uint32_t i = mgr->activeCapacity; i < grown; i++) {
         mgr->active[i] = nullptr;
      }
      free = static_cast<int32_t>(mgr->activeCapacity);
      mgr->activeCapacity = grown;
   }
   mgr->active[free] = q;
   mgr->numActive++;
}

// Leaves a hole instead of moving entries, so walks over the array run to activeCapacity and test
// for null; numActive holds the real count.
void RemoveActive(VKRQueryManager *mgr, VKRQuery *q)
{
   for (uint32_t i = 0; i < mgr->activeCapacity; i++) {
      if (mgr->active[i] == q) {
         mgr->active[i] = nullptr;
         mgr->numActive--;
      }
   }
}

// Gives back every index of the query's list: at a use count of 0 the index
// waits for its reset.
void ReleaseIndices(VKRQueryManager *mgr, VKRQuery *q)
{
   for (uint32_t i = 0; i < q->numIndices; i++) {
      const uint32_t index = q->indices[i];
      // The bit in the used map stays set here. An index handed out before its reset is recorded
      // would begin a Vulkan query that has not been reset, which Vulkan forbids.
      if (mgr->useCount[index] > 0 && --mgr->useCount[index] == 0) {
         if (mgr->numResets == mgr->resetCapacity) {
            const uint32_t grown = mgr->resetCapacity == 0 ? 64 : mgr->resetCapacity * 2;
            mgr->resets = static_cast<VKRQueryReset *>(QELMM_SafeRealloc(
               QELMM_POOL_VULKANRENDERER, mgr->resets, grown * sizeof(VKRQueryReset)));
            mgr->resetCapacity = grown;
         }
         mgr->resets[mgr->numResets++] = {PoolKindOf(q->type), index};
      }
   }
   // The array keeps its capacity for the next intervals; emptying the list also keeps a second
   // release from giving up the same counts.
   q->numIndices = 0;
   q->runningIndex = -1;
}

// Reads one index as `count` 64-bit values. The buffer is cleared first because Vulkan leaves it
// untouched for a result that is not available when no wait was asked for.
void ReadIndex(const VKRDevice *dev, uint32_t poolKind, uint32_t index, uint64_t *values,
               uint32_t count)
{
   memset(values, 0, count * sizeof(uint64_t));
   // A device still busy at exit is not waited for: a query it has not
   // finished reads as zero.
   const VkQueryResultFlags wait = dev->busyAtExit ? 0 : VK_QUERY_RESULT_WAIT_BIT;
   VK.GetQueryPoolResults(dev->device, dev->queryPools[poolKind], index, 1,
                          count * sizeof(uint64_t), values, count * sizeof(uint64_t),
                          VK_QUERY_RESULT_64_BIT | wait);
}

// These four helpers go through memcpy because results are plain byte arrays, where a direct 32-
// or 64-bit access could break alignment and aliasing rules.
uint32_t Load32(const uint8_t *p)
{
   uint32_t v;
   memcpy(&v, p, 4);
   return v;
}

uint64_t Load64(const uint8_t *p)
{
   uint64_t v;
   memcpy(&v, p, 8);
   return v;
}

void Store32(uint8_t *p, uint32_t v)
{
   memcpy(p, &v, 4);
}

void Store64(uint8_t *p, uint64_t v)
{
   memcpy(p, &v, 8);
}

}  // namespace

// An unknown type counts as 8 bytes, which is what VKR_Query_ReadResult clears for it.
uint32_t VKR_Query_ResultSize(uint32_t type)
{
   return type <= VKR_QT_LAST ? kResultSizes[type] : 8;
}

// Finds a clear bit in the used map, searching from the hint to the end and then from 0 up to the
// hint; returns -1 when all are taken. The manager has one map for all pools, so an index is in
// use in one pool at a time.
int32_t VKR_Query_AllocPoolIndex(uint64_t *used, uint32_t *hint)
{
   const uint32_t start = *hint % VKR_QUERY_POOL_SIZE;
   for (uint32_t pass = 0; pass < 2; pass++) {
      const uint32_t from = pass == 0 ? start : 0;
      const uint32_t to = pass == 0 ? VKR_QUERY_POOL_SIZE : start;
      for (uint32_t i = from; i < to; i++) {
         uint64_t &word = used[i / 64];
         if (word == ~0ull) {
            // Moves to the last bit of the word so that the loop's increment lands on the next
            // one: from 70 to 127, then 128.
            i |= 63; // the rest of this word is taken
            continue;
         }
         if (((word >> (i % 64)) & 1) == 0) {
            word |= 1ull << (i % 64);
            *hint = (i + 1) % VKR_QUERY_POOL_SIZE;
            return static_cast<int32_t>(i);
         }
      }
   }
   // Logged the first time alone, since a full map could otherwise fail again at every resume.
   if (Log_FirstTime(&gAllocFailedLogged)) {
      Log("Vulkan Renderer: AllocQueryPoolIndex failed.\n");
   }
   return -1;
}

VKRQueryManager *VKR_Query_InitManager(VKRDevice *dev)
{
   auto *mgr = static_cast<VKRQueryManager *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(VKRQueryManager)));
   mgr->dev = dev;
   // 0 is a valid pool index, so the cleared memory would read as a running query in every class.
   for (int32_t &slot : mgr->classSlots) {
      slot = -1;
   }
   return mgr;
}

// Frees the manager and its arrays but not the queries still listed. VKR_Query_Destroy works on
// the manager, so queries have to be destroyed before it.
void VKR_Query_DestroyManager(VKRQueryManager *mgr)
{
   if (mgr == nullptr) {
      return;
   }
   QELMM_Free(QELMM_POOL_VULKANRENDERER, mgr->active);
   QELMM_Free(QELMM_POOL_VULKANRENDERER, mgr->resets);
   QELMM_Free(QELMM_POOL_VULKANRENDERER, mgr);
}

// Returns null, with `id` unwritten, when no query id is left. The caller gets the id and the
// query; entering it in VKRenderer.queries is not done here.
VKRQuery *VKR_Query_Create(VKRDevice *dev, uint32_t svgaType, int32_t cid, uint32_t flags,
                           void *initialResult, uint32_t *id)
{
   (void)dev;
   uint64_t slabId = 0;
   if (!SVGASlab_TryAlloc(&VKRenderer.queryIds, &slabId)) {
      return nullptr;
   }
   auto *q = static_cast<VKRQuery *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(VKRQuery)));
   q->id = static_cast<uint32_t>(slabId);
   q->cid = cid;
   q->type = svgaType;
   q->state = VKR_QUERY_NEVER_BEGUN;
   q->runningIndex = -1;
   q->timestampIndex = -1;
   q->flags = static_cast<uint8_t>(flags);
   // A type the manager does not know records nothing and reads as zeros.
   if (initialResult != nullptr && svgaType <= VKR_QT_LAST) {
      // Seeds the accumulator: later reads add their intervals to this value or combine them with
      // it.
      memcpy(q->result, initialResult, VKR_Query_ResultSize(svgaType));
   }
   *id = q->id;
   return q;
}

void VKR_Query_Destroy(VKRQueryManager *mgr, VKRQuery *query)
{
   // The query leaves the active list before its memory goes, or later walks would follow a
   // dangling pointer; its indices are released while the list naming them still exists.
   RemoveActive(mgr, query);
   ReleaseIndices(mgr, query);
   SVGASlab_Free(&VKRenderer.queryIds, query->id);
   QELMM_Free(QELMM_POOL_VULKANRENDERER, query->indices);
   QELMM_Free(QELMM_POOL_VULKANRENDERER, query);
}

void VKR_Query_Begin(VKRQueryManager *mgr, VKRQuery *query, VkCommandBuffer cmd,
                     bool insideRenderPass)
{
   // Timestamps and disjoint queries have no interval to open; their work is done at the end or at
   // the read.
   if (query->type == VKR_QT_TIMESTAMP || query->type == VKR_QT_TIMESTAMPDISJOINT ||
       query->type > VKR_QT_LAST) {
      return;
   }
   // Closes the Vulkan query already running for the class, so that draws recorded before this
   // begin are not counted. Other queries sharing it are suspended and continue on a new index at
   // the next resume.
   EndClassesOf(mgr, query, cmd);
   query->resultPending = 1;
   query->runningIndex = -1;
   // The state says running although no Vulkan query is open yet: runningIndex stays -1 until
   // VKR_Query_ResumeActive starts one.
   query->state = insideRenderPass ? VKR_QUERY_RUNNING_INSIDE : VKR_QUERY_RUNNING_OUTSIDE;
   AddActive(mgr, query);
}

void VKR_Query_End(VKRQueryManager *mgr, VKRQuery *query, VkCommandBuffer cmd)
{
   if (query->type == VKR_QT_TIMESTAMP) {
      // A timestamp is taken at the end alone. If no index is free nothing is written, and a read
      // returns the value already stored.
      const int32_t index = VKR_Query_AllocPoolIndex(mgr->used, &mgr->hint);
      if (index >= 0) {
         AppendIndex(mgr, query, static_cast<uint32_t>(index));
         // Ending again before a read makes the newer index the one to read; the older stays in
         // the list and is released with it.
         query->timestampIndex = index;
         VK.CmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                              mgr->dev->queryPools[VKR_QUERYPOOL_TIMESTAMP],
                              static_cast<uint32_t>(index));
      }
      query->state = VKR_QUERY_ENDED;
      return;
   }
   if (query->type == VKR_QT_TIMESTAMPDISJOINT || query->type > VKR_QT_LAST) {
      query->state = VKR_QUERY_ENDED;
      return;
   }
   // Also stops the queries that share the class; they remain active, and the next resume for
   // their context starts them again.
   EndClassesOf(mgr, query, cmd);
   RemoveActive(mgr, query);
   query->runningIndex = -1;
   query->state = VKR_QUERY_ENDED;
}

// Accepts a null manager, which has no active queries.
bool VKR_Query_HasActive(VKRQueryManager *mgr)
{
   return mgr != nullptr && mgr->numActive != 0;
}

// Makes the running queries match context `cid` and the given place and stream mask: a first pass
// suspends what does not fit, a second starts what is not running.
void VKR_Query_ResumeActive(VKRQueryManager *mgr, uint32_t cid, VkCommandBuffer cmd,
                            bool insideRenderPass, uint32_t streamMask)
{
   QELSTAT_INC(VKR_ResumeActiveQueries);
   const uint32_t place = insideRenderPass ? VKR_QUERY_RUNNING_INSIDE : VKR_QUERY_RUNNING_OUTSIDE;
   // Must match the normalisation in StartQuery. Otherwise a query started with mask 0, stored as
   // 1, would look changed and be restarted at every call.
   const uint32_t effectiveMask = streamMask == 0 ? 1 : streamMask & 0xF;
   // Suspend first, so that a query of this context never joins a Vulkan
   // query that another context's query is about to end.
   for (uint32_t i = 0; i < mgr->activeCapacity; i++) {
      VKRQuery *q = mgr->active[i];
      if (q == nullptr) {
         continue;
      }
      const bool otherMask =
         q->type == VKR_QT_STREAMOVERFLOWPREDICATE && q->runningIndex >= 0 &&
         q->streamMask != effectiveMask;
      // Just queries running in the same place are ended here, because Vulkan wants a query begun
      // inside a render pass ended inside it, and one begun outside ended outside.
      if ((q->cid != static_cast<int32_t>(cid) || otherMask) && q->state == place) {
         if (q->runningIndex >= 0) {
            EndClassesOf(mgr, q, cmd);
         }
         q->runningIndex = -1;
         q->state = VKR_QUERY_SUSPENDED;
      }
   }
   for (uint32_t i = 0; i < mgr->activeCapacity; i++) {
      VKRQuery *q = mgr->active[i];
      // Also picks up this context's queries that the first pass suspended because they shared a
      // class with an ended one.
      if (q == nullptr || q->cid != static_cast<int32_t>(cid) || q->runningIndex >= 0) {
         continue;
      }
      // If no index was free, runningIndex stays -1 and the next resume tries again; the interval
      // until then is not counted.
      StartQuery(mgr, q, cmd, streamMask);
      q->state = place;
   }
}

// Closes the Vulkan queries running in one place but keeps the guest queries active. Each suspend
// and resume adds another index, and the read combines them.
void VKR_Query_SuspendActive(VKRQueryManager *mgr, VkCommandBuffer cmd, bool insideRenderPass)
{
   QELSTAT_INC(VKR_SuspendActiveQueries);
   const uint32_t place = insideRenderPass ? VKR_QUERY_RUNNING_INSIDE : VKR_QUERY_RUNNING_OUTSIDE;
   for (uint32_t i = 0; i < mgr->activeCapacity; i++) {
      VKRQuery *q = mgr->active[i];
      if (q != nullptr && q->state == place) {
         // A query begun but not yet resumed is marked running without a Vulkan query, so there is
         // nothing to end.
         if (q->runningIndex >= 0) {
            EndClassesOf(mgr, q, cmd);
         }
         q->runningIndex = -1;
         q->state = VKR_QUERY_SUSPENDED;
      }
   }
}

uint32_t VKR_Query_NumPendingResets(const VKRQueryManager *mgr)
{
   return mgr->numResets;
}

// Records the resets and makes the indices free again. Vulkan allows this command outside a render
// pass only, and it has to precede the next begin of the same index in the command order.
void VKR_Query_ResetPending(VKRQueryManager *mgr, VkCommandBuffer cmd)
{
   for (uint32_t i = 0; i < mgr->numResets; i++) {
      const VKRQueryReset &r = mgr->resets[i];
      VK.CmdResetQueryPool(cmd, mgr->dev->queryPools[r.pool], r.index, 1);
      // Index 130 is bit 2 of word 2.
      mgr->used[r.index / 64] &= ~(1ull << (r.index % 64));
      if (i == 0) {
         // The next search starts at an index just freed, rather than walking through words that
         // may be full.
         mgr->hint = r.index;
      }
   }
   mgr->numResets = 0;
}

// Folds the values of all listed indices into query->result, copies that out and releases the
// indices. With the list then empty, a second read returns the same totals and adds nothing.
void VKR_Query_ReadResult(VKRQueryManager *mgr, VKRQuery *query, void *result)
{
   const uint32_t type = query->type;
   const uint32_t size = VKR_Query_ResultSize(type);
   uint8_t *acc = query->result;
   if (type > VKR_QT_LAST) {
      memset(result, 0, size);
      return;
   }
   // Answered with constants, a 64-bit value and a 32-bit zero, 12 bytes in all; no Vulkan query
   // stands behind it.
   if (type == VKR_QT_TIMESTAMPDISJOINT) {
      Store64(acc, 1000000000ull);
      Store32(acc + 8, 0);
      memcpy(result, acc, size);
      return;
   }
   if (type == VKR_QT_TIMESTAMP) {
      if (query->timestampIndex >= 0) {
         uint64_t v = 0;
         ReadIndex(mgr->dev, VKR_QUERYPOOL_TIMESTAMP,
                   static_cast<uint32_t>(query->timestampIndex), &v, 1);
         Store64(acc, v);
         // Marks the value as stored, so a later read returns it without touching an index that
         // may since be reset or reused.
         query->timestampIndex = -1;
      }
      memcpy(result, acc, size);
      ReleaseIndices(mgr, query);
      return;
   }
   if (query->state == VKR_QUERY_NEVER_BEGUN) {
      memset(result, 0, size);
      return;
   }
   const bool streamType = type == VKR_QT_STREAMOUTPUTSTATS ||
                           type == VKR_QT_STREAMOVERFLOWPREDICATE || type >= VKR_QT_SOSTATS_STREAM0;
   // Without stream query support nothing was begun on these indices, so waiting for their results
   // could not end. They are still released below.
   if (!streamType || StreamQueriesSupported(mgr->dev)) {
      const uint32_t poolKind = PoolKindOf(type);
      for (uint32_t i = 0; i < query->numIndices; i++) {
         uint64_t v[kNumPipelineStats];
         const uint32_t index = query->indices[i];
         switch (type) {
         case VKR_QT_OCCLUSION:
            ReadIndex(mgr->dev, poolKind, index, v, 1);
            // Intervals add up, so 100 samples before a suspend and 50 after give 150; the 32-bit
            // total wraps, while VKR_QT_OCCLUSION64 keeps all 64 bits.
            Store32(acc, Load32(acc) + static_cast<uint32_t>(v[0]));
            break;
         case VKR_QT_OCCLUSION64:
            ReadIndex(mgr->dev, poolKind, index, v, 1);
            Store64(acc, Load64(acc) + v[0]);
            break;
         case VKR_QT_OCCLUSIONPREDICATE:
            ReadIndex(mgr->dev, poolKind, index, v, 1);
            Store32(acc, Load32(acc) | (v[0] != 0 ? 1u : 0u));
            break;
         case VKR_QT_PIPELINESTATS:
            ReadIndex(mgr->dev, poolKind, index, v, kNumPipelineStats);
            for (uint32_t c = 0; c < kNumPipelineStats; c++) {
               Store64(acc + 8 * c, Load64(acc + 8 * c) + v[c]);
            }
            break;
         case VKR_QT_STREAMOVERFLOWPREDICATE:
         case VKR_QT_SOP_STREAM0: case VKR_QT_SOP_STREAM0 + 1: case VKR_QT_SOP_STREAM0 + 2:
         case VKR_QT_SOP_STREAM0 + 3:
            ReadIndex(mgr->dev, poolKind, index, v, 2);
            // Vulkan returns primitives written, then primitives needed: 90 written of 100 needed
            // is an overflow. One overflowing interval or stream is enough, hence the OR.
            Store32(acc, Load32(acc) | (v[0] < v[1] ? 1u : 0u));
            break;
         default: // stream-output statistics
            ReadIndex(mgr->dev, poolKind, index, v, 2);
            Store64(acc, Load64(acc) + v[0]);
            Store64(acc + 8, Load64(acc + 8) + v[1]);
            break;
         }
      }
   }
   memcpy(result, acc, size);
   ReleaseIndices(mgr, query);
}

// Reduces a result to true when it is not zero, reading as many bytes as the type's layout has.
// Types without a predicate meaning give false.
bool VKR_Query_PredicateOf(uint32_t type, const uint8_t *r)
{
   switch (type) {
   case VKR_QT_OCCLUSION: case VKR_QT_OCCLUSIONPREDICATE: case VKR_QT_STREAMOVERFLOWPREDICATE:
   case VKR_QT_SOP_STREAM0: case VKR_QT_SOP_STREAM0 + 1: case VKR_QT_SOP_STREAM0 + 2:
   case VKR_QT_SOP_STREAM0 + 3:
      return Load32(r) != 0;
   case VKR_QT_TIMESTAMP: case VKR_QT_OCCLUSION64:
      return Load64(r) != 0;
   case VKR_QT_PIPELINESTATS: {
      uint64_t sum = 0;
      for (uint32_t c = 0; c < kNumPipelineStats; c++) {
         sum |= Load64(r + 8 * c); // the sum is not 0 exactly when a counter is not 0
      }
      return sum != 0;
   }
   case VKR_QT_STREAMOUTPUTSTATS: case VKR_QT_SOSTATS_STREAM0: case VKR_QT_SOSTATS_STREAM0 + 1:
   case VKR_QT_SOSTATS_STREAM0 + 2: case VKR_QT_SOSTATS_STREAM0 + 3:
      return Load64(r) != 0 || Load64(r + 8) != 0;
   default:
      return false;
   }
}

// Returns true when the draw should go ahead. Absent, unknown or unusable predicates let it
// through.
bool VKR_CheckPredication(const Shim3DDrawState *state)
{
   if (state == nullptr) {
      return true; // an operation of the renderer itself
   }
   const uint32_t id = state->predication.queryId;
   // The range check comes before the table lookup, so an id beyond the table is not used as an
   // index.
   if (id == 0xFFFFFFFFu || id >= VKR_MAX_QUERIES || VKRenderer.device == nullptr) {
      return true;
   }
   VKRQuery *q = VKRenderer.queries[id];
   if (q == nullptr || q->type > VKR_QT_LAST) {
      return true; // predicates nothing
   }
   if (q->type == VKR_QT_TIMESTAMPDISJOINT) {
      static LogThrottle throttle;
      WarningThrottled(&throttle, "Vulkan Renderer: predicate query of type %u predicates "
                                  "nothing.\n", q->type);
      return true;
   }
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   // With the hint flag the draw does not wait: while the encoder reports the query's sequence as
   // not passed, it is drawn unpredicated.
   if ((q->flags & VKR_QUERY_FLAG_PREDICATE_HINT) != 0 &&
       !VKR_CommandEncoder_HasSequencePassed(enc, q->sequence, true)) {
      q->resultPending = 0;
      return true;
   }
   uint8_t result[88] = {};
   VKR_CommandEncoder_GetQueryResult(enc, q, result);
   const bool predicate = VKR_Query_PredicateOf(q->type, result);
   // The draw is skipped when the predicate equals the given value. With value 0, an occlusion
   // query that counted no samples skips it and one that counted some draws; with value 1 it is
   // the other way round.
   return predicate != (state->predication.value != 0);
}
