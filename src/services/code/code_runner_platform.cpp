/*
 * Decides where a child process works, what its environment gains and which interpreter commands
 * are worth trying. Apart from one constant candidate table nothing is kept between calls, so they
 * may come in any order.
 */
#include "services/code/code_runner_platform.h"

#include <QDir>
#include <QFileInfo>

#include "core/code/code_exception.h"
#include "core/util/debug_log.h"
#include "core/util/file_names.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

QString closedRunnerMessage() { return u"代码执行器已经关掉了。"_s; }

void codeDebugLine(const QString &text) { debugLine(u"[code]", text); }

QMap<QString, QString> utf8ChildEnvironment() {
  return {{u"PYTHONUTF8"_s, u"1"_s}, {u"PYTHONIOENCODING"_s, u"utf-8"_s}, {u"PYTHONUNBUFFERED"_s, u"1"_s}};
}

const InterpreterCandidates &defaultInterpreterCandidates() {
  // The order counts: probing stops at the first command that answers for a language, so "py -3"
  // is used only when "python" did not answer in time.
  static const InterpreterCandidates candidates{
      {CodeLanguage::python, {{u"python"_s}, {u"py"_s, u"-3"_s}, {u"python3"_s}}},
      {CodeLanguage::node, {{u"node"_s}, {u"nodejs"_s}}},
  };
  return candidates;
}

QString resolveWorkingDirectory(const std::optional<QString> &folder) {
  const QString requested = folder ? trim(*folder) : QString();
  // A folder of blanks trims to nothing and is treated like no folder at all.
  if (!requested.isEmpty()) {
    if (auto refusal = nulInPath(requested)) throw CodeException(*refusal);
    if (!QFileInfo(requested).isDir()) throw CodeException(u"工作目录不存在："_s + requested);
    return requested;
  }
  for (const char *name : {"USERPROFILE", "HOME"}) {
    const QString home = trim(qEnvironmentVariable(name));
    if (!home.isEmpty()) return home;
  }
  return QDir::toNativeSeparators(QDir::tempPath());
}

}  // namespace q7
