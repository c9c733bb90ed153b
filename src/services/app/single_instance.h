#pragma once
// One Q7 per data folder: two would write into the same conversations, and
// each its whole settings map over the other's. The first start holds a
// lock on the folder, which the system drops when the holder dies however
// it dies, and listens on a local socket; a later start asks it over that
// socket to show its window and ends without touching the folder. A holder
// that does not answer within a few seconds (stopped, hung) is said to be
// running but not answering: this start then shows a screen that says so
// instead of booting, and touches nothing of the folder either.
//
// One Q7 per data folder (`services/app/single_instance`): `claimDataFolder`
// takes `FolderLock` on the support folder (a flock the system drops when the
// holder dies, so a kill -9 blocks no later start) and listens with
// `QLocalServer` on "<runtime folder>/q7/<digest of the folder's real
// path>.socket" (links resolved, so a start through a link to the folder
// reaches the same holder; folder 0700, checked like the script folder; a
// socket left by a dead holder is removed by the next holder that holds the
// lock). A later start sends "show", the holder answers "shown" and then raises
// its window (the answer never waits for the window's drawing). The socket is
// served on a thread of its own (`InstanceHolder::Listener`), because the
// window's thread stalls for seconds while a software renderer compiles shaders
// (it waits in the scene graph's sync): the answer is given there at once
// unless the window's thread has not turned its loop for `kStuckAfter` (20 s; a
// coarse heartbeat on that thread stamps an atomic), in which case the
// connection is closed unanswered. A later start that was answered ends with
// code 0 before it writes anything (no error log, no preferences, no
// database). The connection and the answer
// share one bound of 3 s (`kAnswerBound`): while another process holds the
// lock, a socket that is missing or refuses the connection is tried again every
// 50 ms (with the lock, which a holder that ended meanwhile leaves free), since
// a holder that just took the lock after a killed one may not listen yet; a
// holder that does not answer in the bound gives `Outcome::notAnswering` with
// what was seen (`InstanceClaim::Seen`: connected and silent, no socket to
// reach, or hung up unanswered because its window is stuck), and the start
// shows `notAnsweringTitle()` and `notAnsweringText(seen)`, which names it, on
// a screen of their own (`AppRoot::refuseStart` → `SplashGate::refuse` →
// `shell/StartRefused.qml`: no failure title, no error box, no pointer to a
// log) instead of booting. A lock the file system refuses (not one held
// elsewhere) lets the start go on, with a debug line, unless a start already
// listening there answers (then it hands over); without the lock it never
// removes a socket file it did not make, and runs unreachable when one is in
// the way.
//
// Invariants: at most one start holds a data folder; a later start writes
// nothing into it, whether it hands over (exit code 0) or shows the refusal
// screen; a dead holder blocks no later start (the lock dies with it); the
// answer never waits for the holder's window thread unless that thread is
// stuck.

#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <memory>

namespace q7 {

class FolderLock;

// The first start's side: the lock and the socket, both held while it lives.
// The socket is served on a thread of its own: the window's thread can stall
// for seconds (a software renderer compiling its shaders holds it in the
// scene graph's sync), and a later start must not read that as a hang.
// What tells a stall from a hang is how long ago the window's thread last
// turned its event loop: within stuckAfter, the request is taken and
// answered at once, and the window comes back when its thread is free;
// beyond it, the connection is closed unanswered.
class InstanceHolder : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kStuckAfter{20'000};

  InstanceHolder(std::unique_ptr<FolderLock> lock, const QString &socketPath,
                 std::chrono::milliseconds stuckAfter = kStuckAfter);
  ~InstanceHolder() override;

  // Whether a later start can reach this one.
  bool listening() const { return listening_; }

 Q_SIGNALS:
  // A later start asked for the window.
  void showRequested();

 private:
  class Listener;

  std::unique_ptr<FolderLock> lock_;
  // Milliseconds on the steady clock when this thread's loop last turned.
  std::shared_ptr<std::atomic<qint64>> lastTurn_;
  QTimer heartbeat_;
  QThread thread_;
  Listener *listener_ = nullptr;
  bool listening_ = false;
};

struct InstanceClaim {
  enum class Outcome {
    ours,          // this start runs on the folder
    handedOver,    // the running one shows its window; this start ends
    notAnswering   // another start holds the folder and did not answer in time
  };
  // What a start whose holder did not answer saw of it.
  enum class Seen {
    silent,       // connected, and no answer within the bound
    socketGone,   // no socket to reach it at, or nobody listening, through the bound
    windowStuck,  // it hung up unanswered: its window has not turned for long
  };
  Outcome outcome = Outcome::ours;
  Seen seen = Seen::silent;  // with notAnswering
  std::unique_ptr<InstanceHolder> holder;  // with ours
};

// The socket a start on dataFolder listens on: in a folder of the user's
// run-time folder that only the user may enter, named after the data
// folder's real path (links resolved), so that every path to one folder
// reaches the same start. Empty when there is no such folder.
QString instanceSocketPath(const QString &dataFolder);

// Takes the data folder (made when missing) for this start, or hands over
// to the start that holds it. A lock the file system cannot give is no
// reason to refuse the start: it goes on without one, with a debug line,
// unless a start already there answers, and leaves any socket it finds at
// its path alone.
QCoro::Task<InstanceClaim> claimDataFolder(QString dataFolder);

// What a start whose holder did not answer shows before it ends.
QString notAnsweringTitle();
QString notAnsweringText(InstanceClaim::Seen seen);

}  // namespace q7
