// The chat page in a window over the real chat and settings states (a
// booted runtime on SQLite files, the scripted model server, a manual
// clock): what the composer picks goes out with the message, a dangerous
// command asks once and the answer reaches the run, two identical commands
// are asked and answered each on its own, "清空" asks first, the
// top bar follows the window's width, and auto mode asks before it starts.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include "core/tools/tool_approval.h"
#include "widgets/live_chat_page.h"

namespace q7::ui {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::waitFor;

// From the files the user picks to the request and the stored row: the
// picture as a content part and in the images column, the file's text
// folded into the message and kept in the attachments column.
TEST_F(LiveChatPage, PickedPictureAndFileGoOutWithTheMessage) {
  QImage picture(6, 4, QImage::Format_RGB32);
  picture.fill(QColor(20, 120, 220));
  const QString picturePath = scratch.filePath(u"photo.png"_s);
  ASSERT_TRUE(picture.save(picturePath, "PNG"));
  QFile pictureFile(picturePath);
  ASSERT_TRUE(pictureFile.open(QIODevice::ReadOnly));
  const QString pictureBase64 = QString::fromLatin1(pictureFile.readAll().toBase64());
  const QString notesPath = write(u"notes.md"_s, "# 周报\n第一行\n");

  QObject *composer = page->property("composer").value<QObject *>();
  ASSERT_TRUE(composer);
  QObject *draft = composer->property("state").value<QObject *>();
  ASSERT_TRUE(draft);
  const auto pick = [&](const QString &path, const QString &kind) {
    engine.globalObject().setProperty(u"nextPick"_s, QUrl::fromLocalFile(path).toString());
    page->setProperty("choosePath", QVariant::fromValue(engine.evaluate(u"(function () { return nextPick })"_s)));
    QMetaObject::invokeMethod(composer, "pick", Q_ARG(QVariant, kind));
    ASSERT_TRUE(test::pumpUntil([&] { return draft->property("picking").toString().isEmpty(); }));
    settle();
  };
  pick(picturePath, u"image"_s);
  pick(notesPath, u"file"_s);
  ASSERT_TRUE(draft->property("image").isValid());
  ASSERT_EQ(draft->property("attachments").toList().size(), 1);

  server.enqueue(test::chatAnswer({test::chatText(u"图和笔记都看到了。"_s)}));
  say(u"看看这两样"_s);
  ASSERT_TRUE(waitFor([&] { return !chat->busy() && storedRows() == 2; }));

  const Json user = sentMessages(server.requests().back()).back();
  ASSERT_TRUE(user["content"].is_array()) << user.dump();
  ASSERT_EQ(user["content"].size(), 2u);
  const QString text = QString::fromStdString(user["content"][0]["text"].get<std::string>());
  EXPECT_TRUE(text.contains(u"看看这两样"_s) && text.contains(u"notes.md"_s) && text.contains(u"第一行"_s))
      << text.toStdString();
  EXPECT_EQ(user["content"][1]["image_url"]["url"], toStd(u"data:image/png;base64,"_s + pictureBase64));

  const QList<Json> stored = sqlRows(u"SELECT images, attachments FROM messages WHERE role = 'user';"_s);
  ASSERT_EQ(stored.size(), 1);
  EXPECT_NE(stored[0]["images"].get<std::string>().find(toStd(pictureBase64)), std::string::npos);
  EXPECT_NE(stored[0]["attachments"].get<std::string>().find("notes.md"), std::string::npos);

  // The sent bubble shows the picture; the composer is empty again.
  EXPECT_TRUE(test::pumpUntil([&] { return find(u"userImage"_s) != nullptr; }));
  EXPECT_FALSE(draft->property("image").isValid());
  EXPECT_TRUE(draft->property("attachments").toList().isEmpty());
  EXPECT_EQ(draftText(), QString());
}

// One dialog for a dangerous command however often the chat notifies; its
// answer, the 120 s of virtual time and a stop each end the call as the
// run expects, and the dialog goes once nothing waits for it.
TEST_F(LiveChatPage, ADangerousCommandAsksOnceAndTheAnswerReachesTheRun) {
  enum class End { allow, deny, timeOut, stop };
  struct Case {
    const char *name;
    End end;
  };
  ToolApprovalDecision timedOut;
  timedOut.outcome = ApprovalOutcome::timedOut;
  const QString deniedText = approvalRefusalText(ToolApprovalDecision());
  const QString timedOutText = approvalRefusalText(timedOut);
  for (const Case &row : {Case{"allow", End::allow}, Case{"deny", End::deny}, Case{"120 s", End::timeOut},
                          Case{"stop", End::stop}}) {
    SCOPED_TRACE(row.name);
    const QString victim = write(u"victim.txt"_s, "x");
    server.enqueue(test::toolCallAnswer(u"run_command"_s, Json{{"command", toStd(u"rm "_s + victim)}}));
    if (row.end != End::stop) server.enqueue(test::chatAnswer({test::chatText(u"好了。"_s)}));
    const int requestsBefore = server.requestCount();
    say(u"把那个文件删了"_s);
    ASSERT_TRUE(waitFor([&] { return approvalDialog() != nullptr; }));
    QObject *dialog = approvalDialog();
    EXPECT_EQ(one(u"approvalPreview"_s)->property("text").toString(), u"rm "_s + victim);
    for (int i = 0; i < 5; ++i) {
      Q_EMIT chat->changed();
      settle();
    }
    EXPECT_EQ(approvalDialog(), dialog) << "rebuilds open no second dialog";

    switch (row.end) {
      case End::allow: click(one(u"allowButton"_s)); break;
      case End::deny: click(one(u"denyButton"_s)); break;
      case End::timeOut: clock.advance(RunRequests::kApprovalTimeoutMs); break;
      case End::stop:
        key(Qt::Key_Escape);
        EXPECT_TRUE(chat->pendingApproval().pending) << "Esc does nothing while a request waits";
        EXPECT_EQ(approvalDialog(), dialog);
        chat->stop();
        break;
    }
    ASSERT_TRUE(waitFor([&] { return !chat->busy() && approvalDialog() == nullptr; }));
    EXPECT_FALSE(chat->pendingApproval().pending);
    EXPECT_EQ(QFile::exists(victim), row.end != End::allow);
    if (row.end == End::stop) {
      EXPECT_EQ(server.requestCount(), requestsBefore + 1) << "a stopped run asks the model nothing more";
    } else {
      // The run's second request carries the tool's result.
      ASSERT_GE(server.requestCount(), requestsBefore + 2);
      const QString toModel = QString::fromUtf8(server.requests()[requestsBefore + 1].body);
      if (row.end == End::deny) EXPECT_TRUE(toModel.contains(deniedText.left(12)));
      if (row.end == End::timeOut) EXPECT_TRUE(toModel.contains(timedOutText.left(12)));
    }
    QFile::remove(victim);
  }
}

// Two identical commands of one answer that each need approval: a dialog
// for each in turn, each naming its own call, and the "yes" of the first
// and the "no" of the second reach their own calls only.
TEST_F(LiveChatPage, TwoIdenticalCommandsEachGetTheirOwnDialog) {
  const QString log = scratch.filePath(u"ran.txt"_s);
  const QString command = u"echo 跑了 >> "_s + log + u"; rm -f "_s + scratch.filePath(u"none"_s);
  const auto call = [&](const char *id, int index) {
    return Json{{"index", index},
                {"id", id},
                {"function", {{"name", "run_command"}, {"arguments", dumpJson(Json{{"command", toStd(command)}})}}}};
  };
  server.enqueue(test::chatAnswer(
      {test::chatDelta(Json{{"tool_calls", Json::array({call("twin_1", 0), call("twin_2", 1)})}})}, "tool_calls"));
  server.enqueue(test::chatAnswer({test::chatText(u"跑了一遍。"_s)}));
  say(u"跑两遍"_s);
  QString answered;
  for (const char *button : {"allowButton", "denyButton"}) {
    SCOPED_TRACE(button);
    ASSERT_TRUE(waitFor([&] {
      return approvalDialog() != nullptr && chat->pendingApproval().pending &&
             chat->pendingApproval().requestId != answered;
    }));
    settle();
    EXPECT_EQ(one(u"approvalPreview"_s)->property("text").toString(), command);
    EXPECT_EQ(chat->awaitingCallId(), QString::fromLatin1(answered.isEmpty() ? "twin_1" : "twin_2"));
    answered = chat->pendingApproval().requestId;
    click(one(QString::fromLatin1(button)));
  }
  ASSERT_TRUE(waitFor([&] { return !chat->busy() && approvalDialog() == nullptr; }));

  QFile ran(log);
  ASSERT_TRUE(ran.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(ran.readAll()).trimmed(), u"跑了"_s);
  const AssistantItem *answer = lastAnswer();
  ASSERT_NE(answer, nullptr);
  ASSERT_EQ(answer->traces.size(), 2u);
  EXPECT_EQ(answer->traces[0].call.id, u"twin_1"_s);
  EXPECT_TRUE(answer->traces[0].result->ok);
  EXPECT_EQ(answer->traces[1].call.id, u"twin_2"_s);
  EXPECT_FALSE(answer->traces[1].result->ok);
  EXPECT_TRUE(answer->traces[1].result->content.startsWith(approvalRefusalText(ToolApprovalDecision()).left(12)));
}

// "清空" is offered once there is something to clear, asks first, keeps
// everything on "算了", and on "清空" deletes the stored messages (not the
// conversation) and drops the draft.
TEST_F(LiveChatPage, ClearAsksFirstThenEmptiesTheConversationAndTheDraft) {
  EXPECT_FALSE(one(u"clearButton"_s)->isVisible());
  server.enqueue(test::chatAnswer({test::chatText(u"在。"_s)}));
  say(u"你好"_s);
  ASSERT_TRUE(waitFor([&] { return !chat->busy() && storedRows() == 2; }));
  ASSERT_TRUE(test::pumpUntil([&] { return one(u"clearButton"_s)->isVisible(); }));

  one(u"composerField"_s)->setProperty("text", u"还没发的草稿"_s);
  click(one(u"clearButton"_s));
  QObject *confirm = nullptr;
  ASSERT_TRUE(test::pumpUntil([&] {
    confirm = pageChild(u"confirmClear"_s);
    return confirm && confirm->property("opened").toBool();
  }));
  click(one(u"keepClearButton"_s));
  ASSERT_TRUE(test::pumpUntil([&] { return !confirm->property("visible").toBool(); }));
  EXPECT_EQ(storedRows(), 2);
  EXPECT_EQ(chat->itemList().size(), 2);
  EXPECT_EQ(draftText(), u"还没发的草稿"_s);

  click(one(u"clearButton"_s));
  ASSERT_TRUE(test::pumpUntil([&] { return confirm->property("opened").toBool(); }));
  click(one(u"confirmClearButton"_s));
  ASSERT_TRUE(waitFor([&] { return storedRows() == 0 && draftText().isEmpty(); }));
  EXPECT_TRUE(chat->itemList().isEmpty());
  EXPECT_EQ(sql(u"SELECT count(*) FROM conversations WHERE id = '"_s + chat->conversationId() + u"';"_s), u"1"_s);
  EXPECT_TRUE(test::pumpUntil([&] { return !one(u"clearButton"_s)->isVisible(); }));
  EXPECT_TRUE(one(u"emptyState"_s)->isVisible());
}

// The conversation list button belongs to windows without the sidebar,
// the workbench toggle to those wide enough for the pane; the pane's state
// outlives a narrow spell and goes with the conversation.
TEST_F(LiveChatPage, TheTopBarFollowsTheWidthAndItsButtonsWork) {
  struct Case {
    int width;
    bool list;
    bool workbench;
  };
  for (const Case &row : {Case{899, true, false}, Case{900, false, false}, Case{1239, false, false},
                          Case{1240, false, true}}) {
    SCOPED_TRACE(row.width);
    resize(row.width);
    EXPECT_EQ(one(u"conversationsButton"_s)->isVisible(), row.list);
    EXPECT_EQ(one(u"workbenchButton"_s)->isVisible(), row.workbench);
  }

  click(one(u"workbenchButton"_s));
  EXPECT_EQ(page->property("paneTab").toString(), u"files"_s);
  EXPECT_EQ(one(u"workbenchButton"_s)->property("tip").toString(), u"收起工作台"_s);
  click(one(u"workbenchButton"_s));
  EXPECT_EQ(page->property("paneTab").toString(), QString());
  EXPECT_EQ(one(u"workbenchButton"_s)->property("tip").toString(), u"打开工作台"_s);
  click(one(u"workbenchButton"_s));
  resize(1000);
  resize(1240);
  EXPECT_EQ(page->property("paneTab").toString(), u"files"_s) << "a narrow spell forgets nothing";
  await(chat->newConversationAsync());
  EXPECT_TRUE(test::pumpUntil([&] { return page->property("paneTab").toString().isEmpty(); }))
      << "another conversation closes the pane";

  // The shell's conversation list: while it is open the page's keys rest.
  resize(899);
  click(one(u"conversationsButton"_s));
  QQuickItem *list = nullptr;
  ASSERT_TRUE(test::pumpUntil([&] {
    list = find(u"conversationList"_s);
    return list && list->isVisible();
  }));
  EXPECT_TRUE(page->property("dialogOpen").toBool());
  EXPECT_TRUE(test::pumpUntil([&] { return find(u"row:"_s + chat->conversationId()) != nullptr; }))
      << "the list shows the chat's own conversations";
  const QString before = chat->conversationId();
  key(Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(chat->conversationId(), before);
  key(Qt::Key_Escape);
  ASSERT_TRUE(test::pumpUntil([&] { return !page->property("conversationsShown").toBool(); }));
  EXPECT_FALSE(page->property("dialogOpen").toBool());
}

// Auto mode asks before it goes on (declining leaves it off) and goes off
// without a question.
TEST_F(LiveChatPage, AutoModeAsksBeforeItGoesOn) {
  EXPECT_EQ(pageChild(u"autoApproveConfirm"_s), nullptr) << "made when first asked for";
  click(one(u"autoChip"_s));
  QObject *confirm = nullptr;
  ASSERT_TRUE(test::pumpUntil([&] {
    confirm = pageChild(u"autoApproveConfirm"_s);
    return confirm && confirm->property("opened").toBool();
  }));
  click(one(u"declineButton"_s));
  ASSERT_TRUE(test::pumpUntil([&] { return !confirm->property("visible").toBool(); }));
  settle();
  EXPECT_FALSE(runtime->settings()->autoApprove());

  click(one(u"autoChip"_s));
  ASSERT_TRUE(test::pumpUntil([&] { return confirm->property("opened").toBool(); }));
  click(one(u"acceptButton"_s));
  ASSERT_TRUE(test::pumpUntil([&] { return !confirm->property("visible").toBool(); }));
  // The store tells its listeners once the write has reached the disk.
  QObject *composer = page->property("composer").value<QObject *>();
  ASSERT_TRUE(waitFor([&] { return composer->property("autoApprove").toBool(); })) << "the chip shows auto mode on";
  EXPECT_TRUE(runtime->settings()->autoApprove());
  EXPECT_EQ(one(u"autoChip"_s)->property("label").toString(), u"自动·已开"_s);
  click(one(u"autoChip"_s));
  EXPECT_FALSE(confirm->property("visible").toBool()) << "switching off asks nothing";
  ASSERT_TRUE(waitFor([&] { return !runtime->settings()->autoApprove(); }));
}

// Without a key the message is refused and every word stays in the
// composer; once a key is set, the banner's retry sends it, and only then
// does the composer let it go.
TEST_F(LiveChatPage, ARefusedMessageStaysInTheComposerUntilTheRetrySendsIt) {
  fixture.secrets->entries.clear();
  say(u"没有钥匙时打的一段话"_s);
  ASSERT_TRUE(waitFor([&] { return chat->errorText() == QString::fromUtf16(ConversationSession::kNoKey); }));
  QObject *draft = page->property("composer").value<QObject *>()->property("state").value<QObject *>();
  ASSERT_TRUE(waitFor([&] { return !draft->property("sending").toBool(); }));
  EXPECT_EQ(draftText(), u"没有钥匙时打的一段话"_s);
  EXPECT_TRUE(draft->property("canSend").toBool()) << "the kept text can be sent again";
  EXPECT_EQ(storedRows(), 0);

  fixture.useModelAt(server.url(u"/v1"_s));
  server.enqueue(test::chatAnswer({test::chatText(u"收到了"_s)}));
  click(one(u"retryButton"_s));
  ASSERT_TRUE(waitFor([&] { return !chat->busy() && storedRows() == 2; }));
  EXPECT_TRUE(waitFor([&] { return draftText().isEmpty(); }));
  EXPECT_EQ(server.requestCount(), 1);

  // Taken at once, the next message leaves the composer as before.
  server.enqueue(test::chatAnswer({test::chatText(u"好"_s)}));
  say(u"下一句"_s);
  ASSERT_TRUE(waitFor([&] { return draftText().isEmpty() && storedRows() == 4; }));
}

}  // namespace
}  // namespace q7::ui
