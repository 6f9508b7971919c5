// The record operations of render recording. No table and no caller reaches
// them: each of Op0..Op102 stops the process at a place of its own (reported
// as the line of this definition plus the operation's number), and
// WriteValue writes one two-word record.
#include <cstdint>

#include "platform/qelbase/panic.h"
#include "public/qelRenderRecord.h"

namespace {
constexpr const char *kRecordOpsFile = "renderers/qelRecordOps";
} // namespace

#define QELRECORDOPS_DEFINE(n)                                                                     \
   void QELRecordOps_Op##n(void) { Panic("VERIFY %s:%d\n", kRecordOpsFile, __LINE__ + (n)); }
QELRECORDOPS_LIST(QELRECORDOPS_DEFINE)
#undef QELRECORDOPS_DEFINE

bool QELRecordOps_WriteValue(QELRecordOpsWriter writer, void *cookie, uint32_t value)
{
   const uint32_t record[2] = {0, value};
   return writer(cookie, record, sizeof record);
}
