/*
 * Fixes the texts and lookups of the desktop records: how windows and elements are written for the
 * model, how control type numbers become kinds and labels, and how a snapshot reference is
 * normalised and then found. Many expectations compare whole strings, so a change in spacing,
 * punctuation or wording fails here. The reference tests belong together: normalising yields text,
 * and a snapshot looks an element up by exactly that text.
 */
#include "core/desktop/desktop_errors.h"
#include "core/desktop/desktop_records.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

TEST(DesktopWindow, ModelTextShowsItsStatesInOnePairOfParentheses) {
  DesktopWindow window{.id = 132456,
                       .title = u"无标题 - 记事本"_s,
                       .className = u"Notepad"_s,
                       .pid = 4242,
                       .rect = {-8, 10, 1280, 720}};
  // The second line does not depend on the window's states, so it is kept apart and the checks
  // below vary just the title line. The two flags are switched step by step through their four
  // combinations; with neither set there are no parentheses at all.
  const QString place = u"\n    位置 -8,10 大小 1280x720 · 进程 4242 · 类名 Notepad"_s;
  EXPECT_EQ(window.toModelText(), u"[132456] 无标题 - 记事本"_s + place);
  window.foreground = true;
  EXPECT_EQ(window.toModelText(), u"[132456] 无标题 - 记事本（前台）"_s + place);
  window.minimized = true;
  EXPECT_EQ(window.toModelText(), u"[132456] 无标题 - 记事本（前台、最小化）"_s + place);
  window.foreground = false;
  EXPECT_EQ(window.toModelText(), u"[132456] 无标题 - 记事本（最小化）"_s + place);
}

TEST(SnapshotElement, ModelTextIsOneLineWithSingleQuotes) {
  // Runs of blanks and line breaks become one space, and the ends are trimmed. Double quotes
  // inside a name turn into single ones so that they cannot end the quoted name early. The name
  // "50%1 off" guards against building the line with chained QString::arg calls, which would take
  // the %1 for a placeholder.
  const struct {
    QString name;
    DesktopControlKind kind;
    QString expected;
  } cases[] = {
      {u"确定"_s, DesktopControlKind::button, u"[3] button \"确定\" (10,20) 80x24"_s},
      {u"  说 \"你好\"\n第二行 "_s, DesktopControlKind::text, u"[3] text \"说 '你好' 第二行\" (10,20) 80x24"_s},
      {u" \t"_s, DesktopControlKind::other, u"[3] element \"\" (10,20) 80x24"_s},
      {u"50%1 off"_s, DesktopControlKind::link, u"[3] link \"50%1 off\" (10,20) 80x24"_s},
  };
  for (const auto &c : cases) {
    const SnapshotElement element{.ref = u"3"_s, .name = c.name, .kind = c.kind, .rect = {10, 20, 80, 24}};
    EXPECT_EQ(element.toModelText(), c.expected);
  }
  // A name made of blanks counts as no name, in line with the empty quotes printed above.
  EXPECT_FALSE((SnapshotElement{.name = u" \n"_s}).hasName());
  EXPECT_TRUE((SnapshotElement{.name = u" x"_s}).hasName());
}

TEST(DesktopControlKind, TypeIdentifiersMapToKindsAndLabels) {
  using K = DesktopControlKind;
  // Several numbers share a kind: 50000 and 50031 are both buttons, and 50025, 50026 and 50033 are
  // all panes. Numbers without a mapping, zero and negative ones included, fall back to other,
  // whose label is "element" and not its enumerator name.
  const struct {
    qint64 type;
    K kind;
    const char16_t *label;
  } cases[] = {
      {50000, K::button, u"button"},     {50031, K::button, u"button"},    {50002, K::checkBox, u"checkbox"},
      {50013, K::radio, u"radio"},       {50004, K::edit, u"edit"},        {50003, K::comboBox, u"combobox"},
      {50015, K::slider, u"slider"},     {50005, K::link, u"link"},        {50011, K::menuItem, u"menuitem"},
      {50019, K::tabItem, u"tab"},       {50007, K::listItem, u"listitem"}, {50029, K::listItem, u"listitem"},
      {50024, K::treeItem, u"treeitem"}, {50020, K::text, u"text"},        {50006, K::image, u"image"},
      {50032, K::window, u"window"},     {50025, K::pane, u"pane"},        {50026, K::pane, u"pane"},
      {50033, K::pane, u"pane"},         {50001, K::other, u"element"},    {0, K::other, u"element"},
      {-50000, K::other, u"element"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(controlKindOfType(c.type), c.kind) << c.type;
    EXPECT_EQ(label(controlKindOfType(c.type)), QStringView(c.label)) << c.type;
  }
}

TEST(DesktopRecords, DiagnosticTextForms) {
  EXPECT_EQ((ScreenRect{-5, 0, 1920, 1080}).toString(), u"ScreenRect(-5, 0, 1920 x 1080)"_s);
  EXPECT_EQ(toString(DesktopControlKind::checkBox), u"DesktopControlKind.checkBox"_s);
  EXPECT_EQ(toString(DesktopControlKind::other), u"DesktopControlKind.other"_s);
  EXPECT_EQ(toString(SnapshotSource::ocr), u"SnapshotSource.ocr"_s);
  EXPECT_EQ(toString(DesktopInputRoute::keyboard), u"DesktopInputRoute.keyboard"_s);
  EXPECT_EQ(toString(InputMouseButton::middle), u"InputMouseButton.middle"_s);
  // Unlike toString, routeName gives the bare name without the type in front.
  EXPECT_EQ(routeName(DesktopInputRoute::none), u"none"_s);
}

TEST(NormalizeSnapshotRef, AcceptsTheNumberBareBracketedOrHashed) {
  // Blanks may stand around the number, the hash and the brackets, and the hash goes inside the
  // brackets. The result stays text: "007" keeps its zeros and is not turned into 7.
  const struct {
    QString raw;
    QString expected;
  } cases[] = {
      {u"12"_s, u"12"_s},      {u" 12 "_s, u"12"_s},   {u"[12]"_s, u"12"_s},      {u"[ 12 ]"_s, u"12"_s},
      {u"#12"_s, u"12"_s},     {u"# 12"_s, u"12"_s},   {u"[#12]"_s, u"12"_s},     {u" [ # 12 ] "_s, u"12"_s},
      {u"007"_s, u"007"_s},
  };
  for (const auto &c : cases) EXPECT_EQ(normalizeSnapshotRef(c.raw), c.expected) << c.raw.toStdString();
}

TEST(NormalizeSnapshotRef, RefusesAnythingElseQuotingTheRawText) {
  // The refused forms include a hash outside the brackets, a bracket left open, a sign, and
  // full-width digits, which QChar::isDigit would accept.
  for (const QString &raw : {u"#[12]"_s, u"12a"_s, u""_s, u"  "_s, u"[]"_s, u"#"_s, u"1 2"_s, u"-3"_s, u"１２"_s, u"[12"_s}) {
    try {
      normalizeSnapshotRef(raw);
      ADD_FAILURE() << "accepted " << raw.toStdString();
    } catch (const DesktopFormatError &e) {
      // The message must carry the raw text before trimming, so the input of two blanks is quoted
      // with both.
      EXPECT_EQ(e.message(), u"ref 是快照里的编号，只写数字（比如 \"12\"）。收到的是「"_s + raw + u"」。"_s);
    }
  }
}

TEST(DesktopSnapshot, ElementOfFindsExactlyTheRefText) {
  QList<SnapshotElement> elements;
  for (int i = 1; i <= 9; ++i) elements << SnapshotElement{.ref = QString::number(i), .name = u"e%1"_s.arg(i)};
  const DesktopSnapshot snapshot({.elements = elements, .total = 9});
  EXPECT_EQ(snapshot.elementOf(u"7"_s)->name, u"e7"_s);
  EXPECT_EQ(snapshot.elementOf(u"07"_s), std::nullopt);
  EXPECT_EQ(snapshot.elementOf(u"10"_s), std::nullopt);
  // Normalising leaves "07", which differs from the stored "7", so the lookup finds nothing.
  EXPECT_EQ(snapshot.elementOf(normalizeSnapshotRef(u"[#07]"_s)), std::nullopt);
}

TEST(DesktopErrors, TheOperationErrorPrintsAsBadState) {
  // The prefix comes from describeException; the error was built from the sentence alone.
  EXPECT_EQ(describeException(std::make_exception_ptr(DesktopOperationError(u"原生那边没把像素传回来。"_s))),
            u"Bad state: 原生那边没把像素传回来。"_s);
}

}  // namespace
}  // namespace q7
