#include "main/tests/spineTestSupport.h"

#include <unistd.h>
#include <mutex>
#include <vector>

#include "main/qelMainLoop.h"
#include "main/qelPollClients.h"
#include "main/stubs/stubLog.h"
#include "public/qelConfig.h"

namespace {
QELConfigBlock gRecord;
std::vector<uint8_t> gBlob;
}  // namespace

void SpineTest_InstallSettings(const std::map<std::string, std::string> &values)
{
   QELConfig_WriteRecord(values, &gRecord, &gBlob);
   QELStubSandbox_InstallSettings(&gRecord, gBlob.data(), gBlob.size());
}

void SpineTest_LoadSettings(const std::map<std::string, std::string> &values)
{
   // Must come first, as it fills the record and blob that the load reads.
   SpineTest_InstallSettings(values);
   QELConfig_LoadFromBuffer(&gRecord, gBlob.data(), gBlob.size());
}

SpineTestLoop::SpineTestLoop()
{
   // A fixture may have set up the loop already, and it then keeps its own.
   if (!QELMainLoop_IsInitialised()) {
      QELMainLoop_Init(nullptr);
   }
   thread_ = std::thread([this] { QELMainLoop_Run(&stop_); });
}

SpineTestLoop::~SpineTestLoop()
{
   Stop();
}

void SpineTestLoop::Stop()
{
   // Makes a second Stop harmless, such as the destructor's after an explicit call.
   if (thread_.joinable()) {
      // Set before the wake-up callback is queued. The other way round, the loop could wake, miss
      // the flag and sleep on.
      stop_ = true;
      // Any callback wakes the loop so that it sees the flag.
      QELMainLoop_Callback(0, [](void *) {}, nullptr, 0);
      thread_.join();
   }
}

namespace {

struct LoopRecord {
   std::mutex lock;
   std::vector<SpineTestLoopCall> queued;
   size_t queues = 0;
   size_t removals = 0;
};
LoopRecord gLoopRecord;

int RecordQueue(uint32_t flags, QELLoopFn fn, void *data, uint64_t delayUS)
{
   std::lock_guard<std::mutex> g(gLoopRecord.lock);
   gLoopRecord.queued.push_back({flags, fn, data, delayUS});
   gLoopRecord.queues++;
   return 0;
}

bool RecordRemove(uint32_t flags, QELLoopFn fn, void *data)
{
   std::lock_guard<std::mutex> g(gLoopRecord.lock);
   auto &q = gLoopRecord.queued;
   for (auto it = q.begin(); it != q.end(); ++it) {
      // Of the flags just bit 0 counts: 3 matches 1, but a periodic entry does not match a
      // one-shot one.
      if ((it->flags & 1) == (flags & 1) && it->fn == fn && it->clientData == data) {
         q.erase(it);
         gLoopRecord.removals++;
         return true;
      }
   }
   return false;
}

const QELMainLoopSeam kRecordSeam = {RecordQueue, RecordRemove};

}  // namespace

SpineTestLoopRecorder::SpineTestLoopRecorder()
{
   std::lock_guard<std::mutex> g(gLoopRecord.lock);
   gLoopRecord.queued.clear();
   gLoopRecord.queues = 0;
   gLoopRecord.removals = 0;
   QELPollClients_SetSeamForTest(&kRecordSeam);
}

SpineTestLoopRecorder::~SpineTestLoopRecorder()
{
   QELPollClients_SetSeamForTest(nullptr);
}

std::vector<SpineTestLoopCall> SpineTestLoopRecorder::Queued() const
{
   std::lock_guard<std::mutex> g(gLoopRecord.lock);
   return gLoopRecord.queued;
}

size_t SpineTestLoopRecorder::Queues() const
{
   std::lock_guard<std::mutex> g(gLoopRecord.lock);
   return gLoopRecord.queues;
}

size_t SpineTestLoopRecorder::Removals() const
{
   std::lock_guard<std::mutex> g(gLoopRecord.lock);
   return gLoopRecord.removals;
}

size_t SpineTestLoopRecorder::Run(uint64_t maxDelayUS)
{
   // Due callbacks are copied under the lock and called after it is released, since a callback
   // that queues or removes takes the same lock. With delays 0, 50 and 1000, Run(100) calls two
   // and returns 2.
   std::vector<SpineTestLoopCall> due;
   {
      std::lock_guard<std::mutex> g(gLoopRecord.lock);
      auto &q = gLoopRecord.queued;
      for (auto it = q.begin(); it != q.end();) {
         if (it->delayUS <= maxDelayUS) {
            due.push_back(*it);
            // Erasing returns the following entry, so neither branch skips one.
            it = (it->flags & 1) != 0 ? it + 1 : q.erase(it);
         } else {
            ++it;
         }
      }
   }
   for (const SpineTestLoopCall &c : due) {
      c.fn(c.clientData);
   }
   return due.size();
}
