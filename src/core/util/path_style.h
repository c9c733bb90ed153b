#pragma once
// Which path syntax the resolver and the file policy speak. The Windows
// style is pure text (tested on every OS); the POSIX style is this
// machine's.

#include <QStringView>
#include <QtGlobal>

namespace q7 {

enum class PathStyle { windows, posix };

constexpr PathStyle nativePathStyle() {
#ifdef Q_OS_WIN
  return PathStyle::windows;
#else
  return PathStyle::posix;
#endif
}

// Whether text starts with a drive ("C:"), as a Windows path may.
inline bool startsWithDrive(QStringView text) {
  if (text.size() < 2 || text[1] != u':') return false;
  const QChar letter = text[0];
  return (letter >= u'a' && letter <= u'z') || (letter >= u'A' && letter <= u'Z');
}

}  // namespace q7
