// Recording stand-ins of the replay role's notification hooks until the
// replay role defines them (weak: its definitions replace these).
#include <string>

#include "main/stubs/stubLog.h"
#include "role/svga/qsvgaRoleHooks.h"

QEL_STUB void QELRole_SurfaceUnloading(QSVGASurface *) { QELStubLog_Record("QELRole_SurfaceUnloading"); }
QEL_STUB void QELRole_SyncAllFences(void) { QELStubLog_Record("QELRole_SyncAllFences"); }
QEL_STUB void QELRole_QueryReadback(uint32_t key)
{
   QELStubLog_Record(("QELRole_QueryReadback " + std::to_string(key)).c_str());
}
