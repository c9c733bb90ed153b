/*
 * Turns the inside of a "$'…'" string into the text it stands for, in one pass from left to right.
 * A backslash with nothing after it stays as text.
 */
#include "core/code/shell_command.h"

#include <optional>

namespace q7::shell_command {

using namespace Qt::StringLiterals;

QString decodeAnsiC(QStringView inside) {
  QString out;
  for (qsizetype k = 0; k < inside.size(); ++k) {
    const QChar c = inside[k];
    if (c != u'\\' || k + 1 >= inside.size()) {
      out += c;
      continue;
    }
    const QChar e = inside[++k];
    // Takes up to `most` digits after k and leaves k on the last one, since the loop's own ++k
    // steps past it. No digit at all gives nullopt, so "\xg" keeps its backslash while "\x0"
    // writes a NUL.
    auto digits = [&](int base, int most) {
      uint value = 0;
      int n = 0;
      while (n < most && k + 1 < inside.size()) {
        const int d = QStringView(u"0123456789abcdef").first(base).indexOf(inside[k + 1].toLower());
        if (d < 0) break;
        value = value * base + uint(d);
        ++k;
        ++n;
      }
      return n == 0 ? std::optional<uint>() : std::optional<uint>(value);
    };
    // The escapes of one letter, and those of up to 2, 4 or 8 hex digits.
    constexpr QStringView letters = u"ntrabeEfv";
    constexpr QStringView meant = u"\n\t\r\a\b\x1b\x1b\f\v";
    if (const qsizetype named = letters.indexOf(e); named >= 0) {
      out += meant[named];
    } else if (e == u'x' || e == u'u' || e == u'U') {
      const std::optional<uint> v = digits(16, e == u'x' ? 2 : e == u'u' ? 4 : 8);
      if (!v)
        out += QString(u'\\') + e;
      else if (e == u'U')
        out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&*v), 1);
      else
        out += QChar(char16_t(*v));
    } else if (e == u'c') {
      if (k + 1 < inside.size()) out += QChar(char16_t(inside[++k].unicode() & 0x1f));
    } else if (e >= u'0' && e <= u'7') {
      // The digit in e is already part of the number, so k steps back for digits to read it again:
      // "\101" gives 1*64 + 0*8 + 1 = 65, "A".
      --k;
      out += QChar(char16_t(digits(8, 3).value_or(0)));
    } else {
      out += e;  // \\ \' \" \? and the rest stand for themselves
    }
  }
  return out;
}

}  // namespace q7::shell_command
