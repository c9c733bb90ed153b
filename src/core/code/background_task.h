#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace q7 {

// A read-out of one background command at one moment.
struct BackgroundTask {
  QString id;       // "bg-" and a decimal number
  QString command;  // as started, trimmed
  QDateTime startedAt;
  bool running = false;
  std::optional<int> exitCode;  // none while running or when the end came without one
  std::chrono::milliseconds elapsed{0};
  QString output;  // the part of the output this read-out delivers
  bool truncatedHead = false;
  bool timedOut = false;
  std::optional<QString> note;

  // The report the model reads.
  QString toModelText() const;

  friend bool operator==(const BackgroundTask &, const BackgroundTask &) = default;
};

// Whole seconds as "59 秒" or "2 分 5 秒".
QString humanSpan(std::chrono::milliseconds elapsed);

}  // namespace q7
