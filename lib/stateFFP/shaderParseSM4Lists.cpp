// Growable arrays, id maps and the subroutine call graph of the SM4 parser.
#include <cstring>

#include "lib/stateFFP/shaderParseSM4Int.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/panic.h"

namespace {

// Backs the parser's bookkeeping with pool memory: arrays that double when full, a hash map with
// linear probing, and on top of them the graph of which label calls which. A label id or call edge
// goes through its map first; the stored value is the entry's position in the matching array, and
// a new entry is pushed there at once, so map and array must grow together. The validation walk
// reads the finished arrays, so it has to run after the last label and edge are added. The final
// release also returns the case lists of nesting levels still open.
constexpr QELMMPoolId kPool = QELMM_POOL_SHIM3DPARSE;

// Callers keep only the low bits as a slot number. The shifts fold the upper half in, so edges
// that differ only in their `from` node can still land in different slots.
uint64_t HashKey(uint64_t key)
{
   key ^= key >> 33;
   key *= 0xff51afd7ed558ccdull;
   key ^= key >> 33;
   return key;
}

// Every live entry is inserted again, because its slot depends on the capacity mask. Keys in the
// old table are distinct, so no comparison is needed.
void IdMapGrow(SM4IdMap *m)
{
   uint32_t newCapacity = m->capacity == 0 ? 64 : m->capacity * 2;
   VERIFY(newCapacity > m->capacity);
   uint64_t *keys = static_cast<uint64_t *>(QELMM_SafeMalloc(kPool, sizeof(uint64_t) * newCapacity));
   uint32_t *values = static_cast<uint32_t *>(QELMM_SafeMalloc(kPool, sizeof(uint32_t) * newCapacity));
   // Sets each value to kSM4NoNode, the empty mark. The keys can stay uninitialised because a key
   // is read only where its value is not that mark.
   std::memset(values, 0xFF, sizeof(uint32_t) * newCapacity);
   for (uint32_t i = 0; i < m->capacity; i++) {
      if (m->values[i] == kSM4NoNode) {
         continue;
      }
      uint32_t slot = static_cast<uint32_t>(HashKey(m->keys[i])) & (newCapacity - 1);
      while (values[slot] != kSM4NoNode) {
         slot = (slot + 1) & (newCapacity - 1);
      }
      keys[slot] = m->keys[i];
      values[slot] = m->values[i];
   }
   QELMM_Free(kPool, m->keys);
   QELMM_Free(kPool, m->values);
   m->keys = keys;
   m->values = values;
   m->capacity = newCapacity;
}

}  // namespace

// The returned pointer holds only until the next push, which may move the data. An array must be
// pushed with the same elemSize each time.
void *SM4Array_Push(SM4Array *a, uint32_t elemSize)
{
   if (a->count == a->capacity) {
      uint32_t newCapacity = a->capacity == 0 ? 16 : a->capacity * 2;
      VERIFY(newCapacity > a->capacity);
      a->data = QELMM_SafeRealloc(kPool, a->data, static_cast<size_t>(newCapacity) * elemSize);
      a->capacity = newCapacity;
   }
   void *slot = static_cast<char *>(a->data) + static_cast<size_t>(a->count) * elemSize;
   a->count++;
   std::memset(slot, 0, elemSize);
   return slot;
}

void SM4Array_Free(SM4Array *a)
{
   QELMM_Free(kPool, a->data);
   *a = {};
}

// A key already present keeps its first value, and the one passed in is ignored.
uint32_t SM4IdMap_Lookup(SM4IdMap *m, uint64_t key, uint32_t value, bool insert)
{
   if (m->capacity != 0) {
      uint32_t slot = static_cast<uint32_t>(HashKey(key)) & (m->capacity - 1);
      while (m->values[slot] != kSM4NoNode) {
         if (m->keys[slot] == key) {
            return m->values[slot];
         }
         slot = (slot + 1) & (m->capacity - 1);
      }
   }
   if (!insert) {
      return kSM4NoNode;
   }
   // Storing the empty mark would make the entry invisible to later probes.
   VERIFY(value != kSM4NoNode);
   // Keep the load at most one half so that probes stay short.
   if ((m->count + 1) * 2 > m->capacity) {
      // At capacity 64 the 32nd entry still fits; the 33rd gives 66 > 64 and doubles the table.
      IdMapGrow(m);
   }
   // Growth changes the mask, so the slot is computed afresh.
   uint32_t slot = static_cast<uint32_t>(HashKey(key)) & (m->capacity - 1);
   while (m->values[slot] != kSM4NoNode) {
      slot = (slot + 1) & (m->capacity - 1);
   }
   m->keys[slot] = key;
   m->values[slot] = value;
   m->count++;
   return value;
}

void SM4IdMap_Free(SM4IdMap *m)
{
   QELMM_Free(kPool, m->keys);
   QELMM_Free(kPool, m->values);
   *m = {};
}

// The next free index is offered as the value. With 3 labels, a new id gets back 3 and is pushed,
// while a known id gets back 0 to 2.
uint32_t SM4Parse_LabelNode(SM4ParseState &st, uint32_t id)
{
   uint32_t node = SM4IdMap_Lookup(&st.labelIds, id, st.labels.count, true);
   if (node == st.labels.count) {
      auto *n = static_cast<SM4LabelNode *>(SM4Array_Push(&st.labels, sizeof(SM4LabelNode)));
      n->id = id;
   }
   return node;
}

void SM4Parse_AddCallEdge(SM4ParseState &st, uint32_t from, uint32_t to)
{
   uint64_t key = (static_cast<uint64_t>(from) << 32) | to;
   if (SM4IdMap_Lookup(&st.edgeSet, key, st.edges.count, true) == st.edges.count) {
      auto *e = static_cast<SM4CallEdge *>(SM4Array_Push(&st.edges, sizeof(SM4CallEdge)));
      e->from = from;
      e->to = to;
   }
}

// Every called label must be defined, and no subroutine may reach itself
// through its callees. One iterative depth-first walk over the whole call
// graph finds any cycle in time linear in labels plus edges, with no
// recursion that a long chain of guest labels could overflow.
bool SM4Parse_ValidateSubroutines(SM4ParseState &st)
{
   const uint32_t numNodes = st.labels.count;
   auto *nodes = static_cast<SM4LabelNode *>(st.labels.data);
   for (uint32_t i = 0; i < numNodes; i++) {
      SM4_CHECK(!nodes[i].called || nodes[i].defined);
      nodes[i].visited = 0;
   }
   if (numNodes == 0 || st.edges.count == 0) {
      return true;
   }
   // Callee lists in one array: first[n] .. first[n + 1] are n's callees.
   const auto *edges = static_cast<const SM4CallEdge *>(st.edges.data);
   auto *first = static_cast<uint32_t *>(QELMM_SafeCalloc(kPool, numNodes + 1, sizeof(uint32_t)));
   auto *callees = static_cast<uint32_t *>(QELMM_SafeMalloc(kPool, sizeof(uint32_t) * st.edges.count));
   auto *stackNode = static_cast<uint32_t *>(QELMM_SafeMalloc(kPool, sizeof(uint32_t) * numNodes));
   auto *stackNext = static_cast<uint32_t *>(QELMM_SafeMalloc(kPool, sizeof(uint32_t) * numNodes));
   for (uint32_t e = 0; e < st.edges.count; e++) {
      // Counted one place up, so that the sums below give start offsets. Edges 0-1, 0-2 and 2-1
      // over three nodes count as 0,2,0,1 and sum to 0,2,2,3.
      first[edges[e].from + 1]++;
   }
   for (uint32_t n = 0; n < numNodes; n++) {
      first[n + 1] += first[n];
   }
   {
      // A moving copy of the starts; `first` itself must survive as the list bounds for the walk.
      auto *fill = static_cast<uint32_t *>(QELMM_SafeMalloc(kPool, sizeof(uint32_t) * numNodes));
      std::memcpy(fill, first, sizeof(uint32_t) * numNodes);
      for (uint32_t e = 0; e < st.edges.count; e++) {
         callees[fill[edges[e].from]++] = edges[e].to;
      }
      QELMM_Free(kPool, fill);
   }

   bool acyclic = true;
   for (uint32_t root = 0; root < numNodes && acyclic; root++) {
      if (nodes[root].visited != 0) {
         continue;
      }
      uint32_t top = 0;
      stackNode[0] = root;
      stackNext[0] = first[root];
      nodes[root].visited = 1;
      while (acyclic) {
         uint32_t n = stackNode[top];
         if (stackNext[top] == first[n + 1]) {
            nodes[n].visited = 2;
            if (top == 0) {
               break;
            }
            top--;
            continue;
         }
         uint32_t callee = callees[stackNext[top]++];
         if (nodes[callee].visited == 1) {
            acyclic = false;
         } else if (nodes[callee].visited == 0) {
            // A node is pushed only while its colour is 0, so the path holds at most numNodes
            // entries and fits the stacks.
            nodes[callee].visited = 1;
            top++;
            stackNode[top] = callee;
            stackNext[top] = first[callee];
         }
      }
   }
   QELMM_Free(kPool, first);
   QELMM_Free(kPool, callees);
   QELMM_Free(kPool, stackNode);
   QELMM_Free(kPool, stackNext);
   // Tested after the frees, since a failed check returns at once.
   SM4_CHECK(acyclic);
   return true;
}

void SM4Parse_FreeState(SM4ParseState &st)
{
   SM4Array_Free(&st.labels);
   SM4IdMap_Free(&st.labelIds);
   SM4Array_Free(&st.edges);
   SM4IdMap_Free(&st.edgeSet);
   for (uint32_t d = 1; d <= st.depth && d <= kSM4MaxNesting; d++) {
      QELMM_Free(kPool, st.nesting[d].cases);
      st.nesting[d].cases = nullptr;
   }
}
