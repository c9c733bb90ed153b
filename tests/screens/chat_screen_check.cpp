/*
 * Draws the chat list of ChatScene.qml over a ChatItemsModel filled by hand, without a runtime,
 * and judges it by the pixels of grabbed windows. One test shows a fixed conversation in both
 * palettes and looks for ink in a tool label and colour in a picture. The other grows one long
 * answer piece by piece, then checks the drawing at its end and middle and how many text items the
 * list keeps. In both, the model is declared before the Screen, because the scene holds a bare
 * pointer to it and must go first.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QQuickItem>

#include "core/view/palette.h"
#include "providers/chat_items_model.h"
#include "screen.h"
#include "support/wait.h"

namespace q7::test {
namespace {

using namespace Qt::StringLiterals;

QString pictureBase64() {
  QImage image(320, 180, QImage::Format_RGB32);
  // The hue runs along the diagonal and wraps to stay within 0 to 359: the last pixel has 319 +
  // 179 = 498, which gives 138. The saturation is 160 throughout, which the test relies on when it
  // asks for more than 80 in the middle.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixelColor(x, y, QColor::fromHsv((x + y) % 360, 160, 230));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QString::fromLatin1(bytes.toBase64());
}

// A conversation with every kind of item, as a reviewer would look at it.
QList<ChatItem> conversation() {
  // The first item carries a picture and an attached file besides its words, so both are drawn
  // above or beside a user's text in one row.
  UserItem ask{.id = u"u1"_s, .text = u"帮我看看这个目录里有什么，再把结果写成一份笔记。"_s};
  ask.images = {{pictureBase64(), u"image/png"_s}};
  ask.attachments = {{u"需求说明.md"_s, u"# 需求"_s, 5320, true}};
  auto answer = std::make_shared<AssistantItem>(
      u"a1"_s, AssistantItem::Options{.text = u"## 结果\n\n目录里有 **三个** 文件，笔记已经写好：\n\n- `notes.md`\n- `data.csv`\n\n```python\nprint(\"hi\")\n```"_s,
                                      .reasoning = u"先列目录，再写笔记。"_s,
                                      .streaming = false,
                                      .createdAt = 1});
  // The three calls cover a quick success, a failure and a slow success. Their times of 42 ms,
  // 1.234 s and 12.5 s lie in different ranges, so the labels show short and long durations.
  ToolTrace listed(ToolCall{u"c1"_s, u"list_dir"_s, Json{{"path", "/home/me/项目"}}});
  listed.result = ToolResult{.ok = true, .content = u"notes.md\ndata.csv"_s};
  listed.elapsed = std::chrono::milliseconds(42);
  ToolTrace failed(ToolCall{u"c2"_s, u"run_command"_s, Json{{"command", "make  test"}}});
  failed.result = ToolResult{.ok = false, .content = u"make: *** No rule to make target 'test'."_s};
  failed.elapsed = std::chrono::milliseconds(1234);
  ToolTrace wrote(ToolCall{u"c3"_s, u"write_file"_s, Json{{"path", "/home/me/项目/notes.md"}, {"content", "x"}}});
  wrote.result = ToolResult{.ok = true, .content = u"写好了"_s};
  wrote.elapsed = std::chrono::milliseconds(12500);
  answer->traces = {listed, failed, wrote};
  answer->stopReason = u"max_turns"_s;
  answer->usage = UsageChunk{15000, 1234, 9960};
  // Has an id and a creation time but no text, reasoning or calls, so the list also shows an
  // answer with nothing in it yet.
  auto thinking = std::make_shared<AssistantItem>(u"a2"_s, AssistantItem::Options{.createdAt = 2});
  UnattendedReport report;
  // A partial run with one step that succeeded and one that did not. The doubts use both "-" and
  // "*" as bullets, so both spellings reach the drawing.
  report.conclusion = UnattendedConclusion::partial;
  report.doings = {{u"第 1 轮 · 跑命令：ls"_s, true}, {u"第 2 轮 · 写文件：notes.md"_s, false}};
  report.doubtful = u"- 没有核对 data.csv 的编码\n* 笔记里的数字是估的"_s;
  report.turns = 2;
  report.elapsed = std::chrono::minutes(3);
  using C = UnattendedConclusion;
  return {ask, answer, ReportItem{u"report-1"_s, report},
          QueueSummaryItem{u"queue-1"_s, {{u"整理下载目录"_s, C::done}, {u"备份照片"_s, C::partial}, {u"清理缓存"_s, C::failed}}},
          UserItem{.id = u"u2"_s, .text = u"继续"_s}, thinking};
}

TEST(ChatScreen, AConversationOfEveryKindInBothPalettes) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    ChatItemsModel model;
    model.replaceAll(conversation());
    Screen screen(u"ChatScene.qml"_s, dark ? u"dark"_s : u"light"_s, {900, 1800});
    screen.root()->setProperty("model", QVariant::fromValue(static_cast<QObject *>(&model)));
    auto *list = findItem(screen.root(), u"list"_s);
    ASSERT_TRUE(list);
    // Status 1 of a QML Image is Ready. Pictures may load after the scene does, so a grab taken
    // earlier could miss this one.
    ASSERT_TRUE(pumpUntil([&] {
      auto *image = findItem(screen.root(), u"userImage"_s);
      return image && image->property("status").toInt() == 1;
    }));
    const QImage image = screen.grab(dark ? u"chat-dark"_s : u"chat-light"_s);
    const view::Q7Colors &palette = dark ? view::Q7Colors::dark() : view::Q7Colors::light();
    auto *label = findItem(screen.root(), u"toolLabel"_s);
    ASSERT_TRUE(label);
    // The label's rectangle is mapped to the scene, since the grabbed image uses the window's
    // coordinates. The background is sampled 200 to the right of the label and 2 below its top,
    // where the row should be empty, so pixels unlike it count as ink.
    EXPECT_GT(inkIn(image, label->mapRectToScene(QRectF(0, 0, label->width(), label->height())).toRect(),
                    image.pixelColor(label->mapToScene(QPointF(label->width() + 200, 2)).toPoint())),
              20)
        << "the tool label is not drawn";
    auto *picture = findItem(screen.root(), u"userImage"_s);
    // The middle lies well inside the picture, away from its edges, and a grey or white
    // placeholder there would have almost no saturation.
    const QPoint middle = picture->mapToScene(QPointF(picture->width() / 2, picture->height() / 2)).toPoint();
    EXPECT_GT(image.pixelColor(middle).saturation(), 80) << "the picture is not drawn";
    Q_UNUSED(palette);
  }
}

// An answer of 60,000 units streamed into the list as the chat state tells
// it, seen at its end and after a jump to its middle: the text is drawn at
// both places, and the rows between hold no text items.
TEST(ChatScreen, ALongStreamedAnswerAtItsEndAndItsMiddle) {
  ChatItemsModel model;
  Screen screen(u"ChatScene.qml"_s, u"light"_s, {900, 1000});
  screen.root()->setProperty("model", QVariant::fromValue(static_cast<QObject *>(&model)));
  auto *list = findItem(screen.root(), u"list"_s);
  ASSERT_TRUE(list);
  model.append(UserItem{.id = u"u1"_s, .text = u"写一份很长的说明"_s});
  auto live = std::make_shared<AssistantItem>(u"a1"_s, AssistantItem::Options{.streaming = true, .createdAt = 1});
  model.append(live);
  const QString piece =
      u"## 第 %1 节\n\n这一节讲 **启动顺序**：先连数据库，再读配置，`loadConfigOnce()` 只读一次。\n\n"
      u"1. 连数据库\n2. 读配置\n\n> 改之前先备份。\n\n"_s;
  // size() counts UTF-16 units. It is tested before each piece, so the answer ends at 60,000 or
  // over by less than one piece.
  for (int part = 1; live->text.size() < 60'000; ++part) {
    live->appendText(piece.arg(part), false);
    // The text is already in the shared item when the model is told, and publishing after each
    // piece makes the list follow many small changes instead of one large one.
    model.note(live.get(), answerText);
    model.publishNoted();
    if (part % 10 != 0) continue;
    // Each tenth piece the view goes to the end and a frame is drawn, so the list is laid out
    // while the answer still grows and not just once at the finish.
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    screen.grab(u"long-answer-streaming"_s);
  }
  // The flag is cleared before refresh(), so the list reads the row as finished.
  live->streaming = false;
  model.refresh(live.get());
  QMetaObject::invokeMethod(list, "positionViewAtEnd");
  screen.grab(u"long-answer-end"_s);
  // This second grab is the one measured; the first has already had a frame drawn at the new
  // position.
  const QImage end = screen.grab(u"long-answer-end"_s);
  // A pixel near the corner stands for the background, and the whole window is then searched for
  // pixels that differ from it.
  const QColor background = end.pixelColor(2, 2);
  EXPECT_GT(inkIn(end, QRect(0, 0, end.width(), end.height()), background), 2000) << "the end is not drawn";

  // Sets the position directly, so the list jumps to the middle without scrolling through the rows
  // between.
  list->setProperty("contentY", list->property("contentHeight").toDouble() / 2);
  const QImage middle = screen.grab(u"long-answer-middle"_s);
  EXPECT_GT(inkIn(middle, QRect(0, 0, middle.width(), middle.height()), background), 2000) << "the middle is not drawn";
  int texts = 0;
  // A std::function, because the lambda calls itself. It follows childItems(), the tree of what is
  // drawn, which can differ from the tree of QObject children.
  std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
    texts += item->inherits("QQuickTextEdit") ? 1 : 0;
    for (QQuickItem *child : item->childItems()) walk(child);
  };
  walk(list);
  // Counted after the visit to both the end and the middle, so text items left behind at the end
  // would be included.
  EXPECT_LT(texts, 300) << "an answer of a thousand blocks keeps only the text items near the window";
}

}  // namespace
}  // namespace q7::test
