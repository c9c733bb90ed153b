// Feeds arbitrary text to the shell reader and the danger judge as the
// command tools do: they must never crash, and a line they cannot read to
// its end must never come back safe. What was read is used as the judge
// uses it: each command's text, copied and compared.

#include <QString>
#include <cstddef>
#include <cstdint>

#include "core/code/danger_judge.h"
#include "core/code/shell_reading.h"
#include "core/util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString text = q7::decodeUtf8Lossy(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
  const q7::ShellReading reading = q7::readShellLine(text);
  qsizetype total = 0;
  for (const QString &command : reading.commands) total += command.size();
  // Each command holds its own words and stands for a substitution by a
  // mark, so the texts stay within a small multiple of the line (lines read
  // again are bounded apart).
  if (total > 16 * text.size() + 4 * 262144 + 4096) __builtin_trap();
  const q7::DangerVerdict verdict = q7::judgeCommand(text);
  if (reading.unreadable && !verdict.isDanger()) __builtin_trap();
  if (reading.unknownCommand && !verdict.isDanger()) __builtin_trap();
  if (reading.forkBomb && !verdict.isDanger()) __builtin_trap();
  (void)q7::judgeScript(text);
  return 0;
}
