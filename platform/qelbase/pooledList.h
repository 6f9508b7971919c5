// Doubly linked lists whose nodes come from a pool of fixed-size nodes,
// allocated in blocks of a given count and reused after they are freed.
//
//    PooledLinkPool *pool = PooledLinkList_CreatePool(72, 8);
//    PooledLinkList list;
//    PooledLinkList_InitList(&list, pool);
//    PooledLinkNode *n = PooledLinkList_AllocNode(pool);    // payload zeroed
//    memcpy(PooledLinkList_Payload(n), &record, 72);
//    PooledLinkList_Append(&list, n);
//    for (n = list.head; n != NULL; n = n->next) ...
//    PooledLinkList_ClearList(&list);                       // nodes back to the pool
//    PooledLinkList_DestroyPool(pool);
#pragma once

#include <cstddef>
#include <cstdint>

struct PooledLinkPool;

struct PooledLinkNode {
   PooledLinkNode *next;
   PooledLinkNode *prev;
   // payload follows, aligned to 16 bytes
};

struct PooledLinkList {
   PooledLinkPool *pool;
   PooledLinkNode *head;
   PooledLinkNode *tail;
   uint32_t count;
};

extern "C" {
// Never NULL; a payload of 0 bytes or a block count of 0 stops the process.
PooledLinkPool *PooledLinkList_CreatePool(size_t payloadSize, uint32_t nodesPerBlock);
void PooledLinkList_DestroyPool(PooledLinkPool *pool); // all its memory, lists or not
uint32_t PooledLinkList_PoolNodesInUse(const PooledLinkPool *pool);

PooledLinkList *PooledLinkList_CreateList(PooledLinkPool *pool);
void PooledLinkList_InitList(PooledLinkList *list, PooledLinkPool *pool);
void PooledLinkList_ClearList(PooledLinkList *list);
void PooledLinkList_DestroyList(PooledLinkList *list); // clears and frees a created list

PooledLinkNode *PooledLinkList_AllocNode(PooledLinkPool *pool);
void PooledLinkList_FreeNode(PooledLinkPool *pool, PooledLinkNode *node); // not on a list
void *PooledLinkList_Payload(PooledLinkNode *node);

void PooledLinkList_Append(PooledLinkList *list, PooledLinkNode *node);
void PooledLinkList_Prepend(PooledLinkList *list, PooledLinkNode *node);
void PooledLinkList_InsertBefore(PooledLinkList *list, PooledLinkNode *before,
                                 PooledLinkNode *node);
void PooledLinkList_Remove(PooledLinkList *list, PooledLinkNode *node); // unlinks, does not free
}
