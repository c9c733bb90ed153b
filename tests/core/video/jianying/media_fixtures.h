#pragma once
// Media made once per test binary by tools we did not write
// (tests/fixtures/video/make-media), and the oracles that read them.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/outside_programs.h"
#include "support/paths.h"

namespace q7::test {

// Standard output of a program that must succeed; throws otherwise.
inline QByteArray runTool(const QString &program, const QStringList &arguments) {
  QProcess process;
  process.start(outsideProgram(program), arguments);
  if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    throw std::runtime_error((program + QStringLiteral(" failed: ") + QString::fromUtf8(process.readAllStandardError()))
                                 .toStdString());
  }
  return process.readAllStandardOutput();
}

// The folder of generated media. Made once per version of the script and
// kept in the temporary folder, so the many test processes ctest starts do
// not each encode the same files; a half-made folder never takes the name.
inline const QString &mediaDir() {
  static const QString path = [] {
    const QString script = test::fixturePath(QStringLiteral("video/make-media"));
    QFile file(script);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("make-media is missing");
    const QByteArray hash = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().left(16);
    const QString cached = QDir::tempPath() + QStringLiteral("/q7-test-media-") + QString::fromLatin1(hash);
    if (QFileInfo(cached + QStringLiteral("/.complete")).exists()) return cached;
    QTemporaryDir fresh(QDir::tempPath() + QStringLiteral("/q7-test-media-XXXXXX"));
    runTool(QStringLiteral("bash"), {script, fresh.path()});
    QFile marker(fresh.path() + QStringLiteral("/.complete"));
    if (!marker.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot mark the media folder");
    marker.close();
    // Another process may have finished first; its folder serves as well.
    if (QDir().rename(fresh.path(), cached)) fresh.setAutoRemove(false);
    if (!QFileInfo(cached + QStringLiteral("/.complete")).exists()) throw std::runtime_error("no media folder");
    return cached;
  }();
  return path;
}

inline QString mediaPath(const QString &name) { return mediaDir() + u'/' + name; }

inline QByteArray readBytes(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(("cannot read " + path).toStdString());
  return f.readAll();
}

inline void writeBytes(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
    throw std::runtime_error(("cannot write " + path).toStdString());
  }
}

}  // namespace q7::test
