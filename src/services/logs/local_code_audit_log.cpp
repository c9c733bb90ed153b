/*
 * Formats each audit entry as one line and appends it synchronously.
 */
#include "services/logs/local_code_audit_log.h"

namespace q7 {

QCoro::Task<> LocalCodeAuditLog::record(CodeAuditEntry entry) {
  file_.append(entry.toLine());
  co_return;
}

}  // namespace q7
