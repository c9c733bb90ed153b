#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace q7 {

// Splits bytes that arrive in pieces into lines ending at LF, CR or CRLF; a
// CRLF split between two pieces still ends one line.
//
// A peer that never ends a line would grow memory without end, so a
// splitter may cap the bytes of a line: past the cap it either overflows
// (fails: it keeps nothing more and gives no more lines) or keeps only the
// line's last bytes, starting at a whole UTF-8 character.
class LineSplitter {
 public:
  enum class LongLine { fail, keepEnd };

  LineSplitter() = default;
  // maxLine < 0: no cap.
  explicit LineSplitter(qsizetype maxLine, LongLine longLine = LongLine::fail)
      : maxLine_(maxLine), longLine_(longLine) {}

  // The lines completed by bytes, without their terminators; the lines
  // before an overflow are still given.
  QList<QByteArray> feed(QByteArrayView bytes);
  // The unterminated rest at the end of the input, if any.
  std::optional<QByteArray> finish();
  // A line went past the cap of a failing splitter.
  bool overflowed() const { return overflowed_; }
  qsizetype maxLine() const { return maxLine_; }

 private:
  // false once the failing cap is passed.
  bool fits(QByteArray &line);

  qsizetype maxLine_ = -1;
  LongLine longLine_ = LongLine::fail;
  QByteArray pending_;
  bool afterCr_ = false;  // a LF right after a CR ends nothing
  bool overflowed_ = false;
};

}  // namespace q7
