/*
 * Answers from /proc whether a process is alive, with which arguments, and whether a live process
 * runs a given image. The image scan matches names first, then asks the single-process lookup for
 * the state, so both share one rule for what counts as running. Each call reads /proc afresh, so
 * an answer may be outdated on arrival.
 */
#include "services/platform/posix_process_lookup.h"

#include <QDir>
#include <QFile>

#include "core/util/file_worker.h"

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
  // In "42 (a) b) S 1" the last parenthesis is at index 8, so the state is at 10. An empty read
  // finds no parenthesis and counts as gone.
  if (close < 0 || line.mid(close + 2, 1) == "Z" || line.mid(close + 2, 1) == "X") return look;
  look.state = ProcessLook::State::running;
  QStringList words;
  QFile cmdline(folder + u"/cmdline"_s);
  if (cmdline.open(QIODevice::ReadOnly)) {
    QByteArray bytes = cmdline.readAll();
    // Each argument ends in a NUL: "ls\0-l\0" would otherwise split into a third, empty word. Only
    // one is cut, so a trailing empty argument survives.
    if (bytes.endsWith('\0')) bytes.chop(1);
    if (!bytes.isEmpty())
      for (const QByteArray &word : bytes.split('\0')) words << QFile::decodeName(word);
  }
  look.commandLine = words;
  return look;
}

bool anyProcessRunsImage(const QString &imageName) {
  const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString &entry : entries) {
    bool number = false;
    const qint64 pid = entry.toLongLong(&number);
    if (!number) continue;
    const QString folder = u"/proc/"_s + entry;
    QFile commFile(folder + u"/comm"_s);
    if (!commFile.open(QIODevice::ReadOnly)) continue;
    QByteArray name = commFile.readAll();
    if (name.endsWith('\n')) name.chop(1);
    const QString comm = QFile::decodeName(name);
    QString argv0;
    QFile cmdline(folder + u"/cmdline"_s);
    if (cmdline.open(QIODevice::ReadOnly)) {
      // Only argv[0] is needed, so the read is bounded; without a NUL in it, the whole chunk is
      // taken.
      const QByteArray bytes = cmdline.read(4096);
      const qsizetype end = bytes.indexOf('\0');
      argv0 = QFile::decodeName(end < 0 ? bytes : bytes.left(end));
    }
    if (!processRunsImage(comm, argv0, imageName)) continue;
    // The name matched; a zombie or a process that ended meanwhile does not count.
    if (lookAtProcess(pid).state == ProcessLook::State::running) return true;
  }
  return false;
}

QCoro::Task<ProcessLook> PosixProcessLookup::look(qint64 pid) { co_return lookAtProcess(pid); }

QCoro::Task<bool> PosixProcessLookup::isImageRunning(QString imageName) {
  // The lambda holds its own copy of the name for the worker.
  const bool running = co_await onWorker([imageName] { return anyProcessRunsImage(imageName); });
  co_return running;
}

#ifndef Q_OS_WIN
std::shared_ptr<ProcessLookup> defaultProcessLookup() {
  static const auto lookup = std::make_shared<PosixProcessLookup>();
  return lookup;
}
#endif

}  // namespace q7
