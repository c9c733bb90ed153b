// The whole application over a booted runtime, as a user walks it: every
// tab, every settings section, every page the settings open, and every
// dialog, sheet and menu those screens hold, in both palettes and in a wide
// and a narrow window. Nothing on the way may log a QML warning or error.

#include <gtest/gtest.h>

#include <QMetaObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <functional>
#include <mutex>

#include "app/ui_engine.h"
#include "design/theme.h"
#include "providers/app_state.h"
#include "providers/qml_registration.h"
#include "screen.h"
#include "support/runtime_fixture.h"
#include "support/paths.h"
#include "support/wait.h"

namespace q7::test {
namespace {

using namespace Qt::StringLiterals;

// Collects what the QML engine and the controls complain about while it
// lives; everything else still reaches the previous handler.
class QmlComplaints {
 public:
  QmlComplaints() {
    std::lock_guard lock(mutex_);
    current_ = this;
    previous_ = qInstallMessageHandler(&QmlComplaints::handle);
  }
  ~QmlComplaints() {
    std::lock_guard lock(mutex_);
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  QStringList take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    {
      std::lock_guard lock(mutex_);
      const QString file = QString::fromUtf8(context.file ? context.file : "");
      const QString category = QString::fromUtf8(context.category ? context.category : "");
      const bool fromQml = file.endsWith(u".qml"_s) || text.contains(u".qml:"_s) || category == u"qml"_s ||
                           category == u"js"_s || category.startsWith(u"qt.qml"_s);
      if (current_ && type != QtDebugMsg && type != QtInfoMsg && fromQml) current_->lines_ << text;
      if (current_ && current_->previous_) current_->previous_(type, context, text);
    }
  }

  static inline std::mutex mutex_;
  static inline QmlComplaints *current_ = nullptr;
  QtMessageHandler previous_ = nullptr;
  QStringList lines_;
};

bool inherits(QObject *object, const char *className) { return object && object->inherits(className); }

// Every popup (dialog, sheet, menu) under `root`. Left out: tool tips (they
// open on hover only) and the agent's approval and question dialogs, which
// answer a pending request when they close (DialogsScreen shows them).
bool visitable(QObject *popup) {
  const QByteArray type = popup->metaObject()->className();
  return !inherits(popup, "QQuickToolTip") && !type.startsWith("ToolApprovalDialog") && !type.startsWith("AskUserDialog");
}

void collectPopups(QObject *root, QList<QObject *> &found, QSet<QObject *> &seen) {
  if (!root || seen.contains(root)) return;
  seen.insert(root);
  if (inherits(root, "QQuickPopup") && visitable(root)) found << root;
  for (QObject *child : root->children()) collectPopups(child, found, seen);
  if (auto *item = qobject_cast<QQuickItem *>(root))
    for (QQuickItem *child : item->childItems()) collectPopups(child, found, seen);
  if (inherits(root, "QQuickPopup"))
    collectPopups(root->property("contentItem").value<QObject *>(), found, seen);
}

// An object by name anywhere under `root`, popups' contents included.
QObject *findObject(QObject *root, const QString &name) {
  QSet<QObject *> seen;
  std::function<QObject *(QObject *)> walk = [&](QObject *object) -> QObject * {
    if (!object || seen.contains(object)) return nullptr;
    seen.insert(object);
    if (object->objectName() == name) return object;
    for (QObject *child : object->children())
      if (QObject *found = walk(child)) return found;
    if (auto *item = qobject_cast<QQuickItem *>(object))
      for (QQuickItem *child : item->childItems())
        if (QObject *found = walk(child)) return found;
    return nullptr;
  };
  return walk(root);
}

class WalkScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registerStateQmlTypes(); }

  void SetUp() override {
    fixture_.options.platform = platformWithoutDraftServer();
    runtime_ = fixture_.boot();
    state_ = std::make_unique<AppState>(runtime_);
    AppState::install(state_.get());
  }
  void TearDown() override {
    AppState::install(nullptr);
    state_.reset();
  }

  // The application page in a window of its own.
  std::unique_ptr<QQuickView> open(const QString &mode, QSize size) {
    screenAppearance->set(false, false);
    ui::Theme::instance()->setMode(mode);
    auto view = std::make_unique<QQuickView>();
    ui::prepareEngine(*view->engine());
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(size);
    view->setSource(QUrl(u"qrc:/qt/qml/Q7/shell/Q7App.qml"_s));
    EXPECT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QTest::qWait(300);
    return view;
  }

  QImage grab(QQuickView &view, const QString &name) {
    QTest::qWait(120);
    QImage image = view.grabWindow();
    image.save(test::screenshotPath(name));
    return image;
  }

  void click(QQuickView &view, const QString &name) {
    QQuickItem *target = findItem(view.rootObject(), name);
    ASSERT_TRUE(target) << name.toStdString();
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
    QTest::qWait(450);
  }

  // Opens and closes every popup the window holds now that was not opened
  // before in this window, each pictured. In the light palette only: the
  // dark one draws the same objects.
  void visitPopups(QQuickView &view, const QString &prefix) {
    if (ui::Theme::instance()->mode() != u"light"_s) return;
    QList<QObject *> popups;
    QSet<QObject *> seen;
    collectPopups(view.rootObject(), popups, seen);
    int index = 0;
    for (QObject *popup : popups) {
      // A popup another one opened (a menu of a dialog) may be gone.
      if (visited_.contains(popup) || !popup->property("parent").value<QObject *>()) continue;
      visited_.insert(popup);
      QMetaObject::invokeMethod(popup, "open");
      QTest::qWait(250);
      const QString name = popup->objectName().isEmpty() ? QString::number(index) : popup->objectName();
      grab(view, prefix + u"-"_s + name);
      QMetaObject::invokeMethod(popup, "close");
      QTest::qWait(200);
      ++index;
    }
  }

  // Runs a QML expression with the shell as its scope: its properties and
  // functions (`page`, `chat`) and the application page's imports.
  void evaluate(QQuickView &view, const QString &expression) {
    QQuickItem *scope = shell(view);
    ASSERT_TRUE(scope);
    QQmlExpression run(qmlContext(scope), scope, expression);
    run.evaluate();
    EXPECT_FALSE(run.hasError()) << run.error().toString().toStdString();
    QTest::qWait(350);
  }

  QQuickItem *shell(QQuickView &view) { return findItem(view.rootObject(), u"appShell"_s); }
  void go(QQuickView &view, int tab) {
    QMetaObject::invokeMethod(shell(view), "go", Q_ARG(QVariant, tab));
    QTest::qWait(350);
  }
  QVariant value(QQuickView &view, const QString &expression) {
    QQuickItem *scope = shell(view);
    if (!scope) return {};
    QQmlExpression run(qmlContext(scope), scope, expression);
    const QVariant answer = run.evaluate();
    EXPECT_FALSE(run.hasError()) << run.error().toString().toStdString();
    return answer;
  }
  void popRoute(QQuickView &view) {
    evaluate(view, u"Q7Route.pop()"_s);
    QTest::qWait(200);
  }

  TestRuntime fixture_;
  QSet<QObject *> visited_;
  std::shared_ptr<Q7Runtime> runtime_;
  std::unique_ptr<AppState> state_;
};

TEST_F(WalkScreen, EveryScreenAndDialogDrawsWithoutAQmlWarning) {
  QmlComplaints complaints;
  for (const QString &mode : {u"light"_s, u"dark"_s}) {
    visited_.clear();
    auto view = open(mode, {1280, 800});
    ASSERT_TRUE(shell(*view));
    const QString at = u"walk-"_s + mode;

    for (int tab = 0; tab < 4; ++tab) {
      go(*view, tab);
      grab(*view, at + u"-tab"_s + QString::number(tab));
      visitPopups(*view, at + u"-tab"_s + QString::number(tab));
    }

    // The settings tab: each section, its dialogs, and the pages it opens.
    go(*view, 3);
    for (const QString &section : {u"groupModel"_s, u"groupBehavior"_s, u"groupAbility"_s, u"groupAbout"_s}) {
      click(*view, section);
      grab(*view, at + u"-"_s + section);
      visitPopups(*view, at + u"-"_s + section);
      popRoute(*view);
    }
    for (const QString &page : {u"SettingsHooksPage"_s, u"ConnectorsPage"_s, u"SkillsPage"_s, u"SkillStorePage"_s,
                               u"EvolutionPage"_s}) {
      // As the settings' buttons open them: only the skill list is told it
      // is not the tab.
      evaluate(*view, u"page(3).openNamed(\"%1\", %2)"_s.arg(page, page == u"SkillsPage"_s ? u"{root: false}"_s : u"{}"_s));
      QTest::qWait(400);
      grab(*view, at + u"-"_s + page);
      if (page == u"ConnectorsPage"_s) {
        // The add sheet through its three views: templates, a pasted text,
        // a template's form.
        QObject *sheet = findObject(view->rootObject(), u"addSheet"_s);
        ASSERT_TRUE(sheet);
        QMetaObject::invokeMethod(sheet, "openFresh");
        QTest::qWait(300);
        sheet->setProperty("pasteMode", true);
        QTest::qWait(300);
        grab(*view, at + u"-connectors-paste"_s);
        sheet->setProperty("pasteMode", false);
        sheet->setProperty("templateIndex", 0);
        QTest::qWait(300);
        grab(*view, at + u"-connectors-template"_s);
        QMetaObject::invokeMethod(sheet, "close");
        QTest::qWait(250);
      }
      visitPopups(*view, at + u"-"_s + page);
      popRoute(*view);
    }

    // The shared dialogs of the conversation list and the model picker.
    evaluate(*view, u"ShellDialogs.askConversationName(page(0), \"周报\")"_s);
    grab(*view, at + u"-rename"_s);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    evaluate(*view, u"ShellDialogs.confirmDeleteConversation(page(0), \"周报\")"_s);
    grab(*view, at + u"-delete"_s);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    evaluate(*view, u"ShellDialogs.pickModel(page(0), [\"gpt-4o\", \"kimi-k2\"], \"kimi-k2\")"_s);
    grab(*view, at + u"-picker"_s);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    QTest::qWait(300);

    // A narrow window: the bottom bar and the conversations dialog.
    view->resize(880, 800);
    QTest::qWait(400);
    go(*view, 0);
    evaluate(*view, u"ShellDialogs.showConversationsDialog(page(0), chat)"_s);
    grab(*view, at + u"-conversations"_s);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    QTest::qWait(300);
  }
  EXPECT_EQ(complaints.take(), QStringList());
}

// Ctrl+N on each page pushed over a tab, as the user opens it: a new
// conversation, and the chat page in front of everything.
TEST_F(WalkScreen, CtrlNFromEveryPushedPageShowsTheChat) {
  QmlComplaints complaints;
  auto view = open(u"light"_s, {1280, 800});
  ASSERT_TRUE(shell(*view));
  view->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
  struct Case {
    const char *name;  // what the user sees
    QString open;      // a button of the settings tab, or a page it opens by name
  };
  const Case cases[] = {
      {"模型与工作强度", u"groupModel"_s}, {"行为", u"groupBehavior"_s},    {"能力", u"groupAbility"_s},
      {"外观与关于", u"groupAbout"_s},     {"连接器", u"ConnectorsPage"_s}, {"技能商店", u"SkillStorePage"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    go(*view, 3);
    if (c.open.startsWith(u"group"_s))
      click(*view, c.open);
    else
      evaluate(*view, u"page(3).openNamed(\"%1\", {})"_s.arg(c.open));
    ASSERT_EQ(value(*view, u"routeDepth"_s).toInt(), 2) << "the page is pushed";
    const QString before = value(*view, u"chat.conversationId"_s).toString();
    QTest::keyClick(view.get(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(test::pumpUntil([&] { return value(*view, u"chat.conversationId"_s).toString() != before; }))
        << "a new conversation";
    EXPECT_TRUE(test::pumpUntil([&] { return value(*view, u"routeDepth"_s).toInt() == 1; })) << "the page goes";
    EXPECT_EQ(value(*view, u"currentIndex"_s).toInt(), 0);
    QTest::qWait(350);
    grab(*view, u"ctrl-n-from-"_s + c.open);
  }
  EXPECT_EQ(complaints.take(), QStringList());
}

}  // namespace
}  // namespace q7::test
