/*
 * Carries a termination signal out of the handler and into the event loop. onSignal runs the hook
 * and writes the signal's number into one end of a socket pair; the notifier on the other end
 * calls drain, which emits requested. instance() sets writeFd before it installs the handlers,
 * since a signal may arrive right after.
 */
#include "services/platform/termination_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "core/util/debug_log.h"
#include "core/util/errors.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

int writeFd = -1;
// Atomic because a signal can arrive while setHandlerHook stores; null means no hook.
std::atomic<TerminationSignals::HandlerHook> handlerHook{nullptr};

void onSignal(int signalNumber) {
  // The hook or write may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  if (const TerminationSignals::HandlerHook hook = handlerHook.load()) hook();
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  // Async-signal-safe; a full pipe only loses a repeat of a request.
  [[maybe_unused]] const ssize_t written = ::write(writeFd, &byte, 1);
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(int readFd, QObject *parent) : QObject(parent), readFd_(readFd) {
  auto *notifier = new QSocketNotifier(readFd_, QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);
}

void TerminationSignals::setHandlerHook(HandlerHook hook) { handlerHook = hook; }

void TerminationSignals::drain() {
  unsigned char byte = 0;
  // One byte for each activation: the notifier fires again while bytes remain, so two queued
  // signals give two emissions.
  const ssize_t got = ::read(readFd_, &byte, 1);
  if (got == 1) Q_EMIT requested(byte);
}

TerminationSignals *TerminationSignals::instance() {
  // Runs once, so a failure is kept as well: later calls return null without another try.
  static TerminationSignals *made = [] () -> TerminationSignals * {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
      debugLine(u"[app]", u"退出信号接不上："_s + errnoText(errno));
      return nullptr;
    }
    writeFd = fds[0];
    auto *source = new TerminationSignals(fds[1], QCoreApplication::instance());
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets interrupted calls such as a blocking read resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
    return source;
  }();
  return made;
}

}  // namespace q7
