/*
 * Switches page protection through mprotect for 4096-byte pages only, taking the page size from a
 * replaceable function.
 */
#include "main/qelHost.h"

#include <atomic>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/qelbase/log.h"

namespace {

int SystemPageSize(void)
{
   return getpagesize();
}

QELHostPageSizeFn gPageSize = SystemPageSize;
std::atomic<bool> gPageSizeLogged;

}  // namespace

QELHostPageSizeFn QELHost_SetPageSizeHook(QELHostPageSizeFn fn)
{
   QELHostPageSizeFn old = gPageSize;
   // gPageSize is never null, so QELHost_MemProtect calls it without a test.
   gPageSize = fn != nullptr ? fn : SystemPageSize;
   return old;
}

int QELHost_MemProtect(void *addr, size_t length, bool readOnly)
{
   int pageSize = gPageSize();
   if (pageSize == 4096) {
      return mprotect(addr, length, readOnly ? PROT_READ : PROT_READ | PROT_WRITE);
   }
   // The exchange lets exactly one caller log, even when several threads arrive together.
   if (!gPageSizeLogged.exchange(true)) {
      Log("QELHost: MemProtect: PageSize=%d\n", pageSize);
   }
   return pageSize;
}
