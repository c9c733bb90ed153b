/*
 * Reads each thread's files under /proc first, which needs no outside program, then appends gdb's
 * output, so whatever keeps gdb from running leaves the thread list in the report.
 */
#include "support/hang_report.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include "support/outside_programs.h"

namespace q7::test {

using namespace Qt::StringLiterals;

namespace {

QByteArray readProc(const QString &path) {
  QFile file(path);
  // A thread can end between the listing and this read; its fields then show "?" and the report
  // goes on.
  return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

}  // namespace

QString hangReport(qint64 pid) {
  QString report = u"threads of %1:\n"_s.arg(pid);
  const QString tasks = u"/proc/%1/task"_s.arg(pid);
  for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QString folder = tasks + u'/' + task;
    const QByteArray stat = readProc(folder + u"/stat"_s);
    // The name in parentheses may itself hold spaces or ")", so the search runs from the end: "42
    // (a) b) S 1" gives "S". An unreadable stat, "?", gives an empty state.
    const QByteArray state = stat.mid(stat.lastIndexOf(')') + 2, 1);
    report += u"  %1 %2 state=%3 wchan=%4\n"_s.arg(task, QString::fromUtf8(readProc(folder + u"/comm"_s)),
                                                   QString::fromUtf8(state),
                                                   QString::fromUtf8(readProc(folder + u"/wchan"_s)));
  }
  const OutsideProgram gdb = findOutsideProgram(u"gdb"_s);
  if (!gdb.problem.isEmpty()) return report + gdb.problem;
  QProcess process;
  // gdb's complaints, such as a refused attach, go to standard error; merged, they reach the
  // readAll below.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(gdb.path, {u"-batch"_s, u"-nx"_s, u"-p"_s, QString::number(pid), u"-ex"_s,
                           u"thread apply all bt"_s});
  if (!process.waitForFinished(120'000)) {
    process.kill();
    process.waitForFinished(3000);
    report += u"gdb took more than two minutes; what it said:\n"_s;
  }
  return report + QString::fromUtf8(process.readAll());
}

}  // namespace q7::test
