// The sidebar's model chip against the real settings state and model
// catalogue, with the provider's listing served by a local HTTP peer.
#include <gtest/gtest.h>

#include <QQmlContext>

#include "core/view/conversation_list.h"
#include "model_pick_fixture.h"

namespace q7::ui {
namespace {

using namespace Qt::StringLiterals;

// Drives the sidebar from C++: a test queues the listing on the server, invokes switchModel, then
// waits on picker() or busy() before it reads settings, chat and messages.
class ModelChip : public ModelPickFixture {
 protected:
  void SetUp() override {
    ModelPickFixture::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function; without this check the
    // sidebar would load over a half-built fixture.
    if (HasFatalFailure()) return;
    load("Item { width: 1000; height: 700; property alias sidebar: s; ConversationSidebar { id: s; height: 700 } }",
         1000, 700, "sidebar", sidebar);
  }

  // Searched for on each call rather than kept, and null while there is no picker, so the waits
  // test the pointer before reading "opened".
  QObject *picker() const { return sidebar->findChild<QObject *>(u"modelPicker"_s); }
  bool busy() const { return sidebar->property("busy").toBool(); }

  QQuickItem *sidebar = nullptr;
};

TEST_F(ModelChip, PicksFromTheListingStoresThePickAndResetsTheSession) {
  QByteArray data;
  // 118 generated ids, each with its trailing comma, and the two appended next make the 120 in the
  // title; only those two contain "gpt".
  for (int i = 0; i < 118; ++i) data += "{\"id\":\"model-" + QByteArray::number(i) + "\"},";
  data += R"({"id":"gpt-4o"},{"id":"openai/GPT-4.1"})";
  server.enqueue(test::ScriptedResponse::json(200, R"({"object":"list","data":[)" + data + "]}"));

  QMetaObject::invokeMethod(sidebar, "switchModel");
  EXPECT_TRUE(busy());
  QTRY_VERIFY_WITH_TIMEOUT(picker() && picker()->property("opened").toBool(), kShownWithinMs);
  EXPECT_EQ(picker()->property("title").toString(), u"选一个模型（共 120 个）"_s);
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer sk-list");
  auto *filter = picker()->findChild<QObject *>(u"filterField"_s);
  ASSERT_TRUE(filter);
  // Case and surrounding blanks must not matter: " GPT " has to keep both gpt-4o and
  // openai/GPT-4.1, while the title goes on counting the whole listing.
  filter->setProperty("text", u" GPT "_s);
  EXPECT_EQ(picker()->property("shown").toStringList(), (QStringList{u"gpt-4o"_s, u"openai/GPT-4.1"_s}));
  EXPECT_EQ(picker()->property("title").toString(), u"选一个模型（共 120 个）"_s);

  QMetaObject::invokeMethod(picker(), "finish", Q_ARG(QVariant, QVariant(u"openai/GPT-4.1"_s)));
  QTRY_VERIFY_WITH_TIMEOUT(!busy(), kShownWithinMs);
  EXPECT_EQ(settings->model(), u"openai/GPT-4.1"_s);
  EXPECT_EQ(chat.resets, 1);
  EXPECT_FALSE(messages->shown());
}

TEST_F(ModelChip, CancellingThePickerStoresNothing) {
  server.enqueue(test::ScriptedResponse::json(200, R"({"data":[{"id":"gpt-4o"}]})"));
  QMetaObject::invokeMethod(sidebar, "switchModel");
  QTRY_VERIFY_WITH_TIMEOUT(picker() && picker()->property("opened").toBool(), kShownWithinMs);
  // An invalid QVariant stands for cancelling; a pick passes the id instead.
  QMetaObject::invokeMethod(picker(), "finish", Q_ARG(QVariant, QVariant()));
  QTRY_VERIFY_WITH_TIMEOUT(!busy(), kShownWithinMs);
  EXPECT_EQ(settings->model(), u"kimi-k2"_s);
  EXPECT_EQ(chat.resets, 0);
}

TEST_F(ModelChip, AFailedListingIsReportedAtTheBottomAndChangesNothing) {
  // One body carries a reason and the other is empty; both must end in a non-empty error.
  const QByteArray bodies[] = {R"({"error":{"message":"upstream exploded"}})", ""};
  for (const QByteArray &body : bodies) {
    SCOPED_TRACE(body.toStdString());
    // Clears the previous round's message, which could otherwise satisfy shown() in the second
    // round.
    messages->dismiss();
    server.enqueue(test::ScriptedResponse::json(500, body));
    QMetaObject::invokeMethod(sidebar, "switchModel");
    QTRY_VERIFY_WITH_TIMEOUT(!busy() && !settings->modelsBusy(), kShownWithinMs);
    ASSERT_FALSE(settings->modelsError().isEmpty());
    EXPECT_TRUE(messages->shown());
    EXPECT_EQ(messages->text(), view::modelFetchFailureText(settings->modelsError()));
    EXPECT_TRUE(messages->text().startsWith(u"没拉到模型清单："_s));
    EXPECT_TRUE(messages->text().endsWith(u" 去设置里手填也行。"_s));
    EXPECT_EQ(picker(), nullptr);
    EXPECT_EQ(settings->model(), u"kimi-k2"_s);
  }
  EXPECT_EQ(chat.resets, 0);
}

}  // namespace
}  // namespace q7::ui
