#pragma once
// Looking at real processes from tests, through /proc.

#include <QFile>
#include <QString>

#include <vector>

namespace q7::test {

// Gone: no /proc entry, or a zombie (dead, only not reaped yet; in a
// container nobody may ever reap an orphan).
inline bool processGone(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray line = stat.readAll();
  const qsizetype close = line.lastIndexOf(')');
  return close < 0 || line.mid(close + 2, 1) == "Z";
}

// The process group of pid, or -1.
inline qint64 processGroup(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray line = stat.readAll();
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  return fields.size() > 2 ? fields[2].toLongLong() : -1;
}

// The parent of pid, or -1.
inline qint64 parentOf(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray line = stat.readAll();
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  return fields.size() > 1 ? fields[1].toLongLong() : -1;
}

// The process ids a test's script wrote into path, one a line.
inline std::vector<qint64> readPids(const QString &path) {
  std::vector<qint64> pids;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return pids;
  for (const QByteArray &line : file.readAll().split('\n'))
    if (!line.trimmed().isEmpty()) pids.push_back(line.trimmed().toLongLong());
  return pids;
}

}  // namespace q7::test
