#include "core/util/file_names.h"

namespace q7 {

QString extensionOf(const QString &path) {
  const qsizetype dot = path.lastIndexOf(u'.');
  if (dot < 0) return {};
  return path.sliced(dot + 1).toLower();
}

}  // namespace q7
