// Accepting stand-in of the fixed-function layer's shader validation until
// that layer provides it (weak: its definition replaces this one). Every
// legacy shader passes the byte-code check meanwhile.
#include "main/stubs/stubLog.h"
#include "role/svga/qsvgaCheck.h"

QEL_STUB bool StateFFP_ValidateShader(uint32_t, const uint32_t *, uint32_t)
{
   QELStubLog_Record("StateFFP_ValidateShader");
   return true;
}
