// Id allocator of the render-ops layer (surface ids, async-buffer ids) and the
// page protection of the active table.
#include <cstdint>

#include "main/qelHost.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/panic.h"
#include "renderers/roPrivate.h"

void ROPage_Protect(void *addr, size_t len, bool readOnly)
{
   // A page size other than 4096 leaves the page writable (the host helper
   // logs it once and returns the size); only a failing mprotect stops.
   VERIFY(QELHost_MemProtect(addr, len, readOnly) >= 0);
}

void ROIdSlab_Init(QELRenderOpsIdSlab *slab, uint32_t numIds)
{
   uint32_t words = (numIds + 63) / 64;
   slab->bits = static_cast<uint64_t *>(QELMM_SafeCalloc(QELMM_POOL_RENDEROPS, words, sizeof(uint64_t)));
   slab->numIds = numIds;
   slab->numFree = numIds;
   slab->next = 0;
}

void ROIdSlab_Destroy(QELRenderOpsIdSlab *slab)
{
   if (slab->bits != nullptr) {
      QELMM_Free(QELMM_POOL_RENDEROPS, slab->bits);
   }
   *slab = {};
}

bool ROIdSlab_IsAllocated(const QELRenderOpsIdSlab *slab, uint32_t id)
{
   return id < slab->numIds && (slab->bits[id / 64] >> (id % 64) & 1) != 0;
}

// Next fit: the search starts after the id handed out last and wraps once.
bool ROIdSlab_TryAlloc(QELRenderOpsIdSlab *slab, uint32_t *id)
{
   if (slab->numFree == 0) {
      return false;
   }
   uint32_t words = (slab->numIds + 63) / 64;
   uint32_t w = slab->next / 64;
   for (uint32_t n = 0; n <= words; n++, w = (w + 1) % words) {
      uint64_t freeBits = ~slab->bits[w];
      if (n == 0) {
         freeBits &= ~uint64_t(0) << (slab->next % 64);
      }
      while (freeBits != 0) {
         uint32_t bit = __builtin_ctzll(freeBits);
         uint32_t cand = w * 64 + bit;
         if (cand >= slab->numIds) {
            break;
         }
         slab->bits[w] |= uint64_t(1) << bit;
         slab->numFree--;
         slab->next = cand + 1 == slab->numIds ? 0 : cand + 1;
         *id = cand;
         return true;
      }
   }
   NOT_REACHED(); // numFree said there was one
}

void ROIdSlab_Free(QELRenderOpsIdSlab *slab, uint32_t id)
{
   VERIFY(ROIdSlab_IsAllocated(slab, id));
   slab->bits[id / 64] &= ~(uint64_t(1) << (id % 64));
   slab->numFree++;
}
