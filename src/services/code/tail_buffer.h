#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace q7 {

// The newest output bytes of one background command. Positions count bytes
// of the command's whole output: dropped() + an index into what is kept.
// Callers add complete UTF-8 sequences only, and the head is dropped at a
// character start, so every slice from a position the buffer handed out
// decodes without a split character.
// Bytes at the head of bytes that continue a character begun before them
// (at most three).
qsizetype utf8ContinuationHead(QByteArrayView bytes);

class TailBuffer {
 public:
  static constexpr qsizetype capacity = 65'536;
  // Trimming waits until this much is held, then goes back to capacity.
  static constexpr qsizetype trimAt = 74'240;

  // dropped: bytes of the output that came before (a log read from its end).
  explicit TailBuffer(qint64 dropped = 0) : dropped_(dropped) {}

  void add(QByteArrayView bytes);
  // Drops everything kept and counts `more` bytes of output that were never
  // added (a burst too large to be worth reading).
  void skip(qint64 more);
  // The kept bytes from position on, decoded; empty at or past the end.
  QString slice(qint64 position) const;

  qint64 dropped() const { return dropped_; }
  qint64 end() const { return dropped_ + bytes_.size(); }
  const QByteArray &bytes() const { return bytes_; }

 private:
  QByteArray bytes_;
  qint64 dropped_ = 0;
};

}  // namespace q7
