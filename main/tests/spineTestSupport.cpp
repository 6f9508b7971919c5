#include "main/tests/spineTestSupport.h"

#include <unistd.h>
#include <vector>

#include "main/qelMainLoop.h"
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
   SpineTest_InstallSettings(values);
   QELConfig_LoadFromBuffer(&gRecord, gBlob.data(), gBlob.size());
}

SpineTestLoop::SpineTestLoop()
{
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
   if (thread_.joinable()) {
      stop_ = true;
      // Any callback wakes the loop so that it sees the flag.
      QELMainLoop_Callback(0, [](void *) {}, nullptr, 0);
      thread_.join();
   }
}
