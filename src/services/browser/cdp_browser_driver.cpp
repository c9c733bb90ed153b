#include "services/browser/cdp_browser_driver.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include "core/browser/browser_exception.h"
#include "core/browser/cdp_connection.h"
#include "core/browser/page_programs.h"
#include "core/browser/pipe_cdp_transport.h"
#include "core/util/debug_log.h"
#include "core/util/detached.h"
#include "core/util/line_tail.h"
#include "core/util/text.h"
#include "services/browser/browser_finder.h"
#include "services/browser/browser_profile.h"
#include "services/platform/private_folder.h"
#include "services/storage/private_data.h"
#include "services/platform/user_identity.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

constexpr qint64 kRequestTimeoutMs = 20'000;  // also the start wait
constexpr int kSettleMs = 250;
constexpr int kLoadWaitMs = 15'000;
constexpr int kLoadPollMs = 150;
// A persistent profile's browser, asked to close, writes its cookies out
// first; on a loaded machine that takes seconds, and a kill before it ends
// loses the login of the last ones. A browser that exits sooner ends the
// wait sooner.
constexpr int kCloseWaitMs = 10'000;
constexpr int kLoginExitWaitMs = 5'000;
constexpr int kExitAfterPipeEndMs = 1'000;
// A loaded machine takes seconds to freeze, kill and reap a whole Chromium
// tree, and until then its lock holds the profile against the next start.
constexpr int kReapWaitMs = 10'000;
constexpr int kDeleteTries = 6;
constexpr int kDeleteRetryMs = 400;
constexpr qsizetype kOutputCap = 16 * 1024;
// What a browser that ends at its start wrote last says why.
constexpr qsizetype kErrorTailLines = 40;
constexpr qsizetype kErrorLineBytes = 1024;
constexpr qsizetype kErrorLinesShown = 5;
constexpr qsizetype kErrorLineShown = 300;
// A throw-away profile this old whose browser is gone was left behind; a
// younger one may belong to a start whose browser has not locked it yet.
constexpr qint64 kStaleProfileSecs = 60;
const QString kTempProfileStem = u"tolvane-browser-"_s;

// Real time: these waits pace a real process and a real disk, whatever
// clock the rest of the driver reads. Loads and settling run on Clock.
QCoro::Task<> pause(int ms) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(ms);
  co_await qCoro(timer).waitForTimeout();
}

// True when shot is set within ms of real time.
template <typename T>
QCoro::Task<bool> setWithin(OneShot<T> shot, int ms) {
  if (shot.isSet()) co_return true;
  StopSource expired;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, [expired]() mutable { expired.requestStop(); });
  timer.start(ms);
  const std::optional<T> value = co_await shot.wait(expired.token());
  co_return value.has_value();
}

// True when child exits within ms of real time.
QCoro::Task<bool> exitsWithin(std::shared_ptr<ChildProcess> child, int ms) {
  const bool exited = co_await setWithin(child->exited(), ms);
  co_return exited;
}

template <typename T, typename F>
QCoro::Task<T> inWorker(F work) {
  QFuture<T> future = QtConcurrent::run(std::move(work));
  T value = co_await future;
  co_return value;
}

QString defaultTempBase() {
  const QString path = QDir(QDir::tempPath()).filePath(u"q7-browser-"_s + currentUserId());
  const PrivateFolderWording wording{u"浏览器临时文件夹"_s, u"为了安全不把浏览器资料放进去。"_s};
  if (const std::optional<QString> unfit = ensurePrivateFolder(path, wording)) throw BrowserException(*unfit);
  return path;
}

}  // namespace

// One started browser: its pipe, its process and the end of its error
// output.
struct BrowserLaunch {
  std::shared_ptr<PipeCdpTransport> transport;
  std::shared_ptr<ChildProcess> child;
  std::shared_ptr<LineTail> errors;
  bool tornDown = false;  // its end is ours, not news
};

namespace {

// The last lines that say anything, each cut short, after the sentence.
QString withErrorTail(const QString &sentence, const LineTail &errors) {
  QStringList shown;
  const QStringList &lines = errors.lines();
  for (qsizetype i = lines.size() - 1; i >= 0 && shown.size() < kErrorLinesShown; --i) {
    const QString line = trim(lines[i]);
    if (!line.isEmpty()) shown.prepend(clipWithSuffix(line, kErrorLineShown));
  }
  if (shown.isEmpty()) return sentence;
  return sentence + u"它最后的错误输出：\n"_s + shown.join(u'\n');
}

}  // namespace

struct CdpBrowserDriver::State {
  BrowserSettingsAccess settings;
  Seams seams;
  bool ready = false;
  std::optional<QString> failureReason;
  std::shared_ptr<CdpConnection> connection;
  std::shared_ptr<BrowserLaunch> process;
  std::optional<QString> profileDirectory;
  bool profilePersistent = false;
  bool headless = true;
  std::optional<QString> lastUrl;
  bool loginWindowOpen = false;
  std::optional<OneShot<bool>> warmUpOnce;
  bool disposed = false;

  void log(const QString &line) const { seams.log(line); }

  void fail(const QString &reason) {
    ready = false;
    failureReason = reason;
    log(reason);
  }

  // A start that must be tried again on the next use forgets itself.
  void forgetStart(const OneShot<bool> &once) {
    if (warmUpOnce && warmUpOnce->sameAs(once)) warmUpOnce.reset();
  }

  Clock &clock() const { return seams.clock != nullptr ? *seams.clock : Clock::instance(); }
};

namespace {

using State = CdpBrowserDriver::State;

QCoro::Task<> watchExit(std::weak_ptr<State> weak, std::shared_ptr<BrowserLaunch> launch) {
  const OneShot<ProcessExit> exited = launch->child->exited();
  const ProcessExit exit = co_await exited.wait();
  const std::shared_ptr<State> state = weak.lock();
  if (!state || launch->tornDown || state->ready || state->disposed) co_return;
  state->log(u"浏览器进程提前退出了（退出码 "_s + QString::number(exit.code) + u"）"_s);
}

QCoro::Task<> sendIgnoringFailure(std::shared_ptr<CdpConnection> connection, QString method) {
  try {
    co_await connection->send(method);
  } catch (...) {
    // The browser may already be on its way out.
  }
}

QCoro::Task<> deleteProfile(std::shared_ptr<State> state) {
  const std::optional<QString> folder = std::exchange(state->profileDirectory, std::nullopt);
  const bool persistent = std::exchange(state->profilePersistent, false);
  if (!folder) co_return;
  if (persistent) {
    state->log(u"持久 profile 保留："_s + *folder);
    co_return;
  }
  for (int attempt = 1; attempt <= kDeleteTries; ++attempt) {
    const bool gone = co_await inWorker<bool>([path = *folder] { return removeFolderTree(path); });
    if (gone) co_return;
    if (attempt < kDeleteTries) co_await pause(kDeleteRetryMs);
  }
  state->log(u"临时目录删不掉，留在这儿了："_s + *folder);
}

QCoro::Task<> teardown(std::shared_ptr<State> state) {
  const std::shared_ptr<CdpConnection> connection = std::exchange(state->connection, nullptr);
  const std::shared_ptr<BrowserLaunch> launch = std::exchange(state->process, nullptr);
  if (launch) launch->tornDown = true;
  if (connection) {
    // A kill loses what the browser has not written yet (the cookies of the
    // last seconds): a persistent profile is asked to close first.
    if (state->profilePersistent && launch && !connection->isClosed()) {
      runDetached(sendIgnoringFailure(connection, u"Browser.close"_s));
      co_await exitsWithin(launch->child, kCloseWaitMs);
    }
    co_await connection->close();
  }
  if (launch) {
    const QString trouble = u"杀浏览器进程时出岔子（多半是它已经退了）："_s;
    if (const std::optional<ProcessExit> exit = launch->child->exited().peek()) {
      state->log(trouble + u"进程已经退出了（退出码 "_s + QString::number(exit->code) + u"）"_s);
    }
    // Our handle keeps the child unreaped, so the kill reaches only the
    // browser we started and what it left running, never a process that
    // inherited its number.
    launch->child->killTree();
    launch->child->closeMessagePipe();
    launch->child->closeStreams();
    // Until it is reaped its id stays alive in the profile's lock, and the
    // next browser on that profile waits for it to answer instead of
    // taking the lock over.
    const bool reaped = co_await exitsWithin(launch->child, kReapWaitMs);
    if (!reaped) state->log(trouble + u"等了 "_s + QString::number(kReapWaitMs / 1000) + u" 秒它还没退出"_s);
  }
  co_await deleteProfile(state);
  state->headless = true;
  state->lastUrl.reset();
  state->loginWindowOpen = false;
}

QCoro::Task<> launch(std::shared_ptr<State> state, QStringList args, QString executable, bool headless,
                     QString folder) {
  state->headless = headless;
  state->log(u"拉起浏览器："_s + executable + u"（profile: "_s + folder + (headless ? u"，无头"_s : u"，登录窗口"_s) +
             u"）"_s);
  SpawnRequest request;
  request.kind = ChildKind::browser;
  request.program = executable;
  request.arguments = args;
  request.stdoutCap = kOutputCap;
  request.stderrCap = 0;
  auto errors = std::make_shared<LineTail>(kErrorTailLines, kErrorLineBytes);
  request.onStderr = [errors](QByteArrayView bytes) { errors->feed(bytes); };
  request.environment = state->seams.extraEnvironment;
  std::shared_ptr<PipeCdpTransport> transport;
  try {
    transport = PipeCdpTransport::start(*state->seams.spawner, request);
  } catch (const SpawnError &e) {
    throw BrowserException(u"浏览器进程起不来："_s + e.message());
  }
  auto started = std::make_shared<BrowserLaunch>(BrowserLaunch{transport, transport->child(), errors});
  state->process = started;
  runDetached(watchExit(state, started));

  // The callback must not forget a newer connection than its own.
  auto self = std::make_shared<std::weak_ptr<CdpConnection>>();
  std::weak_ptr<State> weak = state;
  auto connection = std::make_shared<CdpConnection>(
      transport,
      [weak, self](QString reason) {
        const std::shared_ptr<State> state = weak.lock();
        if (!state) return;
        state->ready = false;
        if (state->connection && state->connection == self->lock()) state->connection.reset();
        state->failureReason = reason;
        state->log(reason);
      },
      // Time-outs guard the real browser's answers: the process clock, never
      // the one that names folders and paces loads.
      CdpConnection::Options{.timeoutMs = kRequestTimeoutMs, .clock = nullptr});
  *self = connection;
  state->connection = connection;
  connection->start();

  std::exception_ptr unanswered;
  Json targets;
  try {
    targets = co_await connection->send(u"Target.getTargets"_s);
  } catch (const BrowserException &) {
    unanswered = std::current_exception();
  }
  if (unanswered) {
    if (!connection->isClosed()) throw BrowserException(u"浏览器起来了，但调试端口 20 秒都没打开。"_s);
    // The pipe ends as the browser exits: let its exit code reach the log,
    // and its last words the message.
    co_await exitsWithin(started->child, kExitAfterPipeEndMs);
    QCoro::Task<bool> errorsEnded = setWithin(started->child->stderrEnded(), kExitAfterPipeEndMs);
    co_await errorsEnded;
    errors->finish();
    throw BrowserException(withErrorTail(browserErrorText(unanswered), *errors));
  }
  const auto infos = targets.find("targetInfos");
  if (infos == targets.end() || !infos->is_array())
    throw BrowserException(u"Target.getTargets 返回的不是列表。"_s);
  const std::optional<QString> targetId = pickPageTarget(*infos);
  if (!targetId) throw BrowserException(u"浏览器里一个页面都没有。"_s);
  Json attach = Json::object();
  attach["targetId"] = toStd(*targetId);
  attach["flatten"] = true;
  const Json attached = co_await connection->send(u"Target.attachToTarget"_s, std::move(attach));
  const std::optional<QString> sessionId = stringMember(attached, "sessionId");
  if (!sessionId || sessionId->isEmpty()) throw BrowserException(u"浏览器没给出页面的会话。"_s);
  connection->setSessionId(*sessionId);
  co_await connection->send(u"Page.enable"_s);
  co_await connection->send(u"Runtime.enable"_s);
  state->ready = true;
  state->failureReason.reset();
  state->log(u"浏览器就绪（调试管道，进程 "_s + QString::number(started->child->pid()) + u"）"_s);
}

// Throws BrowserException when the support folder is unknown: a relative
// "browser-profile" would land wherever the process happens to run.
QCoro::Task<QString> persistentProfileDir(std::shared_ptr<State> state) {
  QString support;
  if (state->settings.supportDirectory) support = co_await state->settings.supportDirectory();
  if (support.isEmpty() || QDir::isRelativePath(support))
    throw BrowserException(u"找不到应用数据文件夹，持久 profile 没地方放。"_s);
  co_return QDir(support).filePath(u"browser-profile"_s);
}

// Throw-away profiles left by a crash, a kill or a driver dropped without
// dispose (a few megabytes each) go at the next start, unless a browser
// still holds them.
QCoro::Task<> removeStaleProfiles(std::shared_ptr<State> state, QString base) {
  const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-kStaleProfileSecs);
  QCoro::Task<QStringList> listing =
      inWorker<QStringList>([base, before] { return leftProfileFolders(base, kTempProfileStem, before); });
  const QStringList candidates = co_await listing;
  for (const QString &folder : candidates) {
    QCoro::Task<bool> holding = profileHeldByAnotherBrowser(folder, state->seams.processLookup, state->seams.hostName);
    if (co_await holding) continue;
    QCoro::Task<bool> removal = inWorker<bool>([folder] { return removeFolderTree(folder); });
    if (co_await removal) state->log(u"删掉了上次留下的临时 profile："_s + folder);
  }
}

QCoro::Task<> doWarmUp(std::shared_ptr<State> state, OneShot<bool> once) {
  if (state->disposed) co_return;
  if (state->loginWindowOpen) {
    state->fail(u"登录窗口还开着（或者没点「登录完成」）。先把那个窗口处理掉，再来。"_s);
    state->forgetStart(once);
    co_return;
  }
  std::exception_ptr failure;
  try {
    const std::optional<QString> executable = co_await state->seams.findExecutable();
    if (!executable) {
      state->fail(u"这台机器上没找到 Edge 或 Chrome，浏览器功能用不了。"_s);
      co_return;
    }
    QString folder;
    const bool persistent = state->settings.profileMode() == BrowserProfileMode::persistent;
    if (persistent) {
      folder = co_await persistentProfileDir(state);
      const bool made = co_await inWorker<bool>([folder] { return makePrivateFolder(folder); });
      if (!made) throw BrowserException(u"持久 profile 文件夹建不起来："_s + folder);
      const bool held = co_await profileHeldByAnotherBrowser(folder, state->seams.processLookup, state->seams.hostName);
      if (held) {
        state->fail(u"已有实例占用这个持久 profile（SingletonLock 还在）。先把它关掉，再试。"_s);
        state->forgetStart(once);
        co_return;
      }
    } else {
      const QString base = co_await state->seams.tempDirectory();
      co_await removeStaleProfiles(state, base);
      const qint64 millis = state->clock().nowMillis();
      const NewFolder fresh = co_await inWorker<NewFolder>(
          [base, millis] { return makeFreshFolder(base, kTempProfileStem, millis); });
      if (!fresh.failure.isEmpty()) throw BrowserException(fresh.failure);
      folder = fresh.path;
    }
    state->profileDirectory = folder;
    state->profilePersistent = persistent;
    const QStringList args = browserArguments(folder, *state->seams.superUser) + state->seams.extraArguments +
                             QStringList{u"--headless=new"_s, u"about:blank"_s};
    co_await launch(state, args, *executable, true, folder);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    state->fail(u"浏览器起不来："_s + browserErrorText(failure));
    co_await teardown(state);
  }
}

QCoro::Task<> runWarmUp(std::shared_ptr<State> state, OneShot<bool> once) {
  co_await doWarmUp(state, once);
  once.set(true);
}

// A start in progress is waited for, whatever its outcome.
QCoro::Task<> settleStart(std::shared_ptr<State> state, bool forget) {
  const std::optional<OneShot<bool>> pending = forget ? std::exchange(state->warmUpOnce, std::nullopt)
                                                      : state->warmUpOnce;
  if (pending) co_await pending->wait();
}

QCoro::Task<> warmUpIn(std::shared_ptr<State> state) {
  // Taken before the start runs: a start that fails at once may forget the
  // mark before runDetached returns.
  const OneShot<bool> once = state->warmUpOnce ? *state->warmUpOnce : OneShot<bool>();
  if (!state->warmUpOnce) {
    state->warmUpOnce = once;
    runDetached(runWarmUp(state, once));
  }
  co_await once.wait();
}

QCoro::Task<> reloadIn(std::shared_ptr<State> state) {
  if (state->disposed) co_return;
  co_await settleStart(state, true);
  state->loginWindowOpen = false;
  co_await teardown(state);
  state->ready = false;
  state->failureReason.reset();
  state->headless = true;
  state->lastUrl.reset();
}

QCoro::Task<> disposeIn(std::shared_ptr<State> state) {
  if (state->disposed) co_return;
  state->disposed = true;
  // A start under way would otherwise leave its browser behind.
  co_await settleStart(state, false);
  state->ready = false;
  co_await teardown(state);
}

// The guard of every page operation.
std::shared_ptr<CdpConnection> readyConnection(const State &state) {
  if (state.disposed) throw BrowserException(u"浏览器已经关掉了。"_s);
  if (state.ready && !state.headless)
    throw BrowserException(
        u"登录窗口正开着，那是给用户自己登录用的，agent 不能操作它。等用户点「登录完成」之后再用浏览器。"_s);
  if (state.ready && state.connection) return state.connection;
  throw BrowserException(state.failureReason.value_or(u"浏览器现在用不了。"_s));
}

QCoro::Task<> settle(std::shared_ptr<State> state) { co_await state->clock().sleep(kSettleMs); }

QCoro::Task<> waitForLoad(std::shared_ptr<State> state) {
  Clock &clock = state->clock();
  const qint64 deadline = clock.nowMillis() + kLoadWaitMs;
  while (clock.nowMillis() < deadline) {
    if (const std::shared_ptr<CdpConnection> connection = state->connection) {
      std::optional<Json> readyState;
      try {
        readyState = co_await connection->evaluate(u"document.readyState"_s);
      } catch (...) {
        // A page between documents cannot answer; ask again.
      }
      if (readyState && jsonStringForm(*readyState) == u"complete") break;
    }
    co_await clock.sleep(kLoadPollMs);
  }
  co_await settle(state);
}

QCoro::Task<> openIn(std::shared_ptr<State> state, QString url) {
  const std::shared_ptr<CdpConnection> connection = readyConnection(*state);
  Json params = Json::object();
  params["url"] = toStd(url);
  const Json result = co_await connection->send(u"Page.navigate"_s, std::move(params));
  const std::optional<QString> error = stringMember(result, "errorText");
  if (error && !error->isEmpty()) throw BrowserException(u"打不开这个网址："_s + *error);
  co_await waitForLoad(state);
  state->lastUrl = url;
}

QCoro::Task<QByteArray> screenshotIn(std::shared_ptr<State> state) {
  const std::shared_ptr<CdpConnection> connection = readyConnection(*state);
  const Json result = co_await connection->send(u"Page.captureScreenshot"_s, Json{{"format", "png"}});
  const std::optional<QString> data = stringMember(result, "data");
  if (!data || data->isEmpty())
    throw BrowserException(u"截图没截到内容。如果浏览器窗口被最小化了，先把它还原再试。"_s);
  co_return QByteArray::fromBase64(data->toLatin1());
}

QCoro::Task<> backIn(std::shared_ptr<State> state) {
  const std::shared_ptr<CdpConnection> connection = readyConnection(*state);
  co_await connection->evaluate(u"history.back()"_s);
  co_await waitForLoad(state);
}

QCoro::Task<BrowserSnapshot> snapshotIn(std::shared_ptr<State> state) {
  const std::shared_ptr<CdpConnection> connection = readyConnection(*state);
  const std::optional<Json> value = co_await connection->evaluate(browserSnapshotJs());
  BrowserSnapshot snapshot = BrowserSnapshot::fromScriptResult(value ? jsonStringForm(*value) : QString());
  // After a redirect or an in-page navigation: the page's own address.
  if (!snapshot.url.isEmpty()) state->lastUrl = snapshot.url;
  co_return snapshot;
}

// Runs an action program and settles.
QCoro::Task<> actIn(std::shared_ptr<State> state, std::shared_ptr<CdpConnection> connection, QString program) {
  const std::optional<Json> value = co_await connection->evaluate(program);
  ensureBrowserScriptOk(value ? jsonStringForm(*value) : QString());
  co_await settle(state);
}

QCoro::Task<> clickIn(std::shared_ptr<State> state, QString ref) {
  std::shared_ptr<CdpConnection> connection = readyConnection(*state);
  const qint64 number = parseBrowserRef(ref);
  co_await actIn(state, std::move(connection), browserClickJs(number));
}

QCoro::Task<> typeIn(std::shared_ptr<State> state, QString ref, QString text) {
  std::shared_ptr<CdpConnection> connection = readyConnection(*state);
  const qint64 number = parseBrowserRef(ref);
  co_await actIn(state, std::move(connection), browserTypeJs(number, text));
}

QCoro::Task<> scrollIn(std::shared_ptr<State> state, ScrollDirection direction) {
  std::shared_ptr<CdpConnection> connection = readyConnection(*state);
  co_await actIn(state, std::move(connection), browserScrollJs(direction));
}

QCoro::Task<BrowserSessionStatus> statusIn(std::shared_ptr<State> state) {
  BrowserSessionStatus status;
  std::optional<QString> folder;
  try {
    folder = co_await persistentProfileDir(state);
  } catch (...) {
    // Reported as an unknown path.
  }
  if (folder) {
    status.persistentProfilePath = *folder;
    status.hasCookies = co_await inWorker<bool>([path = *folder] { return profileHasCookies(path); });
  }
  // Read after the waits, so the answer is the state as it is now.
  status.mode = state->settings.profileMode();
  status.running = state->connection != nullptr || state->ready;
  status.headless = status.running ? state->headless : true;
  status.loginWindowOpen = state->ready && !state->headless;
  status.currentUrl = state->lastUrl;
  co_return status;
}

QCoro::Task<> launchLoginWindow(std::shared_ptr<State> state, std::optional<QString> url) {
  const std::optional<QString> executable = co_await state->seams.findExecutable();
  if (!executable) throw BrowserException(u"这台机器上没找到 Edge 或 Chrome，打不开登录窗口。"_s);
  const QString folder = co_await persistentProfileDir(state);
  const bool made = co_await inWorker<bool>([folder] { return makePrivateFolder(folder); });
  if (!made) throw BrowserException(u"持久 profile 文件夹建不起来："_s + folder);
  const bool held = co_await profileHeldByAnotherBrowser(folder, state->seams.processLookup, state->seams.hostName);
  if (held)
    throw BrowserException(u"已有实例占用这个持久 profile（SingletonLock 还在）。先把那个窗口关掉，再打开登录窗口。"_s);
  state->profileDirectory = folder;
  state->profilePersistent = true;
  state->loginWindowOpen = true;
  state->lastUrl.reset();
  const QStringList args = browserArguments(folder, *state->seams.superUser) + state->seams.extraArguments +
                           QStringList{url.value_or(u"about:blank"_s)};
  co_await launch(state, args, *executable, false, folder);
  if (!state->ready) throw BrowserException(state->failureReason.value_or(u"登录窗口没能打开。"_s));
}

QCoro::Task<QString> loginIn(std::shared_ptr<State> state, std::optional<QString> url) {
  if (state->disposed) throw BrowserException(u"浏览器已经关掉了。"_s);
  if (state->ready && !state->headless)
    co_return u"登录窗口已经开着了。请在这个窗口里完成登录，然后点「登录完成」。"_s;
  bool switched = false;
  if (state->settings.profileMode() != BrowserProfileMode::persistent) {
    if (state->settings.setProfileMode) co_await state->settings.setProfileMode(BrowserProfileMode::persistent);
    switched = true;
  }
  co_await settleStart(state, true);
  co_await teardown(state);
  state->ready = false;
  state->failureReason.reset();

  // The window stands in for a start while it opens and while it is up:
  // warm-ups wait for it instead of starting a headless browser beside it,
  // and a second login or a reload waits before tearing down.
  OneShot<bool> once;
  state->warmUpOnce = once;
  std::exception_ptr failure;
  try {
    co_await launchLoginWindow(state, url);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    state->forgetStart(once);
    state->loginWindowOpen = false;
    co_await teardown(state);
    once.set(false);
    try {
      std::rethrow_exception(failure);
    } catch (const BrowserException &) {
      throw;
    } catch (...) {
      throw BrowserException(u"登录窗口打不开："_s + browserErrorText(std::current_exception()));
    }
  }
  once.set(true);
  co_return switched ? u"已切换到持久 profile，并打开了登录窗口。请在这个窗口里自己完成登录（扫码、输密码都行）——我不会操作这个窗口。弄完点「登录完成」，之后我会用同一份登录状态在后台（无头）访问。"_s
                     : u"登录窗口已打开，请在这个窗口里自己完成登录（扫码、输密码都行）——我不会操作这个窗口。弄完点「登录完成」。"_s;
}

QCoro::Task<QString> finishLoginIn(std::shared_ptr<State> state) {
  // A start under way is let finish first: closing it halfway would leave
  // its launch writing into a torn-down state.
  co_await settleStart(state, false);
  const bool running = state->process != nullptr || state->connection != nullptr || !state->headless;
  state->loginWindowOpen = false;
  if (!running) {
    state->headless = true;
    state->warmUpOnce.reset();
    co_return u"登录窗口已经关掉了。"_s;
  }
  state->ready = false;
  const std::shared_ptr<CdpConnection> connection = std::exchange(state->connection, nullptr);
  // Asked to close, the browser writes its cookies out; a kill would lose
  // the login just made.
  if (connection) {
    try {
      co_await connection->send(u"Browser.close"_s);
    } catch (...) {
      // Already on its way out, or gone.
    }
  }
  if (const std::shared_ptr<BrowserLaunch> launch = state->process) {
    const bool exited = co_await exitsWithin(launch->child, kLoginExitWaitMs);
    if (!exited) state->log(u"登录窗口 5 秒内没自己退出，强制收掉。"_s);
  }
  if (connection) co_await connection->close();
  co_await teardown(state);
  state->warmUpOnce.reset();
  co_return u"登录窗口已关闭。之后会用同一份登录状态在后台（无头）访问。"_s;
}

QCoro::Task<QString> logoutIn(std::shared_ptr<State> state) {
  if (state->disposed) throw BrowserException(u"浏览器已经关掉了。"_s);
  if (state->connection || state->ready)
    throw BrowserException(
        u"浏览器还开着（或者登录窗口还开着），先关掉它 / 点「登录完成」，再清除登录状态。"_s);
  state->loginWindowOpen = false;
  const QString folder = co_await persistentProfileDir(state);
  const bool exists = co_await inWorker<bool>([folder] {
    const QFileInfo info(folder);
    return info.exists() || info.isSymLink();
  });
  if (!exists) co_return u"已经没有登录状态了（持久 profile 不存在）。"_s;
  const bool held = co_await profileHeldByAnotherBrowser(folder, state->seams.processLookup, state->seams.hostName);
  if (held)
    throw BrowserException(u"已有实例占用这个持久 profile（SingletonLock 还在）。先把那个窗口关掉，再清除。"_s);
  for (int attempt = 1; attempt <= kDeleteTries; ++attempt) {
    const bool gone = co_await inWorker<bool>([folder] { return removeFolderTree(folder); });
    if (gone) {
      state->lastUrl.reset();
      co_return u"已清除登录状态。"_s;
    }
    if (attempt < kDeleteTries) co_await pause(kDeleteRetryMs);
  }
  throw BrowserException(u"持久 profile 删不掉，可能有文件被别的程序占用。把浏览器都关掉再试。"_s);
}

}  // namespace

CdpBrowserDriver::CdpBrowserDriver(BrowserSettingsAccess settings) : CdpBrowserDriver(std::move(settings), Seams{}) {}

CdpBrowserDriver::CdpBrowserDriver(BrowserSettingsAccess settings, Seams seams) : state_(std::make_shared<State>()) {
  if (!seams.findExecutable) seams.findExecutable = [] { return findBrowserExecutable(); };
  if (!seams.spawner) seams.spawner = defaultProcessSpawner();
  if (!seams.processLookup) seams.processLookup = defaultProcessLookup();
  if (!seams.tempDirectory)
    seams.tempDirectory = []() -> QCoro::Task<QString> {
      QString base = co_await inWorker<QString>([] { return defaultTempBase(); });
      co_return base;
    };
  if (!seams.log) seams.log = [](const QString &line) { debugLine(u"[browser]", line); };
  if (seams.hostName.isEmpty()) seams.hostName = QSysInfo::machineHostName();
  if (!seams.superUser) seams.superUser = runningAsSuperUser();
  if (!settings.autoOperateDomains) settings.autoOperateDomains = [] { return QStringList(); };
  if (!settings.profileMode) settings.profileMode = [] { return BrowserProfileMode::anonymous; };
  state_->settings = std::move(settings);
  state_->seams = std::move(seams);
}

// The runtime disposes the driver; one dropped without that still leaves no
// browser behind (its pipe closes too, which also ends it).
CdpBrowserDriver::~CdpBrowserDriver() {
  if (state_->process && !state_->process->child->exited().isSet()) {
    state_->process->tornDown = true;
    state_->process->child->killTree();
  }
}

bool CdpBrowserDriver::available() const { return state_->ready && !state_->disposed; }

std::optional<QString> CdpBrowserDriver::unavailableReason() const {
  if (available()) return std::nullopt;
  return state_->failureReason.value_or(u"浏览器现在用不了。"_s);
}

QCoro::Task<> CdpBrowserDriver::warmUp() { return warmUpIn(state_); }
QCoro::Task<> CdpBrowserDriver::open(QString url) { return openIn(state_, std::move(url)); }

QCoro::Task<BrowserSnapshot> CdpBrowserDriver::snapshot() { return snapshotIn(state_); }
QCoro::Task<> CdpBrowserDriver::click(QString ref) { return clickIn(state_, std::move(ref)); }
QCoro::Task<> CdpBrowserDriver::type(QString ref, QString text) { return typeIn(state_, std::move(ref), std::move(text)); }
QCoro::Task<> CdpBrowserDriver::scroll(ScrollDirection direction) { return scrollIn(state_, direction); }
QCoro::Task<QByteArray> CdpBrowserDriver::screenshot() { return screenshotIn(state_); }
QCoro::Task<> CdpBrowserDriver::back() { return backIn(state_); }
QCoro::Task<> CdpBrowserDriver::reload() { return reloadIn(state_); }
QCoro::Task<> CdpBrowserDriver::dispose() { return disposeIn(state_); }
QCoro::Task<BrowserSessionStatus> CdpBrowserDriver::status() { return statusIn(state_); }
QCoro::Task<QString> CdpBrowserDriver::login(std::optional<QString> url) { return loginIn(state_, std::move(url)); }
QCoro::Task<QString> CdpBrowserDriver::finishLogin() { return finishLoginIn(state_); }
QCoro::Task<QString> CdpBrowserDriver::logout() { return logoutIn(state_); }

QStringList CdpBrowserDriver::autoOperateDomains() const { return state_->settings.autoOperateDomains(); }

std::optional<qint64> CdpBrowserDriver::browserPid() const {
  if (!state_->process) return std::nullopt;
  return state_->process->child->pid();
}

std::optional<QString> CdpBrowserDriver::profileDirectory() const { return state_->profileDirectory; }
bool CdpBrowserDriver::headless() const { return state_->headless; }
bool CdpBrowserDriver::profilePersistent() const { return state_->profilePersistent; }
std::optional<QString> CdpBrowserDriver::lastUrl() const { return state_->lastUrl; }

QStringList browserArguments(const QString &folder, bool superUser) {
  QStringList args{u"--remote-debugging-pipe"_s,
                   u"--user-data-dir="_s + folder,
                   u"--no-first-run"_s,
                   u"--no-default-browser-check"_s,
                   u"--disable-sync"_s,
                   u"--hide-crash-restore-bubble"_s,
                   u"--disable-session-crashed-bubble"_s,
                   u"--window-size=1280,900"_s};
  if (superUser) args << u"--no-sandbox"_s;
  return args;
}

std::optional<QString> pickPageTarget(const Json &targets) {
  if (!targets.is_array()) return std::nullopt;
  std::optional<QString> web;
  std::optional<QString> other;
  for (const Json &target : targets) {
    if (!target.is_object() || stringMember(target, "type") != u"page"_s) continue;
    const std::optional<QString> id = stringMember(target, "targetId");
    if (!id || id->isEmpty()) continue;
    const QString url = stringMember(target, "url").value_or(QString());
    if (url == u"about:blank") return id;
    if (!web && (url.startsWith(u"http://") || url.startsWith(u"https://"))) web = id;
    if (!other) other = id;
  }
  return web ? web : other;
}

std::shared_ptr<BrowserDriver> createBrowserDriver(BrowserSettingsAccess settings) {
  return std::make_shared<CdpBrowserDriver>(std::move(settings));
}

}  // namespace q7
