// Record storage shared by the DX views and queries: one DX table by id,
// looked up, filled and walked the same way for every kind (start bucket of
// DX keys, rehash request at half the buckets, walks only while DX is on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/qelbase/panic.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/replayFifoCaps.h"
#include "role/svga/svgaObjectCache.h"

inline bool SVGADX_TableExists(SVGATableId id)
{
   return gSVGADX.tablesMade && SVGADX_Cache(id)->initialised;
}

inline uint32_t SVGADX_TableBucket(SVGATableId id, uint32_t key)
{
   return SVGADX_StartBucket(key, SVGADX_Cache(id)->hashBuckets);
}

inline void *SVGADX_TableGet(SVGATableId id, uint32_t key)
{
   if (!SVGADX_TableExists(id)) {
      return nullptr;
   }
   return SVGACacheHT_Get(&SVGADX_Cache(id)->table, key, SVGADX_TableBucket(id, key));
}

// A zeroed record under `key`; the caller passed the define gates.
inline void *SVGADX_TableStore(SVGATableId id, uint32_t key, size_t size)
{
   SVGAObjectCache *c = SVGADX_Cache(id);
   void *o = SVGACacheHT_Alloc(&c->table, key, SVGADX_TableBucket(id, key));
   memset(o, 0, size);
   if (c->table.usedBuckets >= c->rehashThreshold) {
      QSVGA_RequestCacheCheck();
   }
   return o;
}

inline void SVGADX_TableRemove(SVGATableId id, uint32_t key)
{
   SVGACacheHT_Remove(&SVGADX_Cache(id)->table, key, SVGADX_TableBucket(id, key));
}

// The define gates: the table exists, the key is no marker, and there is
// room unless the key is live (the caller destroys the old record then).
// Returns false with SVGA_ErrorDriver counted when a gate fails.
inline bool SVGADX_TableAdmits(SVGATableId id, uint32_t key)
{
   if (!SVGADX_TableExists(id)) {
      QSVGA_CountDriverError();
      return false;
   }
   if (!QSVGA_DefineIdAllowed(key)) {
      return false;
   }
   if (SVGADX_TableGet(id, key) == nullptr && SVGACacheHT_IsFull(&SVGADX_Cache(id)->table)) {
      QSVGA_CountDriverError();
      return false;
   }
   return true;
}

// Every record of the table, when DX is enabled; fn may remove the record
// it is given.
template <typename R, typename F> void SVGADX_TableForEach(SVGATableId id, F fn)
{
   if (!SVGADX_Enabled() || !SVGADX_TableExists(id)) {
      return;
   }
   SVGACacheHT *t = &SVGADX_Cache(id)->table;
   SVGACacheHTIter it;
   SVGACacheHT_IterFirst(&it, t);
   while (it.left != 0) {
      R *o = static_cast<R *>(SVGACacheHT_IterNext(&it, t));
      if (o == nullptr) {
         break;
      }
      fn(o);
   }
}

// Eviction is not part of this device model: with DX enabled, a table that
// holds records stops the process; an empty one is cleared (tombstones too).
inline void SVGADX_TableEvictAll(SVGATableId id)
{
   if (!SVGADX_Enabled() || !SVGADX_TableExists(id)) {
      return;
   }
   SVGACacheHT *t = &SVGADX_Cache(id)->table;
   VERIFY(t->count == 0);
   SVGACacheHT_Clear(t);
}
