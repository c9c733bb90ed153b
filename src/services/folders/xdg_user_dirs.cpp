/*
 * Locates the user-dirs file from the environment and parses its shell-style assignments into
 * absolute paths keyed by variable name. A line that does not fit is skipped on its own, so one
 * damaged entry does not cost the others.
 */
#include "services/folders/xdg_user_dirs.h"

#include <QDir>

#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// The value between the quotes, shell escapes undone.
std::optional<QString> unquote(QStringView value) {
  // The size check matters for a lone quote, which both starts and ends with one.
  if (value.size() < 2 || !value.startsWith(u'"') || !value.endsWith(u'"')) return std::nullopt;
  value = value.mid(1, value.size() - 2);
  QString out;
  for (qsizetype i = 0; i < value.size(); ++i) {
    // A backslash yields the character after it, so a\"b becomes a"b; a backslash at the very end
    // is kept.
    if (value[i] == u'\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

}  // namespace

QString userDirsFile(const Environment &env) {
  const auto config = lookupEnv(env, u"XDG_CONFIG_HOME");
  // The XDG base directory rules ignore a relative path here, so it falls through to HOME.
  if (config && config->startsWith(u'/')) return QDir(*config).filePath(u"user-dirs.dirs"_s);
  const auto home = lookupEnv(env, u"HOME");
  if (!home || home->isEmpty()) return {};
  return QDir(*home).filePath(u".config/user-dirs.dirs"_s);
}

std::map<QString, QString> parseUserDirs(const QString &text, const QString &home) {
  std::map<QString, QString> dirs;
  for (const QString &raw : text.split(u'\n')) {
    const QString line = trim(raw);
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 1) continue;
    const auto value = unquote(trim(QStringView(line).mid(eq + 1)));
    if (!value) continue;
    QString folder;
    if (*value == u"$HOME" || value->startsWith(u"$HOME/")) {
      if (home.isEmpty()) continue;
      // Skips the five characters of "$HOME" and keeps the slash: "$HOME/Desk" with home /home/me
      // gives /home/me/Desk.
      folder = QDir::cleanPath(home + value->mid(5));
    } else if (value->startsWith(u'/')) {
      folder = QDir::cleanPath(*value);
    } else {
      continue;
    }
    // An entry that points at the home folder itself marks a folder as switched off. Kept, it
    // would come first among the candidates and home would be taken for the desktop.
    if (folder == QDir::cleanPath(home)) continue;
    dirs[trim(QStringView(line).left(eq))] = folder;
  }
  return dirs;
}

}  // namespace q7
