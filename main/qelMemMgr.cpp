// Pooled memory manager: allocation, free and resize.
//
// Every block carries an 8-byte header just before the user pointer, stored
// XOR the pool's cookie:
//    byte 0      pool id
//    bytes 1-2   user pointer minus the start of the system allocation
//    bytes 3-6   user size, bits 0..31
//    byte 7      high nibble log2 of the effective alignment, low nibble user
//                size bits 32..35
// A pool charges allocation size + 16 per block to itself and every ancestor.
#include "main/qelMemMgr.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "main/qelMemMgrInt.h"
#include "main/qelStats.h"
#include "main/settings-seam.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/util.h"

QELSTAT_DEFINE_TIMER(QELMemMgr_AllocTime);
QELSTAT_DEFINE_TIMER(QELMemMgr_FreeTime);
QELSTAT_DEFINE_TIMER(QELMemMgr_SystemAllocTime);
QELSTAT_DEFINE_TIMER(QELMemMgr_SystemFreeTime);
QELSTAT_DEFINE_COUNTER(QELMemMgr_Alloc);
QELSTAT_DEFINE_COUNTER(QELMemMgr_AllocAligned);
QELSTAT_DEFINE_COUNTER(QELMemMgr_Calloc);
QELSTAT_DEFINE_COUNTER(QELMemMgr_SafeCalloc);
QELSTAT_DEFINE_COUNTER(QELMemMgr_SafeMalloc);
QELSTAT_DEFINE_COUNTER(QELMemMgr_SafeMallocAligned);
QELSTAT_DEFINE_COUNTER(QELMemMgr_Realloc);
QELSTAT_DEFINE_COUNTER(QELMemMgr_SafeRealloc);
QELSTAT_DEFINE_COUNTER(QELMemMgr_Free);
QELSTAT_DEFINE_COUNTER(QELMemMgr_SafeStrdup);
QELSTAT_DEFINE_COUNTER(QELMemMgr_SafeStrndup);
QELSTAT_DEFINE_COUNTER(QELMemMgr_TotalAllocBytes);
QELSTAT_DEFINE_COUNTER(QELMemMgr_TotalFreeBytes);

#if QEL_BUILD_STATS
// Per-pool AllocBytes (word 2 * id) and FreeBytes (word 2 * id + 1).
__attribute__((section("__qelstatvars"), used, aligned(8))) uint64_t
   QELStatVar_QELMemMgr_PoolBytes[2 * QELMM_POOL_COUNT];
// Each table row yields two descriptors. They find their counters by id, so pool 3 uses words 6
// and 7 wherever its row stands in the table.
#define QELMM_POOL_STAT_DESC_(id, e, name, cname, parent, limit, align, flags)                     \
   {"QELMemMgr_Pool_" cname "_AllocBytes", 0, &QELStatVar_QELMemMgr_PoolBytes[2 * (id)], 0},       \
      {"QELMemMgr_Pool_" cname "_FreeBytes", 0, &QELStatVar_QELMemMgr_PoolBytes[2 * (id) + 1], 0},
__attribute__((section("__qelstatinfo"), used, aligned(8))) QELStatDesc
   QELStatDesc_QELMemMgr_PoolBytes[2 * QELMM_POOL_COUNT] = {QELMM_POOL_TABLE(QELMM_POOL_STAT_DESC_)};
#undef QELMM_POOL_STAT_DESC_
#define QELMM_POOL_ALLOC_BYTES(pool, n) QELSTAT_ADD_PTR(&QELStatVar_QELMemMgr_PoolBytes[2 * (pool)], n)
#define QELMM_POOL_FREE_BYTES(pool, n) QELSTAT_ADD_PTR(&QELStatVar_QELMemMgr_PoolBytes[2 * (pool) + 1], n)
#else
// Outside statistics builds the arguments are not evaluated, so they must not carry side effects.
#define QELMM_POOL_ALLOC_BYTES(pool, n) ((void)0)
#define QELMM_POOL_FREE_BYTES(pool, n) ((void)0)
#endif

namespace {

// 36 bits, the most that the header's 32 + 4 size bits can hold.
constexpr uint64_t kMaxUserSize = 0xFFFFFFFFFull;
// 2^15 is the largest alignment whose log2 fits the header's nibble; a distance of up to 32768
// also fits its 16 bits.
constexpr uint64_t kMaxAlignment = 0x8000;
// Cannot collide with a real size, since the largest valid allocation is just above 2^36 bytes.
constexpr uint64_t kInvalidSize = ~0ull;
constexpr uint64_t kPoolOverhead = 16;

// How a request ends when it cannot be met normally. NonPanicking fails at a pool limit. The other
// two log the excess and go on; they differ for an invalid size or an exhausted system allocator,
// where CallocNoPanic returns null and Panicking uses the panicking helpers.
enum class Path { NonPanicking, Panicking, CallocNoPanic };

struct Request {
   uint64_t userSize;
   uint64_t alignRequested;
   uint64_t effectiveAlign;
   uint64_t allocSize; // kInvalidSize for an invalid request
};

// The unpacked form of the 8 bytes in front of a user pointer. It holds enough to find the system
// block and to recompute its allocation size without a separate table.
struct Header {
   uint32_t pool;
   uint32_t distance;
   uint64_t userSize;
   uint32_t log2Align;
};

bool IsPowerOfTwo(uint64_t v)
{
   return v != 0 && (v & (v - 1)) == 0;
}

uint64_t DefaultAlignment(QELMMPoolId pool)
{
   return gQELMM.pools[pool].align16 ? 16 : 8;
}

uint64_t AllocSizeFor(uint64_t userSize, uint64_t effectiveAlign)
{
   // At alignment 8 only the header is added. Larger alignments reserve the whole alignment, which
   // covers both the header and the shift to an aligned address: 100 bytes need 108 at 8, 116 at
   // 16 and 164 at 64.
   return effectiveAlign == 8 ? userSize + 8 : userSize + effectiveAlign;
}

Request Prepare(QELMMPoolId pool, uint64_t userSize, uint64_t align)
{
   Request r{userSize, align, 0, kInvalidSize};
   uint64_t d = DefaultAlignment(pool);
   bool valid = (align == 0 || (IsPowerOfTwo(align) && align <= kMaxAlignment)) &&
                userSize <= kMaxUserSize;
   // The pool default is a lower bound, so asking for 8 in a 16-aligned pool gives 16. An invalid
   // alignment may end up here too, but allocSize then stays kInvalidSize and Admit stops the
   // request before the value is used.
   r.effectiveAlign = align > d ? align : d;
   if (valid) {
      r.allocSize = AllocSizeFor(userSize, r.effectiveAlign);
   }
   return r;
}

// Pool 5, distance 16, size 100 and log2 4 pack to 0x4000000064001005. Changes to this layout must
// be mirrored in DecodeHeader.
uint64_t EncodeHeader(const Header &h)
{
   return uint64_t(h.pool & 0xFF) | uint64_t(h.distance & 0xFFFF) << 8 |
          (h.userSize & 0xFFFFFFFFull) << 24 | ((h.userSize >> 32) & 0xF) << 56 |
          uint64_t(h.log2Align & 0xF) << 60;
}

Header DecodeHeader(uint64_t v)
{
   Header h;
   h.pool = uint32_t(v & 0xFF);
   h.distance = uint32_t((v >> 8) & 0xFFFF);
   h.userSize = ((v >> 24) & 0xFFFFFFFFull) | ((v >> 56) & 0xF) << 32;
   h.log2Align = uint32_t(v >> 60);
   return h;
}

uint64_t *HeaderSlot(void *user)
{
   return reinterpret_cast<uint64_t *>(static_cast<uint8_t *>(user) - 8);
}

// Unmasks and checks the header of a block the caller says belongs to pool.
// The pool byte must match; the distance and alignment must describe a
// block this manager could have formatted.
Header CheckedHeader(QELMMPoolId pool, void *user, const char *what)
{
   uint64_t raw;
   memcpy(&raw, HeaderSlot(user), sizeof raw);
   // Unmasking uses the cookie of the pool the caller named, so a block from another pool normally
   // fails the checks below.
   Header h = DecodeHeader(raw ^ gQELMM.pools[pool].cookie);
   // The ranges follow from Format: the user pointer lies at least a header and at most one
   // alignment past the system block, and at alignment 8 exactly 8 bytes past it.
   bool sane = h.pool == pool && h.log2Align >= 3 && h.log2Align <= 15 && h.distance >= 8 &&
               h.distance <= (1u << h.log2Align) && (h.log2Align != 3 || h.distance == 8);
   if (!sane) {
      Panic("QELMemMgr pool (%s) not found on %s!\n", QELMemMgr_PoolName(pool), what);
   }
   return h;
}

uint64_t HeaderAllocSize(const Header &h)
{
   return AllocSizeFor(h.userSize, uint64_t(1) << h.log2Align);
}

// Places the user pointer in the system block and writes its header.
void *Format(QELMMPoolId pool, void *system, const Request &r)
{
   auto b = reinterpret_cast<uintptr_t>(system);
   uintptr_t e = r.effectiveAlign;
   // Adding e and rounding down gives the first multiple of e above b, even when b is already
   // aligned. With b = 0x1010 and e = 64 the result is 0x1040, a distance of 48; an aligned b
   // gives the full 64, which AllocSizeFor has reserved.
   uintptr_t p = e == 8 ? b + 8 : (b + e) & ~(e - 1);
   Header h{pool, uint32_t(p - b), r.userSize, uint32_t(__builtin_ctzll(e))};
   uint64_t v = EncodeHeader(h) ^ gQELMM.pools[pool].cookie;
   memcpy(reinterpret_cast<void *>(p - 8), &v, sizeof v);
   return reinterpret_cast<void *>(p);
}

// Called once the block exists, so a failed allocation leaves no trace in the counters. For 100
// bytes at alignment 16, allocSize is 116: each pool up to the root is charged 132, totalSize
// grows by 116 and overheadSize by 16.
void Charge(QELMMPoolId pool, const Request &r)
{
   if (!QELMMInt_Accounting()) {
      return;
   }
   uint64_t charge = r.allocSize + kPoolOverhead;
   QELMMInt_Lock();
   for (uint32_t id = pool; id != QELMM_POOL_NONE; id = gQELMM.pools[id].parent) {
      QELMMPool &p = gQELMM.pools[id];
      // Written through the store helper because QELMMInt_LimitTest reads the pool counters
      // without taking the lock.
      QELMMInt_Store(&p.activeCount, p.activeCount + 1);
      QELMMInt_Store(&p.activeSize, p.activeSize + charge);
      if (p.activeSize > p.maxSize) {
         QELMMInt_Store(&p.maxSize, p.activeSize);
      }
   }
   gQELMM.numAllocations += 1;
   gQELMM.overheadSize += r.allocSize - r.userSize;
   if (gQELMM.overheadSize > gQELMM.overheadMax) {
      gQELMM.overheadMax = gQELMM.overheadSize;
   }
   gQELMM.totalSize += r.allocSize;
   if (gQELMM.totalSize > gQELMM.totalMax) {
      gQELMM.totalMax = gQELMM.totalSize;
   }
   QELMMInt_Unlock();
   QELMM_POOL_ALLOC_BYTES(pool, charge);
   QELSTAT_ADD(QELMemMgr_TotalAllocBytes, charge);
}

void Uncharge(QELMMPoolId pool, const Header &h)
{
   if (!QELMMInt_Accounting()) {
      return;
   }
   // Recomputed from the header, so it equals the allocSize that was charged for this block.
   uint64_t allocSize = HeaderAllocSize(h);
   uint64_t charge = allocSize + kPoolOverhead;
   QELMMInt_Lock();
   for (uint32_t id = pool; id != QELMM_POOL_NONE; id = gQELMM.pools[id].parent) {
      QELMMPool &p = gQELMM.pools[id];
#if QEL_BUILD_DEBUG
      // Has to look at activeSize before the clamp below hides the underflow. A pool marked
      // underflowAllowed is exempt.
      if (p.activeSize < charge && !p.underflowAllowed) {
         if (QELSetting_MemMgrPanicOnLeak()) {
            // Released first, so that Panic does not run while this thread holds the accounting
            // lock.
            QELMMInt_Unlock();
            Panic("QEL-MEMMGR: Underflow detected in pool %s:%u\n", QELMemMgr_PoolName(id), id);
         }
         LogThrottled(&p.throttle,
                      "QEL-MEMMGR: Underflow detected in pool %s:%u, activeSize=%" PRId64
                      ", freeing=%" PRIx64 "\n",
                      QELMemMgr_PoolName(id), id, int64_t(p.activeSize), charge);
      }
#endif
      // Clamped because the counters are unsigned: a wrapped activeSize would look like a full
      // pool to the limit test.
      QELMMInt_Store(&p.activeSize, p.activeSize > charge ? p.activeSize - charge : 0);
      QELMMInt_Store(&p.activeCount, p.activeCount > 0 ? p.activeCount - 1 : 0);
   }
   gQELMM.numAllocations -= 1;
   gQELMM.totalSize -= allocSize;
   gQELMM.overheadSize -= allocSize - h.userSize;
   QELMMInt_Unlock();
   QELMM_POOL_FREE_BYTES(pool, charge);
   QELSTAT_ADD(QELMemMgr_TotalFreeBytes, charge);
}

// Moves every counter on the chain by newAlloc - oldAlloc. A shrink is
// clamped at 0, as free is: the parent links may have changed since the
// block was charged (up-front reservation), and a wrapped activeSize would
// refuse every later allocation on that chain.
void Recharge(QELMMPoolId pool, uint64_t oldAlloc, uint64_t newAlloc)
{
   if (!QELMMInt_Accounting() || oldAlloc == newAlloc) {
      return;
   }
   QELMMInt_Lock();
   // The count and the 16 bytes per block stay as they are, since it is still one block. Growing
   // from 116 to 216 adds 100 to each pool on the chain.
   for (uint32_t id = pool; id != QELMM_POOL_NONE; id = gQELMM.pools[id].parent) {
      QELMMPool &p = gQELMM.pools[id];
      if (newAlloc > oldAlloc) {
         QELMMInt_Store(&p.activeSize, p.activeSize + (newAlloc - oldAlloc));
      } else {
         uint64_t down = oldAlloc - newAlloc;
         QELMMInt_Store(&p.activeSize, p.activeSize > down ? p.activeSize - down : 0);
      }
   }
   gQELMM.totalSize += newAlloc - oldAlloc; // modular: a shrink subtracts
   if (gQELMM.totalSize > gQELMM.totalMax) {
      gQELMM.totalMax = gQELMM.totalSize;
   }
   QELMMInt_Unlock();
   if (newAlloc > oldAlloc) {
      QELMM_POOL_ALLOC_BYTES(pool, newAlloc - oldAlloc);
   } else {
      QELMM_POOL_FREE_BYTES(pool, oldAlloc - newAlloc);
   }
}

#if QEL_BUILD_DEBUG
void DebugChecks(QELMMPoolId pool)
{
   if (!QELMMInt_Accounting()) {
      return;
   }
   // Only the named pool must allow direct allocation; its ancestors merely have to be active,
   // which the loop checks.
   if (!gQELMM.pools[pool].directAllocAllowed) {
      Panic("QEL-MEMMGR: Pool %s doesn't allow direct allocation!\n", QELMemMgr_PoolName(pool));
   }
   for (uint32_t id = pool; id != QELMM_POOL_NONE; id = gQELMM.pools[id].parent) {
      if (!gQELMM.pools[id].active) {
         Panic("QEL-MEMMGR: Allocation request on inactive pool: %s (originally %s)\n",
               QELMemMgr_PoolName(id), QELMemMgr_PoolName(pool));
      }
   }
}
#endif

void LogChildPool(QELMMPoolId pool, uint32_t failing, uint64_t allocSize)
{
   QELMMPool &f = gQELMM.pools[failing];
   // Throttled by the failing pool, which may be an ancestor of the one asked for. The allocation
   // count in the text is that pool's active blocks.
   LogThrottled(&f.throttle,
                "QELMemMgr childPool(%s) of pool(%s) request size 0x%" PRIx64
                " would exceed pool limit of 0x%" PRIx64 " (numAllocations=%" PRIu64 ")\n",
                QELMemMgr_PoolName(pool), QELMemMgr_PoolName(failing), allocSize,
                QELMMInt_Load(&f.limit), QELMMInt_Load(&f.activeCount));
}

// Applies the limit rules. True when the request may go on to the system
// allocator; false when it must fail (non-panicking paths).
bool Admit(QELMMPoolId pool, const Request &r, Path path)
{
#if QEL_BUILD_DEBUG
   DebugChecks(pool);
#endif
   // An invalid size also lands in the failure handling below, because the limit test refuses
   // kInvalidSize in every pool.
   uint32_t failing = QELMMInt_LimitTest(pool, r.allocSize);
   if (failing == QELMM_POOL_NONE) {
      return true;
   }
   QELMMPool &f = gQELMM.pools[failing];
   if (path == Path::NonPanicking) {
      // Other pools fail silently here, leaving the null result as the only sign.
      if (f.strict || f.logLimitFailures) {
         LogChildPool(pool, failing, r.allocSize);
      }
#if QEL_BUILD_DEBUG
      // In debug builds a strict pool over its limit stops the program, even for callers that
      // could handle null.
      if (f.strict && QELMMInt_Accounting()) {
         QELMMInt_DumpPoolsWithDelta(0);
         Panic("QEL-MEMMGR: Exceeded pool limits on strict pool: %s (originally %s)\n",
               QELMemMgr_PoolName(failing), QELMemMgr_PoolName(pool));
      }
#endif
      return false;
   }
   LogChildPool(pool, failing, r.allocSize);
   // The exchange returns the previous value, so only one caller in the whole run sees first as
   // true, even when several threads exceed a limit together.
   bool first = !__atomic_exchange_n(&gQELMM.limitsExceeded, true, __ATOMIC_RELAXED);
   (void)first;
   LogThrottled(&gQELMM.pools[pool].throttle,
                "Pool limit exceeded for pool %s:%u, with userSize=0x%" PRIx64
                ", allocSize=0x%" PRIx64 "\n",
                QELMemMgr_PoolName(pool), pool, r.userSize, r.allocSize);
   // Being over a limit is tolerated on these paths, an invalid size is not: it has no block size
   // that could be passed to the system allocator.
   if (r.allocSize == kInvalidSize) {
      if (path == Path::CallocNoPanic) {
         return false;
      }
      Panic("QEL-MEMMGR: Invalid request for pool %s:%u, userSize=0x%" PRIx64
            ", allocSize=0x%" PRIx64 ", alignmentRequested=0x%" PRIx64 "\n",
            QELMemMgr_PoolName(pool), pool, r.userSize, r.allocSize, r.alignRequested);
   }
#if QEL_BUILD_DEBUG
   // The first over-limit request of the run shows the pools.
   if (first && QELMMInt_Accounting()) {
      QELMMInt_DumpPoolsWithDelta(0);
   }
#endif
   // A valid request goes on although it is over the limit.
   return true;
}

// The panicking flag picks the base library's helpers; otherwise a null from malloc or calloc goes
// back to the caller.
void *SystemAlloc(uint64_t size, bool zero, bool panicking)
{
   QELSTAT_SCOPED_TIMER(QELMemMgr_SystemAllocTime);
   if (panicking) {
      return zero ? UtilSafeCalloc0(1, size) : UtilSafeMalloc0(size);
   }
   return zero ? calloc(1, size) : malloc(size);
}

void SystemFree(void *p)
{
   QELSTAT_SCOPED_TIMER(QELMemMgr_SystemFreeTime);
   free(p);
}

// The common path of all allocations: work out the size, test the limits, get the memory, write
// the header, charge the pools. A size of 0 is valid and yields a real block with only a header's
// worth of space, to be freed like any other.
void *Allocate(QELMMPoolId pool, uint64_t userSize, uint64_t align, bool zero, Path path)
{
   QELSTAT_SCOPED_TIMER(QELMemMgr_AllocTime);
   // Comes first because the pool id indexes gQELMM.pools in every later step.
   VERIFY(pool < QELMM_POOL_COUNT);
   Request r = Prepare(pool, userSize, align);
   if (!Admit(pool, r, path)) {
      return nullptr;
   }
   // Zeroing covers the whole system block; Format then writes only the header in front of the
   // user bytes, so these stay zero.
   void *system = SystemAlloc(r.allocSize, zero, path == Path::Panicking);
   if (system == nullptr) {
      return nullptr;
   }
   void *user = Format(pool, system, r);
   Charge(pool, r);
   return user;
}

void Release(QELMMPoolId pool, void *user, const size_t *expectedSize)
{
   QELSTAT_SCOPED_TIMER(QELMemMgr_FreeTime);
   VERIFY(pool < QELMM_POOL_COUNT);
   Header h = CheckedHeader(pool, user, "free");
   if (expectedSize != nullptr && h.userSize != *expectedSize) {
      Panic("QELMemMgr size mismatch (pool=%s, userSize=%" PRIu64 ", expectedSize=%zu)\n",
            QELMemMgr_PoolName(pool), h.userSize, *expectedSize);
   }
   Uncharge(pool, h);
   void *system = static_cast<uint8_t *>(user) - h.distance;
   // Wiped after its values have been taken, so a second free of the same pointer no longer finds
   // the block's header.
   memset(HeaderSlot(user), 0, 8);
   SystemFree(system);
}

// Distance from the system block to the user pointer that Format gives a
// block of default alignment d, for a block at the system allocator's own
// alignment (16 bytes).
uint64_t DefaultDistance(uint64_t d)
{
   return d == 8 ? 8 : d;
}

// Null acts as an allocation and size 0 as a free that returns null. On other null returns the old
// block is still valid, with its contents and its charge.
void *Resize(QELMMPoolId pool, void *user, size_t newSize, Path path)
{
   VERIFY(pool < QELMM_POOL_COUNT);
   if (user == nullptr) {
      return Allocate(pool, newSize, 0, false, path);
   }
   if (newSize == 0) {
      Release(pool, user, nullptr);
      return nullptr;
   }
   // Alignment 0 selects the pool default, so a block allocated with a larger alignment does not
   // keep it through a resize.
   Request r = Prepare(pool, newSize, 0);
   Header old = CheckedHeader(pool, user, "realloc");
   // The full new size is tested while the old block is still charged, as both may exist for a
   // moment during the move.
   if (!Admit(pool, r, path)) {
      return nullptr;
   }
   bool panicking = path == Path::Panicking;
   uint64_t oldAlloc = HeaderAllocSize(old);
   uint8_t *oldSystem = static_cast<uint8_t *>(user) - old.distance;
   void *result;

   // For example, a 64-aligned block with its data 48 bytes in cannot be passed to realloc when
   // the new layout expects 16.
   if (old.distance != DefaultDistance(r.effectiveAlign)) {
      // The user data would move relative to the block (a block allocated
      // at a larger alignment): a realloc would leave it shifted and could
      // drop bytes beyond the new size. Copy into a fresh block instead.
      void *system = SystemAlloc(r.allocSize, false, panicking);
      if (system == nullptr) {
         return nullptr;
      }
      result = Format(pool, system, r);
      memcpy(result, user, old.userSize < newSize ? old.userSize : newSize);
      memset(HeaderSlot(user), 0, 8);
      SystemFree(oldSystem);
   } else {
      uint64_t saved;
      // The header is wiped before realloc, because realloc may move the data and release the old
      // memory, where an intact header would remain. The saved copy is for the failure case.
      memcpy(&saved, HeaderSlot(user), sizeof saved);
      memset(HeaderSlot(user), 0, 8);
      void *system;
      {
         QELSTAT_SCOPED_TIMER(QELMemMgr_SystemAllocTime);
         system = panicking ? UtilSafeRealloc0(oldSystem, r.allocSize) : realloc(oldSystem, r.allocSize);
      }
      if (system == nullptr) {
         // A failed realloc leaves the old block in place, so its header must come back for later
         // frees and resizes.
         memcpy(HeaderSlot(user), &saved, sizeof saved);
         return nullptr;
      }
      auto *base = static_cast<uint8_t *>(system);
      // Needed even when the block did not move, since the header holds the user size.
      result = Format(pool, system, r);
      uint64_t newDistance = static_cast<uint8_t *>(result) - base;
      if (newDistance != old.distance) {
         // Only when the system allocator broke its own alignment.
         memmove(result, base + old.distance, old.userSize < newSize ? old.userSize : newSize);
         Format(pool, system, r);
      }
   }
   // Reached only after success. The difference is taken from the size saved before the old header
   // was wiped.
   Recharge(pool, oldAlloc, r.allocSize);
   return result;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void *QELMM_Alloc(QELMMPoolId pool, size_t size)
{
   QELSTAT_INC(QELMemMgr_Alloc);
   return Allocate(pool, size, 0, false, Path::NonPanicking);
}

__attribute__((visibility("default"))) void *QELMM_AllocAligned(QELMMPoolId pool, size_t size,
                                                                size_t alignment)
{
   QELSTAT_INC(QELMemMgr_AllocAligned);
   // The alignment must be 0 or a power of two up to 32768; anything else returns null.
   return Allocate(pool, size, alignment, false, Path::NonPanicking);
}

__attribute__((visibility("default"))) void *QELMM_Calloc(QELMMPoolId pool, size_t count, size_t size)
{
   QELSTAT_INC(QELMemMgr_Calloc);
   uint64_t total;
   if (__builtin_mul_overflow(uint64_t(count), uint64_t(size), &total)) {
      // A wrapped product could look like a small valid size: 2^33 times 2^33 wraps to 0. The
      // invalid marker makes the call return null instead.
      total = kInvalidSize;
   }
   return Allocate(pool, total, 0, true, Path::CallocNoPanic);
}

__attribute__((visibility("default"))) void *QELMM_SafeMalloc(QELMMPoolId pool, size_t size)
{
   QELSTAT_INC(QELMemMgr_SafeMalloc);
   return Allocate(pool, size, 0, false, Path::Panicking);
}

__attribute__((visibility("default"))) void *QELMM_SafeMallocAligned(QELMMPoolId pool, size_t size,
                                                                     size_t alignment)
{
   QELSTAT_INC(QELMemMgr_SafeMallocAligned);
   return Allocate(pool, size, alignment, false, Path::Panicking);
}

__attribute__((visibility("default"))) void *QELMM_SafeCalloc(QELMMPoolId pool, size_t count,
                                                              size_t size)
{
   QELSTAT_INC(QELMemMgr_SafeCalloc);
   uint64_t total;
   if (__builtin_mul_overflow(uint64_t(count), uint64_t(size), &total)) {
      // The same marker ends in a panic here, because this path is not allowed to return null.
      total = kInvalidSize;
   }
   return Allocate(pool, total, 0, true, Path::Panicking);
}

__attribute__((visibility("default"))) void *QELMM_Realloc(QELMMPoolId pool, void *ptr, size_t size)
{
   QELSTAT_INC(QELMemMgr_Realloc);
   return Resize(pool, ptr, size, Path::NonPanicking);
}

__attribute__((visibility("default"))) void *QELMM_SafeRealloc(QELMMPoolId pool, void *ptr,
                                                               size_t size)
{
   QELSTAT_INC(QELMemMgr_SafeRealloc);
   return Resize(pool, ptr, size, Path::Panicking);
}

__attribute__((visibility("default"))) void QELMM_Free(QELMMPoolId pool, void *ptr)
{
   QELSTAT_INC(QELMemMgr_Free);
   // Freeing null does nothing, though the call has already been counted.
   if (ptr != nullptr) {
      Release(pool, ptr, nullptr);
   }
}

}  // extern "C"

void QELMM_FreeSized(QELMMPoolId pool, void *ptr, size_t size)
{
   QELSTAT_INC(QELMemMgr_Free);
   if (ptr != nullptr) {
      // The size must equal the one last requested for the block, by allocation or resize; a
      // mismatch panics.
      Release(pool, ptr, &size);
   }
}

char *QELMM_SafeStrdup(QELMMPoolId pool, const char *s)
{
   QELSTAT_INC(QELMemMgr_SafeStrdup);
   if (s == nullptr) {
      // Null in gives null out without allocating, so a null result does not mean that memory ran
      // out.
      return nullptr;
   }
   size_t len = strlen(s);
   auto *out = static_cast<char *>(Allocate(pool, len + 1, 0, false, Path::Panicking));
   memcpy(out, s, len + 1);
   return out;
}

char *QELMM_SafeStrndup(QELMMPoolId pool, const char *s, size_t n)
{
   QELSTAT_INC(QELMemMgr_SafeStrndup);
   if (s == nullptr) {
      return nullptr;
   }
   // Reads at most n bytes, so s needs no terminator when it is at least n bytes long. The copy is
   // always terminated.
   size_t len = strnlen(s, n);
   auto *out = static_cast<char *>(Allocate(pool, len + 1, 0, false, Path::Panicking));
   memcpy(out, s, len);
   out[len] = '\0';
   return out;
}

// Walks from the pool to its root and returns the first pool that would exceed its limit, or
// QELMM_POOL_NONE. With a limit of 1000 and 900 in use, an allocSize of 100 passes and 101 does
// not.
uint32_t QELMMInt_LimitTest(QELMMPoolId pool, uint64_t allocSize)
{
   for (uint32_t id = pool; id != QELMM_POOL_NONE; id = QELMMInt_Load32(&gQELMM.pools[id].parent)) {
      const QELMMPool &p = gQELMM.pools[id];
      uint64_t sum;
      // The overflow check matters for very large limits, where a wrapped sum would look small and
      // pass.
      if (allocSize == kInvalidSize ||
          __builtin_add_overflow(QELMMInt_Load(&p.activeSize), allocSize, &sum) ||
          sum > QELMMInt_Load(&p.limit)) {
         return id;
      }
   }
   return QELMM_POOL_NONE;
}
