#pragma once
// "errors.log": errors nobody caught, plus one line per start. Writing never
// fails the caller; a failed write just loses the entry.

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <mutex>
#include <optional>

namespace q7 {

class ErrorLog {
 public:
  static constexpr qint64 kDefaultCap = 65536;

  explicit ErrorLog(QString path, qint64 capBytes = kDefaultCap) : path_(std::move(path)), cap_(capBytes) {}

  const QString &path() const { return path_; }

  QCoro::Task<> record(QString label, QString error, std::optional<QString> stack = std::nullopt);
  QCoro::Task<> recordLaunch();

  // The synchronous steps behind both, for hooks that cannot wait (a
  // terminate handler, a fatal Qt message on any thread).
  void recordNow(const QString &label, const QString &error, const std::optional<QString> &stack) noexcept;
  void append(const QString &text) noexcept;

 private:
  void trim();

  QString path_;
  qint64 cap_;
  // Hooks fire on whichever thread hit the error.
  std::mutex mutex_;
};

inline constexpr char16_t kQtErrorLabel[] = u"框架异常";
inline constexpr char16_t kAsyncErrorLabel[] = u"未捕获的异步异常";
inline constexpr char16_t kTerminateLabel[] = u"未捕获的异常";

// Creates the log over "errors.log" in folder, installs the error hooks (Qt
// messages of critical and fatal severity, the terminate handler, and the
// sink of runDetached) and records the start without waiting.
std::shared_ptr<ErrorLog> installErrorLogging(const QString &folder);
// Restores the hooks that were in place before; for tests and shutdown.
void uninstallErrorLogging();

}  // namespace q7
