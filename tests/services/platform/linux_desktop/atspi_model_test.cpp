#include "services/platform/linux_desktop/atspi_model.h"

#include <gtest/gtest.h>

#include <QImage>

#include "services/platform/linux_desktop/ocr_engine.h"
#include "support/wait.h"

namespace q7::atspi {
namespace {

using namespace Qt::StringLiterals;

TEST(AtspiRoles, MapToTheControlTypesTheDriverKnows) {
  const struct {
    std::uint32_t role;
    bool editable;
    bool topLevel;
    std::int64_t type;
  } cases[] = {
      {role::pushButton, false, false, 50000},  {role::toggleButton, false, false, 50000},
      {role::checkBox, false, false, 50002},    {role::radioButton, false, false, 50013},
      {role::comboBox, false, false, 50003},    {role::slider, false, false, 50015},
      {role::link, false, false, 50005},        {role::menuItem, false, false, 50011},
      {role::pageTab, false, false, 50019},     {role::listItem, false, false, 50007},
      {role::tableCell, false, false, 50029},   {role::treeItem, false, false, 50024},
      {role::label, false, false, 50020},       {role::image, false, false, 50006},
      // Fields are edits only while they take text.
      {role::text, true, false, 50004},         {role::text, false, false, 50020},
      {role::entry, true, false, 50004},        {role::entry, false, false, 50020},
      {role::spinButton, true, false, 50004},   {role::spinButton, false, false, 50020},
      {role::passwordText, true, false, 50004},
      // Containers.
      {role::filler, false, false, 50033},      {role::panel, false, false, 50033},
      {role::scrollPane, false, false, 50033},  {role::grouping, false, false, 50026},
      {role::section, false, false, 50026},     {role::frame, false, false, 50032},
      {role::dialog, false, false, 50032},
      // The walked top-level is a window whatever it says it is.
      {role::panel, false, true, 50032},        {role::pushButton, false, true, 50032},
      // Types the driver reads as "other" keep their own identifiers.
      {role::scrollBar, false, false, 50014},   {role::menuBar, false, false, 50010},
      {role::toolBar, false, false, 50021},     {role::separator, false, false, 50038},
      // No identifier at all.
      {75 /* application */, false, false, 0},  {0, false, false, 0},
      {9999, true, false, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(controlTypeOf(c.role, c.editable, c.topLevel), c.type)
        << "role " << c.role << " editable " << c.editable << " top " << c.topLevel;
}

TEST(AtspiRoles, ElementFlagsComeFromStatesAndActions) {
  const auto node = [](std::uint32_t r, std::initializer_list<int> states, QStringList actions) {
    Node n{.role = r, .name = u"名字"_s, .extents = QRect(10, 20, 30, 40), .actions = std::move(actions)};
    for (const int bit : states) (bit < 32 ? n.states.low : n.states.high) |= 1u << (bit % 32);
    return n;
  };
  const QVariantMap button = elementMap(node(role::pushButton, {state::enabled, state::showing}, {u"Press"_s, u"SetFocus"_s}), false);
  EXPECT_EQ(button, (QVariantMap{{u"name"_s, u"名字"_s}, {u"type"_s, qint64(50000)}, {u"enabled"_s, true},
                                 {u"interactive"_s, true}, {u"offscreen"_s, false}, {u"left"_s, qint64(10)},
                                 {u"top"_s, qint64(20)}, {u"width"_s, qint64(30)}, {u"height"_s, qint64(40)}}));
  // Focusing alone is no way to act on a control; a hidden, disabled one
  // says so.
  const QVariantMap label = elementMap(node(role::label, {}, {u"SetFocus"_s}), false);
  EXPECT_EQ(label.value(u"interactive"_s), false);
  EXPECT_EQ(label.value(u"enabled"_s), false);
  EXPECT_EQ(label.value(u"offscreen"_s), true);
  // An editable field takes input without any action.
  EXPECT_EQ(elementMap(node(role::entry, {state::editable}, {}), false).value(u"interactive"_s), true);
  EXPECT_EQ(elementMap(node(role::pushButton, {}, {u"click"_s}), false).value(u"interactive"_s), true);

  EXPECT_EQ(clickActionOf({u"SetFocus"_s, u"Press"_s}), 1);
  EXPECT_EQ(clickActionOf({u"setfocus"_s, u""_s}), std::nullopt);
  EXPECT_EQ(clickActionOf({}), std::nullopt);
}

TEST(AtspiTopLevels, TheWindowIsFoundByNameThenByPlace) {
  const QRect frame(100, 100, 400, 300);
  const QList<TopLevelCandidate> candidates{
      {u"设置"_s, QRect(600, 100, 200, 200), true},
      {u"主窗口"_s, QRect(900, 600, 100, 100), true},   // same name, far away
      {u"主窗口"_s, QRect(105, 125, 390, 270), true},   // same name, right there
      {u"主窗口"_s, QRect(105, 125, 390, 270), false},  // hidden
  };
  EXPECT_EQ(pickTopLevel(candidates, u"主窗口"_s, frame), 2);
  // A title the program does not share: the showing one over the frame.
  EXPECT_EQ(pickTopLevel(candidates, u"别的标题"_s, frame), 2);
  EXPECT_EQ(pickTopLevel(candidates, u"别的标题"_s, QRect(2000, 2000, 10, 10)), std::nullopt);
  EXPECT_EQ(pickTopLevel({{u"主窗口"_s, frame, false}}, u"主窗口"_s, frame), std::nullopt);
  EXPECT_EQ(pickTopLevel({}, u"主窗口"_s, frame), std::nullopt);
}

TEST(AtspiTopLevels, APopupIsTheAccessibleThatFillsItsWindow) {
  const QRect popup(132, 174, 356, 95);
  const QList<TopLevelCandidate> candidates{
      {u"主窗口"_s, QRect(117, 79, 1366, 741), true},  // the program's window, under the popup
      {QString(), QRect(140, 180, 100, 20), true},     // an item: too small a part of it
      {QString(), QRect(132, 174, 356, 95), false},    // the list, hidden
      {QString(), QRect(134, 176, 352, 91), true},     // the list inside its shadow
  };
  EXPECT_EQ(pickPopup(candidates, popup), 3);
  EXPECT_EQ(pickPopup(candidates.mid(0, 3), popup), std::nullopt);
  EXPECT_EQ(pickPopup({{QString(), QRect(128, 170, 362, 100), true}}, popup), 0);
  EXPECT_EQ(pickPopup({{QString(), QRect(100, 170, 380, 100), true}}, popup), std::nullopt);
}

TEST(RecognizedLines, BlanksBetweenWideCharactersGo) {
  const struct {
    QString raw, tidy;
  } cases[] = {
      {u"画 出 来 的 字 ： 打 开 文 件\n"_s, u"画出来的字：打开文件"_s},
      {u"  Save as  PDF 2024 \n"_s, u"Save as PDF 2024"_s},
      {u"打 开 PDF 文 件"_s, u"打开 PDF 文件"_s},
      {u"第 12 行"_s, u"第 12 行"_s},
      {u"\n"_s, u""_s},
  };
  for (const auto &c : cases) EXPECT_EQ(tidyRecognizedLine(c.raw), c.tidy) << c.raw.toStdString();
}

TEST(RecognitionData, AnEmptyPrefixMeansNoData) {
  const QByteArray saved = qgetenv("TESSDATA_PREFIX");
  const bool wasSet = qEnvironmentVariableIsSet("TESSDATA_PREFIX");
  qputenv("TESSDATA_PREFIX", "");
  EXPECT_EQ(recognitionDataFolder(), std::nullopt);
  qunsetenv("TESSDATA_PREFIX");
  EXPECT_EQ(recognitionDataFolder(), u"/usr/share/tesseract-ocr/5/tessdata"_s);
  if (wasSet) qputenv("TESSDATA_PREFIX", saved);
}

// The recogniser comes in a module loaded at the first call: one that
// cannot be loaded makes recognition unavailable with the loader's reason,
// and the next call tries again.
TEST(RecognitionData, AMissingRecogniserModuleMakesRecognitionUnavailable) {
  // scripts/setup installs the recognition data; without it this would test nothing.
  ASSERT_TRUE(recognitionDataFolder()) << "no recognition data here: run scripts/setup";
  OcrEngine engine(u"/nonexistent/libq7ocr.so"_s);
  QImage picture(64, 32, QImage::Format_RGB888);
  picture.fill(Qt::white);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Recognition recognition = test::await(engine.recognize(picture));
    EXPECT_EQ(recognition.status, Recognition::Status::unavailable);
    EXPECT_TRUE(recognition.error.startsWith(u"这台电脑上认不了字（识别引擎没能加载："_s))
        << recognition.error.toStdString();
    EXPECT_TRUE(recognition.error.contains(u"/nonexistent/libq7ocr.so"_s)) << recognition.error.toStdString();
    EXPECT_FALSE(engine.loaded());
  }
}

}  // namespace
}  // namespace q7::atspi
