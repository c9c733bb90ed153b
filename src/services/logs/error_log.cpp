/*
 * Writes timestamped error entries to a capped file and feeds it from three process-wide sources:
 * Qt messages, the terminate handler and uncaught errors of detached tasks. All entries end in
 * `append`, which serializes threads with a mutex and trims before writing. The hook state lives
 * in one static `Hooks`, which keeps the earlier handlers so that messages are passed on and
 * uninstalling can put them back.
 */
#include "services/logs/error_log.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <exception>

#include "core/util/clock.h"
#include "core/util/detached.h"
#include "core/util/text.h"
#include "core/util/time_format.h"
#include "services/logs/line_log_file.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

const QString kProgramLabel = u"tolvane v38"_s;
const QString kSystemLabel = u"linux"_s;

}  // namespace

void ErrorLog::append(const QString &text) noexcept {
  // A Qt message raised while this thread writes comes back here through the
  // hook; it is dropped rather than deadlocking on the mutex.
  static thread_local bool appending = false;
  if (appending) return;
  appending = true;
  // The destructor clears the flag on every way out, including early returns; otherwise this
  // thread could never log again.
  struct Reset {
    ~Reset() { appending = false; }
  } reset;
  try {
    std::lock_guard lock(mutex_);
    QFile file(path_);
    if (!openForAppend(file)) return;
    const qint64 size = file.size();
    // Trimming comes before the write, so the new entry is kept whole. With a cap of 65,536, a
    // file of 65,000 bytes and 600 characters to add, the sum of 65,600 triggers it. An empty file
    // skips this, as there is nothing to cut.
    if (size > 0 && text.size() + size > cap_) {
      // `trim` replaces the file through its path, so this handle is closed first and the log
      // opened again afterwards.
      file.close();
      trim();
      if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    }
    file.write(text.toUtf8());
    file.flush();
  } catch (...) {
    // A log never fails its caller.
  }
}

// Expects the caller to hold the mutex. The cut is by characters, not lines, so the kept part may
// begin in the middle of an entry.
void ErrorLog::trim() {
  QString text;
  if (!readLossy(path_, text)) return;
  qsizetype from = text.size() / 2;
  // A cut between the halves of a surrogate pair would leave a broken character: if units 9 and 10
  // of 20 form one emoji, the cut moves from 10 to 11.
  if (from < text.size() && QChar::isLowSurrogate(text[from].unicode())) ++from;
  const QString notice = u"（日志超过 "_s + QString::number(cap_ / 1024) + u" KB，前面的内容已截掉）\n"_s;
  replaceContent(path_, notice + text.mid(from));
}

void ErrorLog::recordNow(const QString &label, const QString &error, const std::optional<QString> &stack) noexcept {
  try {
    QString text = u"===== "_s + secondStamp(Clock::instance().nowLocal()) + u" ["_s + label + u"]\n"_s;
    text += error + u'\n';
    if (stack) text += *stack + u'\n';
    append(text);
  } catch (...) {
  }
}

QCoro::Task<> ErrorLog::record(QString label, QString error, std::optional<QString> stack) {
  recordNow(label, error, stack);
  co_return;
}

QCoro::Task<> ErrorLog::recordLaunch() {
  append(u"\n===== "_s + secondStamp(Clock::instance().nowLocal()) + u" [启动] "_s + kProgramLabel + u" · "_s +
         kSystemLabel + u'\n');
  co_return;
}

namespace {

struct Hooks {
  std::shared_ptr<ErrorLog> log;
  QtMessageHandler previousMessages = nullptr;
  std::terminate_handler previousTerminate = nullptr;
  bool installed = false;
};

Hooks &hooks() {
  static Hooks current;
  return current;
}

thread_local bool inHook = false;

void onQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  const auto log = hooks().log;
  // The flag stops a message raised during logging from being logged in turn; it is still
  // forwarded below.
  if (log && !inHook && (type == QtCriticalMsg || type == QtFatalMsg)) {
    inHook = true;
    std::optional<QString> where;
    if (context.file) {
      where = QString::fromUtf8(context.file) + u':' + QString::number(context.line);
      if (context.function) *where += u' ' + QString::fromUtf8(context.function);
    }
    log->recordNow(QString::fromUtf16(kQtErrorLabel), message, where);
    inHook = false;
  }
  // Then the message goes where it always went (the console).
  if (const auto previous = hooks().previousMessages) {
    previous(type, context, message);
  } else {
    const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
  }
}

void onTerminate() {
  if (const auto log = hooks().log) {
    // Terminate can also be reached with no active exception; then nothing is logged.
    if (const auto error = std::current_exception()) {
      const QString stack = exceptionStack(error);
      log->recordNow(QString::fromUtf16(kTerminateLabel), describeException(error),
                     stack.isEmpty() ? std::nullopt : std::optional<QString>(stack));
    }
  }
  if (const auto previous = hooks().previousTerminate) previous();
  // A terminate handler must not return, so this ends the process if the previous one did.
  std::abort();
}

}  // namespace

std::shared_ptr<ErrorLog> installErrorLogging(const QString &folder) {
  auto log = std::make_shared<ErrorLog>(QDir(folder).filePath(u"errors.log"_s));
  Hooks &h = hooks();
  // Hooks go in only once. A second pass would save `onQtMessage` as its own predecessor, and each
  // message would then call it endlessly. A repeated call merely switches to the new log.
  if (!h.installed) {
    h.previousMessages = qInstallMessageHandler(onQtMessage);
    h.previousTerminate = std::set_terminate(onTerminate);
    h.installed = true;
  }
  h.log = log;
  // The sink holds the log weakly, so it does not extend the log's life; once the log is gone,
  // errors reaching the sink are dropped.
  std::weak_ptr<ErrorLog> weak = log;
  setUncaughtErrorSink([weak](const QString &error, const QString &stack) {
    if (const auto current = weak.lock()) {
      current->recordNow(QString::fromUtf16(kAsyncErrorLabel), error,
                         stack.isEmpty() ? std::nullopt : std::optional<QString>(stack));
    }
  });
  runDetached(log->recordLaunch());
  return log;
}

void uninstallErrorLogging() {
  Hooks &h = hooks();
  if (!h.installed) return;
  qInstallMessageHandler(h.previousMessages);
  std::set_terminate(h.previousTerminate);
  setUncaughtErrorSink({});
  // Resetting releases the shared log and clears `installed`, so a later install saves the
  // handlers afresh.
  h = Hooks{};
}

}  // namespace q7
