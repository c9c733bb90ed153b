#include "services/platform/posix_tree_kill.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <map>
#include <set>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

#include "core/util/errors.h"
#include "services/platform/posix_reaping.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

struct ProcEntry {
  qint64 parent = 0;
  qint64 group = 0;
  bool zombie = false;
};

// pid → parent and group, from /proc/<pid>/stat ("pid (comm) S ppid pgrp …";
// comm may itself hold parentheses, so the fields start after the last one).
std::map<qint64, ProcEntry> readProcessTable() {
  std::map<qint64, ProcEntry> table;
  const QStringList names = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString &name : names) {
    bool numeric = false;
    const qint64 pid = name.toLongLong(&numeric);
    if (!numeric) continue;
    QFile stat(u"/proc/"_s + name + u"/stat"_s);
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) continue;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 3) continue;
    table[pid] = {fields[1].toLongLong(), fields[2].toLongLong(), fields[0] == "Z"};
  }
  return table;
}

std::set<qint64> treeMembers(const std::map<qint64, ProcEntry> &table, qint64 root) {
  std::set<qint64> members;
  for (const auto &[pid, entry] : table)
    if ((pid == root || entry.group == root) && !entry.zombie) members.insert(pid);
  // Descendants, to a fixed point: a child may sit in another group.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto &[pid, entry] : table) {
      if (entry.zombie || members.contains(pid)) continue;
      if (members.contains(entry.parent) || entry.parent == root) {
        members.insert(pid);
        grew = true;
      }
    }
  }
  members.erase(static_cast<qint64>(::getpid()));
  return members;
}

}  // namespace

QString posixKillTree(qint64 pid) {
  if (pid <= 0 || pid == ::getpid()) return u"not a child process: "_s + QString::number(pid);
  std::set<qint64> frozen;
  // Freeze until a look finds nothing new: a stopped process cannot fork.
  for (int round = 0; round < 20; ++round) {
    std::set<qint64> members = treeMembers(readProcessTable(), pid);
    bool found = false;
    for (qint64 member : members) {
      if (frozen.insert(member).second) {
        ::kill(static_cast<pid_t>(member), SIGSTOP);
        found = true;
      }
    }
    if (!found) break;
  }
  ::killpg(static_cast<pid_t>(pid), SIGKILL);
  int killed = 0;
  for (qint64 member : frozen)
    if (::kill(static_cast<pid_t>(member), SIGKILL) == 0) ++killed;
  if (killed == 0 && frozen.empty()) return errnoText(ESRCH);
  return {};
}

QCoro::Task<QString> PosixTreeKiller::killTree(qint64 pid) {
  // Held from before the first suspension: a child of the spawner that ends
  // while the worker scans stays a zombie, so its number (and its group's)
  // cannot be handed to a stranger before the last signal is sent.
  const ReapHold hold(pid);
  QFuture<QString> killing = QtConcurrent::run([pid] { return posixKillTree(pid); });
  const QString failure = co_await killing;
  co_return failure;
}

#ifndef Q_OS_WIN
std::shared_ptr<TreeKiller> defaultTreeKiller() {
  static const auto killer = std::make_shared<PosixTreeKiller>();
  return killer;
}
#endif

}  // namespace q7
