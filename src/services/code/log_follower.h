#pragma once
// Follows the log file of one background command: bytes appended since the
// last read wait in `pending` until they are known not to be the start of
// the exit marker line, then move into the tail.

#include <QByteArray>
#include <QString>

#include <optional>

#include "services/code/tail_buffer.h"

namespace q7 {

// The exit marker line: "__TOLVANE_EXIT__=[" + an integer + "]".
struct ExitMarker {
  qsizetype at = 0;   // where the marker text starts
  qsizetype end = 0;  // just after the closing bracket
  std::optional<int> exitCode;  // none when the number does not fit an int
  bool lastLine = false;        // nothing but line ends and blanks follow
};

// The last occurrence of the marker text, when it is complete there.
std::optional<ExitMarker> findLastExitMarker(QByteArrayView bytes);

// Bytes at the end of pending that may still grow into a marker line:
// a beginning of the marker text, or the marker text without its closing
// bracket yet; at most 64 bytes.
qsizetype markerHoldback(QByteArrayView pending);

class LogFollower {
 public:
  static constexpr qsizetype holdbackLimit = 64;

  explicit LogFollower(QString path) : path_(std::move(path)) {}

  const QString &path() const { return path_; }
  qint64 offset() const { return offset_; }
  const QByteArray &pending() const { return pending_; }
  const TailBuffer &tail() const { return tail_; }

  // Appends what the log gained since the last read to pending. A missing
  // log gives nothing; a read failure gives its text.
  std::optional<QString> readNew();

  // Moves pending's first `count` bytes into the tail.
  void takeFront(qsizetype count);
  // Moves what cannot belong to a marker line into the tail, leaving a
  // split character or a beginning marker for the next read.
  void release();
  // Moves all of pending into the tail (nothing more will come).
  void flush();
  void discardPending() { pending_.clear(); }

  // Starts from the end of an existing log: its last `keep` bytes become
  // pending (from a character start), the bytes before them count as
  // dropped, and the read goes on at the log's end.
  std::optional<QString> preload(qsizetype keep);

 private:
  QString path_;
  qint64 offset_ = 0;
  QByteArray pending_;
  TailBuffer tail_;
};


}  // namespace q7
