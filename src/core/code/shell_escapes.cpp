/*
 * Works out what echo, printf and "$'…'" write once their backslash escapes are decoded. One
 * decoder serves them all, and a set of flags tells it which escapes the reader at hand knows. For
 * echo and printf it runs over the same arguments as dash and as bash, each into its own text,
 * because the two shells differ in options and escapes. Nothing is kept between calls.
 */
#include "core/code/shell_escapes.h"

namespace q7::shell_escapes {

using namespace Qt::StringLiterals;

namespace {

// The escapes each reader knows, past the letters all share.
struct Escapes {
  bool stopAtC = false;         // "\c" ends the output (echo)
  bool controlC = false;        // "\cX" is control-X ("$'…'")
  bool zeroLeadsOctal = false;  // "\0nnn": a zero, then up to three octal digits (echo)
  bool bareOctal = false;       // "\nnn": up to three octal digits
  bool unicode = false;         // "\xHH", "\uHHHH", "\UHHHHHHHH" (bash)
  bool upperE = false;          // "\E" for escape (bash)
  bool keepsBackslash = true;   // an escape it does not know keeps its backslash; "$'\q'" drops it
};

// Decodes `text`; whether "\c" stopped it.
bool decode(QStringView text, const Escapes &escapes, QString &out) {
  for (qsizetype k = 0; k < text.size(); ++k) {
    const QChar c = text[k];
    if (c != u'\\' || k + 1 >= text.size()) {
      out += c;
      continue;
    }
    const QChar e = text[++k];
    // Gives the value and how many digits it took, leaving k on the last one. The count tells "\x"
    // without digits from "\x0", both of value 0.
    auto digits = [&](int base, int most) {
      uint value = 0;
      int n = 0;
      while (n < most && k + 1 < text.size()) {
        const int d = QStringView(u"0123456789abcdef").first(base).indexOf(text[k + 1].toLower());
        if (d < 0) break;
        value = value * uint(base) + uint(d);
        ++k;
        ++n;
      }
      return std::pair{value, n};
    };
    constexpr QStringView letters = u"abefnrtv\\";
    constexpr QStringView meant = u"\a\b\x1b\f\n\r\t\v\\";
    if (const qsizetype named = letters.indexOf(e); named >= 0) {
      out += meant[named];
    } else if (e == u'E' && escapes.upperE) {
      out += QChar(0x1b);
    } else if (e == u'c' && escapes.stopAtC) {
      return true;
    } else if (e == u'c' && escapes.controlC) {
      if (k + 1 < text.size()) out += QChar(char16_t(text[++k].unicode() & 0x1f));
    } else if (e == u'0' && escapes.zeroLeadsOctal) {
      // k stays on the leading zero, so three more digits may follow: "\0101" is octal 101, "A".
      // This case must come before the bare one, which would take "\010" and leave "1" as text.
      out += QChar(char16_t(digits(8, 3).first & 0xff));
    } else if (e >= u'0' && e <= u'7' && escapes.bareOctal) {
      // Steps back so the digit in e counts among the three. The mask keeps one byte: "\777" is
      // 511 and becomes 255.
      --k;
      out += QChar(char16_t(digits(8, 3).first & 0xff));
    } else if ((e == u'x' || e == u'u' || e == u'U') && escapes.unicode) {
      const auto [value, n] = digits(16, e == u'x' ? 2 : e == u'u' ? 4 : 8);
      // Without digits the backslash stays, even where keepsBackslash is off.
      if (n == 0)
        out += QString(u'\\') + e;
      else if (e == u'U' && value > 0xffff && value <= 0x10ffff)
        out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&value), 1);
      else
        out += QChar(char16_t(value & 0xffff));
    } else {
      if (escapes.keepsBackslash) out += u'\\';
      out += e;
    }
  }
  return false;
}

}  // namespace

QString ansiC(QStringView inside) {
  QString out;
  decode(inside,
         Escapes{.controlC = true, .bareOctal = true, .unicode = true, .upperE = true, .keepsBackslash = false},
         out);
  return out;
}

Written echoed(const QStringList &args) {
  Written written;
  // dash: only a first "-n"; every backslash is decoded.
  {
    QStringList words = args;
    // Only an exact first "-n" is an option here: "-n -n x" writes "-n x", and "-e" is plain text.
    const bool newline = words.isEmpty() || words.first() != u"-n"_s;
    if (!newline) words.removeFirst();
    const bool stopped =
        decode(words.join(u' '), Escapes{.stopAtC = true, .zeroLeadsOctal = true, .bareOctal = true}, written.dash);
    // "\c" drops the closing newline along with the rest of the text.
    if (newline && !stopped) written.dash += u'\n';
  }
  // bash: options while every letter is one of "neE"; "-e" decodes.
  {
    QStringList words = args;
    bool newline = true;
    bool decodes = false;
    // The counts must add up to every letter after the dash: "-nq" has one of two, so it and all
    // after it are text. A lone "-" is text too.
    while (!words.isEmpty() && words.first().size() > 1 && words.first().startsWith(u'-') &&
           words.first().sliced(1).count(u'n') + words.first().sliced(1).count(u'e') +
                   words.first().sliced(1).count(u'E') ==
               words.first().size() - 1) {
      for (QChar letter : words.first().sliced(1)) {
        if (letter == u'n') newline = false;
        // The last "e" or "E" wins, across words as well: "-eE" leaves decoding off, "-E -e" turns
        // it on, and "n" changes nothing.
        decodes = letter == u'e' || (letter != u'E' && decodes);
      }
      words.removeFirst();
    }
    const QString joined = words.join(u' ');
    bool stopped = false;
    if (decodes)
      stopped = decode(joined,
                       Escapes{.stopAtC = true, .zeroLeadsOctal = true, .unicode = true, .upperE = true},
                       written.bash);
    else
      written.bash = joined;
    if (newline && !stopped) written.bash += u'\n';
  }
  return written;
}

std::optional<Written> printed(const QStringList &args) {
  // Only a format with no "%" and no leading "-" is worked out. Arguments after it are then left
  // out, as no conversion takes them.
  if (args.isEmpty() || args.first().contains(u'%') || args.first().startsWith(u'-')) return std::nullopt;
  Written written;
  decode(args.first(), Escapes{.bareOctal = true}, written.dash);
  decode(args.first(), Escapes{.bareOctal = true, .unicode = true, .upperE = true}, written.bash);
  return written;
}

}  // namespace q7::shell_escapes
