// Page protection for the write-protected interface tables.
#pragma once

#include <cstddef>

// Makes [addr, addr + length) read-only (readOnly true) or writable again.
// Callers pass a page-aligned address and a multiple of the page size.
// Returns mprotect's result (0 on success) when the page size is 4096; with
// any other page size nothing is protected, "QELHost: MemProtect: PageSize=%d"
// is logged the first time, and the page size is returned, so callers go on
// with writable pages.
int QELHost_MemProtect(void *addr, size_t length, bool readOnly);

// Page-size source (getpagesize by default); tests install another one.
// Returns the previous source; NULL restores the default.
typedef int (*QELHostPageSizeFn)(void);
QELHostPageSizeFn QELHost_SetPageSizeHook(QELHostPageSizeFn fn);
