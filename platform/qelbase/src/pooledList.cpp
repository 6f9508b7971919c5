/*
 * Provides doubly linked lists whose nodes come from a pool instead of separate heap allocations.
 * A pool grows by whole blocks and keeps unused nodes on a free list threaded through their next
 * pointers; blocks are released only when the pool is destroyed. A node goes from
 * PooledLinkList_AllocNode into a list by an insert, out by PooledLinkList_Remove, and back by
 * PooledLinkList_FreeNode, which does not unlink it. No lock is taken, so callers must serialise
 * use of a pool and its lists.
 */
#include "platform/qelbase/pooledList.h"

#include "platform/qelbase/panic.h"
#include "platform/qelbase/util.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kHeader = 16; // node links, keeping the payload 16-byte aligned

struct Block {
   Block *next;
   // nodes follow
};

} // namespace

struct PooledLinkPool {
   size_t payloadSize;
   size_t nodeSize;
   uint32_t nodesPerBlock;
   Block *blocks;
   PooledLinkNode *freeList;
   uint32_t inUse;
};

static_assert(sizeof(PooledLinkNode) <= kHeader);

extern "C" PooledLinkPool *PooledLinkList_CreatePool(size_t payloadSize, uint32_t nodesPerBlock)
{
   if (payloadSize == 0 || nodesPerBlock == 0 || payloadSize > (1u << 24)) {
      Panic("PooledLinkList_CreatePool: bad node size %zu or count %u\n", payloadSize,
            nodesPerBlock);
   }
   auto *pool = static_cast<PooledLinkPool *>(UtilSafeCalloc0(1, sizeof(PooledLinkPool)));
   pool->payloadSize = payloadSize;
   // Header plus payload rounded up to 16: a payload of 20 takes 32, so the node is 48 bytes.
   pool->nodeSize = kHeader + ((payloadSize + 15) & ~static_cast<size_t>(15));
   pool->nodesPerBlock = nodesPerBlock;
   return pool;
}

extern "C" void PooledLinkList_DestroyPool(PooledLinkPool *pool)
{
   if (pool == nullptr) {
      return;
   }
   // Nodes vanish with their blocks, in use or not, so lists on this pool must not touch their
   // nodes afterwards.
   for (Block *b = pool->blocks; b != nullptr;) {
      Block *next = b->next;
      free(b);
      b = next;
   }
   free(pool);
}

extern "C" uint32_t PooledLinkList_PoolNodesInUse(const PooledLinkPool *pool)
{
   return pool->inUse;
}

extern "C" PooledLinkNode *PooledLinkList_AllocNode(PooledLinkPool *pool)
{
   if (pool->freeList == nullptr) {
      // Blocks are 16-byte aligned (calloc) and so is every node in them.
      auto *b =
          static_cast<Block *>(UtilSafeCalloc0(1, kHeader + pool->nodeSize * pool->nodesPerBlock));
      b->next = pool->blocks;
      pool->blocks = b;
      auto *first = reinterpret_cast<uint8_t *>(b) + kHeader;
      // Pushing in address order makes the last node of the block the first one handed out.
      for (uint32_t i = 0; i < pool->nodesPerBlock; i++) {
         auto *n = reinterpret_cast<PooledLinkNode *>(first + i * pool->nodeSize);
         n->next = pool->freeList;
         pool->freeList = n;
      }
   }
   PooledLinkNode *n = pool->freeList;
   pool->freeList = n->next;
   // Must follow the read of next, since it clears links and payload alike; a reused node carries
   // nothing over.
   memset(n, 0, pool->nodeSize);
   pool->inUse++;
   return n;
}

extern "C" void PooledLinkList_FreeNode(PooledLinkPool *pool, PooledLinkNode *node)
{
   if (node == nullptr) {
      return;
   }
   node->prev = nullptr;
   node->next = pool->freeList;
   pool->freeList = node;
   pool->inUse--;
}

extern "C" void *PooledLinkList_Payload(PooledLinkNode *node)
{
   return reinterpret_cast<uint8_t *>(node) + kHeader;
}

extern "C" void PooledLinkList_InitList(PooledLinkList *list, PooledLinkPool *pool)
{
   list->pool = pool;
   list->head = list->tail = nullptr;
   list->count = 0;
}

extern "C" PooledLinkList *PooledLinkList_CreateList(PooledLinkPool *pool)
{
   auto *list = static_cast<PooledLinkList *>(UtilSafeCalloc0(1, sizeof(PooledLinkList)));
   PooledLinkList_InitList(list, pool);
   return list;
}

extern "C" void PooledLinkList_ClearList(PooledLinkList *list)
{
   for (PooledLinkNode *n = list->head; n != nullptr;) {
      // Read first, because PooledLinkList_FreeNode points next at the free list.
      PooledLinkNode *next = n->next;
      PooledLinkList_FreeNode(list->pool, n);
      n = next;
   }
   list->head = list->tail = nullptr;
   list->count = 0;
}

extern "C" void PooledLinkList_DestroyList(PooledLinkList *list)
{
   // Only for lists from PooledLinkList_CreateList; one set up by PooledLinkList_InitList in the
   // caller's own memory is emptied with PooledLinkList_ClearList instead.
   if (list != nullptr) {
      PooledLinkList_ClearList(list);
      free(list);
   }
}

extern "C" void PooledLinkList_InsertBefore(PooledLinkList *list, PooledLinkNode *before,
                                            PooledLinkNode *node)
{
   // A null before means the end, which is also how PooledLinkList_Prepend works on an empty list.
   // A missing neighbour on either side moves head or tail instead.
   node->next = before;
   node->prev = before != nullptr ? before->prev : list->tail;
   if (node->prev != nullptr) {
      node->prev->next = node;
   } else {
      list->head = node;
   }
   if (before != nullptr) {
      before->prev = node;
   } else {
      list->tail = node;
   }
   list->count++;
}

extern "C" void PooledLinkList_Append(PooledLinkList *list, PooledLinkNode *node)
{
   PooledLinkList_InsertBefore(list, nullptr, node);
}

extern "C" void PooledLinkList_Prepend(PooledLinkList *list, PooledLinkNode *node)
{
   PooledLinkList_InsertBefore(list, list->head, node);
}

extern "C" void PooledLinkList_Remove(PooledLinkList *list, PooledLinkNode *node)
{
   // The node must be a member of this list, as head, tail and count are adjusted on that
   // assumption.
   if (node->prev != nullptr) {
      node->prev->next = node->next;
   } else {
      list->head = node->next;
   }
   if (node->next != nullptr) {
      node->next->prev = node->prev;
   } else {
      list->tail = node->prev;
   }
   node->next = node->prev = nullptr;
   list->count--;
}
