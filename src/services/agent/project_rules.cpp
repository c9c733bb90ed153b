/*
 * Finds a project's rules by trying fixed file names in order and returning the first that has
 * text. A candidate that cannot be read counts the same as a missing one, so the search simply
 * moves on.
 */
#include "services/agent/project_rules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kRulesLimit = 8000;

std::optional<QString> readUtf8File(const QString &path) {
  if (!QFileInfo(path).isFile()) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  // fromUtf8 would quietly put replacement characters for bad bytes, so they are refused before
  // decoding.
  if (file.error() != QFileDevice::NoError || !isValidUtf8(bytes)) return std::nullopt;
  return QString::fromUtf8(bytes);
}

}  // namespace

std::optional<ProjectRules> loadProjectRulesSync(const QString &projectDir) {
  const QString folder = trim(projectDir);
  if (folder.isEmpty()) return std::nullopt;
  const QDir dir(folder);
  for (const QString &candidate : {u"AGENTS.md"_s, u"TOLVANE.md"_s, u".tolvane/rules.md"_s}) {
    const QString path = dir.filePath(candidate);
    const std::optional<QString> content = readUtf8File(path);
    if (!content) continue;
    QString text = trim(*content);
    if (text.isEmpty()) continue;
    // The size is taken before text is reassigned, so 9000 trimmed units are noted as 9000.
    text = clipWithSuffix(text, kRulesLimit, u"\n\n（已截断，原文 %1 字）"_s.arg(text.size()));
    return ProjectRules{path, text};
  }
  return std::nullopt;
}

}  // namespace q7
