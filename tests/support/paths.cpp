#include "support/paths.h"

#include <QCoreApplication>

namespace q7::test {
namespace {

QString under(const QString &root, const QString &relative) {
  return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
}

}  // namespace

QString sourcePath(const QString &relative) { return under(QStringLiteral(Q7_SOURCE_DIR), relative); }

QString fixturePath(const QString &relative) { return under(QStringLiteral(Q7_SOURCE_DIR "/tests/fixtures"), relative); }

QString helperProgram(const QString &name) { return QCoreApplication::applicationDirPath() + u'/' + name; }

}  // namespace q7::test
