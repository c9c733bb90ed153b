/*
 * Decides what path a test should start for a program name, and refuses installed programs that
 * the project's list does not name. findOutsideProgram checks the list, parsed once per process,
 * before it looks for the program on disk, and reports a problem as text; outsideProgram turns
 * that text into a test failure.
 */
#include "support/outside_programs.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>

#include "support/paths.h"

namespace q7::test {
namespace {

using namespace Qt::StringLiterals;

const QString kList = u"scripts/programs.txt"_s;

// program -> Debian package, as scripts/lib.sh reads the list.
const QHash<QString, QString> &listed() {
  static const QHash<QString, QString> programs = [] {
    QHash<QString, QString> read;
    QFile file(sourcePath(kList));
    if (!file.open(QIODevice::ReadOnly)) return read;
    for (QByteArray line : file.readAll().split('\n')) {
      // A # starts a comment, and a line left with fewer than two words is skipped. Words after
      // the second are ignored, and a later line for the same program replaces an earlier one.
      if (const qsizetype comment = line.indexOf('#'); comment >= 0) line.truncate(comment);
      const QList<QByteArray> words = line.simplified().split(' ');
      if (words.size() >= 2) read.insert(QString::fromUtf8(words[0]), QString::fromUtf8(words[1]));
    }
    return read;
  }();
  return programs;
}

}  // namespace

OutsideProgram findOutsideProgram(const QString &name) {
  const bool absolute = name.startsWith(u'/');
  // A path elsewhere is the test's own (a script it wrote, a helper built
  // with the tests).
  static const QStringList installed{u"/usr/"_s, u"/bin/"_s, u"/sbin/"_s, u"/lib/"_s, u"/opt/"_s};
  if (absolute && (isInsideTree(name) || std::none_of(installed.begin(), installed.end(), [&](const QString &folder) {
                     return name.startsWith(folder);
                   })))
    return {name, {}};
  QString entry = name;
  // An entry that is itself a full path is preferred; only without one does the file name stand
  // for it.
  if (absolute && !listed().contains(name)) entry = QFileInfo(name).fileName();
  if (!listed().contains(entry))
    return {name, u"%1 is started by a test but is not on %2: add it there with its Debian package"_s.arg(name, kList)};
  const QString path = absolute ? (QFileInfo(name).isExecutable() ? name : QString())
                                : QStandardPaths::findExecutable(name);
  if (path.isEmpty())
    return {name, u"%1 is not installed: Debian package %2 (listed in %3; scripts/setup installs it)"_s.arg(
                      name, listed().value(entry), kList)};
  return {path, {}};
}

QString outsideProgram(const QString &name) {
  const OutsideProgram found = findOutsideProgram(name);
  // ADD_FAILURE does not stop the test, so the caller goes on with the name as it was given.
  if (!found.problem.isEmpty()) ADD_FAILURE() << found.problem.toStdString();
  return found.path;
}

}  // namespace q7::test
