#pragma once
// Headless Chromium as a test peer, reached over its remote debugging pipe.
//
// Test peer: Debian's `chromium` (`tests/support/chromium.h`: headless, quiet
// flags, `--no-sandbox` only as root, a profile folder per test). The
// page-program tests share one browser for the suite and serve fixture pages
// from `ScriptedHttpServer` (a second server is another origin).

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <unistd.h>
#include "support/outside_programs.h"

namespace q7::test {

// The Chromium the tests drive; an empty path (and a failed test) when it is
// not installed.
inline QString chromiumProgram() {
  const OutsideProgram chromium = findOutsideProgram(QStringLiteral("chromium"));
  EXPECT_TRUE(chromium.problem.isEmpty()) << chromium.problem.toStdString();
  return chromium.problem.isEmpty() ? chromium.path : QString();
}

// Quiet, headless, on a profile folder of the test's own; as root only with
// the sandbox off, which Chromium demands there.
inline QStringList chromiumArguments(const QString &profileFolder, const QString &startPage = QStringLiteral("about:blank")) {
  QStringList arguments{QStringLiteral("--remote-debugging-pipe"),
                        QStringLiteral("--user-data-dir=") + profileFolder,
                        QStringLiteral("--headless=new"),
                        QStringLiteral("--no-first-run"),
                        QStringLiteral("--no-default-browser-check"),
                        QStringLiteral("--disable-background-networking"),
                        QStringLiteral("--disable-component-update"),
                        QStringLiteral("--disable-sync"),
                        QStringLiteral("--disable-quic")};
  if (::geteuid() == 0) arguments << QStringLiteral("--no-sandbox");
  arguments << startPage;
  return arguments;
}

// The process and every descendant, from /proc.
inline QSet<qint64> processTree(qint64 root) {
  QMultiHash<qint64, qint64> children;
  for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool numeric = false;
    const qint64 pid = entry.toLongLong(&numeric);
    if (!numeric) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 1) children.insert(fields[1].toLongLong(), pid);
  }
  QSet<qint64> tree{root};
  QList<qint64> queue{root};
  while (!queue.isEmpty()) {
    const qint64 parent = queue.takeFirst();
    for (qint64 child : children.values(parent))
      if (!tree.contains(child)) {
        tree.insert(child);
        queue.append(child);
      }
  }
  return tree;
}

// Socket inodes the processes hold open.
inline QSet<QByteArray> socketInodes(const QSet<qint64> &pids) {
  QSet<QByteArray> inodes;
  for (qint64 pid : pids) {
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
      char target[256];
      const ssize_t size = ::readlink(QFile::encodeName(folder + u'/' + fd).constData(), target, sizeof target);
      if (size <= 0) continue;
      const QByteArray name(target, size);
      if (name.startsWith("socket:[") && name.endsWith(']')) inodes.insert(name.mid(8, name.size() - 9));
    }
  }
  return inodes;
}

// Inodes of TCP sockets in the listening state (IPv4 and IPv6).
inline QSet<QByteArray> listeningTcpInodes() {
  QSet<QByteArray> inodes;
  for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    QFile file(QString::fromLatin1(table));
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QList<QByteArray> fields = lines[i].simplified().split(' ');
      if (fields.size() > 9 && fields[3] == "0A") inodes.insert(fields[9]);
    }
  }
  return inodes;
}

}  // namespace q7::test
