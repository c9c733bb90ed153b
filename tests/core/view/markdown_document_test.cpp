/*
 * Tests which rows a view must touch when markdown changes, and what characters and formats a
 * filled text document ends up with. The row tests compare two states with diffRows and need no
 * document. The others use a fixture whose fill parses inline markup into spans and writes them to
 * its document, then read the result back as runs of text with their formats.
 */
#include "core/view/markdown_document.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QTextBlock>
#include <QTextDocument>

namespace q7::markdown {
namespace {

using view::Q7Colors;

TEST(MarkdownRows, OnlyBlocksThatChangedAreTouched) {
  struct Case {
    const char *name;
    const char *before;
    const char *after;
    // Changed rows are the half-open range from changedFrom to changedTo; inserted and removed
    // count rows at the end. When the fence swallows b and c, three rows become two: row 1 changes
    // and one row goes, giving {1, 2, 0, 1}.
    BlockDiff want;
  } cases[] = {
      {"text grows in the last block", "# T\n\npara", "# T\n\nparag", {1, 2, 0, 0}},
      {"a block starts", "# T\n\npara", "# T\n\npara\n\n- a", {2, 2, 1, 0}},
      {"a fence opens and swallows the rest", "a\n\nb\n\nc", "a\n\n```\nb\n\nc", {1, 2, 0, 1}},
      {"nothing changed", "a\n\nb", "a\n\nb", {2, 2, 0, 0}},
      {"an earlier block changed", "a\n\nb\n\nc", "x\n\nb\n\nc", {0, 1, 0, 0}},
      {"all gone", "a\n\nb", "", {0, 0, 0, 2}},
  };
  for (const Case &c : cases) {
    const BlockDiff diff = diffRows(parse(QString::fromUtf8(c.before)), parse(QString::fromUtf8(c.after)));
    EXPECT_EQ(diff.changedFrom, c.want.changedFrom) << c.name;
    EXPECT_EQ(diff.changedTo, c.want.changedTo) << c.name;
    EXPECT_EQ(diff.inserted, c.want.inserted) << c.name;
    EXPECT_EQ(diff.removed, c.want.removed) << c.name;
  }
}

// The items of a list that streams: an item that grows or gets its marker
// late is the only row touched; earlier items keep their views.
TEST(MarkdownRows, ListItemsThatGrowTouchOnlyTheirRow) {
  using Item = std::pair<QString, QString>;
  // An item is its text and its marker, and a change in either touches the row: when "2." arrives
  // for "b", row 1 changes though its text stays.
  struct Case {
    const char *name;
    QList<Item> before;
    QList<Item> after;
    BlockDiff want;
  } cases[] = {
      {"the last item grows", {{"a", "•"}, {"b", "•"}}, {{"a", "•"}, {"bc", "•"}}, {1, 2, 0, 0}},
      {"an item starts before its marker", {{"a", "1."}}, {{"a", "1."}, {"b", ""}}, {1, 1, 1, 0}},
      {"the marker arrives", {{"a", "1."}, {"b", ""}}, {{"a", "1."}, {"b", "2."}}, {1, 2, 0, 0}},
      {"the list is renumbered", {{"a", "1."}, {"b", "2."}}, {{"a", "3."}, {"b", "4."}}, {0, 2, 0, 0}},
      {"an item is taken back", {{"a", "•"}, {"b", "•"}}, {{"a", "•"}}, {1, 1, 0, 1}},
  };
  for (const Case &c : cases) {
    const BlockDiff diff = diffRows(c.before, c.after);
    EXPECT_EQ(diff.changedFrom, c.want.changedFrom) << c.name;
    EXPECT_EQ(diff.changedTo, c.want.changedTo) << c.name;
    EXPECT_EQ(diff.inserted, c.want.inserted) << c.name;
    EXPECT_EQ(diff.removed, c.want.removed) << c.name;
  }
}

class MarkdownDocument : public ::testing::Test {
 protected:
  QTextDocument document;
  const view::TextStyle base = view::q7Text(15.5, {.height = 1.72});

  void fill(const QString &text, const Q7Colors &palette = Q7Colors::light()) {
    fillDocument(document, parseInline(text), base, palette, 96);
  }

  // Every run of the document with its format.
  QList<std::pair<QString, QTextCharFormat>> runs() const {
    QList<std::pair<QString, QTextCharFormat>> out;
    // A fragment is a stretch of characters sharing one format, so a bold word and the plain text
    // around it come out as separate runs.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
      for (auto it = block.begin(); !it.atEnd(); ++it) out.append({it.fragment().text(), it.fragment().charFormat()});
    return out;
  }
};

TEST_F(MarkdownDocument, MarkupInModelTextStaysCharacters) {
  // The markdown link leaves just its label, x, and U+2028 comes out as a space, which keeps the
  // text on one line.
  const QString hostile = QStringLiteral(
      "<img src=\"http://127.0.0.1:9/x.png\"> <a href=\"javascript:alert(1)\">go</a> "
      "[x](file:///etc/passwd) &amp; <b>b</b>\u2028next");
  fill(hostile);
  EXPECT_EQ(document.blockCount(), 1);
  EXPECT_EQ(document.toPlainText(),
            QStringLiteral("<img src=\"http://127.0.0.1:9/x.png\"> <a href=\"javascript:alert(1)\">go</a> x &amp; "
                           "<b>b</b> next"));
  // A link lives in the format, not in the characters, so the right plain text alone would not
  // rule one out.
  for (const auto &[text, format] : runs()) {
    EXPECT_FALSE(format.isAnchor()) << text.toStdString();
    EXPECT_TRUE(format.anchorHref().isEmpty()) << text.toStdString();
    EXPECT_FALSE(format.isImageFormat()) << text.toStdString();
  }
}

TEST_F(MarkdownDocument, RunsTakeTheirStylesFromThePalette) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const Q7Colors &palette = dark ? Q7Colors::dark() : Q7Colors::light();
    view::setGlobalWeightBias(view::weightBiasFor(palette));
    fill(QStringLiteral("plain **bold** `code` ~~gone~~ *it* [label](https://x.org)"), palette);
    // Runs are looked up by their text, so each styled word in the sample must differ; the spaces
    // between them may overwrite one another.
    QHash<QString, QTextCharFormat> byText;
    for (const auto &[text, format] : runs()) byText.insert(text, format);
    ASSERT_TRUE(byText.contains(QStringLiteral("bold")));
    EXPECT_EQ(byText[QStringLiteral("bold")].fontWeight(), dark ? 680 : 730);
    const QTextCharFormat code = byText[QStringLiteral("code")];
    EXPECT_EQ(code.fontFamilies().toStringList(), QStringList{QStringLiteral("JetBrainsMono")});
    // The point size is turned back into pixels: 10.5 * 96 / 72 = 14, with a small tolerance for
    // rounding.
    EXPECT_NEAR(code.fontPointSize() * 96 / 72, 14, 1e-9);
    EXPECT_EQ(code.background().color(), palette.accentSoft);
    EXPECT_EQ(code.foreground().color(), dark ? palette.textPrimary : palette.accent);
    EXPECT_TRUE(byText[QStringLiteral("gone")].fontStrikeOut());
    EXPECT_EQ(byText[QStringLiteral("gone")].foreground().color(), palette.textSecondary);
    EXPECT_TRUE(byText[QStringLiteral("it")].fontItalic());
    EXPECT_EQ(byText[QStringLiteral("label")].foreground().color(), palette.accent);
    EXPECT_FALSE(document.toPlainText().contains(QStringLiteral("x.org")));
  }
  // The loop ends on the dark palette's bias, and tests that follow in this process share the
  // global, so it is set to 50 here.
  view::setGlobalWeightBias(50);
}

TEST_F(MarkdownDocument, AFillReplacesThePreviousContent) {
  fill(QStringLiteral("**first** text"));
  fill(QStringLiteral("second"));
  EXPECT_EQ(document.toPlainText(), QStringLiteral("second"));
  ASSERT_EQ(runs().size(), 1);
  // 730 is the bold weight under the light palette, so this catches a bold format left over from
  // the first fill, which the text alone would not show.
  EXPECT_NE(runs()[0].second.fontWeight(), 730);
}

}  // namespace
}  // namespace q7::markdown
