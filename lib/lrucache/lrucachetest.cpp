#include "lib/lrucache/lrucachetest.h"

#if QEL_BUILD_DEBUG

#include <atomic>

#include "platform/qelbase/panic.h"

namespace {

// Keys and values are the same records; equality and hash read word a only.
struct TestKey {
   uint64_t a;
   uint64_t b;
};

uint64_t LRUCacheTest_Hash(const void *key)
{
   return static_cast<const TestKey *>(key)->a;
}

bool LRUCacheTest_Equal(const void *x, const void *y)
{
   return static_cast<const TestKey *>(x)->a == static_cast<const TestKey *>(y)->a;
}

void LRUCacheTest_Free(void *, void *) {}

// Each case names its own line in the message, whatever line it sits on.
enum : int {
   kLineLookupHit = 151,
   kLineRemove = 152,
   kLineClear = 153,
   kLineEqualReplace = 154,
   kLineEvictLRU = 155,
};

void Check(bool ok, int line)
{
   if (!ok) {
      Panic("VERIFY %s:%d\n", __FILE__, line);
   }
}

std::atomic<bool> gRan{false};
std::atomic<uint32_t> gRunCount{0};

}  // namespace

const LRUCacheTestOps kLRUCacheTestRealOps = {
   LRUCache_Create, LRUCache_Insert, LRUCache_Lookup, LRUCache_Remove, LRUCache_Clear,
   LRUCache_Destroy,
};

void LRUCacheTest_Run(const LRUCacheTestOps &ops)
{
   auto make = [&ops] {
      return ops.create(2, LRUCacheTest_Hash, LRUCacheTest_Equal, LRUCacheTest_Free);
   };
   TestKey k{5, 5};

   {  // 1: insert and destroy
      LRUCache *c = make();
      ops.insert(c, &k, &k);
      ops.destroy(c);
   }
   {  // 2: a lookup finds what was inserted
      LRUCache *c = make();
      ops.insert(c, &k, &k);
      void *v = ops.lookup(c, &k);
      ops.destroy(c);
      Check(v == &k, kLineLookupHit);
   }
   {  // 3: a removed key is gone
      LRUCache *c = make();
      ops.insert(c, &k, &k);
      ops.remove(c, &k);
      void *v = ops.lookup(c, &k);
      ops.destroy(c);
      Check(v == nullptr, kLineRemove);
   }
   {  // 4: a clear empties the cache
      LRUCache *c = make();
      ops.insert(c, &k, &k);
      ops.clear(c);
      void *v = ops.lookup(c, &k);
      ops.destroy(c);
      Check(v == nullptr, kLineClear);
   }
   {  // 5: equal keys replace each other
      TestKey k2{5, 5}, k3{5, 6};
      LRUCache *c = make();
      ops.insert(c, &k2, &k2);
      ops.insert(c, &k3, &k3);
      void *v2 = ops.lookup(c, &k2);
      void *v3 = ops.lookup(c, &k3);
      ops.destroy(c);
      Check(v2 == &k3 && v3 == &k3, kLineEqualReplace);
   }
   {  // 6: a third key evicts the least recently used one
      TestKey p{5, 5}, q{6, 6}, r{7, 7};
      LRUCache *c = make();
      ops.insert(c, &p, &p);
      ops.insert(c, &q, &q);
      ops.insert(c, &r, &r);
      void *vp = ops.lookup(c, &p);
      void *vq = ops.lookup(c, &q);
      void *vr = ops.lookup(c, &r);
      ops.destroy(c);
      Check(vp == nullptr && vq == &q && vr == &r, kLineEvictLRU);
   }
}

void LRUCacheTest_RunOnce(void)
{
   if (gRan.exchange(true)) {
      return;
   }
   gRunCount++;
   LRUCacheTest_Run();
}

uint32_t LRUCacheTest_RunCount(void)
{
   return gRunCount.load();
}

#endif
