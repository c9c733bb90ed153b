#pragma once
// The process's peak resident memory, as the kernel counts it, for tests
// that bound what one piece of work may hold at once.
//
// What only a user without root's rights meets (a file that cannot be read) is
// not skipped under root, as CI runs: the test starts its own binary again
// under `setpriv` as the user nobody, filtered to that test, on a file root
// made 0600, and reads the child's verdict. Peak memory bounds read the
// kernel's count (`tests/support/peak_memory.h`); where freed blocks must not
// count, the test runs itself again in a child with the address sanitizer's
// quarantine off (`PdfMemory`), since the quarantine keeps up to 256 MiB of
// freed memory resident.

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
