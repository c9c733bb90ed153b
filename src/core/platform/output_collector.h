#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace q7 {

// Keeps the first `cap` bytes of a stream and counts the rest, so a reader
// can go on draining a pipe (the child never blocks on a full pipe) while
// memory stays bounded. A negative cap keeps everything.
class OutputCollector {
 public:
  explicit OutputCollector(qsizetype cap = -1) : cap_(cap) {}

  void add(QByteArrayView chunk);

  const QByteArray &bytes() const { return bytes_; }
  bool truncated() const { return dropped_ > 0; }
  qint64 droppedBytes() const { return dropped_; }

 private:
  qsizetype cap_;
  QByteArray bytes_;
  qint64 dropped_ = 0;
};

}  // namespace q7
