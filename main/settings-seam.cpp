/*
 * Expands one settings list twice, into fields with default values and into getter and setter
 * pairs, so a new list entry needs no edit here.
 */
#include "main/settings-seam.h"

namespace {

struct RuntimeSettings {
#define QEL_SETTING_FIELD_(type, name, key, def) type name = def;
   QEL_RUNTIME_SETTINGS(QEL_SETTING_FIELD_)
#undef QEL_SETTING_FIELD_
};

RuntimeSettings gSettings;

}  // namespace

#define QEL_SETTING_DEFINE_(type, name, key, def)                                                  \
   type QELSetting_##name(void) { return gSettings.name; }                                         \
   void QELSetting_Set##name(type value) { gSettings.name = value; }
QEL_RUNTIME_SETTINGS(QEL_SETTING_DEFINE_)
#undef QEL_SETTING_DEFINE_

void QELSetting_ResetAll(void)
{
   // A fresh struct carries every default.
   gSettings = RuntimeSettings{};
}
