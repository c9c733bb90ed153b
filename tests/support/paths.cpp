/*
 * Builds the tests' paths by joining folders compiled in as string-literal macros, or the running
 * binary's folder, with a relative part.
 */
#include "support/paths.h"

#include <QCoreApplication>
#include <QDir>

namespace q7::test {
namespace {

QString under(const QString &root, const QString &relative) {
  return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
}

}  // namespace

QString sourcePath(const QString &relative) { return under(QStringLiteral(Q7_SOURCE_DIR), relative); }

QString fixturePath(const QString &relative) { return under(QStringLiteral(Q7_SOURCE_DIR "/tests/fixtures"), relative); }

QString programPath() { return QStringLiteral(Q7_PROGRAM); }

QString screenshotPath(const QString &name) {
  const QString folder = QStringLiteral(Q7_BINARY_DIR "/screenshots");
  QDir().mkpath(folder);
  return folder + u'/' + name + QStringLiteral(".png");
}

// Needs a live QCoreApplication, which supplies the folder.
QString helperProgram(const QString &name) { return QCoreApplication::applicationDirPath() + u'/' + name; }

bool isInsideTree(const QString &path) {
  // Resolves ".." in the text first, so "<root>/../x" does not pass as inside; symbolic links are
  // not followed.
  const QString clean = QDir::cleanPath(path);
  // The added slash keeps a sibling such as "<root>-old" from matching; the root itself does not
  // match either.
  for (const QString &root : {QStringLiteral(Q7_SOURCE_DIR), QStringLiteral(Q7_BINARY_DIR)})
    if (clean.startsWith(root + u'/')) return true;
  return QCoreApplication::instance() && clean.startsWith(QCoreApplication::applicationDirPath() + u'/');
}

}  // namespace q7::test
