/*
 * Checks, byte for byte, the INPUT records that InputBytes builds for mouse buttons, wheel turns,
 * typed text and key combinations, and the key name parsing in VirtualKeys that supplies the
 * codes. Expected records are written as hex text, turned into bytes by hex(), and both sides pass
 * through show(), so a mismatch prints one line per record. A combination such as ctrl+end first
 * goes through parseCombo(), and the resulting list of codes goes to InputBytes::combo(). The
 * tests share no state and can run in any order.
 */
#include "core/desktop/desktop_errors.h"
#include "core/desktop/input_bytes.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Records written out by hand from the 64-bit INPUT layout, one field per
// group. Mouse: type, padding, dx, dy, mouseData, dwFlags, time, padding,
// dwExtraInfo. Keyboard: type, padding, wVk, wScan, dwFlags, time, padding,
// dwExtraInfo, padding.
QByteArray hex(const char *groups) {
  // The spaces only separate fields for the reader and leave no trace in the bytes. Fields are
  // written low byte first, so the flag 0x0800 reads 00080000.
  return QByteArray::fromHex(QByteArray(groups).replace(' ', ""));
}

// One line is one record: for the mouse, eight 4-byte groups and one of 8 bytes make 40. mid()
// gives a shorter last line when the size is no multiple of 40, so a cut-off record still shows in
// the comparison.
std::string show(const QByteArray &bytes) {
  std::string out;
  for (qsizetype at = 0; at < bytes.size(); at += 40) out += bytes.mid(at, 40).toHex(' ').toStdString() + "\n";
  return out;
}

// Being a macro, it makes a failure point at the calling test instead of at a shared helper.
#define EXPECT_BYTES(actual, expected) EXPECT_EQ(show(actual), show(expected))

// Wheel turns travel in mouseData as notches times 120, so one notch is 0x78. The count has to be
// limited before it is multiplied, since the qint64 maximum times 120 would overflow. The lower
// limit mirrors the upper one: -17,895,698 notches give -2,147,483,640 (0x80000008), a whole
// number of notches and not the smallest 32-bit value.
TEST(InputBytes, MouseRecords) {
  const struct {
    QByteArray actual;
    const char *expected;
  } cases[] = {
      {InputBytes::mouseButton(InputMouseButton::left, true),
       "00000000 00000000 00000000 00000000 00000000 02000000 00000000 00000000 0000000000000000"},
      {InputBytes::mouseButton(InputMouseButton::left, false),
       "00000000 00000000 00000000 00000000 00000000 04000000 00000000 00000000 0000000000000000"},
      {InputBytes::mouseButton(InputMouseButton::right, true),
       "00000000 00000000 00000000 00000000 00000000 08000000 00000000 00000000 0000000000000000"},
      {InputBytes::mouseButton(InputMouseButton::right, false),
       "00000000 00000000 00000000 00000000 00000000 10000000 00000000 00000000 0000000000000000"},
      {InputBytes::mouseButton(InputMouseButton::middle, true),
       "00000000 00000000 00000000 00000000 00000000 20000000 00000000 00000000 0000000000000000"},
      {InputBytes::mouseButton(InputMouseButton::middle, false),
       "00000000 00000000 00000000 00000000 00000000 40000000 00000000 00000000 0000000000000000"},
      // -3 notches: -360 is 0xFFFFFE98.
      {InputBytes::mouseWheel(-3),
       "00000000 00000000 00000000 00000000 98feffff 00080000 00000000 00000000 0000000000000000"},
      {InputBytes::mouseWheel(1),
       "00000000 00000000 00000000 00000000 78000000 00080000 00000000 00000000 0000000000000000"},
      // 17,895,697 × 120 = 2,147,483,640 = 0x7FFFFFF8, the largest turn that
      // fits; beyond it the wheel must not wrap round to the other way.
      {InputBytes::mouseWheel(17'895'697),
       "00000000 00000000 00000000 00000000 f8ffff7f 00080000 00000000 00000000 0000000000000000"},
      {InputBytes::mouseWheel(17'895'698),
       "00000000 00000000 00000000 00000000 f8ffff7f 00080000 00000000 00000000 0000000000000000"},
      {InputBytes::mouseWheel(std::numeric_limits<qint64>::max()),
       "00000000 00000000 00000000 00000000 f8ffff7f 00080000 00000000 00000000 0000000000000000"},
      {InputBytes::mouseWheel(-17'895'698),
       "00000000 00000000 00000000 00000000 08000080 00080000 00000000 00000000 0000000000000000"},
  };
  for (const auto &c : cases) EXPECT_BYTES(c.actual, hex(c.expected));
}

// The UTF-16 unit sits in wScan while wVk stays 0. Flag 0x0004 marks such a record and 0x0002 a
// release, so a release carries 0x0006. Each unit is released before the next one is pressed, also
// between the two halves of a surrogate pair.
TEST(InputBytes, TextPressesAndReleasesEveryUtf16Unit) {
  // "a" and U+1F600, which goes as its surrogates D83D and DE00.
  const QByteArray expected = hex(
      "01000000 00000000 0000 6100 04000000 00000000 00000000 0000000000000000 0000000000000000"
      "01000000 00000000 0000 6100 06000000 00000000 00000000 0000000000000000 0000000000000000"
      "01000000 00000000 0000 3dd8 04000000 00000000 00000000 0000000000000000 0000000000000000"
      "01000000 00000000 0000 3dd8 06000000 00000000 00000000 0000000000000000 0000000000000000"
      "01000000 00000000 0000 00de 04000000 00000000 00000000 0000000000000000 0000000000000000"
      "01000000 00000000 0000 00de 06000000 00000000 00000000 0000000000000000 0000000000000000");
  EXPECT_BYTES(InputBytes::text(u"a\U0001F600"_s), expected);
  // 2 units × 2 records × 40 bytes = 160.
  EXPECT_EQ(InputBytes::text(u"中文"_s).size(), 160);
  EXPECT_TRUE(InputBytes::text(QString()).isEmpty());
}

TEST(InputBytes, CombosPressInOrderAndReleaseInReverse) {
  // The codes 17, 16 and 83 appear as 0x11, 0x10 and 0x53 in wVk. The last key pressed is the
  // first released, so the modifiers are held for as long as S is down.
  const QByteArray ctrlShiftS = hex(
      "01000000 00000000 1100 0000 00000000 00000000 00000000 0000000000000000 0000000000000000"
      "01000000 00000000 1000 0000 00000000 00000000 00000000 0000000000000000 0000000000000000"
      "01000000 00000000 5300 0000 00000000 00000000 00000000 0000000000000000 0000000000000000"
      "01000000 00000000 5300 0000 02000000 00000000 00000000 0000000000000000 0000000000000000"
      "01000000 00000000 1000 0000 02000000 00000000 00000000 0000000000000000 0000000000000000"
      "01000000 00000000 1100 0000 02000000 00000000 00000000 0000000000000000 0000000000000000");
  // Spaces around the keys and letter case must not matter: a lower-case s still gives 83, the
  // code of capital S.
  const QList<int> codes = VirtualKeys::parseCombo(u" Ctrl + SHIFT +s "_s);
  EXPECT_EQ(codes, (QList<int>{17, 16, 83}));
  EXPECT_BYTES(InputBytes::combo(codes), ctrlShiftS);

  // End (35) is an extended key: 0x0001 on its press, 0x0003 on its release.
  const QByteArray ctrlEnd = hex(
      "01000000 00000000 1100 0000 00000000 00000000 00000000 0000000000000000 0000000000000000"
      "01000000 00000000 2300 0000 01000000 00000000 00000000 0000000000000000 0000000000000000"
      "01000000 00000000 2300 0000 03000000 00000000 00000000 0000000000000000 0000000000000000"
      "01000000 00000000 1100 0000 02000000 00000000 00000000 0000000000000000 0000000000000000");
  EXPECT_BYTES(InputBytes::combo(VirtualKeys::parseCombo(u"ctrl+end"_s)), ctrlEnd);
}

TEST(InputBytes, ExtendedKeysCarryTheFlag) {
  // Codes go straight to combo() here, so the flag is checked for each value from 0 to 255,
  // whether or not a key name leads to it.
  for (int code = 0; code < 256; ++code) {
    const QByteArray records = InputBytes::combo({code});
    const bool extended = QList<int>{33, 34, 35, 36, 37, 38, 39, 40, 45, 46, 91, 92, 93, 144, 163, 165}.contains(code);
    // dwFlags starts at byte 12, after type (4), padding (4), wVk (2) and wScan (2). The release
    // is the second record, hence 40 + 12, and adds 0x02 to the flag: 0x01 becomes 0x03.
    EXPECT_EQ(records.at(12), extended ? 0x01 : 0x00) << code;
    EXPECT_EQ(records.at(40 + 12), extended ? 0x03 : 0x02) << code;
  }
}

// Case, spaces, hyphens and underscores drop out before the lookup, so " f 12 " becomes F12, 112 +
// 11 = 123. That leaves nothing of "-" or "__", which therefore have no code. Function keys end at
// 24 and take no leading zero, while a lone "f" is the letter.
TEST(VirtualKeys, NamesNormaliseToCodes) {
  const struct {
    QString name;
    std::optional<int> code;
  } cases[] = {
      {u"Page Up"_s, 33},   {u"page_up"_s, 33},   {u"PAGE-UP"_s, 33},  {u"pagedown"_s, 34}, {u"backspace"_s, 8},
      {u"Return"_s, 13},    {u"control"_s, 17},   {u"Caps Lock"_s, 20}, {u"escape"_s, 27},  {u"del"_s, 46},
      {u"meta"_s, 91},      {u"semicolon"_s, 186}, {u"quote"_s, 222},   {u"backtick"_s, 192}, {u"a"_s, 65},
      {u"Z"_s, 90},         {u"0"_s, 48},         {u"9"_s, 57},        {u"f1"_s, 112},     {u"F24"_s, 135},
      {u" f 12 "_s, 123},   {u"F25"_s, {}},       {u"f01"_s, {}},      {u"f0"_s, {}},      {u"f"_s, 70},
      {u"f100"_s, {}},      {u"-"_s, {}},         {u"minus"_s, 189},   {u"+"_s, {}},       {u"plus"_s, {}},
      {u"ß"_s, {}},         {u"é"_s, {}},         {u""_s, {}},         {u"__"_s, {}},      {u"ctrl+c"_s, {}},
  };
  // The optionals are compared whole, so an unknown name must give no value at all; a code of 0
  // would fail.
  for (const auto &c : cases) EXPECT_EQ(VirtualKeys::codeOf(c.name), c.code) << c.name.toStdString();
}

TEST(VirtualKeys, ParseComboRefusesEmptyAndUnknownKeys) {
  // The key is quoted in front of this tail as it was typed, only trimmed: " F25 " is reported as
  // F25, not in a normalised form.
  const QString unknownTail =
      u"`。可用的有 a-z、0-9、f1-f24、ctrl、alt、shift、win、enter、tab、esc、space、backspace、delete、insert、home、end、pageup、pagedown、left、right、up、down。组合键用 + 连起来，比如 `ctrl+c`。"_s;
  const struct {
    QString text;
    QString message;
  } cases[] = {
      {u"+"_s, u"一个键都没给。"_s},
      {u""_s, u"一个键都没给。"_s},
      {u" + "_s, u"一个键都没给。"_s},
      {u"ctrl+plus"_s, u"没有这个键：`plus"_s + unknownTail},
      {u"ctrl + F25 + x"_s, u"没有这个键：`F25"_s + unknownTail},
      {u"ctrl+-"_s, u"没有这个键：`-"_s + unknownTail},
      {QStringList(17, u"a"_s).join(u'+'), u"一次最多同时按 16 个键，这组键太多了。"_s},
      {QStringList(1'000'000, u"ctrl"_s).join(u'+'), u"一次最多同时按 16 个键，这组键太多了。"_s},
  };
  for (const auto &c : cases) {
    try {
      VirtualKeys::parseCombo(c.text);
      // Without this line a combination that is wrongly accepted would pass unnoticed, because the
      // only other check sits in the catch block.
      ADD_FAILURE() << "accepted " << c.text.toStdString();
    } catch (const DesktopFormatError &e) {
      EXPECT_EQ(e.message(), c.message) << c.text.toStdString();
    }
  }
  // Empty parts between plus signs are skipped as long as one key remains.
  EXPECT_EQ(VirtualKeys::parseCombo(u"ctrl++a"_s), (QList<int>{17, 65}));
  // Repeated keys are kept, so they also count towards the limit of 16.
  EXPECT_EQ(VirtualKeys::parseCombo(u"a+a"_s), (QList<int>{65, 65}));
  EXPECT_EQ(VirtualKeys::parseCombo(QStringList(16, u"a"_s).join(u'+')).size(), 16);
}

}  // namespace
}  // namespace q7
