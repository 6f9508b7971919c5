// The one-to-one mapper filter step.
#include "input/qelOneToOneMapper.h"

#include "input/qelInputInt.h"
#include "platform/qelbase/pooledList.h"

namespace {

// Entries the remapper made itself are left alone.
constexpr uint32_t kRemapperMade = 0x80;

// Payload of one list node. The pair of kind and from acts as the key and occurs at most once,
// because SetMapping updates an existing node instead of adding a second.
struct QELOneToOneMapping {
   uint32_t kind;
   uint32_t from;
   uint32_t to;
};

struct QELOneToOneMapperState {
   uint8_t powered;
   PooledLinkPool *pool;
   PooledLinkList list;
};

QELOneToOneMapperState gOTO;

QELOneToOneMapping *Mapping(PooledLinkNode *n)
{
   return static_cast<QELOneToOneMapping *>(PooledLinkList_Payload(n));
}

PooledLinkNode *Find(uint32_t kind, uint32_t from)
{
   for (PooledLinkNode *n = gOTO.list.head; n != nullptr; n = n->next) {
      if (Mapping(n)->kind == kind && Mapping(n)->from == from) {
         return n;
      }
   }
   return nullptr;
}

}  // namespace

void QELOneToOneMapper_PowerOn(void)
{
   gOTO.powered = 1;
   gOTO.pool = PooledLinkList_CreatePool(sizeof(QELOneToOneMapping), 4);
   PooledLinkList_InitList(&gOTO.list, gOTO.pool);
}

void QELOneToOneMapper_PowerOff(void)
{
   // A null pool means there is nothing to give back. The nodes are returned before their pool is
   // destroyed, and the reset below turns later SetMapping calls into no-ops.
   if (gOTO.pool != nullptr) {
      PooledLinkList_ClearList(&gOTO.list);
      PooledLinkList_DestroyPool(gOTO.pool);
   }
   gOTO = QELOneToOneMapperState{};
}

void QELOneToOneMapper_SetMapping(uint32_t kind, uint32_t from, uint32_t to)
{
   QELInput_Lock();
   if (gOTO.pool != nullptr) {
      if (PooledLinkNode *n = Find(kind, from)) {
         if (from == to) {
            // Unlink first, so that the list never holds a node already returned to the pool.
            PooledLinkList_Remove(&gOTO.list, n);
            PooledLinkList_FreeNode(gOTO.pool, n);
         } else {
            Mapping(n)->to = to;
         }
      } else if (from != to) {
         // If no node can be allocated, the mapping is dropped silently and the list stays as it
         // was.
         if (PooledLinkNode *n = PooledLinkList_AllocNode(gOTO.pool)) {
            *Mapping(n) = {kind, from, to};
            PooledLinkList_Append(&gOTO.list, n);
         }
      }
   }
   QELInput_Unlock();
}

bool QELOneToOneMapper_Filter(QELInputState *record)
{
   if (gOTO.list.head == nullptr) {
      return true;
   }
   QELInputStateIter it;
   QELInputStateIter_Init(record, &it);
   while (QELInputEntry *e = QELInputStateIter_Next(&it)) {
      // One lookup per entry, so mappings don't chain: with 4 to 5 and 5 to 6, a pressed 4 becomes
      // 5, not 6.
      PooledLinkNode *n = Find(record->kind, e->code);
      bool down = (e->flags & (QELINPUTENTRY_FLAG_DOWN | QELINPUTENTRY_FLAG_DOWN2)) != 0;
      if (n != nullptr && down && (e->flags & kRemapperMade) == 0) {
         e->code = Mapping(n)->to;
      }
   }
   return true;
}

uint32_t QELOneToOneMapper_Count(void)
{
   uint32_t count = 0;
   for (PooledLinkNode *n = gOTO.list.head; n != nullptr; n = n->next) {
      count++;
   }
   return count;
}
