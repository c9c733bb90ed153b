// The chat page following a stored conversation whose answer is many windows
// tall (30,000 characters of Markdown: headings, lists, code, tables and
// quotes, some 15 sections) and a short exchange after it: opened, the list reaches the newest answer and stays there with the
// long answer made once; after the user scrolls up into the long answer,
// "↓" and the wheel bring the newest answer back, still without making the
// long answer again.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <QWheelEvent>

#include <cstdlib>

#include "support/wait.h"
#include "widgets/live_chat_page.h"

namespace q7::ui {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

const QString kPool =
    u"模型回答文字流水账天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏闰余成岁律吕调阳云腾致雨露结为霜金生丽水玉出昆冈剑号巨阙珠称夜光果珍李柰菜重芥姜海咸河淡鳞潜羽翔"_s;

QString prose(int n, int seed) {
  QString out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) out += kPool[(seed * 7 + i * 13) % kPool.size()];
  return out;
}

// About 2,000 characters: a heading, a paragraph with a bold run, then a
// list, code or a table by turns, a quote and more prose.
QString section(int k) {
  QString text = u"\n\n## 第 %1 节\n\n"_s.arg(k);
  text += prose(380, k) + u"。**重点%1**："_s.arg(k) + prose(200, k + 1) + u"。\n\n"_s;
  switch (k % 5) {
    case 0:
    case 3:
      for (int j = 0; j < 6; ++j) text += u"- 列表项 %1.%2：%3\n"_s.arg(k).arg(j).arg(prose(40, k + j));
      text += u"\n"_s;
      break;
    case 1:
    case 4:
      text += u"```python\n"_s;
      for (int j = 0; j < 6; ++j) text += u"def f_%1_%2(x):\n    return x * %2  # %3\n"_s.arg(k).arg(j).arg(prose(12, j));
      text += u"```\n\n"_s;
      break;
    default:
      text += u"| 列 | 值 |\n|---|---|\n"_s;
      for (int j = 0; j < 6; ++j) text += u"| %1 | %2 |\n"_s.arg(j).arg(prose(20, j + k));
      text += u"\n"_s;
  }
  text += u"> "_s + prose(150, k + 2) + u"\n\n"_s;
  while (text.size() < 2000) text += prose(int(std::min<qsizetype>(300, 2000 - text.size())), k + int(text.size())) + u"。"_s;
  return text;
}

// Sections of Markdown up to `characters`. At 30,000 the answer is some
// twenty thousand pixels tall, many windows' heights: growing from its first
// height it pushes the rows after it out of the list, as a million characters
// do, which took minutes and gigabytes more (at 10,000 it no longer does).
QString markdownAnswer(int characters) {
  QString text;
  for (int k = 1; text.size() < characters; ++k) text += section(k);
  return text;
}
constexpr int kLongAnswerCharacters = 30'000;

class ChatFollowLongAnswer : public LiveChatPage {
 protected:
  bool moving() const { return list()->property("moving").toBool(); }
  // Beside the answers' column: under the software renderer a pointer over
  // a panel lights its rim, which a canvas the panel's size draws there.
  void wheel(int notches) { LiveChatPage::wheel(notches, 8); }
  // Far enough into the long answer that the list holds no row after it.
  void wheelUpUntilTheNewestIsDropped(const QString &newest) {
    for (int notch = 0; notch < 400 && rowOf(newest); notch += 10) {
      wheel(10);
      ASSERT_TRUE(pumpUntil([&] { return !moving(); }, test::kLongWait));
    }
    ASSERT_FALSE(rowOf(newest));
    ASSERT_TRUE(jumpShown()) << "scrolled up, the button shows";
  }
  // The newest answer shows, "↓" is hidden, and so they stay while the
  // window draws frame after frame, the long answer's delegate the same.
  void staysAtTheEnd(const QString &newest, const QString &longId) {
    ASSERT_TRUE(pumpUntil([&] { return onScreen(newest) && !jumpShown(); }, test::kLongWait)) << "the newest answer shows";
    const QPointer<QQuickItem> longRow = rowOf(longId);
    ASSERT_TRUE(longRow) << "the long answer shows above it";
    for (int frame = 0; frame < 30; ++frame) {
      window.update();
      test::pump(20);
      ASSERT_TRUE(onScreen(newest)) << "frame " << frame << ": pushed away from the end";
      ASSERT_FALSE(jumpShown()) << "frame " << frame;
      ASSERT_EQ(rowOf(longId), longRow.data()) << "frame " << frame << ": the long answer was made again";
    }
  }
};

TEST_F(ChatFollowLongAnswer, OpensAtTheNewestAnswerAndReachesItAgainWithoutMakingTheLongOneAgain) {
  resize(1200, 800);
  const ChatMessage longAnswer = ChatMessage::assistant(markdownAnswer(kLongAnswerCharacters));
  const ChatMessage newest = ChatMessage::assistant(u"没有了，**到此为止**。"_s);
  addConversation(u"conv_long"_s, u"长文"_s, 2000);
  store({ChatMessage::user(u"写一篇长文"_s), longAnswer, ChatMessage::user(u"还有吗"_s), newest}, u"conv_long"_s);
  addConversation(u"conv_short"_s, u"问候"_s, 1000);
  store({ChatMessage::user(u"你好"_s), ChatMessage::assistant(u"你好！"_s)}, u"conv_short"_s);
  await(chat->openConversationAsync(u"conv_short"_s), test::kLongWait);
  settle();

  // Every delegate the list makes for the long answer.
  QQuickItem *content = list()->property("contentItem").value<QQuickItem *>();
  QSet<QQuickItem *> seen;
  int longMade = 0;
  // Holds the connections: none outlives this test's locals.
  QObject counting;
  QObject::connect(content, &QQuickItem::childrenChanged, &counting, [&] {
    for (QQuickItem *row : content->childItems()) {
      if (seen.contains(row)) continue;
      seen.insert(row);
      QObject::connect(row, &QObject::destroyed, &counting, [&seen, row] { seen.remove(row); });
      if (row->property("itemId").toString() == longAnswer.id) ++longMade;
    }
  });

  // Back to the conversation with the long answer.
  await(chat->openConversationAsync(u"conv_long"_s), test::kLongWait);
  ASSERT_NO_FATAL_FAILURE(staysAtTheEnd(newest.id, longAnswer.id));
  EXPECT_EQ(longMade, 1);

  // Up into the long answer until the rows after it are dropped; then "↓".
  ASSERT_NO_FATAL_FAILURE(wheelUpUntilTheNewestIsDropped(newest.id));
  click(find(u"jumpToLatest"_s));
  ASSERT_NO_FATAL_FAILURE(staysAtTheEnd(newest.id, longAnswer.id));

  // Up again, and the wheel down until the newest answer.
  ASSERT_NO_FATAL_FAILURE(wheelUpUntilTheNewestIsDropped(newest.id));
  for (int notch = 0; notch < 200 && !(onScreen(newest.id) && !jumpShown()); ++notch) {
    wheel(-1);
    test::pump(10);
  }
  ASSERT_NO_FATAL_FAILURE(staysAtTheEnd(newest.id, longAnswer.id));
  EXPECT_EQ(longMade, 1) << "the long answer is made once";
}

}  // namespace
}  // namespace q7::ui
