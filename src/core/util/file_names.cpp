/*
 * Judges a path by its characters alone: its extension, a NUL inside it, a segment too long to
 * exist. The two checks return the refusal text itself, or nothing when the path passes.
 */
#include "core/util/file_names.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace q7 {

QString extensionOf(const QString &path) {
  const qsizetype dot = path.lastIndexOf(u'.');
  if (dot < 0) return {};
  return path.sliced(dot + 1).toLower();
}

std::optional<QString> nulInPath(QStringView path) {
  if (!path.contains(QChar(0))) return std::nullopt;
  return u"路径里有 NUL 字符（\\0）。文件名里不可能有它，系统会在那儿把路径截断，变成另一个文件——我不碰。"_s;
}

std::optional<QString> overlongName(QStringView path, bool backslashSeparates) {
  qsizetype start = 0;
  // Runs one step past the end so that the last segment is measured too.
  for (qsizetype i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != u'/' && !(backslashSeparates && path[i] == u'\\')) continue;
    const QStringView name = path.sliced(start, i - start);
    // A name of 100 common Chinese characters is 300 bytes in UTF-8 and refused, but counts as 100
    // when backslashes separate.
    const qsizetype bytes = backslashSeparates ? name.size() : QFile::encodeName(name.toString()).size();
    if (bytes > kLongestName) {
      qsizetype shown = 20;
      // Keeps a surrogate pair from being cut in half.
      if (name[shown - 1].isHighSurrogate()) --shown;
      return u"路径里的 `"_s + name.first(shown).toString() + u"…` 这一段名字有 "_s + QString::number(bytes) +
             u" 字节，超过了文件系统允许的 255 字节——这样的文件不可能存在，也建不出来。换个短点的名字。"_s;
    }
    start = i + 1;
  }
  return std::nullopt;
}

}  // namespace q7
