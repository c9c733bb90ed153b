/*
 * Reads and writes whole files for the log tests; an unreadable file reads as empty, while an
 * unwritable one throws.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace q7::test {

inline QByteArray readBytes(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

inline void writeBytes(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write fixture");
  file.write(bytes);
}

}  // namespace q7::test
