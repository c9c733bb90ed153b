#pragma once

#include <QByteArrayView>
#include <QStringList>

#include "core/util/line_splitter.h"

namespace q7 {

// The last lines of a peer's error output, kept as they arrive: what
// explains the peer's end once it fails. Lines longer than the cap keep
// their end; bytes that are no UTF-8 read as replacement characters.
class LineTail {
 public:
  LineTail(qsizetype maxLines, qsizetype maxLineBytes)
      : maxLines_(maxLines), splitter_(maxLineBytes, LineSplitter::LongLine::keepEnd) {}

  void feed(QByteArrayView bytes);
  // A last line without its line feed belongs to the tail too.
  void finish();
  const QStringList &lines() const { return lines_; }

 private:
  void add(QString line);

  qsizetype maxLines_;
  LineSplitter splitter_;
  QStringList lines_;
};

}  // namespace q7
