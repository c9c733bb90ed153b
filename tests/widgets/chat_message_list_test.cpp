// The message list in a window (offscreen, software renderer) over a real
// items model: rows that change in place while an answer streams, lazy
// delegates, entrances that play once, copy labels in virtual time, the
// cards and the pictures.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include "app/ui_engine.h"
#include "core/util/clock.h"
#include "providers/chat_items_model.h"
#include "providers/chat_provider.h"
#include "services/runtime/q7_runtime.h"
#include "support/runtime_fixture.h"
#include "support/scripted_http_server.h"
#include "support/scripted_model.h"
#include "support/wait.h"
#include "widgets/base64_images.h"
#include "services/runtime/runtime_chat_host.h"

namespace q7::ui {
namespace {

using namespace Qt::StringLiterals;

QString pngBase64(int width = 40, int height = 30) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QString::fromLatin1(bytes.toBase64());
}

std::shared_ptr<AssistantItem> answer(const QString &id, const QString &text, bool streaming = false) {
  auto item = std::make_shared<AssistantItem>(id, AssistantItem::Options{.text = text, .streaming = streaming, .createdAt = 1});
  if (!streaming) item->stopReason = u"stop"_s;
  return item;
}

class ChatMessageListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prepareEngine(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Q7\nChatMessageList { }", QUrl(u"file:///list.qml"_s));
    list.reset(qobject_cast<QQuickItem *>(component.create()));
    ASSERT_TRUE(list) << component.errorString().toStdString();
    list->setParentItem(window.contentItem());
    list->setSize(QSizeF(760, 640));
    list->setProperty("model", QVariant::fromValue(static_cast<QObject *>(&model)));
    window.resize(760, 640);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  // Views go before the window and the engine, and what they dropped is
  // freed while both still exist.
  void TearDown() override {
    list.reset();
    // A frame without the views lets the renderer free their textures.
    window.grabWindow();
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
    }
    window.releaseResources();
    engine.trimComponentCache();
    QCoreApplication::processEvents();
  }

  // A frame too: text rows are made for the window's frame.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
      QMetaObject::invokeMethod(list.get(), "forceLayout");
    }
    window.grabWindow();
    QMetaObject::invokeMethod(list.get(), "forceLayout");
  }

  QList<QQuickItem *> all(const QString &name, QQuickItem *under = nullptr) const {
    QList<QQuickItem *> found;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
      if (item->objectName() == name) found.append(item);
      for (QQuickItem *child : item->childItems()) walk(child);
    };
    walk(under ? under : list.get());
    return found;
  }
  QQuickItem *one(const QString &name, QQuickItem *under = nullptr) const {
    const QList<QQuickItem *> found = all(name, under);
    EXPECT_EQ(found.size(), 1) << name.toStdString();
    return found.value(0);
  }
  // The delegate of the row with this item id.
  QQuickItem *rowOf(const QString &itemId) const {
    for (QQuickItem *entrance : all(u"entrance"_s))
      if (entrance->parentItem()->property("itemId").toString() == itemId) return entrance->parentItem();
    return nullptr;
  }
  void tap(QQuickItem *item, QPointF at = {}) {
    const QPointF local = at.isNull() ? QPointF(item->width() / 2, item->height() / 2) : at;
    QTest::mouseClick(&window, Qt::LeftButton, {}, item->mapToScene(local).toPoint());
    QCoreApplication::processEvents();
  }

  QQuickWindow window;
  QQmlEngine engine;
  ChatItemsModel model;
  std::unique_ptr<QQuickItem> list;
};

TEST_F(ChatMessageListTest, AStreamingAnswerChangesInItsOwnRow) {
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  model.append(UserItem{.id = u"u1"_s, .text = u"跑一下"_s});
  auto live = answer(u"a1"_s, {}, true);
  model.append(live);
  settle();
  QQuickItem *row = rowOf(u"a1"_s);
  ASSERT_TRUE(row);
  EXPECT_EQ(one(u"bodySlot"_s, row)->property("state_").toString(), u"dots"_s);
  EXPECT_DOUBLE_EQ(one(u"thinkingDots"_s, row)->opacity(), 1.0);

  // Reasoning and a running call take the dots' place; the slot is empty.
  live->reasoning = u"\n先想想\n"_s;
  live->traces.emplace_back(ToolCall{u"c1"_s, u"run_code"_s, Json{{"source", "print(1)\n"}}});
  model.refresh(live.get());
  settle();
  EXPECT_EQ(rowOf(u"a1"_s), row) << "the row keeps its delegate";
  EXPECT_EQ(one(u"bodySlot"_s, row)->property("state_").toString(), u"empty"_s);
  QQuickItem *reasoning = one(u"reasoning"_s, row);
  EXPECT_TRUE(reasoning->isVisible());
  EXPECT_TRUE(all(u"reasoningPiece"_s, row).isEmpty()) << "folded, it makes no text";
  reasoning->setProperty("expanded", true);
  settle();
  EXPECT_EQ(one(u"reasoningPiece"_s, row)->property("text").toString(), u"先想想"_s);
  // It streams on unfolded, shown trimmed, and nothing on the screen holds
  // the reasoning the answer grows in place.
  live->reasoning.reserve(64);
  for (const QString &piece : {u"，再"_s, u"答。\n"_s}) {
    live->reasoning += QString(piece.constData(), piece.size());
    model.refresh(live.get(), answerReasoning);
    settle();
    EXPECT_TRUE(live->reasoning.isDetached()) << piece.toStdString();
  }
  EXPECT_EQ(one(u"reasoningPiece"_s, row)->property("text").toString(), u"先想想\n，再答。"_s);
  reasoning->setProperty("expanded", false);
  EXPECT_EQ(one(u"toolLabel"_s, row)->property("text").toString(), u"正在跑代码"_s);
  EXPECT_EQ(one(u"toolPreview"_s, row)->property("text").toString(), u"print(1)"_s);
  EXPECT_FALSE(one(u"chevron"_s, row)->isVisible());
  QQuickItem *tile = one(u"toolLabel"_s, row)->parentItem()->parentItem()->parentItem();
  tap(tile, QPointF(20, 14));
  EXPECT_FALSE(tile->property("expanded").toBool()) << "a running call does not unfold";

  // The call finishes in place: done marker, duration, chevron.
  ToolInvocation done;
  done.call = live->traces[0].call;
  done.result = ToolResult{.ok = true, .content = u"1\n"_s};
  done.elapsed = std::chrono::milliseconds(1234);
  ASSERT_TRUE(live->finishTrace(done));
  model.refresh(live.get());
  settle();
  EXPECT_EQ(one(u"toolLabel"_s, row)->parentItem()->parentItem()->parentItem(), tile);
  EXPECT_EQ(one(u"toolLabel"_s, row)->property("text").toString(), u"跑代码"_s);
  EXPECT_EQ(one(u"toolDuration"_s, row)->property("text").toString(), u"1.2s"_s);
  EXPECT_TRUE(one(u"chevron"_s, row)->isVisible());
  EXPECT_FALSE(one(u"openTool"_s, row)->isVisible()) << "no open action was given";
  tap(tile, QPointF(20, 14));
  EXPECT_TRUE(tile->property("expanded").toBool());

  // Text streams on: the unfolded tile stays as it is, and nothing on the
  // screen holds the text the answer grows in place (else each piece
  // appended would copy the whole answer).
  for (const QString &piece : {u"结果"_s, u"是 1。"_s}) {
    // A piece as a service's come, a string of its own.
    live->appendText(QString(piece.constData(), piece.size()), false);
    model.refresh(live.get());
    settle();
    EXPECT_TRUE(live->text.isDetached()) << piece.toStdString();
  }
  EXPECT_EQ(one(u"answerBody"_s, row)->property("text").toString(), u"结果是 1。"_s);
  EXPECT_EQ(one(u"toolLabel"_s, row)->parentItem()->parentItem()->parentItem(), tile);
  EXPECT_TRUE(tile->property("expanded").toBool());
  EXPECT_EQ(one(u"resultText"_s, row)->property("text").toString(), u"1\n"_s);
  EXPECT_EQ(one(u"bodySlot"_s, row)->property("state_").toString(), u"body"_s);
  EXPECT_FALSE(one(u"footer"_s, row)->isVisible()) << "a streaming answer has no footer";

  live->streaming = false;
  live->stopReason = u"max_turns"_s;
  live->usage = UsageChunk{1234, 999, 0};
  live->reasoning = live->reasoning;
  model.refresh(live.get());
  settle();
  EXPECT_TRUE(one(u"footer"_s, row)->isVisible());
  EXPECT_TRUE(one(u"copyAnswer"_s, row)->isVisible());
  EXPECT_EQ(one(u"usageLine"_s, row)->property("text").toString(), u"输入 1.2k · 输出 999"_s);
  EXPECT_TRUE(one(u"truncatedNotice"_s, row)->isVisible());
  EXPECT_FALSE(one(u"hookNotice"_s, row)->isVisible());
  EXPECT_EQ(rowOf(u"a1"_s), row);
  EXPECT_EQ(resets.count(), 0);
}

// An answer that ended before its first word takes no room: no empty card
// between the question and what follows it.
TEST_F(ChatMessageListTest, AnAnswerWithNothingToShowTakesNoRoom) {
  model.append(UserItem{.id = u"u1"_s, .text = u"你好"_s});
  auto failed = answer(u"a1"_s, {}, true);
  model.append(failed);
  model.append(UserItem{.id = u"u2"_s, .text = u"再试一次"_s});
  settle();
  QQuickItem *row = rowOf(u"a1"_s);
  ASSERT_TRUE(row);
  EXPECT_TRUE(one(u"thinkingDots"_s, row)->isVisible()) << "still streaming: the dots show";
  failed->streaming = false;
  failed->stopReason = u"stopped"_s;
  model.refresh(failed.get());
  settle();
  EXPECT_EQ(rowOf(u"a1"_s), row);
  EXPECT_FALSE(row->isVisible());
  EXPECT_EQ(row->height(), 0);
  QQuickItem *first = rowOf(u"u1"_s);
  EXPECT_DOUBLE_EQ(rowOf(u"u2"_s)->y(), first->y() + first->height());
}

// The tile of a call that waits for the user's approval says so instead of
// claiming to run.
TEST_F(ChatMessageListTest, ACallWaitingForApprovalSaysSo) {
  auto live = answer(u"a1"_s, {}, true);
  live->traces.emplace_back(ToolCall{u"c1"_s, u"run_command"_s, Json{{"command", "rm x"}}});
  model.append(live);
  settle();
  QQuickItem *row = rowOf(u"a1"_s);
  ASSERT_TRUE(row);
  EXPECT_EQ(one(u"toolLabel"_s, row)->property("text").toString(), u"正在跑命令"_s);
  model.setAwaitingCall(u"c1"_s);
  settle();
  EXPECT_EQ(one(u"toolLabel"_s, row)->property("text").toString(), u"等你确认跑命令"_s);
  model.setAwaitingCall(std::nullopt);
  settle();
  EXPECT_EQ(one(u"toolLabel"_s, row)->property("text").toString(), u"正在跑命令"_s);
}

// A call's tips are popups with labels of their own, and an answer may hold
// many calls: none is made until its icon is pointed at, then it shows as
// before and stays made.
TEST_F(ChatMessageListTest, ToolTipsAreMadeWhenTheirIconIsFirstPointedAt) {
  list->setProperty("openTool", QVariant::fromValue(engine.evaluate(u"(function (trace) {})"_s)));
  auto item = answer(u"a1"_s, u"看过了。"_s);
  item->traces.emplace_back(ToolCall{u"c1"_s, u"run_command"_s, Json{{"command", "ls"}}});
  ASSERT_TRUE(item->finishTrace({.call = item->traces[0].call,
                                 .result = {.ok = true, .content = u"a.txt\n"_s},
                                 .hookNotes = {u"格式检查没过"_s}}));
  model.append(item);
  // The icons are pointed at where they rest, once the entrance has moved
  // the row into place.
  QQuickItem *row = nullptr;
  ASSERT_TRUE(test::pumpUntil([&] {
    row = rowOf(u"a1"_s);
    for (QQuickItem *child : row ? row->childItems() : QList<QQuickItem *>())
      if (child->objectName() == u"entrance"_s) return child->property("progress").toDouble() == 1;
    return false;
  }, 5000)) << "the entrance never ended";
  // The tips made so far, with whether each shows. Repeated rows are no
  // QObject children of their repeater: the walk follows the items too.
  const auto tips = [&] {
    QMap<QString, bool> made;
    QSet<QObject *> seen;
    std::function<void(QObject *)> walk = [&](QObject *object) {
      if (seen.contains(object)) return;
      seen.insert(object);
      if (object->inherits("QQuickToolTip")) made.insert(object->property("text").toString(), object->property("visible").toBool());
      for (QObject *child : object->children()) walk(child);
      if (auto *item = qobject_cast<QQuickItem *>(object))
        for (QQuickItem *child : item->childItems()) walk(child);
    };
    walk(row);
    return made;
  };
  EXPECT_TRUE(tips().isEmpty());

  const auto pointAt = [&](QQuickItem *icon) {
    ASSERT_TRUE(icon->isVisible());
    const QPoint at = icon->mapToScene(QPointF(icon->width() / 2, icon->height() / 2)).toPoint();
    QTest::mouseMove(&window, at);
  };
  const QString openTip = u"在右栏看完整详情"_s;
  const QString hookTip = u"工具钩子报了一条警告，点开看"_s;
  pointAt(one(u"openTool"_s, row));
  ASSERT_TRUE(test::pumpUntil([&] { return tips().value(openTip); }, 5000));
  EXPECT_EQ(tips().keys(), QStringList{openTip});

  pointAt(one(u"hookNote"_s, row));
  ASSERT_TRUE(test::pumpUntil([&] { return tips().value(hookTip); }, 5000));
  EXPECT_TRUE(test::pumpUntil([&] { return !tips().value(openTip); }, 5000));
  EXPECT_EQ(tips().size(), 2) << "a tip once made stays";
}

// An answer that called hundreds of tools makes the tiles near the window
// only: a tile scrolled to is made in the frame that scrolled, one scrolled
// away is let go, the answer keeps its height throughout, and a tile the
// user unfolded is made again unfolded.
TEST_F(ChatMessageListTest, AnAnswerOfManyCallsMakesOnlyTheTilesNearTheWindow) {
  constexpr int kCalls = 500;
  auto item = answer(u"a1"_s, u"都跑完了。"_s);
  for (int i = 0; i < kCalls; ++i) {
    item->traces.emplace_back(ToolCall{u"c%1"_s.arg(i), u"run_command"_s, Json{{"command", u"echo %1"_s.arg(i).toStdString()}}});
    ASSERT_TRUE(item->finishTrace({.call = item->traces.back().call, .result = {.ok = true, .content = u"%1\n"_s.arg(i)}}));
  }
  model.append(item);
  QQuickItem *tiles = nullptr;
  // The calls reach the view a batch a frame.
  ASSERT_TRUE(test::pumpUntil([&] {
    settle();
    QQuickItem *row = rowOf(u"a1"_s);
    tiles = row ? one(u"toolTiles"_s, row) : nullptr;
    const auto *rows = tiles ? tiles->property("model").value<QAbstractItemModel *>() : nullptr;
    return rows && rows->rowCount() == kCalls;
  }, 10000)) << "the calls never all reached the view";
  settle();
  const auto tileAt = [&](int call) {
    QQuickItem *tile = nullptr;
    QMetaObject::invokeMethod(tiles, "itemAt", Q_RETURN_ARG(QQuickItem *, tile), Q_ARG(int, call));
    return tile;
  };
  const auto previews = [&] {
    QStringList seen;
    for (QQuickItem *preview : all(u"toolPreview"_s)) seen << preview->property("text").toString();
    return seen;
  };
  const int made = tiles->property("madeCount").toInt();
  EXPECT_GT(made, 0);
  EXPECT_LT(made, kCalls / 5) << "tiles far from the window are not made";
  EXPECT_EQ(all(u"toolLabel"_s).size(), made) << "and hold no items";
  ASSERT_TRUE(tileAt(0));
  EXPECT_FALSE(tileAt(kCalls - 1));
  const double height = rowOf(u"a1"_s)->height();
  EXPECT_GE(tiles->height(), kCalls * tileAt(0)->height());

  // The first tile unfolded, then the view at the answer's end.
  tap(tileAt(0), QPointF(20, 14));
  ASSERT_TRUE(tileAt(0)->property("expanded").toBool());
  double unfoldedHeight = 0;
  ASSERT_TRUE(test::pumpUntil([&] {
    settle();
    const double now = std::exchange(unfoldedHeight, tiles->height());
    return now == unfoldedHeight && tileAt(0)->height() > 28;
  })) << "the tile never unfolded";
  EXPECT_GT(unfoldedHeight, kCalls * 28.0);
  QMetaObject::invokeMethod(list.get(), "positionViewAtEnd");
  settle();
  ASSERT_TRUE(tileAt(kCalls - 1)) << "the tile scrolled to is made";
  EXPECT_TRUE(previews().contains(u"echo %1"_s.arg(kCalls - 1)));
  EXPECT_FALSE(tileAt(0)) << "the tile scrolled away is let go";
  EXPECT_LT(tiles->property("madeCount").toInt(), kCalls / 5);
  EXPECT_DOUBLE_EQ(tiles->height(), unfoldedHeight) << "the answer keeps its height";

  QMetaObject::invokeMethod(list.get(), "positionViewAtBeginning");
  settle();
  ASSERT_TRUE(tileAt(0));
  EXPECT_TRUE(tileAt(0)->property("expanded").toBool()) << "made again as the user left it";
  EXPECT_DOUBLE_EQ(tiles->height(), unfoldedHeight);
  EXPECT_GT(rowOf(u"a1"_s)->height(), height);
  EXPECT_FALSE(tileAt(kCalls - 1));
}

TEST_F(ChatMessageListTest, ALongConversationMakesOnlyNearbyDelegatesAndEachEntrancePlaysOnce) {
  QList<ChatItem> items;
  for (int i = 0; i < 1000; ++i) {
    items.append(UserItem{.id = u"u%1"_s.arg(i), .text = u"问题 %1"_s.arg(i)});
    items.append(answer(u"a%1"_s.arg(i), u"**回答** %1\n\n- 一\n- 二"_s.arg(i)));
  }
  model.replaceAll(items);
  settle();
  QList<QQuickItem *> entrances = all(u"entrance"_s);
  EXPECT_GT(entrances.size(), 2);
  EXPECT_LT(entrances.size(), 60) << "only rows near the view are made";
  QSet<QString> shown;
  for (QQuickItem *entrance : entrances) {
    EXPECT_TRUE(entrance->property("active").toBool());
    shown.insert(entrance->parentItem()->property("itemId").toString());
  }

  // The first row has no gap; a bubble after an answer has 24, an answer 16.
  EXPECT_EQ(rowOf(u"u0"_s)->property("gap").toInt(), 0);
  EXPECT_EQ(rowOf(u"a0"_s)->property("gap").toInt(), 16);
  EXPECT_EQ(rowOf(u"u1"_s)->property("gap").toInt(), 24);
  EXPECT_DOUBLE_EQ(one(u"entrance"_s, rowOf(u"a0"_s))->y(), 16);

  QMetaObject::invokeMethod(list.get(), "positionViewAtEnd");
  settle();
  EXPECT_FALSE(rowOf(u"u0"_s)) << "rows far away are let go";
  EXPECT_TRUE(rowOf(u"a999"_s));
  EXPECT_TRUE(one(u"entrance"_s, rowOf(u"a999"_s))->property("active").toBool());

  QMetaObject::invokeMethod(list.get(), "positionViewAtBeginning");
  settle();
  ASSERT_TRUE(rowOf(u"u0"_s));
  int again = 0;
  for (QQuickItem *entrance : all(u"entrance"_s)) {
    const QString id = entrance->parentItem()->property("itemId").toString();
    // Rows made for the first time here (the cache reaches further) play.
    EXPECT_EQ(entrance->property("active").toBool(), !shown.contains(id)) << id.toStdString();
    again += shown.contains(id) ? 1 : 0;
  }
  EXPECT_EQ(again, shown.size()) << "every row shown at first is made again";

  // A new row slides in once.
  model.append(UserItem{.id = u"u-new"_s, .text = u"新的"_s});
  QMetaObject::invokeMethod(list.get(), "positionViewAtEnd");
  settle();
  ASSERT_TRUE(rowOf(u"u-new"_s));
  EXPECT_TRUE(one(u"entrance"_s, rowOf(u"u-new"_s))->property("active").toBool());
}

// The page hands the list its items; rows are made only once the list shows
// with a size (not behind the splash, not while the page is being made), from
// the newest one, and stay while the tab is hidden again.
TEST_F(ChatMessageListTest, ItemsBecomeRowsOnlyOnceTheListShowsAndStayWhileHidden) {
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Q7\nChatMessageList { visible: false; opensAtEnd: true }",
                    QUrl(u"file:///items.qml"_s));
  std::unique_ptr<QQuickItem> paged(qobject_cast<QQuickItem *>(component.create()));
  ASSERT_TRUE(paged) << component.errorString().toStdString();
  list->setVisible(false);
  paged->setParentItem(window.contentItem());
  QList<ChatItem> items;
  for (int i = 0; i < 200; ++i) {
    items.append(UserItem{.id = u"u%1"_s.arg(i), .text = u"问题 %1"_s.arg(i)});
    items.append(answer(u"a%1"_s.arg(i), u"**回答** %1"_s.arg(i)));
  }
  model.replaceAll(items);
  paged->setProperty("items", QVariant::fromValue(static_cast<QObject *>(&model)));
  const auto rows = [&] { return all(u"entrance"_s, paged.get()).size(); };

  // Hidden, then shown without a size: nothing is made.
  QCoreApplication::processEvents();
  EXPECT_EQ(rows(), 0);
  paged->setVisible(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(rows(), 0);

  paged->setSize(QSizeF(760, 640));
  // Taken on the next turn of the event loop, not inside the change.
  EXPECT_EQ(rows(), 0);
  QCoreApplication::processEvents();
  QMetaObject::invokeMethod(paged.get(), "forceLayout");
  EXPECT_EQ(paged->property("count").toInt(), 400);
  const qsizetype shown = rows();
  EXPECT_GT(shown, 0);
  EXPECT_LT(shown, 60) << "only rows near the view are made";
  // Every row ever made is in the seen set: none near the top was made on
  // the way to the end.
  const QVariantMap seen = paged->property("seen").value<QJSValue>().toVariant().toMap();
  EXPECT_TRUE(seen.contains(u"a199"_s));
  EXPECT_FALSE(seen.contains(u"a0"_s));
  EXPECT_FALSE(seen.contains(u"u1"_s));

  // A hidden tab keeps its rows, and rows that arrive meanwhile join them.
  paged->setVisible(false);
  model.append(UserItem{.id = u"late"_s, .text = u"后来的"_s});
  QCoreApplication::processEvents();
  EXPECT_EQ(paged->property("count").toInt(), 401);
  paged->setVisible(true);
  QMetaObject::invokeMethod(paged.get(), "positionViewAtEnd");
  QCoreApplication::processEvents();
  bool late = false;
  for (QQuickItem *entrance : all(u"entrance"_s, paged.get()))
    late = late || entrance->parentItem()->property("itemId").toString() == u"late"_s;
  EXPECT_TRUE(late);

  // Another conversation comes as a reset: again only rows from the end
  // are made, and the rows beyond the window follow a frame later.
  QList<ChatItem> next;
  for (int i = 0; i < 200; ++i) {
    next.append(UserItem{.id = u"nu%1"_s.arg(i), .text = u"又一个问题 %1"_s.arg(i)});
    next.append(answer(u"na%1"_s.arg(i), u"**又一个回答** %1"_s.arg(i)));
  }
  model.replaceAll(next);
  const QVariantMap reseen = paged->property("seen").value<QJSValue>().toVariant().toMap();
  EXPECT_TRUE(reseen.contains(u"na199"_s));
  EXPECT_FALSE(reseen.contains(u"nu1"_s)) << "no row near the top is made for a reset";
  // Each row was made once on the way: one made a second time finds its id
  // seen and would show without its entrance.
  QMetaObject::invokeMethod(paged.get(), "forceLayout");
  const QList<QQuickItem *> opened = all(u"entrance"_s, paged.get());
  EXPECT_GT(opened.size(), 3);
  for (QQuickItem *entrance : opened)
    EXPECT_TRUE(entrance->property("active").toBool()) << entrance->parentItem()->property("itemId").toString().toStdString();
  EXPECT_EQ(paged->property("cacheBuffer").toInt(), 0);
  ASSERT_TRUE(test::pumpUntil([&] { return paged->property("cacheBuffer").toInt() == 800; }, 5'000));
  EXPECT_EQ(paged->property("displayMarginEnd").toInt(), 0);

  // Another items model (the chat state replaced) is followed at once.
  ChatItemsModel other;
  other.append(UserItem{.id = u"other"_s, .text = u"另一个"_s});
  paged->setProperty("items", QVariant::fromValue(static_cast<QObject *>(&other)));
  EXPECT_EQ(paged->property("count").toInt(), 1);
  paged.reset();
}

TEST_F(ChatMessageListTest, CopyLabelsHoldUntilTheirTimeAfterTheLastTap) {
  ManualClock clock;
  ScopedClock scoped(clock);
  UnattendedReport report;
  report.conclusion = UnattendedConclusion::done;
  report.goal = u"整理下载目录"_s;
  report.doings = {{u"第 1 轮 · 跑命令：ls"_s, true}};
  model.append(answer(u"a1"_s, u"完整的回答\n"_s));
  model.append(ReportItem{u"report-1"_s, report});
  settle();

  QQuickItem *copy = one(u"copyAnswer"_s, rowOf(u"a1"_s));
  tap(copy);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), u"完整的回答\n"_s) << "the untrimmed text";
  EXPECT_TRUE(copy->property("copied").toBool());
  clock.advance(1000);
  tap(copy);
  clock.advance(1000);
  EXPECT_TRUE(copy->property("copied").toBool()) << "the second tap starts the wait again";
  clock.advance(399);
  EXPECT_TRUE(copy->property("copied").toBool());
  clock.advance(1);
  EXPECT_FALSE(copy->property("copied").toBool());

  QQuickItem *card = rowOf(u"report-1"_s);
  QQuickItem *copyReport = one(u"copyReport"_s, card);
  tap(copyReport);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), report.render());
  QQuickItem *reportCard = copyReport;
  while (reportCard && !reportCard->property("copied").isValid()) reportCard = reportCard->parentItem();
  ASSERT_TRUE(reportCard);
  EXPECT_TRUE(reportCard->property("copied").toBool());
  clock.advance(1599);
  EXPECT_TRUE(reportCard->property("copied").toBool());
  clock.advance(1);
  EXPECT_FALSE(reportCard->property("copied").toBool());
}

TEST_F(ChatMessageListTest, ReportAndQueueCardsShowWhatTheRecordsHold) {
  UnattendedReport bare;
  bare.conclusion = UnattendedConclusion::partial;
  bare.doubtful = u"- 第一处\n* 第二处\n\n•· 第三处\n"_s;
  bare.note = u"   "_s;
  UnattendedReport stopped;
  stopped.conclusion = UnattendedConclusion::failed;
  stopped.doings = {{u"跑命令：make"_s, false}};
  stopped.stop = UnattendedStop{UnattendedStopReason::error, u"连续出错三次"_s};
  stopped.note = u" 记得看日志 "_s;
  using C = UnattendedConclusion;
  model.replaceAll({ReportItem{u"report-a"_s, bare}, ReportItem{u"report-b"_s, stopped},
                    QueueSummaryItem{u"queue-1"_s, {{u"甲"_s, C::done}, {u"乙"_s, C::partial}, {u"丙"_s, C::failed}}}});
  settle();

  QQuickItem *a = rowOf(u"report-a"_s);
  EXPECT_EQ(one(u"conclusionWord"_s, a)->property("text").toString(), u"部分完成"_s);
  EXPECT_TRUE(one(u"nothingDone"_s, a)->isVisible());
  EXPECT_EQ(one(u"doubtText"_s, a)->property("text").toString(), u"· 第一处\n· 第二处\n· 第三处"_s);
  EXPECT_FALSE(one(u"stopSection"_s, a)->isVisible());
  EXPECT_FALSE(one(u"noteLine"_s, a)->isVisible());
  EXPECT_EQ(one(u"statsLine"_s, a)->property("text").toString(), bare.statsLine());

  QQuickItem *b = rowOf(u"report-b"_s);
  EXPECT_FALSE(one(u"nothingDone"_s, b)->isVisible());
  EXPECT_EQ(one(u"doubtText"_s, b)->property("text").toString(), u"它自己没写这一栏——这不代表都验证过了。"_s);
  EXPECT_TRUE(one(u"stopSection"_s, b)->isVisible());
  EXPECT_EQ(one(u"noteLine"_s, b)->property("text").toString(), u"注：记得看日志"_s);

  EXPECT_EQ(one(u"queueLine"_s, rowOf(u"queue-1"_s))->property("text").toString(), u"3 件 · 完成 1 · 没成 1"_s);

  // The doubts are Markdown, the runner's own caution among them: its bold
  // shows as bold, not as asterisks.
  UnattendedReport cautious;
  cautious.conclusion = UnattendedConclusion::done;
  cautious.doubtful = u"它没有自己写不确定的地方。上面列的只是它**做过**的操作，不代表结果被验证过。\n- `config.json` 没再打开看"_s;
  model.append(ReportItem{u"report-c"_s, cautious});
  settle();
  QStringList shown;
  std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
    if (item->inherits("QQuickTextEdit")) shown << item->property("text").toString();
    for (QQuickItem *child : item->childItems()) walk(child);
  };
  walk(one(u"doubtText"_s, rowOf(u"report-c"_s)));
  EXPECT_EQ(shown, (QStringList{u"· 它没有自己写不确定的地方。上面列的只是它做过的操作，不代表结果被验证过。"_s,
                                u"· config.json 没再打开看"_s}));
}

TEST_F(ChatMessageListTest, PicturesDecodeOnceAndBrokenOnesShowTheBox) {
  const QString good = pngBase64();
  UserItem user{.id = u"u1"_s, .text = {}};
  user.images = {{good, u"image/png"_s},
                 {u"iVBORw0K$$$"_s, u"image/png"_s},
                 {QString::fromLatin1(QByteArray("no picture at all").toBase64()), u"image/png"_s}};
  user.attachments = {{u"notes.md"_s, u"# 笔记"_s, 1536, true}, {u"empty.txt"_s, {}, 0, false}};
  const int decodesBefore = Base64Images::decodeCount();
  model.append(user);
  settle();
  QList<QQuickItem *> images = all(u"userImage"_s);
  ASSERT_EQ(images.size(), 3);
  ASSERT_TRUE(test::pumpUntil([&] {
    for (QQuickItem *image : images)
      if (image->property("status").toInt() == 2) return false;  // Image.Loading
    return images[0]->property("status").toInt() == 1;
  }));
  EXPECT_FALSE(images[0]->property("broken").toBool());
  EXPECT_TRUE(images[1]->property("broken").toBool()) << "a character outside the alphabet";
  EXPECT_TRUE(images[2]->property("broken").toBool()) << "bytes that are no picture";
  const int decodes = Base64Images::decodeCount() - decodesBefore;
  EXPECT_EQ(decodes, 3);
  images[0]->setProperty("base64", good);
  settle();
  EXPECT_EQ(Base64Images::decodeCount() - decodesBefore, decodes) << "the same text is not decoded again";

  QQuickItem *chip = one(u"sent-notes.md"_s);
  EXPECT_EQ(one(u"chipMeta"_s, chip)->property("text").toString(), u"1.5 KB · 只看了一部分"_s);
  EXPECT_FALSE(one(u"chipRemove"_s, chip)->isVisible());
  EXPECT_FALSE(one(u"chipMeta"_s, one(u"sent-empty.txt"_s))->isVisible());

}

// A real run: the scripted model streams reasoning, text and a tool call;
// the list shows them through the chat state's own items.
TEST_F(ChatMessageListTest, ARealRunStreamsIntoTheList) {
  test::ScriptedHttpServer server;
  test::TestRuntime fixture;
  std::shared_ptr<Q7Runtime> runtime = fixture.boot();
  fixture.useModelAt(server.url(u"/v1"_s));
  const Json call = Json{{"index", 0}, {"id", "call_t"}, {"function", {{"name", "get_time"}, {"arguments", "{}"}}}};
  server.enqueue(test::chatAnswer({test::chatDelta(Json{{"reasoning_content", "要先看时间"}}),
                                   test::chatText(u"我先看看时间。"_s),
                                   test::chatDelta(Json{{"tool_calls", Json::array({call})}})},
                                  "tool_calls"));
  server.enqueue(test::chatAnswer({test::chatText(u"现在是"_s), test::chatText(u"下午。"_s)}));
  {
    ChatProvider chat(runtime, std::make_shared<RuntimeChatHost>(runtime), runtime->messageStore(),
                      runtime->conversationStore());
    QSignalSpy resets(chat.itemsModel(), &QAbstractItemModel::modelReset);
    list->setProperty("model", QVariant::fromValue(static_cast<QObject *>(chat.itemsModel())));
    test::await(chat.sendAsync(u"几点了"_s));
    settle();

    const QList<ChatItem> items = chat.itemList();
    ASSERT_GE(items.size(), 2);
    QQuickItem *user = rowOf(std::get<UserItem>(items[0]).id);
    ASSERT_TRUE(user);
    EXPECT_EQ(one(u"userText"_s, user)->property("text").toString(), u"几点了"_s);
    const auto &first = std::get<std::shared_ptr<AssistantItem>>(items[1]);
    QQuickItem *row = rowOf(first->id());
    ASSERT_TRUE(row);
    QQuickItem *reasoning = one(u"reasoning"_s, row);
    EXPECT_TRUE(reasoning->isVisible());
    EXPECT_FALSE(reasoning->property("streaming").toBool());
    EXPECT_EQ(one(u"toolLabel"_s, row)->property("text").toString(), u"查看时间"_s);
    EXPECT_TRUE(one(u"chevron"_s, row)->isVisible());
    EXPECT_EQ(resets.count(), 0);
    for (QQuickItem *entrance : all(u"entrance"_s)) EXPECT_TRUE(entrance->property("active").toBool());
    list->setProperty("model", QVariant());
  }
  fixture.shutDown();
}

}  // namespace
}  // namespace q7::ui
