#include "core/files/name_look.h"

#include <QChar>
#include <QList>

#include "core/util/text.h"

namespace q7 {

namespace {

bool within(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

bool isVariationSelector(char32_t c) {
  return within(c, 0xFE00, 0xFE0F) || within(c, 0xE0100, 0xE01EF) || within(c, 0x180B, 0x180D) || c == 0x180F;
}

bool isTag(char32_t c) { return within(c, 0xE0020, 0xE007F); }

// Drawn as nothing, or as a blank, wherever it stands.
bool showsAsNothing(char32_t c) {
  if (c <= 0xFFFF && isTrimSpace(char16_t(c))) return true;
  switch (QChar::category(c)) {
    case QChar::Other_Format:
    case QChar::Other_Control:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return true;
    default:
      break;
  }
  // Default-ignorable code points that are no format characters (fillers,
  // the combining grapheme joiner, selectors), and the blanks that are no
  // spaces (the braille blank, the object replacement character).
  return c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x115F || c == 0x1160 || within(c, 0x17B4, 0x17B5) ||
         within(c, 0x180B, 0x180F) || within(c, 0x200B, 0x200F) || within(c, 0x202A, 0x202E) ||
         within(c, 0x2060, 0x206F) || c == 0x3164 || within(c, 0xFE00, 0xFE0F) || c == 0xFEFF || c == 0xFFA0 ||
         within(c, 0xFFF0, 0xFFF8) || within(c, 0x1BCA0, 0x1BCA3) || within(c, 0x1D173, 0x1D17A) ||
         within(c, 0xE0000, 0xE0FFF) || c == 0x2800 || c == 0xFFFC;
}

// A character a variation selector after it changes the look of: an
// ideograph or a letter of a script that has such variants, an emoji or a
// symbol. After a Latin letter or a dot it changes nothing one can see.
bool takesVariation(char32_t c) {
  if (c < 0x80 || showsAsNothing(c)) return false;
  switch (QChar::category(c)) {
    case QChar::Letter_Other:
    case QChar::Symbol_Other:
    case QChar::Symbol_Math:
      return true;
    default:
      return c >= 0x1F000;
  }
}

// How many code points at the end of `points` show as nothing there. A
// variation selector after a character it varies is part of it, and so is
// the tag run of a flag (a black flag and its tags).
qsizetype hiddenAtEnd(const QList<uint> &points) {
  qsizetype end = points.size();
  while (end > 0) {
    const char32_t c = points[end - 1];
    if (isVariationSelector(c) && end > 1 && takesVariation(points[end - 2])) break;
    if (isTag(c)) {
      qsizetype start = end - 1;
      while (start > 0 && isTag(points[start - 1])) --start;
      if (start > 0 && points[start - 1] == 0x1F3F4) break;
    }
    if (!showsAsNothing(c)) break;
    --end;
  }
  return points.size() - end;
}

qsizetype hiddenAtStart(const QList<uint> &points) {
  qsizetype start = 0;
  while (start < points.size() && showsAsNothing(points[start])) ++start;
  return start;
}

bool isControl(char32_t c) { return c < 0x20 || within(c, 0x7F, 0x9F) || c == 0x2028 || c == 0x2029; }

bool turnsDirection(char32_t c) { return within(c, 0x202A, 0x202E) || within(c, 0x2066, 0x2069); }

}  // namespace

NameLook lookOfName(QStringView name) {
  const QList<uint> points = name.toUcs4();
  bool direction = false;
  for (const uint c : points) {
    if (isControl(c)) return NameLook::control;
    direction = direction || turnsDirection(c);
  }
  if (direction) return NameLook::direction;
  if (!points.isEmpty() && (hiddenAtStart(points) > 0 || hiddenAtEnd(points) > 0)) return NameLook::hiddenEdge;
  return NameLook::plain;
}

QString visiblePartOfName(QStringView name) {
  QList<uint> points = name.toUcs4();
  points.remove(0, hiddenAtStart(points));
  points.resize(points.size() - hiddenAtEnd(points));
  return QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), points.size());
}

}  // namespace q7
