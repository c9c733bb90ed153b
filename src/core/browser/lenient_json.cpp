#include "core/browser/lenient_json.h"

namespace q7 {

namespace {

// The code unit of the four hex digits at text[at], or nothing.
std::optional<char16_t> hexUnit(const QString &text, qsizetype at) {
  if (at + 4 > text.size()) return std::nullopt;
  char16_t value = 0;
  for (qsizetype i = at; i < at + 4; ++i) {
    const char16_t c = text[i].unicode();
    int digit = 0;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      return std::nullopt;
    }
    value = static_cast<char16_t>(value * 16 + digit);
  }
  return value;
}

bool isUnicodeEscape(const QString &text, qsizetype at) {
  return at + 1 < text.size() && text[at] == u'\\' && text[at + 1] == u'u' && hexUnit(text, at + 2).has_value();
}

// Backslashes occur only inside strings in JSON, so escapes can be walked
// without tracking where strings begin and end.
QString replaceLoneSurrogateEscapes(const QString &text) {
  QString out;
  out.reserve(text.size());
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    if (c != u'\\' || i + 1 >= n) {
      out += c;
      continue;
    }
    if (!isUnicodeEscape(text, i)) {
      out += c;
      out += text[++i];  // an escaped character, a backslash among them
      continue;
    }
    const char16_t unit = *hexUnit(text, i + 2);
    if (QChar::isHighSurrogate(unit) && isUnicodeEscape(text, i + 6) &&
        QChar::isLowSurrogate(*hexUnit(text, i + 8))) {
      out += QStringView(text).sliced(i, 12);
      i += 11;
      continue;
    }
    out += QChar::isSurrogate(unit) ? QStringView(u"\\ufffd") : QStringView(text).sliced(i, 6);
    i += 5;
  }
  return out;
}

}  // namespace

std::optional<Json> parseJsonLenient(const QString &text) {
  if (std::optional<Json> strict = parseJson(text)) return strict;
  if (!text.contains(QStringView(u"\\u"))) return std::nullopt;
  return parseJson(replaceLoneSurrogateEscapes(text));
}

}  // namespace q7
