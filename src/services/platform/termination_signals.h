#pragma once
// SIGTERM, SIGINT and SIGHUP (log-out, kill, Ctrl+C in a terminal) as a Qt
// signal on the event loop: the handler only writes one byte into a socket
// pair, which a notifier reads on the loop.

#include <QObject>

namespace q7 {

class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  // The process's one instance, made and hooked up on the first call (on
  // the event loop's thread). Nothing when the socket pair cannot be made.
  static TerminationSignals *instance();
  // Called in the signal handler itself, before the event loop hears of
  // the signal (it may be busy): only what is async-signal-safe.
  using HandlerHook = void (*)();
  static void setHandlerHook(HandlerHook hook);

 Q_SIGNALS:
  // Once per signal received.
  void requested(int signalNumber);

 private:
  TerminationSignals(int readFd, QObject *parent);
  void drain();

  int readFd_;
};

}  // namespace q7
