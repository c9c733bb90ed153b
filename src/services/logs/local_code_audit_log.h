#pragma once
// "code-audit.log": one line per audited tool call. The evolution page
// reads the same file back through path().

#include "core/code/code_audit.h"
#include "services/logs/line_log_file.h"

namespace q7 {

class LocalCodeAuditLog final : public CodeAuditLog {
 public:
  static constexpr qint64 kDefaultCap = 262144;

  explicit LocalCodeAuditLog(QString path, qint64 capBytes = kDefaultCap) : file_(std::move(path), capBytes) {}

  const QString &path() const { return file_.path(); }

  QCoro::Task<> record(CodeAuditEntry entry) override;

 private:
  LineLogFile file_;
};

}  // namespace q7
