#include "services/platform/posix_process_lookup.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace q7 {

ProcessLook lookAtProcess(qint64 pid) {
  ProcessLook look;
  look.state = ProcessLook::State::gone;
  if (pid <= 0) return look;
  const QString folder = u"/proc/"_s + QString::number(pid);
  QFile stat(folder + u"/stat"_s);
  if (!stat.open(QIODevice::ReadOnly)) return look;
  // "pid (comm) S …": the name may hold parentheses, the state follows the last.
  const QByteArray line = stat.readAll();
  const qsizetype close = line.lastIndexOf(')');
  if (close < 0 || line.mid(close + 2, 1) == "Z" || line.mid(close + 2, 1) == "X") return look;
  look.state = ProcessLook::State::running;
  QStringList words;
  QFile cmdline(folder + u"/cmdline"_s);
  if (cmdline.open(QIODevice::ReadOnly)) {
    QByteArray bytes = cmdline.readAll();
    if (bytes.endsWith('\0')) bytes.chop(1);
    if (!bytes.isEmpty())
      for (const QByteArray &word : bytes.split('\0')) words << QFile::decodeName(word);
  }
  look.commandLine = words;
  return look;
}

QCoro::Task<ProcessLook> PosixProcessLookup::look(qint64 pid) { co_return lookAtProcess(pid); }

#ifndef Q_OS_WIN
std::shared_ptr<ProcessLookup> defaultProcessLookup() {
  static const auto lookup = std::make_shared<PosixProcessLookup>();
  return lookup;
}
#endif

}  // namespace q7
