#include "platform/qelbase/vthread.h"

#include "platform/qelbase/panic.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

namespace {

constexpr size_t kNameMax = 32;

// Trivial, so that thread-local access needs no construction guard; thread
// storage starts zeroed.
struct ThreadSelf {
   VThreadID id;
   char name[kNameMax];
};

// Initial-exec: the layer is linked into programs, and the id is read on
// every lock operation.
__attribute__((tls_model("initial-exec"))) thread_local ThreadSelf tSelf;
std::atomic<VThreadID> gNextId{1};

struct StartBlock {
   VThreadStartFn start;
   void *data;
   VThreadID id;
   char name[kNameMax];
};

struct Live {
   pthread_t thread;
   void *stack; // mapping with a guard page below; NULL for the default stack
   size_t stackMapBytes;
};

// Live threads created here, by id. The layer never logs while holding this.
std::mutex gThreadsLock;
std::unordered_map<VThreadID, Live> *gThreads;

ThreadSelf &Self()
{
   if (tSelf.id == 0) {
      tSelf.id = gNextId.fetch_add(1, std::memory_order_relaxed);
   }
   return tSelf;
}

void SetOwnName(const char *name)
{
   ThreadSelf &self = Self();
   snprintf(self.name, sizeof self.name, "%s", name ? name : "");
   // The kernel keeps 15 characters.
   char shortName[16] = {};
   memcpy(shortName, self.name, strnlen(self.name, sizeof shortName - 1));
   pthread_setname_np(pthread_self(), shortName);
}

void *ThreadMain(void *arg)
{
   StartBlock block = *static_cast<StartBlock *>(arg);
   free(arg);
   tSelf.id = block.id;
   SetOwnName(block.name);
   block.start(block.data);
   return nullptr;
}

} // namespace

extern "C" void VThread_Init(const char *name)
{
   SetOwnName(name);
}

extern "C" VThreadID VThreadBase_CurID(void)
{
   return Self().id;
}

extern "C" const char *VThread_CurName(void)
{
   ThreadSelf &self = Self();
   if (self.name[0] == '\0') {
      snprintf(self.name, sizeof self.name, "vthread-%u", self.id);
   }
   return self.name;
}

extern "C" void VThread_SetName(const char *name)
{
   SetOwnName(name);
}

extern "C" bool VThread_CreateThreadWithStack(VThreadStartFn start, void *data, const char *name,
                                              size_t stackBytes, VThreadID *out)
{
   if (start == nullptr) {
      return false;
   }
   auto *block = static_cast<StartBlock *>(malloc(sizeof(StartBlock)));
   if (block == nullptr) {
      return false;
   }
   block->start = start;
   block->data = data;
   block->id = gNextId.fetch_add(1, std::memory_order_relaxed);
   snprintf(block->name, sizeof block->name, "%s", name ? name : "");
   VThreadID id = block->id;

   pthread_attr_t attr;
   pthread_attr_init(&attr);
   // An asked-for stack is mapped here, so that the thread gets exactly that
   // size (the C library would hand out any larger cached stack).
   void *stack = nullptr;
   size_t mapBytes = 0;
   if (stackBytes != 0) {
      size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
      stackBytes = (stackBytes + page - 1) / page * page;
      mapBytes = stackBytes + page;
      stack = mmap(nullptr, mapBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
      if (stack == MAP_FAILED) {
         pthread_attr_destroy(&attr);
         free(block);
         return false;
      }
      mprotect(stack, page, PROT_NONE); // guard page below the stack
      if (pthread_attr_setstack(&attr, static_cast<char *>(stack) + page, stackBytes) != 0) {
         munmap(stack, mapBytes);
         pthread_attr_destroy(&attr);
         free(block);
         return false;
      }
   }
   pthread_t thread;
   // Registered before the thread runs so that a fast DestroyThread finds it.
   {
      std::lock_guard<std::mutex> guard(gThreadsLock);
      if (gThreads == nullptr) {
         gThreads = new std::unordered_map<VThreadID, Live>();
      }
      int rc = pthread_create(&thread, &attr, ThreadMain, block);
      if (rc != 0) {
         pthread_attr_destroy(&attr);
         free(block);
         if (stack != nullptr) {
            munmap(stack, mapBytes);
         }
         return false;
      }
      (*gThreads)[id] = Live{thread, stack, mapBytes};
   }
   pthread_attr_destroy(&attr);
   if (out != nullptr) {
      *out = id;
   }
   return true;
}

extern "C" bool VThread_CreateThread(VThreadStartFn start, void *data, const char *name,
                                     VThreadID *out)
{
   return VThread_CreateThreadWithStack(start, data, name, 0, out);
}

extern "C" void VThread_DestroyThread(VThreadID id)
{
   Live live;
   {
      std::lock_guard<std::mutex> guard(gThreadsLock);
      if (gThreads == nullptr) {
         return;
      }
      auto it = gThreads->find(id);
      if (it == gThreads->end()) {
         return;
      }
      live = it->second;
      gThreads->erase(it);
   }
   VERIFY(!pthread_equal(live.thread, pthread_self()));
   pthread_join(live.thread, nullptr);
   if (live.stack != nullptr) {
      munmap(live.stack, live.stackMapBytes);
   }
}

extern "C" bool VThread_IsMainThread(void)
{
   return syscall(SYS_gettid) == getpid();
}

extern "C" void VThread_ExitThread(int status)
{
   (void)status;
   if (VThread_IsMainThread()) {
      // The orderly end of the process: whatever status the caller names,
      // reaching this point is success.
      exit(0);
   }
   pthread_exit(nullptr);
}

extern "C" bool VThread_SetThreadPriority(int priority)
{
   if (priority < -20 || priority > 19) {
      return false;
   }
   return setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), priority) == 0;
}
