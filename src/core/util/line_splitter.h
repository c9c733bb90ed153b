#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace q7 {

// Splits bytes that arrive in pieces into lines ending at LF, CR or CRLF; a
// CRLF split between two pieces still ends one line.
class LineSplitter {
 public:
  // The lines completed by bytes, without their terminators.
  QList<QByteArray> feed(QByteArrayView bytes);
  // The unterminated rest at the end of the input, if any.
  std::optional<QByteArray> finish();

 private:
  QByteArray pending_;
  bool afterCr_ = false;  // a LF right after a CR ends nothing
};

}  // namespace q7
