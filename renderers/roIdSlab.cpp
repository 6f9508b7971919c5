// Page protection of the active table.
#include <cstdint>

#include "main/qelHost.h"
#include "platform/qelbase/panic.h"
#include "renderers/roPrivate.h"

void ROPage_Protect(void *addr, size_t len, bool readOnly)
{
   // A page size other than 4096 leaves the page writable (the host helper
   // logs it once and returns the size); only a failing mprotect stops.
   VERIFY(QELHost_MemProtect(addr, len, readOnly) >= 0);
}

