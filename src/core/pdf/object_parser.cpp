/*
 * Turns bytes into PDF values by recursive descent, with every reader advancing the one cursor
 * `pos`. The first byte after whitespace and comments picks the reader, and arrays and
 * dictionaries come back to the same choice for what they hold, one level deeper. Malformed text
 * is read as far as it makes sense; only nesting and the budget raise exceptions. Stream data are
 * a separate step: the caller parses the dictionary, passes the keyword `stream` and then asks for
 * the data.
 */
#include "core/pdf/object_parser.h"

#include <string_view>

namespace q7 {

namespace {

int hexValue(uchar c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool ObjectParser::isDelimiter(uchar c) {
  switch (c) {
    case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
      return true;
    default:
      return isWhitespace(c);
  }
}

// The size test comes first, as slicing past the end of the buffer is not allowed.
bool ObjectParser::startsWith(QByteArrayView text) const {
  return pos + text.size() <= bytes.size() && bytes.sliced(pos, text.size()) == text;
}

void ObjectParser::skipSpace() {
  while (pos < bytes.size()) {
    uchar c = at(pos);
    if (isWhitespace(c)) {
      ++pos;
    } else if (c == '%') {
      while (pos < bytes.size() && at(pos) != '\n' && at(pos) != '\r') ++pos;
    } else {
      return;
    }
  }
}

PdfValue ObjectParser::parse() { return parseAt(0); }

PdfValue ObjectParser::parseAt(int depth) {
  skipSpace();
  if (atEnd()) return {};
  const qsizetype start = pos;
  // Charged before the value is read, so a spent budget stops the parse before anything is built.
  // The name /Type costs 64 here and 5 more for its bytes.
  charge(kValueCost);
  uchar c = at(pos);
  // A text holds at most as many bytes as it spans; containers charge
  // their values as they are read.
  auto spanned = [&](PdfValue value) {
    charge(pos - start);
    return value;
  };
  switch (c) {
    case '(':
      return spanned(readLiteralString());
    case '/':
      return spanned(readName());
    case '<':
      // An outermost container has depth 1, so 128 nested levels pass and the 129th throws.
      if (pos + 1 < bytes.size() && at(pos + 1) == '<') return readDict(depth + 1);
      return spanned(readHexString());
    case '[':
      return readArray(depth + 1);
    default:
      if (isNumberStart(c)) return readNumberOrRef();
      return spanned(readWord());
  }
}

PdfValue ObjectParser::readWord() {
  // A stray delimiter such as ")" becomes an empty word. Taking its byte keeps the promise that a
  // parse moves `pos` unless the buffer is at its end, which loops over values rely on.
  if (isDelimiter(at(pos))) {
    ++pos;
    return PdfWord{};
  }
  qsizetype start = pos;
  while (pos < bytes.size() && !isDelimiter(at(pos))) ++pos;
  QByteArrayView word = bytes.sliced(start, pos - start);
  if (word == "true") return true;
  if (word == "false") return false;
  // The same value as at the end of the buffer; callers tell the two apart by whether `pos` moved.
  if (word == "null") return {};
  return PdfWord{word.toByteArray()};
}

PdfValue ObjectParser::readNumber() {
  qsizetype start = pos;
  if (at(pos) == '+' || at(pos) == '-') ++pos;
  bool point = false;
  while (pos < bytes.size() && (isDigit(at(pos)) || at(pos) == '.')) {
    point = point || at(pos) == '.';
    ++pos;
  }
  QByteArrayView text = bytes.sliced(start, pos - start);
  bool ok = false;
  if (!point) {
    qint64 value = text.toLongLong(&ok);
    if (ok) return value;
  }
  // A lone sign, several points or too many digits: a real, or 0.0 when the
  // text is no number at all.
  double value = text.toDouble(&ok);
  return ok ? value : 0.0;
}

// Looks ahead for a reference: "12 0 R" gives a reference to 12, and the generation is dropped.
// The R must end its word, or the last two operands of "1 0 0 RG" would be taken for a reference.
PdfValue ObjectParser::readNumberOrRef() {
  PdfValue first = readNumber();
  if (!first.isInt()) return first;
  qsizetype after = pos;
  skipSpace();
  if (pos < bytes.size() && isDigit(at(pos))) {
    PdfValue second = readNumber();
    skipSpace();
    if (second.isInt() && pos < bytes.size() && at(pos) == 'R' &&
        (pos + 1 == bytes.size() || isDelimiter(at(pos + 1)))) {
      ++pos;
      return PdfRef{*first.asInt()};
    }
  }
  // Not a reference: go back to just after the first number, so the second is read again as a
  // value of its own.
  pos = after;
  return first;
}

// Balanced inner parentheses belong to the text. Without a closing one the string takes the rest
// of the buffer.
PdfString ObjectParser::readLiteralString() {
  ++pos;
  QByteArray out;
  int nesting = 1;
  while (pos < bytes.size()) {
    uchar c = at(pos++);
    if (c == '(') {
      ++nesting;
      out.append(char(c));
    } else if (c == ')') {
      if (--nesting == 0) break;
      out.append(char(c));
    } else if (c == '\\') {
      if (pos >= bytes.size()) break;
      uchar e = at(pos++);
      switch (e) {
        case 'n': out.append('\n'); break;
        case 'r': out.append('\r'); break;
        case 't': out.append('\t'); break;
        case 'b': out.append('\b'); break;
        case 'f': out.append('\f'); break;
        // A backslash before a line break continues the line and adds nothing; CR LF counts as one
        // break.
        case '\n': break;
        case '\r':
          if (pos < bytes.size() && at(pos) == '\n') ++pos;
          break;
        default:
          // One to three octal digits: \101 gives 1, then 8, then 65, the letter A. \777 is 511
          // and is masked to 255.
          if (e >= '0' && e <= '7') {
            int value = e - '0';
            for (int i = 0; i < 2 && pos < bytes.size() && at(pos) >= '0' && at(pos) <= '7'; ++i) {
              value = value * 8 + (at(pos++) - '0');
            }
            out.append(char(value & 0xFF));
          } else {
            // Other escapes stand for the character itself, which is how \( and \) enter the text
            // without changing `nesting`.
            out.append(char(e));
          }
      }
    } else {
      out.append(char(c));
    }
  }
  return PdfString{out};
}

PdfString ObjectParser::readHexString() {
  ++pos;
  QByteArray out;
  // The first digit of a pair waiting for its second, or -1 when none waits.
  int high = -1;
  while (pos < bytes.size()) {
    uchar c = at(pos++);
    if (c == '>') break;
    int v = hexValue(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.append(char(high * 16 + v));
      high = -1;
    }
  }
  // An odd last digit is paired with 0: <414> gives the bytes 0x41 and 0x40.
  if (high >= 0) out.append(char(high * 16));
  return PdfString{out};
}

PdfName ObjectParser::readName() {
  ++pos;
  qsizetype start = pos;
  while (pos < bytes.size() && !isDelimiter(at(pos))) ++pos;
  return PdfName{bytes.sliced(start, pos - start).toByteArray()};
}

PdfArray ObjectParser::readArray(int depth) {
  if (depth > kMaxDepth) throw PdfParseError();
  ++pos;
  PdfArray out;
  while (true) {
    skipSpace();
    if (atEnd()) {
      cutShort = true;
      break;
    }
    if (at(pos) == ']') {
      ++pos;
      break;
    }
    qsizetype before = pos;
    out.push_back(parseAt(depth));
    if (pos == before) ++pos;
  }
  return out;
}

PdfDict ObjectParser::readDict(int depth) {
  if (depth > kMaxDepth) throw PdfParseError();
  pos += 2;
  PdfDict out;
  while (true) {
    skipSpace();
    if (atEnd()) {
      cutShort = true;
      break;
    }
    if (startsWith(">>")) {
      pos += 2;
      break;
    }
    // Where a key should stand, other bytes are skipped one at a time until a "/" or the closing
    // ">>".
    if (at(pos) != '/') {
      ++pos;
      continue;
    }
    const qsizetype keyStart = pos;
    PdfName key = readName();
    // Keys do not pass through `parseAt`, so they are charged here.
    charge(kValueCost + pos - keyStart);
    out.set(std::move(key.value), parseAt(depth));
  }
  return out;
}

PdfStream ObjectParser::readStream(PdfDict dict) {
  if (pos < bytes.size() && at(pos) == '\r') ++pos;
  if (pos < bytes.size() && at(pos) == '\n') ++pos;
  const qsizetype start = pos;
  const std::string_view all(bytes.data(), size_t(bytes.size()));
  auto endstream = [&] { return all.find("endstream", size_t(start)); };
  // Leaves `pos` at the keyword, or at the end of the buffer without one, and drops the line
  // breaks before it from the data.
  auto untilEndstream = [&] {
    const size_t found = endstream();
    qsizetype end = found == std::string_view::npos ? bytes.size() : qsizetype(found);
    pos = end;
    while (end > start && (at(end - 1) == '\r' || at(end - 1) == '\n')) --end;
    return bytes.sliced(start, end - start);
  };
  const PdfValue *length = dict.find("Length");
  // A length given as a reference also lands here, as the parser has no object table to look it up
  // in. Comparing with the bytes left avoids an overflowing sum.
  if (!length || !length->isInt() || *length->asInt() < 0 || *length->asInt() > bytes.size() - start) {
    return PdfStream{std::move(dict), untilEndstream()};
  }
  // `length` points into `dict`, so it is read before `dict` is moved from.
  pos = start + *length->asInt();
  qsizetype end = pos;
  while (end < bytes.size() && isWhitespace(at(end))) ++end;
  // Whitespace may stand between the data and the keyword; it is passed with `end` only, so `pos`
  // still marks where the data stop.
  if (end + 9 <= bytes.size() && bytes.sliced(end, 9) == "endstream") {
    return PdfStream{std::move(dict), bytes.sliced(start, pos - start)};
  }
  // A length that does not end at "endstream" is damage: the data run to
  // the keyword, where a writer that miscounted put them; a file with
  // bytes gone from inside the stream is told by its decoding.
  if (endstream() == std::string_view::npos) {
    return PdfStream{std::move(dict), bytes.sliced(start, pos - start), true};
  }
  return PdfStream{std::move(dict), untilEndstream(), true};
}

}  // namespace q7
