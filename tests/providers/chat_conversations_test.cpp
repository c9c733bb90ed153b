// A file the model wrote, as the chat's file cards and the file pane show
// it. How conversations open, switch, page and delete is the engine's
// (tests/core/agent/conversation_session_conversations_test.cpp).

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include "core/util/ids.h"
#include "providers/file_pane_state.h"
#include "chat_run_fixture.h"
#include "chat_state_fixture.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

using ChatConversationsTest = test::ChatStateTest;

// A file the model wrote under a spelling of its own ("~/…") is its card's
// file: the path the tool wrote, which previews and opens, in the answer
// and after the conversation is read back.
TEST_F(ChatConversationsTest, AWrittenFilesCardIsTheFileTheToolWrote) {
  const QString name = u"周报-"_s + newId(u"t"_s) + u".md"_s;
  // The test account's home, as the runtime's file tools resolve "~".
  const QString written = QDir(QDir::homePath()).filePath(name);
  const auto removing = qScopeGuard([&] { QFile::remove(written); });
  await(runtime->settings()->setAutoApprove(true));
  server.enqueue(test::toolCallAnswer(u"write_file"_s, Json{{"path", toStd(u"~/"_s + name)}, {"content", "# 本周\n"}}));
  server.enqueue(test::chatAnswer({test::chatText(u"写好了"_s)}));
  {
    ChatProvider &c = make();
    await(c.loadAsync());
    await(c.sendAsync(u"帮我写文件"_s));
    ASSERT_TRUE(test::waitFor([&] { return !c.busy() && c.history().size() == 4; }));
    ASSERT_TRUE(QFile::exists(written));
    // The answer's row made as it streamed is replaced by the whole turn.
    ASSERT_TRUE(pumpUntil([&] { return sql(u"SELECT count(*) FROM messages WHERE cut"_s) == u"0"_s; }));
  }
  for (const char *when : {"in the answer", "read back"}) {
    SCOPED_TRACE(when);
    if (std::string_view(when) == "read back") {
      ChatProvider &again = make();
      await(again.loadAsync());
    }
    const QVariantList files = chat->filesModel()->values();
    ASSERT_EQ(files.size(), 1);
    const QVariantMap card = files[0].toMap();
    EXPECT_EQ(card[u"path"_s].toString(), written);
    EXPECT_EQ(card[u"name"_s].toString(), name);
    FilePaneState pane;
    pane.setFile(card);
    ASSERT_TRUE(pumpUntil([&] { return !pane.loading(); }));
    EXPECT_EQ(pane.message(), QString());
    EXPECT_EQ(pane.text(), u"# 本周\n"_s);
    EXPECT_TRUE(pane.canOpenSystem());
    EXPECT_EQ(pane.path(), written);
  }
}

}  // namespace
}  // namespace q7
