// What the chat screen reads and calls beyond the run itself: a send from
// QML with pictures and files, the session's checklist, and whether this
// desktop can take an unattended run.
#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include "chat_run_fixture.h"
#include "chat_state_fixture.h"
#include "core/desktop/desktop_channel.h"
#include "services/desktop/desktop_factories.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::waitFor;

QString tinyPng() {
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(QColor(200, 40, 40));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QString::fromLatin1(bytes.toBase64());
}

class ChatScreenSurface : public test::ChatStateTest {
 protected:
  void configure(PlatformFactories &factories) override {
    test::ChatStateTest::configure(factories);
    // A desktop whose native side is missing, which the driver learns at
    // its first call.
    factories.desktopSession = [] { return createDesktopSession(std::make_shared<NullDesktopChannel>()); };
  }

  QList<Json> userRows() {
    return sqlRows(u"SELECT content, images, attachments, conversation_id FROM messages WHERE role = 'user' ORDER BY seq;"_s);
  }
  void settle(qsizetype stored) {
    ASSERT_TRUE(waitFor([&] { return !chat->busy() && sqlRows(u"SELECT id FROM messages;"_s).size() == stored; }));
  }
};

// Pictures and files from the screen reach the model as content parts and
// the attachment's text, and the stored row keeps both; entries that are no
// picture or no named file are left out rather than sent half-made.
TEST_F(ChatScreenSurface, PicturesAndFilesFromTheScreenReachTheModelAndTheStore) {
  server.enqueue(test::chatAnswer({test::chatText(u"看到了。"_s)}));
  server.enqueue(test::chatAnswer({test::chatText(u"这张也看到了。"_s)}));
  ChatProvider &c = make();
  const QString png = tinyPng();
  const QVariantMap picture{{u"base64Data"_s, png}, {u"mimeType"_s, u"image/png"_s}};
  c.send(u"  看看这个  "_s,
         {QVariantMap{{u"name"_s, u"notes.md"_s}, {u"text"_s, u"第一行笔记"_s}, {u"sizeBytes"_s, 12}, {u"truncated"_s, true}},
          QVariantMap{{u"name"_s, u"   "_s}, {u"text"_s, u"没有名字"_s}}, QVariant(42)},
         {picture, QVariantMap{{u"mimeType"_s, u"image/png"_s}}});
  settle(2);

  const Json user = sentMessages(server.requests()[0]).back();
  ASSERT_TRUE(user["content"].is_array()) << user.dump();
  ASSERT_EQ(user["content"].size(), 2u) << user.dump();
  EXPECT_EQ(user["content"][0]["type"], "text");
  const QString text = QString::fromStdString(user["content"][0]["text"].get<std::string>());
  EXPECT_TRUE(text.contains(u"看看这个"_s) && text.contains(u"notes.md"_s) && text.contains(u"第一行笔记"_s))
      << text.toStdString();
  EXPECT_FALSE(text.contains(u"没有名字"_s));
  EXPECT_EQ(user["content"][1]["type"], "image_url");
  EXPECT_EQ(user["content"][1]["image_url"]["url"], toStd(u"data:image/png;base64,"_s + png));

  QList<Json> stored = userRows();
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored[0]["content"], "看看这个");
  const Json images = parseJson(QByteArrayView(QByteArray::fromStdString(stored[0]["images"].get<std::string>()))).value();
  EXPECT_EQ(images, Json::array({Json{{"base64Data", toStd(png)}, {"mimeType", "image/png"}}}));
  const Json files = parseJson(QByteArrayView(QByteArray::fromStdString(stored[0]["attachments"].get<std::string>()))).value();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["name"], "notes.md");
  EXPECT_EQ(files[0]["truncated"], true);
  const QList<ChatItem> items = c.itemList();
  const auto *shown = std::get_if<UserItem>(&items[0]);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->images.size(), 1);
  EXPECT_EQ(shown->attachments.size(), 1);

  // A picture alone in a new conversation: an empty stored text, and the
  // conversation gets the title of one without words.
  await(c.newConversationAsync());
  const QString second = c.conversationId();
  c.send(u"   "_s, {}, {picture});
  settle(4);
  const Json alone = sentMessages(server.requests()[1]).back();
  ASSERT_TRUE(alone["content"].is_array()) << alone.dump();
  // The loop puts its clock line before the newest message; no words of the
  // user's go with the picture.
  ASSERT_FALSE(alone["content"].empty());
  EXPECT_EQ(alone["content"].back()["type"], "image_url");
  EXPECT_EQ(alone.dump().find("看看这个"), std::string::npos);
  stored = userRows();
  ASSERT_EQ(stored.size(), 2);
  EXPECT_EQ(stored[1]["content"], "");
  EXPECT_EQ(stored[1]["conversation_id"], toStd(second));
  EXPECT_EQ(sql(u"SELECT title FROM conversations WHERE id = '"_s + second + u"';"_s), u"新对话"_s);

  // Blank text and nothing usable beside it sends nothing.
  c.send(u"  "_s, {QVariant(1)}, {QVariantMap{{u"base64Data"_s, QString()}}});
  EXPECT_FALSE(c.busy());
  EXPECT_EQ(server.requestCount(), 2);
}

// The checklist the model writes is offered as the strip reads it, with a
// notification, and goes (with one more) when the session does.
TEST_F(ChatScreenSurface, TheChecklistIsOfferedUntilItsSessionGoes) {
  server.enqueue(test::toolCallAnswer(u"todo_write"_s, test::checklist(3, 1)));
  server.enqueue(test::chatAnswer({test::chatText(u"第一步做完了。"_s)}));
  ChatProvider &c = make();
  EXPECT_EQ(c.todosModel()->count(), 0) << "no session, no checklist";
  QList<qsizetype> seen;
  QObject::connect(&c, &ChatProvider::changed, [&] { seen.append(c.todosModel()->count()); });
  await(c.sendAsync(u"整理报表"_s), test::kLongWait);

  const QVariantList values = c.property("todos").value<ValueListModel *>()->values();
  ASSERT_EQ(values.size(), 3);
  const auto first = values[0].value<TodoItemValue>();
  EXPECT_EQ(first.content(), u"第1步"_s);
  EXPECT_EQ(first.status(), u"completed"_s);
  EXPECT_EQ(values[1].value<TodoItemValue>().status(), u"pending"_s);
  EXPECT_TRUE(seen.contains(3));

  seen.clear();
  c.resetSession();
  EXPECT_EQ(c.todosModel()->count(), 0);
  ASSERT_FALSE(seen.isEmpty()) << "the strip is told the checklist went";
  EXPECT_EQ(seen.back(), 0);
}

// The unattended chip is offered while the desktop can be driven; once a
// call finds no native side, the next notification withdraws it.
TEST_F(ChatScreenSurface, UnattendedRunsAreOfferedOnlyWhereTheDesktopCanBeDriven) {
  server.enqueue(test::toolCallAnswer(u"screen_shot"_s, Json::object()));
  server.enqueue(test::chatAnswer({test::chatText(u"这台机器截不了屏。"_s)}));
  ChatProvider &c = make();
  EXPECT_TRUE(c.property("unattendedAvailable").toBool());
  QList<bool> seen;
  QObject::connect(&c, &ChatProvider::changed, [&] { seen.append(c.unattendedAvailable()); });
  await(c.sendAsync(u"截个屏"_s), test::kLongWait);
  EXPECT_FALSE(c.unattendedAvailable());
  ASSERT_FALSE(seen.isEmpty());
  EXPECT_FALSE(seen.back());
}

}  // namespace
}  // namespace q7
