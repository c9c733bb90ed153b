#pragma once
// Which path syntax the resolver and the file policy speak. The Windows
// style is pure text (tested on every OS); the POSIX style is this
// machine's.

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

}  // namespace q7
