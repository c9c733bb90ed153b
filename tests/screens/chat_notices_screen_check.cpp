// The chat page's notices over a booted runtime, in both palettes: an
// answer a kill cut off, with the banner that offers to answer its turn
// again, and a clear the disk refused, with the banner that says so.

#include <gtest/gtest.h>

#include <QQuickItem>

#include <sqlite3.h>

#include "providers/chat_provider.h"
#include "providers/qml_registration.h"
#include "screen.h"
#include "services/storage/database.h"
#include "support/runtime_fixture.h"
#include "support/wait.h"
#include "services/runtime/runtime_chat_host.h"

namespace q7::test {
namespace {

using namespace Qt::StringLiterals;

// The real store, whose erasures fail as on a full disk while `full`.
class RefusingStore final : public MessageStore {
 public:
  // Wraps the real store and passes its calls on, so what is read or appended here is the same
  // data the runtime's own store holds.
  explicit RefusingStore(std::shared_ptr<MessageStore> real) : real_(std::move(real)) {}
  QCoro::Task<> append(QList<ChatMessage> messages, QString conversationId) override {
    return real_->append(std::move(messages), std::move(conversationId));
  }
  QCoro::Task<QList<ChatMessage>> recent(QString conversationId) override { return real_->recent(conversationId); }
  QCoro::Task<Page> older(QString conversationId, QString beforeId, int limit) override {
    return real_->older(conversationId, beforeId, limit);
  }
  QCoro::Task<> clear(QString conversationId) override {
    // The throw comes before the real store is asked, so the stored messages stay. Being inside a
    // coroutine, it reaches the caller when the task is awaited, as a DatabaseException with
    // SQLite's own code for a full database.
    if (full) throw DatabaseException(databaseFailureText(SQLITE_FULL, 0, u"database or disk is full"_s), SQLITE_FULL);
    QCoro::Task<> clearing = real_->clear(conversationId);
    co_await clearing;
  }
  QCoro::Task<> deleteMessages(QString conversationId, QStringList ids) override {
    return real_->deleteMessages(conversationId, ids);
  }

  // Only clear() looks at this; appends and deletions by id go through whatever its value.
  bool full = true;

 private:
  std::shared_ptr<MessageStore> real_;
};

class ChatNoticesScreen : public ::testing::Test {
 protected:
  // Runs once, before the first scene is loaded, because QML can use these types only after they
  // are registered.
  static void SetUpTestSuite() { registerStateQmlTypes(); }
  void SetUp() override {
    // The platform must be chosen before boot(), which builds the runtime from the options.
    fixture.options.platform = platformWithoutDraftServer();
    runtime = fixture.boot();
  }
  void TearDown() override {
    // The chat uses the runtime, so it is disposed and released before the fixture shuts the
    // runtime down. The check covers a test that stopped before making a chat.
    if (chat) chat->dispose();
    chat.reset();
    fixture.shutDown();
  }

  std::unique_ptr<Screen> show(const QString &mode) {
    auto screen = std::make_unique<Screen>(u"ChatNoticesScene.qml"_s, mode, QSize{900, 700});
    // The scene gets a bare pointer, so the chat must outlive the returned Screen; the test keeps
    // each screen local to one pass of its loop.
    screen->root()->setProperty("chat", QVariant::fromValue<QObject *>(chat.get()));
    return screen;
  }
  // The banner's text as drawn, once it shows.
  static QString bannerText(QObject *root) {
    QQuickItem *banner = findItem(root, u"errorBanner"_s);
    // A missing or hidden banner reads as empty text, so a caller can wait until the words appear.
    if (!banner || !banner->isVisible()) return {};
    for (QQuickItem *child : banner->findChildren<QQuickItem *>())
      if (child->property("text").toString().size() > 10) return child->property("text").toString();
    return {};
  }

  TestRuntime fixture;
  std::shared_ptr<Q7Runtime> runtime;
  std::unique_ptr<ChatProvider> chat;
};

TEST_F(ChatNoticesScreen, ACutAnswerAndARefusedClearInBothPalettes) {
  // The question and its cut answer are stored before the provider exists, so loadAsync() finds
  // them as a new start would. The answer carries both the cut flag and its cause, from which the
  // notice takes its words.
  ChatMessage asked = ChatMessage::user(u"把这个目录整理一下，再写一份说明"_s);
  ChatMessage cut = ChatMessage::assistant(u"好的，先看目录里有什么。\n\n目录里有三类文件：照片、文档和"_s);
  cut.cut = true;
  cut.cutCause = CutCause::diskFull;
  await(runtime->messageStore()->append({asked, cut}, u"c_legacy"_s));
  // The chat gets the wrapper in place of the runtime's store, so its clear is refused while it
  // still loads the two messages appended above.
  auto store = std::make_shared<RefusingStore>(runtime->messageStore());
  chat = std::make_unique<ChatProvider>(runtime, std::make_shared<RuntimeChatHost>(runtime),
                                        store, runtime->conversationStore());
  await(chat->loadAsync());
  ASSERT_TRUE(chat->canRetry());

  for (const QString &mode : {u"light"_s, u"dark"_s}) {
    SCOPED_TRACE(mode.toStdString());
    auto screen = show(mode);
    ASSERT_TRUE(pumpUntil([&] { return findItem(screen->root(), u"cutNotice"_s) != nullptr; }));
    // The notice names what cut the answer.
    ASSERT_TRUE(pumpUntil([&] {
      QQuickItem *notice = findItem(screen->root(), u"cutNotice"_s);
      for (QQuickItem *child : notice->findChildren<QQuickItem *>())
        if (child->property("text").toString() == cutNotice(CutCause::diskFull)) return true;
      return false;
    }));
    // Compares what is drawn with what the provider says, waiting because the scene may need some
    // frames to show it.
    ASSERT_TRUE(pumpUntil([&] { return bannerText(screen->root()) == chat->errorText(); }));
    QQuickItem *retry = findItem(screen->root(), u"retryButton"_s);
    ASSERT_TRUE(retry);
    EXPECT_TRUE(retry->isVisible());
    EXPECT_FALSE(screen->grab(u"chat-cut-answer-"_s + mode).isNull());
  }

  // A refused clear is told twice: the awaited task throws, and errorText() keeps the message that
  // the banner shows.
  EXPECT_ANY_THROW(await(chat->clearAsync()));
  ASSERT_TRUE(chat->errorText().startsWith(u"清空还没存进去"_s)) << chat->errorText().toStdString();
  // New scenes over the same chat, now after the refusal. The cut notice is gone along with the
  // messages, although the disk still holds them, and the button stays so that the user can try
  // again.
  for (const QString &mode : {u"light"_s, u"dark"_s}) {
    SCOPED_TRACE(mode.toStdString());
    auto screen = show(mode);
    ASSERT_TRUE(pumpUntil([&] { return bannerText(screen->root()) == chat->errorText(); }));
    EXPECT_TRUE(findItem(screen->root(), u"retryButton"_s)->isVisible());
    EXPECT_EQ(findItem(screen->root(), u"cutNotice"_s), nullptr) << "the conversation shows cleared";
    EXPECT_FALSE(screen->grab(u"chat-clear-refused-"_s + mode).isNull());
  }
}

}  // namespace
}  // namespace q7::test
