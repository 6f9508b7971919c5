// Do-nothing stand-ins of the DX side until the DX object model is linked in
// (weak: its definitions replace these).
#include "role/svga/qsvgaDXHooks.h"

__attribute__((weak)) void QSVGASurface_PropagateDXHandle(uint32_t, int32_t) {}
__attribute__((weak)) void QSVGASurface_RemoveDXBindings(uint32_t) {}
__attribute__((weak)) void SVGADX_UnloadAll(void) {}
__attribute__((weak)) void SVGA_ClearCurDXContextValidBits(uint32_t) {}
