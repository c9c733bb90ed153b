#pragma once
// Reads a file that someone else may have put in place (a cloned project, a
// hand-made skill folder, a draft folder from anywhere): only a regular
// file, links followed, and only up to a size, so a link to /dev/zero, a
// FIFO or a huge file can neither hang nor flood the reader.

#include <QByteArray>
#include <QString>

#include <optional>

namespace q7 {

struct BoundedFileRead {
  enum class Failure { none, missing, notRegular, tooLarge, other };
  std::optional<QByteArray> bytes;
  Failure failure = Failure::none;
  QString error;  // set when bytes are not: why, in Chinese
};

BoundedFileRead readBoundedFile(const QString &path, qint64 maxBytes);

struct BoundedTextRead {
  std::optional<QString> text;
  QString error;  // set when text is not: why, in Chinese
};

inline constexpr qint64 kDefaultTextFileLimit = 1024 * 1024;

// Strict UTF-8: bad bytes are an error, not replacement characters.
BoundedTextRead readBoundedTextFile(const QString &path, qint64 maxBytes = kDefaultTextFileLimit);

}  // namespace q7
