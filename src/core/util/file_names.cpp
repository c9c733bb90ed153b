#include "core/util/file_names.h"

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

}  // namespace q7
