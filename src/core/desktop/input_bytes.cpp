/*
 * Builds the byte images of Win32 input events and translates key names into the codes they carry.
 * An event starts as a zeroed record in which only the fields that matter are filled, and the
 * public builders join such records in the order they are to take effect. The two halves meet in
 * combo(), which takes codes such as parseCombo() returns; parseCombo() splits the text and has
 * codeOf() resolve the pieces. Nothing here injects input or keeps state.
 */
#include "core/desktop/input_bytes.h"

#include <QStringTokenizer>
#include <QtEndian>

#include <algorithm>

#include "core/desktop/desktop_errors.h"
#include "core/util/text.h"

namespace q7::InputBytes {

namespace {

constexpr quint32 kTypeMouse = 0;
constexpr quint32 kTypeKeyboard = 1;

constexpr quint32 kMouseWheel = 0x0800;
constexpr quint32 kKeyExtended = 0x0001;
constexpr quint32 kKeyUp = 0x0002;
constexpr quint32 kKeyUnicode = 0x0004;

// Callers spell T out, since it decides how many bytes are written: a plain 0 would deduce as int
// and fill four.
template <typename T>
void put(QByteArray &record, qsizetype offset, T value) {
  qToLittleEndian(value, record.data() + offset);
}

// The event data starts at offset 8, after the type and four bytes of padding; position, time and
// extra info stay 0.
QByteArray mouseRecord(qint32 mouseData, quint32 flags) {
  QByteArray record(kRecordSize, '\0');
  put<quint32>(record, 0, kTypeMouse);
  put<qint32>(record, 16, mouseData);
  put<quint32>(record, 20, flags);
  return record;
}

QByteArray keyRecord(quint16 vk, quint16 scan, quint32 flags) {
  QByteArray record(kRecordSize, '\0');
  put<quint32>(record, 0, kTypeKeyboard);
  put<quint16>(record, 8, vk);
  put<quint16>(record, 10, scan);
  put<quint32>(record, 12, flags);
  return record;
}

// Keys that must carry kKeyExtended, or Windows may take them for their numeric keypad twins. By
// the name table below, 33 to 40 are the paging, end, home and arrow keys, 45 and 46 insert and
// delete.
bool isExtended(int code) {
  switch (code) {
    case 33:
    case 34:
    case 35:
    case 36:
    case 37:
    case 38:
    case 39:
    case 40:
    case 45:
    case 46:
    case 91:
    case 92:
    case 93:
    case 144:
    case 163:
    case 165:
      return true;
    default:
      return false;
  }
}

}  // namespace

// For each button the release flag is the press flag shifted left by one bit.
QByteArray mouseButton(InputMouseButton button, bool down) {
  quint32 flags = 0;
  switch (button) {
    case InputMouseButton::left:
      flags = down ? 0x0002 : 0x0004;
      break;
    case InputMouseButton::right:
      flags = down ? 0x0008 : 0x0010;
      break;
    case InputMouseButton::middle:
      flags = down ? 0x0020 : 0x0040;
      break;
  }
  return mouseRecord(0, flags);
}

QByteArray mouseWheel(qint64 steps) {
  // Clamping before the multiplication keeps both the product and the narrowing in range: 17895697
  // × 120 = 2147483640, 7 below the signed 32-bit maximum.
  const qint64 clamped = std::clamp(steps, -kMaxWheelSteps, kMaxWheelSteps);
  return mouseRecord(static_cast<qint32>(clamped * 120), kMouseWheel);
}

// The unit travels in the scan field with the key code left at 0, as Unicode key events require. A
// character outside the basic plane is two units and so takes four records.
QByteArray text(const QString &text) {
  QByteArray out;
  out.reserve(text.size() * 2 * kRecordSize);
  for (const QChar unit : text) {
    out += keyRecord(0, unit.unicode(), kKeyUnicode);
    out += keyRecord(0, unit.unicode(), kKeyUnicode | kKeyUp);
  }
  return out;
}

// Reverse release keeps the modifiers down until the key they modify is up: 17, 67 gives down 17,
// down 67, up 67, up 17, in 160 bytes.
QByteArray combo(const QList<int> &codes) {
  QByteArray out;
  out.reserve(codes.size() * 2 * kRecordSize);
  for (const int code : codes) out += keyRecord(static_cast<quint16>(code), 0, isExtended(code) ? kKeyExtended : 0);
  for (auto it = codes.crbegin(); it != codes.crend(); ++it)
    out += keyRecord(static_cast<quint16>(*it), 0, kKeyUp | (isExtended(*it) ? kKeyExtended : 0));
  return out;
}

}  // namespace q7::InputBytes

namespace q7::VirtualKeys {

using namespace Qt::StringLiterals;

namespace {

struct Named {
  const char16_t *name;
  int code;
};

constexpr Named kNames[] = {
    {u"backspace", 8}, {u"tab", 9},         {u"enter", 13},     {u"return", 13},   {u"shift", 16},
    {u"ctrl", 17},     {u"control", 17},    {u"alt", 18},       {u"pause", 19},    {u"capslock", 20},
    {u"esc", 27},      {u"escape", 27},     {u"space", 32},     {u"pageup", 33},   {u"pagedown", 34},
    {u"end", 35},      {u"home", 36},       {u"left", 37},      {u"up", 38},       {u"right", 39},
    {u"down", 40},     {u"insert", 45},     {u"delete", 46},    {u"del", 46},      {u"win", 91},
    {u"meta", 91},     {u"semicolon", 186}, {u"equals", 187},   {u"comma", 188},   {u"minus", 189},
    {u"period", 190},  {u"slash", 191},     {u"backtick", 192}, {u"lbracket", 219}, {u"backslash", 220},
    {u"rbracket", 221}, {u"quote", 222},
};

}  // namespace

// Case, inner blanks, underscores and hyphens do not count, so "Page-Up" finds "pageup". A lone
// "-" therefore shrinks to nothing and gives none; that key goes by "minus".
std::optional<int> codeOf(const QString &name) {
  QString key = trim(name).toLower();
  key.removeIf([](QChar c) { return isTrimSpace(c.unicode()) || c == u'_' || c == u'-'; });
  if (key.isEmpty()) return std::nullopt;
  for (const Named &row : kNames)
    if (key == QStringView(row.name)) return row.code;
  if (key.size() == 1) {
    // Upper-casing may lengthen a letter ("ß" becomes "SS"): only a single
    // unit counts.
    const QString upper = key.toUpper();
    const char16_t c = upper.size() == 1 ? upper.at(0).unicode() : u'\0';
    // Letters and digits have their upper-case ASCII value as code: "c" gives 67.
    if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return static_cast<int>(c);
  }
  // A leading zero is refused, so "f0" and "f01" end in none.
  if (key.size() >= 2 && key.size() <= 3 && key.at(0) == u'f' && key.at(1) != u'0') {
    int number = 0;
    for (const QChar c : QStringView(key).sliced(1)) {
      if (c < u'0' || c > u'9') return std::nullopt;
      number = number * 10 + (c.unicode() - u'0');
    }
    // "f1" gives 112 and "f24" 135; "f25" falls through to none.
    if (number >= 1 && number <= 24) return 111 + number;
  }
  return std::nullopt;
}

// Blank pieces are skipped, so "ctrl++c" reads as "ctrl+c". Repeated keys are kept and count
// towards the bound, which is tested before the append: the sixteenth key passes, the seventeenth
// throws.
QList<int> parseCombo(const QString &text) {
  QList<int> codes;
  for (const QStringView piece : QStringTokenizer(text, u'+')) {
    const QString part = trim(piece.toString());
    if (part.isEmpty()) continue;
    // Read no further than the bound: a runaway list is refused, not built.
    if (codes.size() == kMaxComboKeys)
      throw DesktopFormatError(u"一次最多同时按 %1 个键，这组键太多了。"_s.arg(kMaxComboKeys));
    const std::optional<int> code = codeOf(part);
    if (!code)
      throw DesktopFormatError(
          u"没有这个键：`"_s + part +
          u"`。可用的有 a-z、0-9、f1-f24、ctrl、alt、shift、win、enter、tab、esc、space、backspace、delete、insert、home、end、pageup、pagedown、left、right、up、down。组合键用 + 连起来，比如 `ctrl+c`。"_s);
    codes << *code;
  }
  if (codes.isEmpty()) throw DesktopFormatError(u"一个键都没给。"_s);
  return codes;
}

}  // namespace q7::VirtualKeys
