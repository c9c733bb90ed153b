#include "services/app/app_exit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <semaphore.h>
#include <unistd.h>

#include "core/util/clock.h"
#include "core/util/detached.h"
#include "core/util/errors.h"
#include "services/platform/termination_signals.h"
#include "services/runtime/q7_runtime.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

QString runtimeStep() { return u"关闭各项服务"_s; }

void noteFailure() {
  qDebug().noquote() << u"退出前收尾失败（照样退）："_s + describeException(std::current_exception());
}

}  // namespace

namespace {

// Made whole at the program's start and never destroyed: at the user's
// process limit no thread can be made any more, and the way out must not
// need one. Armed through a semaphore, so a signal handler may arm it: a
// window's thread that is busy for long would otherwise read the signal,
// and arm the deadline, only when it comes back.
struct ExitDeadline {
  sem_t wake;
  std::chrono::milliseconds after{0};
  std::atomic<bool> armed{false};
};

std::atomic<ExitDeadline *> deadline{nullptr};

void waitForDeadline(ExitDeadline *state) {
  while (::sem_wait(&state->wake) != 0 && errno == EINTR) {
  }
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + state->after);
  static constexpr char kLine[] = "退出前收尾失败（照样退）：过了时限还没结束，直接退出\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
  // What could be stored is stored by then; SQLite keeps the file whole
  // whatever the process does next.
  ::_exit(0);
}

}  // namespace

bool enableExitDeadline(qint64 ms) {
  if (ms <= 0) return false;
  static std::once_flag made;
  std::call_once(made, [ms] {
    auto *state = new ExitDeadline();
    state->after = std::chrono::milliseconds(ms);
    if (::sem_init(&state->wake, 0, 0) != 0) {
      qDebug().noquote() << u"退出时限没有设好（照样运行）："_s + QString::fromLocal8Bit(std::strerror(errno));
      delete state;
      return;
    }
    try {
      // A thread of its own: the event loop, or whatever holds the main
      // thread after it, is exactly what may not come back.
      std::thread(waitForDeadline, state).detach();
    } catch (const std::system_error &error) {
      qDebug().noquote() << u"退出时限没有设好（照样运行）："_s + QString::fromLocal8Bit(error.what());
      delete state;
      return;
    }
    deadline = state;
  });
  return deadline.load() != nullptr;
}

void armExitDeadline() {
  // Async-signal-safe: a lock-free load and exchange, and sem_post.
  ExitDeadline *state = deadline.load();
  if (!state || state->armed.exchange(true)) return;
  const int saved = errno;
  ::sem_post(&state->wake);
  errno = saved;
}

void armExitDeadlineOnTerminationSignals() { TerminationSignals::setHandlerHook(&armExitDeadline); }

ShutdownSequence::ShutdownSequence(std::shared_ptr<Q7Runtime> runtime, ChatShutdown chatShutdown, Clock *clock)
    : runtime_(std::move(runtime)), chatShutdown_(std::move(chatShutdown)), clock_(clock ? clock : &Clock::instance()) {}

ShutdownSequence::~ShutdownSequence() { limit_.requestStop(); }

QCoro::Task<> ShutdownSequence::run() {
  if (!done_) {
    done_ = OneShot<bool>();
    auto step = std::make_shared<QString>();
    runDetached(runSteps(runtime_, chatShutdown_, *done_, limit_, step));
    runDetached(giveUpAfter(clock_, *done_, limit_.token(), runtime_, step));
  }
  const OneShot<bool> done = *done_;
  co_await done.wait();
}

QCoro::Task<> ShutdownSequence::giveUpAfter(Clock *clock, OneShot<bool> done, StopToken stop,
                                            std::shared_ptr<Q7Runtime> runtime, std::shared_ptr<const QString> step) {
  QCoro::Task<bool> sleeping = clock->sleep(kLimitMs, stop);
  const bool slept = co_await sleeping;
  if (!slept || done.isSet()) co_return;
  QString where = *step;
  if (runtime && where == runtimeStep() && !runtime->disposeStep().isEmpty())
    where += u"："_s + runtime->disposeStep();
  qDebug().noquote() << u"退出前收尾失败（照样退）："_s + QString::number(kLimitMs / 1000) + u" 秒还没收完"_s +
                            (where.isEmpty() ? QString() : u"（停在%1）"_s.arg(where));
  done.set(false);
}

QCoro::Task<> ShutdownSequence::runSteps(std::shared_ptr<Q7Runtime> runtime, ChatShutdown chatShutdown,
                                         OneShot<bool> done, StopSource limit, std::shared_ptr<QString> step) {
  // The chat first: its run must end and be stored while the database is
  // still open.
  if (chatShutdown) {
    *step = u"对话收尾"_s;
    try {
      auto ending = chatShutdown();
      co_await ending;
    } catch (...) {
      noteFailure();
    }
  }
  if (runtime) {
    *step = runtimeStep();
    try {
      auto disposing = runtime->dispose();
      co_await disposing;
    } catch (...) {
      noteFailure();
    }
  }
  limit.requestStop();
  done.set(true);
}

ExitGuard::ExitGuard(std::shared_ptr<ShutdownSequence> sequence, QObject *parent)
    : QObject(parent), sequence_(std::move(sequence)) {}

ExitGuard::~ExitGuard() = default;

void ExitGuard::watchTerminationSignals() {
  armExitDeadlineOnTerminationSignals();
  if (TerminationSignals *source = TerminationSignals::instance())
    connect(source, &TerminationSignals::requested, this, &ExitGuard::requestExit);
}

void ExitGuard::guardWindow(QObject *window) { window->installEventFilter(this); }

bool ExitGuard::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() != QEvent::Close) return QObject::eventFilter(watched, event);
  // QCoreApplication::quit would send every window another close event, which
  // this filter refuses again; exit(0) ends the loop directly.
  event->ignore();
  requestExit();
  return true;
}

void ExitGuard::requestExit() {
  if (exiting_) return;
  exiting_ = true;
  armExitDeadline();
  runDetached(exitAfter(QPointer<ExitGuard>(this), sequence_));
}

QCoro::Task<> ExitGuard::exitAfter(QPointer<ExitGuard> guard, std::shared_ptr<ShutdownSequence> sequence) {
  auto running = sequence->run();
  co_await running;
  if (guard) Q_EMIT guard->shutDown();
  QCoreApplication::exit(0);
}

}  // namespace q7
