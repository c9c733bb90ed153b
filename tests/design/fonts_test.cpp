// The interface fonts as Qt resolves them: the shipped families, their
// weights, half sizes and the CJK fallbacks that take over per character.
#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QRegularExpression>
#include <QScreen>
#include <QTextLayout>

#include "app/ui_engine.h"
#include "core/view/text_font.h"
#include "core/view/text_style.h"
#include "support/paths.h"

namespace q7::view {
namespace {

class Fonts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ui::registerInterfaceFonts(); }

  static double dpi() { return QGuiApplication::primaryScreen()->logicalDotsPerInchY(); }

  // The families that draw `text`, in order of the runs.
  static QList<QRawFont> runsOf(const QString &text, const QFont &font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QList<QRawFont> fonts;
    for (const QGlyphRun &run : layout.glyphRuns()) fonts.append(run.rawFont());
    return fonts;
  }
};

TEST_F(Fonts, TheShippedFamiliesHaveEveryWeightTheScreensUse) {
  for (const char *family : {"SpaceGrotesk", "JetBrainsMono"}) {
    SCOPED_TRACE(family);
    ASSERT_TRUE(QFontDatabase::hasFamily(QString::fromLatin1(family)));
    for (int weight : {300, 400, 450, 500, 600, 650, 700, 750}) {
      QFont font(QString::fromLatin1(family));
      font.setWeight(QFont::Weight(weight));
      const QFontInfo info(font);
      EXPECT_EQ(info.family(), QString::fromLatin1(family)) << weight;
      // The nearest static face: 650 gives the semi-bold or bold one,
      // never the regular face beside bold Latin.
      EXPECT_LE(std::abs(info.weight() - weight), 100) << weight << " drew " << info.styleName().toStdString();
    }
  }
}

TEST_F(Fonts, StylesBecomeFontsWithHalfSizesKept) {
  const QFont body = fontFor(q7Text(12.5), dpi());
  EXPECT_EQ(body.families(), QStringList{QStringLiteral("SpaceGrotesk")});
  EXPECT_DOUBLE_EQ(body.pointSizeF() * dpi() / 72.0, 12.5);
  EXPECT_EQ(QFontInfo(body).family(), QStringLiteral("SpaceGrotesk"));

  const QFont tracked = fontFor(q7Text(20, {.tracking = -0.02}), dpi());
  EXPECT_EQ(tracked.letterSpacingType(), QFont::AbsoluteSpacing);
  // Qt keeps spacing in 1/64 pixel steps.
  EXPECT_NEAR(tracked.letterSpacing(), -0.4, 1.0 / 64);
  EXPECT_EQ(fontFor(q7Text(14), dpi()).letterSpacing(), 0);

  const QFont mono = fontFor(q7Text(13, {.mono = true}), dpi());
  EXPECT_EQ(QFontInfo(mono).family(), QStringLiteral("JetBrainsMono"));
  EXPECT_TRUE(QFontInfo(mono).fixedPitch());
}

TEST_F(Fonts, EveryCjkCharacterComesFromAFontThatHasIt) {
  const QString sample = QStringLiteral("你好，世界。中文「引号」、符号；测试：繁體字與標點！？（全角）");
  for (bool mono : {false, true}) {
    SCOPED_TRACE(mono ? "mono" : "text");
    const TextStyle style = q7Text(14, {.mono = mono});
    QStringList chain{style.family};
    chain += fallbackChain(style.family);
    QStringList expected = fallbackChain(style.family);
    for (QString &family : expected) family = family.toLower();
    EXPECT_EQ(QFont::substitutes(style.family), expected);
    for (char32_t c : sample.toUcs4()) {
      QString found;
      for (const QString &family : chain) {
        if (!QFontDatabase::hasFamily(family)) continue;
        if (QFontMetrics(QFont(family)).inFontUcs4(c)) {
          found = family;
          break;
        }
      }
      EXPECT_FALSE(found.isEmpty()) << "no font along the chain has U+" << std::hex << unsigned(c);
    }
    // What Qt actually draws with: the Latin face for Latin, a CJK face of
    // the chain for the rest.
    for (const QRawFont &raw : runsOf(QStringLiteral("Q7 你好"), fontFor(style, dpi())))
      EXPECT_TRUE(raw.familyName() == style.family || chain.contains(raw.familyName()))
          << raw.familyName().toStdString();
  }
}

TEST_F(Fonts, CjkTextFollowsTheWeight) {
  const auto cjkWeight = [&](double weight) {
    for (const QRawFont &raw : runsOf(QStringLiteral("中文"), fontFor(q7Text(14, {.weight = weight}), dpi())))
      if (raw.familyName() != u"SpaceGrotesk") return raw.weight();
    return -1;
  };
  const int regular = cjkWeight(400);
  const int bold = cjkWeight(650);
  ASSERT_GT(regular, 0);
  EXPECT_GE(bold, 600) << "bold Latin beside regular CJK";
  EXPECT_LT(regular, 600);
}

// The icon faces ship only the icons of the interface's table: a name added
// there without making the faces again would draw nothing.
TEST_F(Fonts, EveryIconOfTheTableIsInBothIconFaces) {
  QFile table(test::sourcePath(QStringLiteral("src/design/IconCodes.qml")));
  ASSERT_TRUE(table.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(table.readAll());
  const QRegularExpression entry(QStringLiteral(R"re("(\w+)": "\\u([0-9a-fA-F]{4})")re"));
  int icons = 0;
  for (const char *face : {"MaterialIcons-Regular.ttf", "MaterialIconsOutlined-Regular.ttf"}) {
    QFile file(test::sourcePath(QStringLiteral("assets/fonts/") + QString::fromLatin1(face)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << face;
    const QRawFont font(file.readAll(), 20);
    ASSERT_TRUE(font.isValid()) << face;
    icons = 0;
    for (auto match = entry.globalMatch(text); match.hasNext(); ++icons) {
      const QRegularExpressionMatch icon = match.next();
      EXPECT_TRUE(font.supportsCharacter(char32_t(icon.captured(2).toUInt(nullptr, 16))))
          << face << ": " << icon.captured(1).toStdString();
    }
  }
  EXPECT_GT(icons, 40) << "the table was not read";
}

}  // namespace
}  // namespace q7::view
