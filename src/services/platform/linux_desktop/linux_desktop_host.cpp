/*
 * Turns the channel's named calls into work on X, the accessibility tree, text recognition and the
 * session's services. The constructor opens the event watch first and builds the tree, recogniser
 * and accessibility switch only if that succeeds, so a null watch_ means none of them exist.
 * invoke then picks a branch by name: short calls are answered in place, while slower ones are
 * awaited as tasks, with the X operations run on workers. What a call may need after the host is
 * gone sits in one shared state that the waiting coroutines hold. The destructor puts the
 * accessibility flag back before it stops the typing batch and waits for it.
 */
#include "services/platform/linux_desktop/linux_desktop_host.h"

#include <QCoreApplication>
#include <QDir>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent>

#include <QCoro/QCoroFuture>

#include "core/desktop/desktop_values.h"
#include "core/util/detached.h"
#include "services/platform/linux_desktop/accessibility_switch.h"
#include "services/platform/linux_desktop/clipboard_bridge.h"
#include "services/platform/linux_desktop/control_tree.h"
#include "services/platform/linux_desktop/ocr_engine.h"
#include "services/platform/linux_desktop/injection_ledger.h"
#include "services/platform/linux_desktop/session_services.h"
#include "services/platform/linux_desktop/x11_clipboard.h"
#include "services/platform/linux_desktop/x11_event_watch.h"
#include "services/platform/linux_desktop/x11_operations.h"
#include "services/platform/linux_desktop/x11_typing.h"
#include "services/platform/linux_desktop/x11_worker.h"

namespace q7 {

using namespace Qt::StringLiterals;
namespace dv = desktop_value;

// A session counts as Wayland if either variable says so: with DISPLAY=:0 and
// WAYLAND_DISPLAY=wayland-0 both set, as under XWayland, wayland is true and the host leaves X
// alone. An empty XDG_STATE_HOME is treated like an unset one.
LinuxDesktopEnvironment LinuxDesktopEnvironment::ofProcess() {
  LinuxDesktopEnvironment environment;
  environment.display = qgetenv("DISPLAY");
  environment.wayland = !qgetenv("WAYLAND_DISPLAY").isEmpty() || qgetenv("XDG_SESSION_TYPE") == "wayland";
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  if (state.isEmpty()) state = QDir::homePath() + u"/.local/state"_s;
  environment.stateFolder = QDir(state).filePath(u"Q7"_s);
  return environment;
}

// Held by the host and by each coroutine that needs it across a wait, so it can outlive the host.
// handler is empty until setHandler; typing is set by the constructor in every environment, but
// tree, ocr and accessibility stay null without an event watch and must be checked before use.
struct LinuxDesktopHost::Shared {
  DesktopCallHandler handler;
  SessionServices session;
  std::shared_ptr<x11::InjectionLedger> injection = std::make_shared<x11::InjectionLedger>();
  std::shared_ptr<x11::TypingControl> typing;
  // Only on a display that answers.
  std::unique_ptr<ControlTree> tree;
  std::unique_ptr<OcrEngine> ocr;
  std::unique_ptr<AccessibilitySwitch> accessibility;
};

namespace {

// Throws bad_argument when the argument is no map or the key holds no number. Inside a coroutine
// the exception reaches whoever awaits the task.
qint64 argumentNumber(const QVariant &argument, const QString &key) {
  const std::optional<QVariantMap> map = dv::asMap(argument);
  if (!map || !dv::isNumber(map->value(key)))
    throw ChannelPlatformError(u"bad_argument"_s, u"参数 %1 缺失或不是数字。"_s.arg(key));
  return dv::number(*map, key);
}

}  // namespace

LinuxDesktopHost::LinuxDesktopHost(LinuxDesktopEnvironment environment)
    : environment_(std::move(environment)), shared_(std::make_shared<Shared>()) {
  // Made before the early return below, because the destructor calls stopAndWait on it whether or
  // not there is a display.
  shared_->typing = std::make_shared<x11::TypingControl>(environment_.typingBudgetMs);
  if (environment_.wayland || environment_.display.isEmpty()) return;
  // Weak, so neither the watch's callback nor a press still queued in the event loop keeps the
  // services alive; once they are gone the press is dropped.
  std::weak_ptr<Shared> weak = shared_;
  watch_ = x11::EventWatch::open(environment_.display, shared_->injection, [weak] {
    // Answered from the event loop, never from inside the event handling
    // that noticed the press.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
          // The handler is looked up on delivery, so one set after construction is the one called.
          if (const auto shared = weak.lock(); shared && shared->handler) shared->handler(u"hotkeyPressed"_s, {});
        },
        Qt::QueuedConnection);
  });
  if (!watch_) return;
  shared_->tree = std::make_unique<ControlTree>(environment_.display);
  shared_->ocr = std::make_unique<OcrEngine>();
  shared_->accessibility = std::make_unique<AccessibilitySwitch>(environment_.stateFolder);
  // The flag goes back while the bus is still there: after the application
  // object, the host of the process's channel would find none.
  if (QCoreApplication *application = QCoreApplication::instance())
    quitting_ = QObject::connect(application, &QCoreApplication::aboutToQuit, [weak] {
      // No null check is needed: the switch is made before this connection and is never reset. The
      // destructor calls restore again if the host outlives this signal.
      if (const auto shared = weak.lock()) shared->accessibility->restore();
    });
  // Both tasks are static and take their data by value, so they can still be running when the host
  // ends.
  runDetached(switchAccessibilityOn(shared_));
  runDetached(recoverSpareKeys(environment_.display));
}

QCoro::Task<> LinuxDesktopHost::recoverSpareKeys(QByteArray display) {
  // The bool carries no meaning; the result is dropped.
  auto recovering = x11::onWorker<bool>(display, [](x11::Connection &c) {
    x11::recoverSpareKeys(c);
    return true;
  });
  try {
    co_await recovering;
  } catch (const ChannelPlatformError &) {
    // The display went away; the record waits for the next run.
  }
}

// The by-value pointer in the coroutine's frame keeps the switch and the session services alive
// over both waits.
QCoro::Task<> LinuxDesktopHost::switchAccessibilityOn(std::shared_ptr<Shared> shared) {
  auto switching = shared->accessibility->switchOn();
  co_await switching;
  // Asked only after switching has finished; without a notice to take, the person is told nothing.
  if (!shared->accessibility->takeNotice()) co_return;
  auto telling = shared->session.notify(AccessibilitySwitch::noticeTitle(), AccessibilitySwitch::noticeBody());
  co_await telling;
}

LinuxDesktopHost::~LinuxDesktopHost() {
  // After an early return in the constructor this connection is empty, and disconnecting it does
  // nothing.
  QObject::disconnect(quitting_);
  // Not left to the last call in flight, which may hold the services a
  // while longer.
  if (shared_->accessibility) shared_->accessibility->restore();
  // A batch still typing stops at its next step and gives its keycodes back
  // before the host is gone.
  shared_->typing->stopAndWait();
}

bool LinuxDesktopHost::screenAvailable() const { return watch_ != nullptr; }

void LinuxDesktopHost::setHandler(DesktopCallHandler handler) { shared_->handler = std::move(handler); }

// Up to its first wait a branch may use watch_ and environment_; after it, none touches a member
// of the host, which may be gone by then. Keep to the local shared pointer there.
QCoro::Task<QVariant> LinuxDesktopHost::invoke(QString method, QVariant argument) {
  if (method == u"registerHotkey") co_return watch_ ? watch_->registerHotkey() : false;
  if (method == u"unregisterHotkey") {
    if (watch_) watch_->unregisterHotkey();
    co_return QVariant();
  }
  if (method == u"lastHumanInputMs") co_return watch_ ? watch_->lastHumanInputMs() : qint64(-1);
  // The services below live as long as the host: a coroutine keeps them.
  const std::shared_ptr<Shared> shared = shared_;
  if (method == u"readClipboard") {
    // Over X even when this program owns the clipboard: Qt answers the
    // request from the event loop, which runs while the worker waits.
    if (!watch_) co_return readSystemClipboard();
    auto reading = x11::onWorker<QVariantMap>(environment_.display, [](x11::Connection &c) { return x11::readClipboard(c); });
    co_return co_await reading;
  }
  if (method == u"writeClipboard") {
    const std::optional<QVariantMap> map = dv::asMap(argument);
    // The type must be text: the number 5 is refused though it would convert, and so is a missing
    // key, but an empty string is written.
    if (!map || map->value(u"text"_s).typeId() != QMetaType::QString)
      throw ChannelPlatformError(u"bad_argument"_s, u"writeClipboard 需要文字参数 text。"_s);
    writeSystemClipboard(map->value(u"text"_s).toString());
    co_return QVariant();
  }
  if (method == u"isLocked") {
    auto asking = shared->session.isLocked();
    const std::optional<bool> locked = co_await asking;
    // An unknown state is an error and not false, or the caller would take a locked screen for an
    // open one.
    if (!locked) throw ChannelPlatformError(u"lock_state_unknown"_s, u"logind 和屏保服务都没有回答锁屏状态。"_s);
    co_return *locked;
  }
  if (method == u"notify") {
    // Lenient, unlike writeClipboard: a missing title or body becomes an empty string, and failure
    // to show is answered as false.
    const QVariantMap map = dv::asMap(argument).value_or(QVariantMap());
    auto showing = shared->session.notify(map.value(u"title"_s).toString(), map.value(u"body"_s).toString());
    const bool shown = co_await showing;
    co_return shown;
  }
  if (method == u"keepAwake") {
    const bool on = dv::flag(dv::asMap(argument).value_or(QVariantMap()), u"on"_s);
    auto switching = shared->session.keepAwake(on);
    const bool done = co_await switching;
    if (!done) throw ChannelPlatformError(u"inhibit_failed"_s, u"logind 没有接受防休眠请求。"_s);
    co_return QVariant();
  }
  if (method == u"subtree" || method == u"elementAt" || method == u"invokeAt" || method == u"typeAt") {
    if (!shared->tree) throw ChannelNotImplementedError(method);
    auto answering = treeCall(shared, method, argument);
    co_return co_await answering;
  }
  if (method == u"ocr") {
    if (!shared->ocr) throw ChannelNotImplementedError(method);
    // All four numbers are checked before any worker starts.
    const qint64 left = argumentNumber(argument, u"left"_s), top = argumentNumber(argument, u"top"_s);
    const qint64 width = argumentNumber(argument, u"width"_s), height = argumentNumber(argument, u"height"_s);
    auto capturing = x11::onWorker<QImage>(environment_.display, [=](x11::Connection &c) {
      return x11::captureRegion(c, left, top, width, height);
    });
    const QImage region = co_await capturing;
    auto reading = shared->ocr->recognize(region);
    const Recognition recognition = co_await reading;
    co_return OcrEngine::reply(recognition);
  }
  // A name added here needs a branch in screenCall too, whose last else treats whatever is left as
  // send.
  static const QStringList screenMethods{u"screenRect"_s, u"capture"_s, u"windowList"_s, u"setCursor"_s, u"send"_s};
  if (screenMethods.contains(method)) {
    if (!watch_) throw ChannelNotImplementedError(method);
    auto call = screenCall(method, argument);
    co_return co_await call;
  }
  throw ChannelNotImplementedError(method);
}

QCoro::Task<QVariant> LinuxDesktopHost::treeCall(std::shared_ptr<Shared> shared, QString method, QVariant argument) {
  // The reference holds across the waits because the shared parameter lives in this coroutine's
  // frame.
  ControlTree &tree = *shared->tree;
  if (method == u"subtree") {
    auto walking = tree.subtree();
    co_return co_await walking;
  }
  const qint64 x = argumentNumber(argument, u"x"_s);
  const qint64 y = argumentNumber(argument, u"y"_s);
  const QVariantMap map = dv::asMap(argument).value_or(QVariantMap());
  if (method == u"elementAt") {
    auto finding = tree.elementAt(x, y, argumentNumber(argument, u"depth"_s));
    co_return co_await finding;
  }
  const bool fallback = dv::flag(map, u"fallback"_s);
  if (method == u"invokeAt") {
    auto invoking = tree.invokeAt(x, y, fallback);
    co_return co_await invoking;
  }
  // Only typeAt gets this far; the other methods have returned above.
  if (map.value(u"text"_s).typeId() != QMetaType::QString)
    throw ChannelPlatformError(u"bad_argument"_s, u"typeAt 需要文字参数 text。"_s);
  auto typing = tree.typeAt(x, y, map.value(u"text"_s).toString(), fallback);
  co_return co_await typing;
}

QCoro::Task<QVariant> LinuxDesktopHost::screenCall(QString method, QVariant argument) {
  // Operations run on a worker, so they capture copies of the shared pointers and never the host
  // itself.
  const std::shared_ptr<x11::InjectionLedger> injection = shared_->injection;
  std::function<QVariant(x11::Connection &)> operation;
  if (method == u"screenRect") {
    operation = [](x11::Connection &c) { return QVariant(x11::screenRect(c)); };
  } else if (method == u"capture") {
    operation = [](x11::Connection &c) { return QVariant(x11::capture(c)); };
  } else if (method == u"windowList") {
    operation = [](x11::Connection &c) { return QVariant(x11::windowList(c)); };
  } else if (method == u"setCursor") {
    const qint64 x = argumentNumber(argument, u"x"_s);
    const qint64 y = argumentNumber(argument, u"y"_s);
    operation = [x, y, injection](x11::Connection &c) { return QVariant(x11::setCursor(c, x, y, *injection)); };
  } else {
    const std::optional<QByteArray> records = dv::asBytes(argument);
    if (!records) throw ChannelPlatformError(u"bad_argument"_s, u"send 的参数必须是输入记录的字节串。"_s);
    operation = [bytes = *records, injection, typing = shared_->typing](x11::Connection &c) {
      return QVariant(x11::send(c, bytes, *injection, *typing));
    };
    // A batch waits for the server to take its connection no longer than
    // it would wait for the server once connected, nor once its host goes.
    const QDeadlineTimer connecting(shared_->typing->budgetMs() + x11::kServerSilenceAfterBudgetMs);
    // The second function answers whether to go on waiting: false once the host is stopping its
    // batches or the deadline has passed.
    auto sending = x11::onWorker<QVariant>(environment_.display, std::move(operation),
                                           [typing = shared_->typing, connecting] {
                                             return !typing->stopping() && !connecting.hasExpired();
                                           });
    co_return co_await sending;
  }
  auto running = x11::onWorker<QVariant>(environment_.display, std::move(operation));
  co_return co_await running;
}

}  // namespace q7
