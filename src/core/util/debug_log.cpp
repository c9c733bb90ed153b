/*
 * Adds a space after the tag unless it has one, then prints unquoted.
 */
#include "core/util/debug_log.h"

#include <QDebug>

namespace q7 {

void debugLine(QStringView tag, const QString &text) {
  QString line = tag.toString();
  if (!line.endsWith(u' ')) line += u' ';
  qDebug().noquote() << line + text;
}

}  // namespace q7
