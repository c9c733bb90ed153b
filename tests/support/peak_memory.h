#pragma once
// The process's peak resident memory, as the kernel counts it, for tests
// that bound what one piece of work may hold at once.

#include <gtest/gtest.h>

#include <QFile>

namespace q7::test {

// Peak resident memory in KiB since the process started or the last
// resetPeak; -1 when /proc cannot tell.
inline qint64 peakKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  return -1;
}

// Starts the peak again from the memory resident now.
inline void resetPeak() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  ASSERT_TRUE(clear.open(QIODevice::WriteOnly));
  ASSERT_EQ(clear.write("5"), 1);
}

}  // namespace q7::test
