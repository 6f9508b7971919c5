// The debug build's LRU-cache self test: it passes on the real cache, stops
// at the line of the case that a faulty cache breaks, and runs once per
// process. Built in the debug configuration only (release and statistics
// have no self test; the program's symbol test checks that).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "lib/lrucache/lrucachetest.h"
#include "public/qelBuild.h"

#if QEL_BUILD_DEBUG

namespace {

// A small stand-alone cache whose faults can be switched on one by one.
struct Faults {
   bool lookupMisses = false;
   bool removeIgnored = false;
   bool clearKeeps = false;
   bool equalKeptApart = false;
   bool evictsMRU = false;
};
Faults gFaults;

struct FakeEntry {
   void *key;
   void *value;
};

struct FakeCache {
   uint32_t capacity;
   LRUCacheEqualFn equal;
   std::vector<FakeEntry> entries;  // least recently used first
};

LRUCache *FakeCreate(uint32_t maxEntries, LRUCacheHashFn, LRUCacheEqualFn equal, LRUCacheFreeFn)
{
   return reinterpret_cast<LRUCache *>(new FakeCache{maxEntries, equal, {}});
}

FakeCache *F(LRUCache *c) { return reinterpret_cast<FakeCache *>(c); }

// Oldest first: with duplicates the first-inserted one is found.
std::vector<FakeEntry>::iterator Find(FakeCache *c, const void *key)
{
   return std::find_if(c->entries.begin(), c->entries.end(),
                       [&](const FakeEntry &e) { return c->equal(e.key, key); });
}

void FakeInsert(LRUCache *cache, void *key, void *value)
{
   FakeCache *c = F(cache);
   auto it = Find(c, key);
   if (it != c->entries.end() && !gFaults.equalKeptApart) {
      c->entries.erase(it);
   } else if (c->entries.size() == c->capacity) {
      c->entries.erase(gFaults.evictsMRU ? c->entries.end() - 1 : c->entries.begin());
   }
   c->entries.push_back({key, value});
}

void *FakeLookup(LRUCache *cache, const void *key)
{
   FakeCache *c = F(cache);
   auto it = Find(c, key);
   if (gFaults.lookupMisses || it == c->entries.end()) {
      return nullptr;
   }
   FakeEntry e = *it;
   c->entries.erase(it);
   c->entries.push_back(e);
   return e.value;
}

bool FakeRemove(LRUCache *cache, const void *key)
{
   FakeCache *c = F(cache);
   auto it = Find(c, key);
   if (it == c->entries.end() || gFaults.removeIgnored) {
      return false;
   }
   c->entries.erase(it);
   return true;
}

void FakeClear(LRUCache *cache)
{
   if (!gFaults.clearKeeps) {
      F(cache)->entries.clear();
   }
}

void FakeDestroy(LRUCache *cache) { delete F(cache); }

const LRUCacheTestOps kFakeOps = {FakeCreate, FakeInsert, FakeLookup, FakeRemove, FakeClear, FakeDestroy};

TEST(LRUCacheSelfTest, TheRealCacheAndASoundFakePass)
{
   LRUCacheTest_Run();
   LRUCacheTest_Run(kLRUCacheTestRealOps);
   gFaults = {};
   LRUCacheTest_Run(kFakeOps);
}

struct FaultCase {
   const char *name;
   void (*set)(Faults *);
   int line;
};

const FaultCase kFaultCases[] = {
   {"lookup misses", [](Faults *f) { f->lookupMisses = true; }, 151},
   {"remove ignored", [](Faults *f) { f->removeIgnored = true; }, 152},
   {"clear keeps entries", [](Faults *f) { f->clearKeeps = true; }, 153},
   {"equal keys kept apart", [](Faults *f) { f->equalKeptApart = true; }, 154},
   {"most recently used evicted", [](Faults *f) { f->evictsMRU = true; }, 155},
};

TEST(LRUCacheSelfTestDeathTest, EachFaultStopsAtItsCase)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   for (const FaultCase &c : kFaultCases) {
      SCOPED_TRACE(c.name);
      const std::string want = "VERIFY lib/lrucache/lrucachetest\\.cpp:" + std::to_string(c.line) + "\n";
      EXPECT_DEATH(
         {
            gFaults = {};
            c.set(&gFaults);
            LRUCacheTest_Run(kFakeOps);
         },
         want);
   }
}

TEST(LRUCacheSelfTest, RunOnceRunsTheTestOnce)
{
   // Another test of this process may have run it already: either way the
   // count is 1 after two calls.
   LRUCacheTest_RunOnce();
   LRUCacheTest_RunOnce();
   EXPECT_EQ(LRUCacheTest_RunCount(), 1u);
}

}  // namespace

#endif
