#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace q7 {

// The outcome of one finished run.
struct CodeResult {
  int exitCode = 0;  // -1 when the process was abandoned after a time-out
  // Each decoded from at most the kept bytes of its stream. Not named
  // stdout/stderr: those are macros of the C library on some platforms.
  QString stdoutText;
  QString stderrText;
  std::chrono::milliseconds duration{0};
  bool timedOut = false;
  bool truncated = false;
  bool garbled = false;
  std::optional<QString> note;  // appended to the model's report

  // The report the model reads.
  QString toModelText() const;
};

}  // namespace q7
