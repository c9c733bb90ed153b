// The chat page in a window over the real chat and settings states and the
// scripted model server: the list keeps the newest
// answer on screen through a long conversation, a resize and the error
// banner; "↓" shows only away from the end and brings the list back; a send
// always returns to the end; a failed turn leaves no empty card; a call
// waiting for approval says so; the layout follows the window's width;
// older messages come in above at the top without moving the view; and a
// switch away and back shows what was stored.
#include <gtest/gtest.h>

#include <cmath>

#include <QGuiApplication>
#include <QWheelEvent>

#include <cstdlib>
#include <tuple>

#include "support/paths.h"
#include "widgets/live_chat_page.h"

namespace q7::ui {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;
using test::waitFor;

class ChatPageWindow : public LiveChatPage {
 protected:
  void SetUp() override {
    LiveChatPage::SetUp();
    resize(1200, 800);
  }

  QString lastItemId() const {
    const QList<ChatItem> items = chat->itemList();
    return items.isEmpty() ? QString() : chatItemId(items.last());
  }
  // Until the run has ended; the chat's clock moves on meanwhile, so the
  // streamed text reaches the screen as it would.
  void runToItsEnd() {
    ASSERT_TRUE(waitFor([&] {
      clock.advance(32);
      return !chat->busy();
    }));
    settle();
  }
  // An answer of a few paragraphs, streamed piece by piece.
  static test::ScriptedResponse paragraphs(int n) {
    test::ScriptedResponse response;
    response.header("Content-Type", "text/event-stream");
    for (int i = 1; i <= 4; ++i)
      response.event(test::chatText(u"第 %1 个回答的第 %2 段：说点儿什么，让这段话长一点，好占满一行还多。\n\n"_s.arg(n).arg(i)))
          .delay(5);
    response.event(test::chatDelta(Json::object(), "stop")).event("[DONE]");
    return response;
  }
  // Every request gets the answer: the memory summariser asks the model
  // too, after the tenth run.
  void exchange(int n) {
    server.onPath("/v1/chat/completions", paragraphs(n));
    say(u"第 %1 句"_s.arg(n));
    runToItsEnd();
  }
};

// Thirty exchanges in a 1200×800 window: after each, the newest answer is on
// screen and "↓" hidden.
TEST_F(ChatPageWindow, EveryNewAnswerEndsOnScreen) {
  for (int n = 1; n <= 30; ++n) {
    SCOPED_TRACE(n);
    exchange(n);
    const QString last = lastItemId();
    ASSERT_TRUE(pumpUntil([&] { return onScreen(last); }, 20'000)) << "the newest answer is off screen";
    EXPECT_FALSE(jumpShown());
  }
  EXPECT_TRUE(page->property("sticky").toBool());
  const QImage shot = window.grabWindow();
  shot.save(test::screenshotPath(u"chat-following"_s));
}

// Following stops where the user's own scroll to the end stops: the list's
// bottom margin below the newest answer, not the answer against the
// composer.
TEST_F(ChatPageWindow, FollowingEndsWhereTheUsersOwnScrollEnds) {
  for (int n = 1; n <= 6; ++n) exchange(n);
  ASSERT_TRUE(pumpUntil([&] { return onScreen(lastItemId()); }, 20'000));
  // The last answer's row still grows once the view learns its stream
  // ended (its footer comes in, a turn or more after the run's end under
  // load) and following must glide on to take it in: the end is where the
  // footer shows, the gap below the newest answer is the list's bottom
  // margin and nothing moves.
  const auto gapBelow = [&] {
    QQuickItem *last = rowOf(lastItemId());
    return last ? list()->height() - last->mapToItem(list(), QPointF(0, last->height())).y() : -1.0;
  };
  const auto footerShown = [&] {
    QQuickItem *last = rowOf(lastItemId());
    QQuickItem *footer = last ? test::findItem(last, u"footer"_s) : nullptr;
    return footer && footer->isVisible() && footer->height() > 0;
  };
  // What the list holds: a change between the two readings below means the
  // row grew meanwhile (following took it in) and the reading is taken again.
  const auto shape = [&] {
    QQuickItem *last = rowOf(lastItemId());
    return std::make_tuple(list()->property("contentHeight").toDouble(), list()->property("originY").toDouble(),
                           last ? last->height() : -1.0);
  };
  bool read = false;
  for (int attempt = 0; attempt < 5 && !read; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(pumpUntil(
        [&] {
          return footerShown() && !list()->property("moving").toBool() &&
                 std::abs(gapBelow() - list()->property("bottomMargin").toDouble()) <= 1;
        },
        20'000));
    const auto before = shape();
    const double following = list()->property("contentY").toDouble();

    // The wheel turned towards the end has nowhere further to go.
    wheel(-3);
    ASSERT_TRUE(pumpUntil([&] { return !list()->property("moving").toBool(); }, 20'000));
    if (shape() != before) continue;
    read = true;
    EXPECT_NEAR(list()->property("contentY").toDouble(), following, 0.5)
        << "content height " << std::get<0>(before) << ", origin " << std::get<1>(before) << ", last row "
        << std::get<2>(before);
    EXPECT_FALSE(jumpShown());
  }
  EXPECT_TRUE(read) << "the list never held still";
}

// The list grows (here: the window's height changes) in the same turn of
// the event loop as the user's wheel, before the wheel's glide has carried
// the list out of reach of the end: what a fast machine does. Following
// must not undo the user's move.
TEST_F(ChatPageWindow, GrowthDuringTheUsersWheelDoesNotUndoIt) {
  for (int n = 1; n <= 8; ++n) exchange(n);
  ASSERT_TRUE(pumpUntil([&] { return onScreen(lastItemId()); }, 20'000));
  ASSERT_FALSE(jumpShown());
  const double following = list()->property("contentY").toDouble();

  const QPointF at = list()->mapToScene(QPointF(list()->width() / 2, list()->height() / 2));
  for (int i = 0; i < 2; ++i) {
    QWheelEvent event(at, window.mapToGlobal(at.toPoint()), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    wheelTime += 50;
    event.setTimestamp(wheelTime);
    QGuiApplication::sendEvent(&window, &event);
  }
  ASSERT_TRUE(list()->property("moving").toBool()) << "the wheel started no glide";
  resize(1200, 780);
  ASSERT_TRUE(pumpUntil([&] { return !list()->property("moving").toBool(); }, 20'000));
  EXPECT_LT(list()->property("contentY").toDouble(), following - 40) << "the list was taken back to the end";
  EXPECT_TRUE(jumpShown());
}

// Scrolled up, the list stays where the user left it (a resize included)
// and "↓" shows; the button brings it back to the end, and so does a send.
TEST_F(ChatPageWindow, TheJumpButtonShowsOnlyAwayFromTheEnd) {
  for (int n = 1; n <= 8; ++n) exchange(n);
  ASSERT_TRUE(pumpUntil([&] { return onScreen(lastItemId()); }, 20'000));
  EXPECT_FALSE(jumpShown());

  wheel(4);
  ASSERT_TRUE(pumpUntil([&] { return jumpShown(); }, 20'000)) << "scrolled up, the button shows";
  ASSERT_TRUE(pumpUntil([&] { return !list()->property("moving").toBool(); }, 20'000));
  const double browsing = list()->property("contentY").toDouble();
  resize(1200, 700);
  EXPECT_DOUBLE_EQ(list()->property("contentY").toDouble(), browsing) << "browsing, a resize does not move the list";
  EXPECT_TRUE(jumpShown());

  QQuickItem *jump = find(u"jumpToLatest"_s);
  click(jump);
  ASSERT_TRUE(pumpUntil([&] { return !jumpShown() && onScreen(lastItemId()); }, 20'000));

  wheel(4);
  ASSERT_TRUE(pumpUntil([&] { return jumpShown(); }, 20'000));
  exchange(9);
  ASSERT_TRUE(pumpUntil([&] { return !jumpShown() && onScreen(lastItemId()); }, 20'000))
      << "a send returns to the end";

  // Following, a smaller window keeps the end in view.
  resize(1200, 560);
  ASSERT_TRUE(pumpUntil([&] { return onScreen(lastItemId()); }, 20'000));
  EXPECT_FALSE(jumpShown());
}

// A conversation longer than what opening reads: scrolled to the top, the
// older messages come in above a page at a time, the row the user looks at
// stays where it is, and paging ends at the first message.
TEST_F(ChatPageWindow, ScrollingToTheTopBringsOlderMessagesInAboveInPlace) {
  QList<ChatMessage> old;
  for (int i = 0; i < 350; ++i) {
    const QString text = u"第 %1 条：这一条说得稍微长一点，好让每一行都占点地方。"_s.arg(i);
    old.append(i % 2 == 0 ? ChatMessage::user(text) : ChatMessage::assistant(text));
  }
  store(old, u"conv_long"_s);
  await(chat->openConversationAsync(u"conv_long"_s));
  ASSERT_EQ(chat->itemList().size(), 200);
  ASSERT_TRUE(pumpUntil([&] { return onScreen(old.last().id); }, 20'000));
  EXPECT_EQ(chat->itemList().size(), 200) << "at the end nothing older is read";

  // What the top of the view shows just before each page goes in, and
  // where it is.
  QString looked;
  double lookedAt = 0;
  const auto topRow = [&]() -> QQuickItem * {
    QQuickItem *content = list()->property("contentItem").value<QQuickItem *>();
    QQuickItem *best = nullptr;
    for (QQuickItem *row : content->childItems()) {
      if (row->property("itemId").toString().isEmpty() || !row->isVisible() || row->height() <= 0) continue;
      const double y = row->mapToItem(list(), QPointF(0, 0)).y();
      if (y + row->height() > 0 && y < list()->height() &&
          (!best || y < best->mapToItem(list(), QPointF(0, 0)).y()))
        best = row;
    }
    return best;
  };
  int pages = 0;
  QObject::connect(chat->itemsModel(), &QAbstractItemModel::rowsAboutToBeInserted, list(),
                   [&](const QModelIndex &, int first) {
                     if (first != 0) return;
                     ++pages;
                     QQuickItem *row = topRow();
                     looked = row ? row->property("itemId").toString() : QString();
                     lookedAt = row ? row->mapToItem(list(), QPointF(0, 0)).y() : 0;
                   });

  // The user scrolls up a little, then the view is put at the very top.
  wheel(2);
  ASSERT_TRUE(pumpUntil([&] { return jumpShown() && !list()->property("moving").toBool(); }, 20'000));
  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE(page);
    QMetaObject::invokeMethod(list(), "positionViewAtBeginning");
    ASSERT_TRUE(pumpUntil([&] { return pages == page; }, 20'000)) << "near the top, a page is asked for";
    ASSERT_FALSE(looked.isEmpty());
    ASSERT_TRUE(pumpUntil([&] { return !chat->loadingOlder(); }, 20'000));
    settle();
    QQuickItem *row = rowOf(looked);
    ASSERT_TRUE(row) << "the row looked at is still made";
    EXPECT_NEAR(row->mapToItem(list(), QPointF(0, 0)).y(), lookedAt, 1) << "and has not moved";
    EXPECT_EQ(chat->itemList().size(), page == 1 ? 300 : 350);
  }
  EXPECT_FALSE(chat->hasOlder());
  QMetaObject::invokeMethod(list(), "positionViewAtBeginning");
  settle();
  ASSERT_TRUE(pumpUntil([&] { return onScreen(old.first().id); }, 20'000)) << "the first message can be reached";
  EXPECT_EQ(pages, 2) << "nothing is read past the first message";
  EXPECT_EQ(chatItemId(chat->itemList().first()), old.first().id);
  // The jump above stops at the first row's edge; the wheel goes on to the
  // list's own top, as a user gets there.
  wheel(1);
  ASSERT_TRUE(pumpUntil([&] { return list()->property("atYBeginning").toBool(); }, 20'000));
  window.grabWindow().save(test::screenshotPath(u"chat-older-messages"_s));

  // Back at the end, what is newest still follows.
  click(find(u"jumpToLatest"_s));
  ASSERT_TRUE(pumpUntil([&] { return !jumpShown() && onScreen(old.last().id); }, 20'000));
}

// A turn refused by the service leaves the question on screen, no empty
// card below it, and the banner (which takes room from the list) in view.
TEST_F(ChatPageWindow, AFailedTurnShowsOnlyTheBanner) {
  for (int n = 1; n <= 5; ++n) exchange(n);
  server.onBodyContaining("这一句会失败",
                          test::ScriptedResponse::json(401, R"({"error":{"message":"Incorrect API key provided."}})"));
  say(u"这一句会失败"_s);
  runToItsEnd();
  ASSERT_TRUE(pumpUntil([&] { return one(u"errorBanner"_s)->isVisible(); }));
  const QList<ChatItem> items = chat->itemList();
  ASSERT_GE(items.size(), 2);
  const QString question = chatItemId(items[items.size() - 2]);
  const QString failed = chatItemId(items.last());
  ASSERT_TRUE(pumpUntil([&] { return onScreen(question); }, 20'000));
  QQuickItem *failedRow = rowOf(failed);
  ASSERT_TRUE(failedRow);
  EXPECT_FALSE(failedRow->isVisible());
  EXPECT_EQ(failedRow->height(), 0);
  EXPECT_FALSE(jumpShown());
  window.grabWindow().save(test::screenshotPath(u"chat-failed-turn"_s));
}

// A key stored behind a locked keyring whose prompt was dismissed: the
// empty page and the banner say the keyring is locked, never that no key
// was set.
TEST_F(ChatPageWindow, ALockedKeyringIsSaidAsLockedNotAsAMissingKey) {
  fixture.secrets->locked = true;
  SettingsProvider locked(runtime->secureStore(), runtime->settings());
  ASSERT_TRUE(pumpUntil([&] { return !locked.keyLoading(); }));
  ASSERT_TRUE(locked.keyLocked());
  page->setProperty("settings", QVariant::fromValue(static_cast<QObject *>(&locked)));
  settle();
  window.grabWindow().save(test::screenshotPath(u"chat-keyring-locked-empty"_s));
  say(u"在吗"_s);
  ASSERT_TRUE(pumpUntil([&] { return !chat->errorText().isEmpty(); }));
  EXPECT_EQ(chat->errorText(), u"钥匙串没解锁，读不到已存的 Key。解锁系统钥匙串后再发一次。"_s);
  settle();
  window.grabWindow().save(test::screenshotPath(u"chat-keyring-locked-banner"_s));
  page->setProperty("settings", QVariant::fromValue(static_cast<QObject *>(settings.get())));
  fixture.secrets->locked = false;
}

// While a dangerous command waits for the user, its tile says so.
TEST_F(ChatPageWindow, TheTileOfACallWaitingForApprovalSaysSo) {
  const QString victim = write(u"victim.txt"_s, "x");
  server.enqueue(test::toolCallAnswer(u"run_command"_s, Json{{"command", toStd(u"rm "_s + victim)}}));
  server.enqueue(test::chatAnswer({test::chatText(u"不删了。"_s)}));
  say(u"把那个文件删了"_s);
  ASSERT_TRUE(waitFor([&] { return approvalDialog() != nullptr; }));
  ASSERT_TRUE(pumpUntil([&] {
    QQuickItem *label = find(u"toolLabel"_s);
    return label && label->property("text").toString() == u"等你确认跑命令"_s;
  }));
  window.grabWindow().save(test::screenshotPath(u"chat-approval-tile"_s));
  click(one(u"denyButton"_s));
  runToItsEnd();
  ASSERT_TRUE(pumpUntil([&] { return one(u"toolLabel"_s)->property("text").toString() == u"跑命令"_s; }));
  EXPECT_TRUE(QFile::exists(victim));
}

// The breakpoints measure the window: beside the shell's sidebar the page
// is narrower than the window it lays out for.
TEST_F(ChatPageWindow, TheLayoutFollowsTheWindowNotThePage) {
  struct Case {
    int window;
    int page;
    bool list;
    bool workbench;
    double margin;
  };
  const Case cases[] = {
      {1300, 1040, false, true, 20}, {1240, 980, false, true, 20}, {1239, 979, false, false, 20},
      {1000, 740, false, false, 20}, {900, 640, false, false, 20}, {899, 899, true, false, 20},
      {719, 719, true, false, 12},
  };
  for (const Case &row : cases) {
    SCOPED_TRACE(row.window);
    resize(row.window, 800, row.page);
    EXPECT_EQ(one(u"conversationsButton"_s)->isVisible(), row.list);
    EXPECT_EQ(one(u"workbenchButton"_s)->isVisible(), row.workbench);
    EXPECT_EQ(page->property("sideMargin").toDouble(), row.margin);
  }
}

// What a switch away and back shows is what was stored: each turn of the
// live answer is an answer of its own, its tool call stays with the turn
// that made it, and the usage line is gone (usage is not stored).
TEST_F(ChatPageWindow, ASwitchAwayAndBackShowsWhatWasStored) {
  const Json call = Json{{"index", 0},
                         {"id", "call_dir"},
                         {"function", {{"name", "get_time"}, {"arguments", "{}"}}}};
  server.enqueue(test::chatAnswer(
      {test::chatText(u"我来看看现在几点。"_s), test::chatDelta(Json{{"tool_calls", Json::array({call})}})},
      "tool_calls"));
  server.enqueue(test::chatAnswer({test::chatText(u"## 结果\n看完了。"_s),
                                   QByteArray(R"({"choices":[],"usage":{"prompt_tokens":1234,"completion_tokens":300}})")}));
  say(u"几点了"_s);
  runToItsEnd();
  const auto shown = [&] {
    QStringList rows;
    for (const ChatItem &item : chat->itemList()) {
      QQuickItem *row = rowOf(chatItemId(item));
      if (!row) {
        rows << u"(no row)"_s;
        continue;
      }
      // An answer's view reads its text from the object that tells its
      // growth, not from the row's text, which is not told of it.
      const QObject *answer = row->property("answerText").value<QObject *>();
      QString text = row->property("kind").toString() + u":"_s +
                     (answer ? answer->property("text") : row->property("text")).toString();
      const QQuickItem *usage = nullptr;
      std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (item->objectName() == u"usageLine"_s && item->isVisible()) usage = item;
        for (QQuickItem *child : item->childItems()) walk(child);
      };
      walk(row);
      if (usage) text += u" ("_s + usage->property("text").toString() + u")"_s;
      rows << text;
    }
    return rows;
  };
  ASSERT_TRUE(pumpUntil([&] { return shown().size() == 2 && !shown().contains(u"(no row)"_s); }));
  EXPECT_EQ(shown(), (QStringList{u"user:几点了"_s, u"assistant:我来看看现在几点。\n\n## 结果\n看完了。 (输入 1.2k · 输出 300)"_s}));

  const QString id = chat->conversationId();
  ASSERT_TRUE(waitFor([&] { return storedRows() == 4; }));
  await(chat->newConversationAsync());
  await(chat->openConversationAsync(id));
  ASSERT_TRUE(pumpUntil([&] { return shown().size() == 3 && !shown().contains(u"(no row)"_s); }));
  EXPECT_EQ(shown(), (QStringList{u"user:几点了"_s, u"assistant:我来看看现在几点。"_s, u"assistant:## 结果\n看完了。"_s}));
  ASSERT_TRUE(pumpUntil([&] { return onScreen(lastItemId()); }, 20'000)) << "an opened conversation shows its end";
}

}  // namespace
}  // namespace q7::ui
