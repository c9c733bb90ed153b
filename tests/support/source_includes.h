#pragma once
// The project headers each source file under a folder of the tree names in
// its #include lines, for tests of which part may reach which.

#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "support/paths.h"

namespace q7::test {

// File (relative to src/) → the quoted includes it names, for every .h and
// .cpp under src/<folder>.
inline QMap<QString, QStringList> projectIncludesUnder(const QString &folder) {
  static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s+\"([^\"]+)\""),
                                          QRegularExpression::MultilineOption);
  const QString root = sourcePath(QStringLiteral("src/"));
  QMap<QString, QStringList> found;
  QDirIterator each(root + folder, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
  while (each.hasNext()) {
    const QString path = each.next();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    QStringList names;
    for (auto match = include.globalMatch(QString::fromUtf8(file.readAll())); match.hasNext();)
      names << match.next().captured(1);
    found[path.mid(root.size())] = names;
  }
  return found;
}

}  // namespace q7::test
