// The chat page in a window over a stand-in chat state that records what
// the page calls: dialogs that answer only their own request, the page's
// keys, the composer's Enter and picking real files through the intake.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include "app/ui_engine.h"
#include "design/transient_messages.h"
#include "providers/qml_registration.h"
#include "providers/chat_items_model.h"
#include "support/wait.h"

namespace q7::ui {
namespace {

using namespace Qt::StringLiterals;

// What the page reads of the chat state, with the pending requests carrying
// the identity the page compares.
class StandInChat : public QObject {
  Q_OBJECT
  Q_PROPERTY(QAbstractListModel *items READ items CONSTANT)
  Q_PROPERTY(bool busy MEMBER busy NOTIFY changed)
  Q_PROPERTY(bool loading MEMBER loading NOTIFY changed)
  Q_PROPERTY(QString error MEMBER error NOTIFY changed)
  Q_PROPERTY(bool canRetry MEMBER canRetry NOTIFY changed)
  Q_PROPERTY(QString conversationId MEMBER conversationId NOTIFY changed)
  Q_PROPERTY(QVariantList conversations MEMBER conversations NOTIFY changed)
  Q_PROPERTY(QVariant pendingApproval MEMBER pendingApproval NOTIFY changed)
  Q_PROPERTY(QVariant pendingQuestion MEMBER pendingQuestion NOTIFY changed)
  Q_PROPERTY(bool unattendedAvailable MEMBER unattendedAvailable NOTIFY changed)
  Q_PROPERTY(bool hotkeyRegistered MEMBER hotkeyRegistered NOTIFY changed)

 public:
  // The page reads this through a constant property, so the same model must serve for the page's
  // whole life. It is a member here and is never handed over.
  QAbstractListModel *items() { return &model; }

  // Every send overload notes the text before it answers, so `sent` counts attempts, refused ones
  // too. With sendTakes false a second Enter still brings the count from 1 to 2. This overload
  // leaves the recorded attachments and images as they were.
  Q_INVOKABLE bool send(const QString &text) {
    sent.append(text);
    return sendTakes;
  }
  Q_INVOKABLE bool send(const QString &text, const QVariantList &attachments, const QVariantList &images) {
    sent.append(text);
    sentAttachments = attachments;
    sentImages = images;
    return sendTakes;
  }
  // Only counts. `busy` stays as it was, so a test that wants the run over must call
  // setBusy(false) itself.
  Q_INVOKABLE void stop() { ++stops; }
  Q_INVOKABLE bool startUnattended(const QString &goal) {
    goals.append(goal);
    return startWorks;
  }
  // Accepts whether or not a run is going. That the page asks for this only while busy is for the
  // test to check.
  Q_INVOKABLE bool handOverToUnattended() {
    ++handOvers;
    return true;
  }
  // Leaves conversationId and the model alone, so the page sees the request for a conversation but
  // no switch to another one.
  Q_INVOKABLE void newConversation() { ++newConversations; }
  Q_INVOKABLE void loadOlder() {}
  Q_INVOKABLE void dismissError() {}
  Q_INVOKABLE void retry() {}
  Q_INVOKABLE void resetSession() {}
  // The answer is recorded first, whatever its id, so one meant for an old request would show up
  // in `approvals`. The pending request is cleared only when the ids match: answering 1 while 2
  // waits leaves 2 waiting. Clearing emits changed() before this call returns, while the page is
  // still inside its own click handler.
  Q_INVOKABLE void resolveApproval(const QVariant &id, bool approved) {
    approvals.append({id.toInt(), approved});
    if (pendingApproval.toMap().value(u"requestId"_s) == id) setApproval({});
  }
  // Works as resolveApproval does: record first, then clear only the question whose id was
  // answered.
  Q_INVOKABLE void resolveQuestion(const QVariant &id, const QVariantMap &answer) {
    answers.append({id.toInt(), answer});
    if (pendingQuestion.toMap().value(u"requestId"_s) == id) setQuestion({});
  }

  // Shaped as the chat state holds them: always a value, `pending` saying
  // whether one waits, its id as `requestId`.
  static QVariant asPending(const QVariant &request) {
    // An invalid QVariant gives an empty map, so setApproval({}) ends up as pending false with no
    // requestId. approval(1, "ls") becomes pending true, requestId 1 and the other fields
    // unchanged.
    QVariantMap map = request.toMap();
    map.insert(u"pending"_s, !map.isEmpty());
    // take() removes the old key as it reads it, so the page finds the id under requestId only.
    if (map.contains(u"id"_s)) map.insert(u"requestId"_s, map.take(u"id"_s));
    return map;
  }
  // Tests must change requests through this setter and not the field: the page compares requestId,
  // which only asPending fills in, and rereads it only on changed().
  void setApproval(const QVariant &request) {
    pendingApproval = asPending(request);
    Q_EMIT changed();
  }
  void setQuestion(const QVariant &question) {
    pendingQuestion = asPending(question);
    Q_EMIT changed();
  }
  void setBusy(bool value) {
    busy = value;
    Q_EMIT changed();
  }

  ChatItemsModel model;
  // Whether a send is taken (false: refused, as without a key).
  bool sendTakes = true;
  // These fields back the MEMBER properties. Assigning one from C++ emits nothing, so a test must
  // emit changed() afterwards or use a setter that does; several fields can be assigned first and
  // announced by one signal.
  bool busy = false;
  bool loading = false;
  QString error;
  bool canRetry = false;
  QString conversationId = u"c1"_s;
  // The spaces around the title are deliberate: the page title is expected without them. The id
  // equals conversationId, which is how this entry can be matched to the current conversation.
  QVariantList conversations{QVariantMap{{u"id"_s, u"c1"_s}, {u"title"_s, u"  周报  "_s}}};
  QVariant pendingApproval;
  QVariant pendingQuestion;
  QStringList sent;
  bool unattendedAvailable = true;
  bool hotkeyRegistered = true;
  bool startWorks = true;
  QStringList goals;
  int handOvers = 0;
  QVariantList sentAttachments;
  QVariantList sentImages;
  int stops = 0;
  int newConversations = 0;
  QList<std::pair<int, bool>> approvals;
  QList<std::pair<int, QVariantMap>> answers;

 Q_SIGNALS:
  // One signal serves every property except the constant `items`, so a single emit makes the page
  // reread them all. Tests also emit it with nothing changed, to show that a needless update has
  // no effect.
  void changed();
  void refusedMessageSent();
};

// The arguments are a JSON text put together by hand, such as {"command": "ls"}. The command is
// not escaped, so it must hold no quotes or backslashes.
QVariantMap approval(int id, const char *command) {
  return {{u"id"_s, id},
          {u"toolName"_s, u"run_command"_s},
          {u"arguments"_s, QString::fromUtf8(R"({"command": ")") + QString::fromUtf8(command) + u"\"}"_s},
          {u"reason"_s, u"会改动文件"_s}};
}

// The option labels matter to the tests: the page's option items are looked up as option-A and
// option-B. B has an empty description, so both kinds of option are built.
QVariantMap question(int id, bool multi) {
  return {{u"id"_s, id},
          {u"question"_s, u"选哪个？"_s},
          {u"multiSelect"_s, multi},
          {u"options"_s, QVariantList{QVariantMap{{u"label"_s, u"A"_s}, {u"description"_s, u"第一个"_s}},
                                      QVariantMap{{u"label"_s, u"B"_s}, {u"description"_s, QString()}}}}};
}

class ChatPageTest : public ::testing::Test {
 protected:
  // The pane and the picker are state objects of "Q7.State".
  static void SetUpTestSuite() { registerStateQmlTypes(); }

 protected:
  void SetUp() override {
    prepareEngine(engine);
    QQmlComponent component(&engine);
    // The page is built from this text, and the URL is only its base address and its name in error
    // messages; no such file has to exist.
    component.setData("import QtQuick\nimport Q7\nChatPage { }", QUrl(u"file:///page.qml"_s));
    // The chat goes in as an initial property so that it is there before the page's bindings are
    // first evaluated, rather than being set on a finished page.
    page.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        {{u"chat"_s, QVariant::fromValue(static_cast<QObject *>(&chat))}})));
    ASSERT_TRUE(page) << component.errorString().toStdString();
    // This sets the visual parent only. The page still belongs to the unique_ptr, while the
    // lookups below start at the window's content item and reach the page through this link.
    page->setParentItem(window.contentItem());
    // Resizing the window does not resize the page, so both get the same size.
    page->setSize(QSizeF(1000, 760));
    window.resize(1000, 760);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.requestActivate();
  }
  void TearDown() override {
    // The page goes first, and events already queued are run while the chat, engine and window it
    // used still exist.
    page.reset();
    QCoreApplication::processEvents();
  }

  // Walks QObject children and visual children alike, since delegates and popup contents can hang
  // in one tree and not the other.
  QList<QObject *> all(const QString &name) const {
    QList<QObject *> found;
    std::function<void(QObject *)> walk = [&](QObject *object) {
      if (object->objectName() == name) found.append(object);
      for (QObject *child : object->children()) walk(child);
      if (auto *item = qobject_cast<QQuickItem *>(object))
        for (QQuickItem *child : item->childItems())
          if (child->parent() != object) walk(child);
    };
    walk(window.contentItem());
    return found;
  }
  // A missing name fails the test but does not stop it, and the result is then null: click() copes
  // with that, a direct property read does not. With several matches the first one found is used.
  QQuickItem *one(const QString &name) const {
    const QList<QObject *> found = all(name);
    EXPECT_GE(found.size(), 1) << name.toStdString();
    return qobject_cast<QQuickItem *>(found.value(0));
  }
  TransientMessages *messages() {
    return engine.singletonInstance<TransientMessages *>(qmlTypeId("Q7", 1, 0, "TransientMessages"));
  }
  QString toastText() { return messages()->text(); }
  QObject *approvalDialog() const { return page->property("approvalDialog").value<QObject *>(); }
  QObject *questionDialog() const { return page->property("questionDialog").value<QObject *>(); }
  // Handling one event can post another, so a few passes are made. No time is waited for: whatever
  // ends with an animation or another thread needs pumpUntil instead.
  void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // Clicks the item's centre in window coordinates, so the event goes to whatever lies on top
  // there. On a null item the assertion leaves only this helper, and the calling test goes on.
  void click(QQuickItem *item) {
    ASSERT_TRUE(item);
    QTest::mouseClick(&window, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    settle();
  }
  // The key goes to the window and not to an item, so focus and shortcuts decide who takes it, as
  // with a real keyboard.
  void key(int key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(&window, static_cast<Qt::Key>(key), modifiers);
    settle();
  }

  // Members are destroyed from the last to the first, so the page would go before the chat it
  // reads and the engine that made it. Keep this order.
  QQuickWindow window;
  QQmlEngine engine;
  StandInChat chat;
  std::unique_ptr<QQuickItem> page;
};

TEST_F(ChatPageTest, OneDialogPerRequestAnsweringOnlyItsOwn) {
  chat.setApproval(approval(1, "rm -rf build"));
  settle();
  QObject *first = approvalDialog();
  ASSERT_TRUE(first);
  EXPECT_EQ(one(u"approvalTitle"_s)->property("text").toString(), u"要我跑命令吗？"_s);
  EXPECT_EQ(one(u"approvalPreview"_s)->property("text").toString(), u"rm -rf build"_s);
  for (int i = 0; i < 5; ++i) {
    Q_EMIT chat.changed();
    settle();
  }
  EXPECT_EQ(approvalDialog(), first) << "rebuilds open no second dialog";
  EXPECT_FALSE(one(u"allowButton"_s)->hasActiveFocus()) << "allow never holds the first focus";

  // The request is replaced while its dialog is open: nothing is answered,
  // and the dialog shows the new request afresh, answering for it.
  QSignalSpy reopened(first, SIGNAL(opened()));
  chat.setApproval(approval(2, "git push --force"));
  settle();
  EXPECT_TRUE(chat.approvals.isEmpty()) << "the old request must not be answered";
  // The spy watches the first dialog object, so a count of 1 shows that the same dialog opened
  // again instead of a second one being made.
  ASSERT_TRUE(test::pumpUntil([&] { return reopened.count() == 1; }));
  EXPECT_EQ(one(u"approvalPreview"_s)->property("text").toString(), u"git push --force"_s);
  EXPECT_FALSE(one(u"allowButton"_s)->hasActiveFocus());
  click(one(u"allowButton"_s));
  ASSERT_EQ(chat.approvals.size(), 1);
  EXPECT_EQ(chat.approvals[0], (std::pair<int, bool>{2, true}));

  // Timed out elsewhere: the dialog closes by itself and answers nothing.
  chat.setApproval(approval(3, "ls"));
  settle();
  ASSERT_TRUE(approvalDialog());
  // An empty request is how the state looks once nothing waits any more, whatever ended it.
  chat.setApproval({});
  settle();
  EXPECT_FALSE(approvalDialog());
  EXPECT_EQ(chat.approvals.size(), 1);

  chat.setApproval(approval(4, "ls"));
  settle();
  click(one(u"denyButton"_s));
  ASSERT_EQ(chat.approvals.size(), 2);
  EXPECT_EQ(chat.approvals[1], (std::pair<int, bool>{4, false}));
}

TEST_F(ChatPageTest, QuestionDialogAnswers) {
  chat.setQuestion(question(7, true));
  settle();
  ASSERT_TRUE(questionDialog());
  // B on, A on, B off again: only A is left, hence the count of 1 and the single selected label
  // below.
  for (const char *label : {"option-B", "option-A", "option-B"}) click(one(QString::fromLatin1(label)));
  EXPECT_EQ(one(u"selectionFooter"_s)->property("text").toString(), u"选了 1 个"_s);
  click(one(u"doneButton"_s));
  ASSERT_EQ(chat.answers.size(), 1);
  EXPECT_EQ(chat.answers[0].first, 7);
  EXPECT_EQ(chat.answers[0].second.value(u"selected"_s).toStringList(), QStringList{u"A"_s});
  EXPECT_FALSE(chat.answers[0].second.value(u"dismissed"_s).toBool());

  chat.setQuestion(question(8, false));
  settle();
  click(one(u"closeMark"_s));
  ASSERT_EQ(chat.answers.size(), 2);
  EXPECT_TRUE(chat.answers[1].second.value(u"dismissed"_s).toBool());
  EXPECT_EQ(chat.answers[1].second.value(u"note"_s).toString(), u"用户自己关掉了"_s);

  // The round ends while the question is open: it closes, and no answer
  // goes to a question no longer pending.
  chat.setQuestion(question(9, false));
  settle();
  QObject *dialog = questionDialog();
  ASSERT_TRUE(dialog);
  chat.setQuestion({});
  settle();
  EXPECT_FALSE(questionDialog());
  EXPECT_EQ(chat.answers.size(), 2);
}

TEST_F(ChatPageTest, KeysAndTheComposersEnter) {
  EXPECT_EQ(one(u"pageTitle"_s)->property("text").toString(), u"周报"_s);
  key(Qt::Key_Escape);
  EXPECT_EQ(chat.stops, 0) << "Esc while idle is not taken";
  chat.setBusy(true);
  key(Qt::Key_Escape);
  EXPECT_EQ(chat.stops, 1);
  // `busy` is still true here, so Esc would stop the run if the pending request did not hold it
  // back; the stop count staying at 1 proves that it does.
  chat.setApproval(approval(1, "ls"));
  settle();
  key(Qt::Key_Escape);
  key(Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(chat.stops, 1) << "nothing while a request is pending";
  EXPECT_EQ(chat.newConversations, 0);
  // Denying clears the request through resolveApproval, and without that the keys tried below
  // would still be held back.
  click(one(u"denyButton"_s));
  chat.setBusy(false);

  QQuickItem *field = one(u"composerField"_s);
  field->forceActiveFocus();
  field->setProperty("text", u"你好"_s);
  // Pressed on another tab, the new conversation must come to the front.
  engine.globalObject().setProperty(u"chatShown"_s, 0);
  // The page calls showChat as a JavaScript function, so the count is kept in a global of the same
  // engine, where C++ can read it back.
  page->setProperty("showChat", QVariant::fromValue(engine.evaluate(u"(function () { chatShown += 1 })"_s)));
  key(Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(chat.newConversations, 1);
  EXPECT_EQ(engine.globalObject().property(u"chatShown"_s).toInt(), 1);
  EXPECT_EQ(field->property("text").toString(), u"你好"_s) << "Ctrl+N keeps the draft";

  key(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_TRUE(chat.sent.isEmpty()) << "Shift+Enter makes a new line";
  // Enter that commits an input method's pre-edit text does not send.
  QInputMethodEvent composing(u"ni"_s, {});
  QCoreApplication::sendEvent(field, &composing);
  EXPECT_TRUE(field->property("inputMethodComposing").toBool());
  key(Qt::Key_Return);
  EXPECT_TRUE(chat.sent.isEmpty());
  QInputMethodEvent commit;
  commit.setCommitString(QString());
  // An empty commit ends the composing without adding text, so the next Enter is an ordinary one
  // and sends.
  QCoreApplication::sendEvent(field, &commit);
  key(Qt::Key_Return);
  ASSERT_EQ(chat.sent.size(), 1);
  EXPECT_EQ(chat.sent[0], u"你好"_s);
  EXPECT_EQ(field->property("text").toString(), QString());
  key(Qt::Key_Return);
  EXPECT_EQ(chat.sent.size(), 1) << "an empty field sends nothing";

  // A refused send leaves the text; a retry that sends it lets it go.
  chat.sendTakes = false;
  field->setProperty("text", u"没发出去"_s);
  key(Qt::Key_Return);
  ASSERT_EQ(chat.sent.size(), 2);
  EXPECT_EQ(field->property("text").toString(), u"没发出去"_s);
  Q_EMIT chat.refusedMessageSent();
  settle();
  EXPECT_EQ(field->property("text").toString(), QString());
}

// Under a page pushed over the tabs, Esc stays with that page while Ctrl+N
// still makes a conversation and asks the shell for the chat; any dialog
// open in the window (one the page does not own too) takes both.
TEST_F(ChatPageTest, KeysUnderPushedPagesAndDialogs) {
  engine.globalObject().setProperty(u"chatShown"_s, 0);
  page->setProperty("showChat", QVariant::fromValue(engine.evaluate(u"(function () { chatShown += 1 })"_s)));
  const auto shown = [&] { return engine.globalObject().property(u"chatShown"_s).toInt(); };
  chat.setBusy(true);
  page->setProperty("routeOnTop", false);
  settle();
  key(Qt::Key_Escape);
  EXPECT_EQ(chat.stops, 0) << "Esc under a pushed page";
  key(Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(chat.newConversations, 1);
  EXPECT_EQ(shown(), 1);

  QQmlComponent dialogComponent(&engine);
  dialogComponent.setData("import QtQuick\nimport Q7\nQ7Dialog { title: \"改个名\" }", QUrl(u"file:///dialog.qml"_s));
  std::unique_ptr<QObject> dialog(dialogComponent.create());
  ASSERT_TRUE(dialog) << dialogComponent.errorString().toStdString();
  // The page becomes the dialog's QObject parent while the unique_ptr holds it too. That works
  // because the pointer is reset before the page goes, and a deleted child removes itself from its
  // parent.
  dialog->setParent(page.get());
  dialog->setProperty("parent", QVariant::fromValue(page.get()));
  QMetaObject::invokeMethod(dialog.get(), "open");
  settle();
  ASSERT_TRUE(dialog->property("opened").toBool() || dialog->property("visible").toBool());
  // With the page back on top, the open dialog is the only thing left that can hold Ctrl+N back.
  page->setProperty("routeOnTop", true);
  settle();
  key(Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(chat.newConversations, 1) << "nothing while a dialog is open";
  EXPECT_EQ(shown(), 1);
  QMetaObject::invokeMethod(dialog.get(), "close");
  dialog.reset();
  settle();
  key(Qt::Key_Escape);
  EXPECT_EQ(chat.stops, 1) << "Esc on top with the dialog gone";
  key(Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(chat.newConversations, 2);
  EXPECT_EQ(shown(), 2);
}

TEST_F(ChatPageTest, PickingRealFilesShowsTheIntakesSentences) {
  QTemporaryDir folder;
  // The file is closed when the lambda returns, so its bytes are on disk before the page is asked
  // to read it.
  const auto write = [&](const QString &name, const QByteArray &bytes) {
    QFile file(folder.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return QUrl::fromLocalFile(file.fileName());
  };
  const QUrl notes = write(u"notes.md"_s, "# 笔记\n第一行\n");
  // The length is given because the data starts with a zero byte: measured as a C string it would
  // be empty.
  const QUrl binary = write(u"blob.bin"_s, QByteArray("\x00\x01\x02\x03PK\x00\x00", 8));
  // Not a small picture of a common type, so the intake decodes it, and fails.
  const QUrl broken = write(u"broken.bmp"_s, "not a picture at all");
  const QUrl gbk = write(u"gbk.txt"_s, QByteArray("\xd6\xd0\xce\xc4\xce\xc4\xb1\xbe"));
  QObject *composer = page->property("composer").value<QObject *>();
  ASSERT_TRUE(composer);
  QObject *draft = composer->property("state").value<QObject *>();
  ASSERT_TRUE(draft);

  // Replaces the file chooser with a function that returns the given URL, then waits until the
  // draft's `picking` is empty again, which marks the end of the intake's work. The extra settle()
  // lets the page show the result.
  const auto pickWith = [&](const QUrl &url, const QString &kind) {
    engine.globalObject().setProperty(u"nextPick"_s, url.toString());
    page->setProperty("choosePath",
                      QVariant::fromValue(engine.evaluate(u"(function () { return nextPick })"_s)));
    QMetaObject::invokeMethod(composer, "pick", Q_ARG(QVariant, kind));
    EXPECT_TRUE(test::pumpUntil([&] { return draft->property("picking").toString().isEmpty(); }));
    settle();
  };
  pickWith(notes, u"file"_s);
  ASSERT_EQ(draft->property("attachments").toList().size(), 1);
  pickWith(binary, u"file"_s);
  EXPECT_EQ(draft->property("attachments").toList().size(), 1) << "a refused file leaves the draft";
  EXPECT_TRUE(messages()->shown());
  const QString refusal = toastText();
  EXPECT_FALSE(refusal.isEmpty());
  pickWith(gbk, u"file"_s);
  EXPECT_EQ(draft->property("attachments").toList().size(), 1);
  EXPECT_NE(toastText(), refusal) << "the intake's own sentence for text that is not UTF-8";
  EXPECT_TRUE(toastText().startsWith(u"这个文件不是 UTF-8 文本"_s)) << toastText().toStdString();
  pickWith(broken, u"image"_s);
  EXPECT_FALSE(draft->property("image").isValid());
  EXPECT_EQ(toastText(), u"这张图我读不了，换一张试试。"_s);
  // A cancelled pick shows nothing new and leaves the draft as it was.
  messages()->dismiss();
  // The empty URL reaches the page as an empty string, the way a cancelled choice does. The toast
  // was dismissed just before, so a shown one could only be new.
  pickWith(QUrl(), u"file"_s);
  EXPECT_FALSE(messages()->shown());
  EXPECT_EQ(draft->property("attachments").toList().size(), 1);
}

TEST_F(ChatPageTest, TheUnattendedChipStartsHandsOverAndSaysHowToStop) {
  QQuickItem *field = one(u"composerField"_s);
  QQuickItem *chip = one(u"unattendedChip"_s);
  ASSERT_TRUE(chip->isVisible());
  click(chip);
  EXPECT_TRUE(chat.goals.isEmpty());
  EXPECT_EQ(toastText(), u"先在输入框里写一句要它干什么。"_s);

  field->setProperty("text", u"  整理下载目录  "_s);
  click(chip);
  ASSERT_EQ(chat.goals, QStringList{u"整理下载目录"_s});
  EXPECT_TRUE(toastText().endsWith(u"Ctrl+Alt+Esc 随时叫停。"_s)) << toastText().toStdString();
  settle();
  EXPECT_EQ(one(u"composerField"_s)->property("text").toString(), QString()) << "a started goal leaves the input";

  // A busy run is handed over whatever is typed; the draft stays.
  chat.hotkeyRegistered = false;
  // This emit also announces the hotkeyRegistered value assigned just above, which changes how the
  // sentence about stopping ends.
  chat.setBusy(true);
  one(u"composerField"_s)->setProperty("text", u"别的事"_s);
  click(one(u"unattendedChip"_s));
  EXPECT_EQ(chat.handOvers, 1);
  EXPECT_EQ(chat.goals.size(), 1);
  EXPECT_TRUE(toastText().startsWith(u"接过来了"_s));
  EXPECT_TRUE(toastText().endsWith(u"（可能被别的程序占了）。"_s)) << toastText().toStdString();
  EXPECT_EQ(one(u"composerField"_s)->property("text").toString(), u"别的事"_s);

  // Refused: the goal stays in the input.
  chat.setBusy(false);
  // Not a property: startUnattended reads it when called, so no signal is needed. The goal tried
  // here is the draft that the handover left in the field.
  chat.startWorks = false;
  click(one(u"unattendedChip"_s));
  EXPECT_EQ(toastText(), u"没开起来：先在设置里确认模型和 API Key。这句目标还留在输入框里。"_s);
  EXPECT_EQ(one(u"composerField"_s)->property("text").toString(), u"别的事"_s);

  chat.unattendedAvailable = false;
  Q_EMIT chat.changed();
  settle();
  EXPECT_FALSE(one(u"unattendedChip"_s)->isVisible()) << "no desktop to drive, no chip";
}

}  // namespace
}  // namespace q7::ui

#include "chat_page_test.moc"
