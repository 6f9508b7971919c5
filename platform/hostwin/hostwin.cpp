/*
 * Forwards each host-window call to one process-wide table of operations, the headless one until
 * another is installed. An empty optional slot counts as a refusal, so callers just get false.
 */
#include "platform/hostwin/hostwin.h"

#include "platform/qelbase/panic.h"

namespace {

bool HeadlessConnect(void)
{
   return false;
}

constexpr HostWinBackend kHeadless = {
   .name = "headless",
   .connect = HeadlessConnect,
   .setCursorImage = nullptr,
   .grabInput = nullptr,
};

const HostWinBackend *gBackend = &kHeadless;

}  // namespace

extern "C" bool HostWin_Connect(void)
{
   return gBackend->connect();
}

extern "C" bool HostWin_SetCursorImage(const RasterCursor *image)
{
   return gBackend->setCursorImage != nullptr && gBackend->setCursorImage(image);
}

extern "C" bool HostWin_GrabInput(HostWinGrabKind kind)
{
   return gBackend->grabInput != nullptr && gBackend->grabInput(kind);
}

extern "C" const char *HostWin_BackendName(void)
{
   return gBackend->name;
}

extern "C" const HostWinBackend *HostWin_SetBackend(const HostWinBackend *backend)
{
   const HostWinBackend *old = gBackend;
   if (backend == nullptr) {
      backend = &kHeadless;
   }
   // Checked before the switch, since both slots are later used without a null test.
   VERIFY(backend->name != nullptr && backend->connect != nullptr);
   gBackend = backend;
   // Headless is reported as null, which restores it when passed back in.
   return old == &kHeadless ? nullptr : old;
}
