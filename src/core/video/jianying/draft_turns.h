#pragma once
// Whose turn it is with a draft. Builds of one draft take their turns in
// the order they came (a retry through a new server, perhaps with a
// corrected storyboard, builds after the build it retries); builds of
// other drafts wait for none of them, so a medium that stalls holds up
// only a later build of its own draft, and that only until the stall bound
// gives it up. An install into the editor's library or a removal from it
// (which read and replace whole draft folders) waits until no build is
// running and runs alone.
//
// A build's place in its line is taken when it comes (`arrive`), before its
// media are opened, and waited on (`take`) once they are: an opening in
// progress holds up no other draft, nor the library. Event loop only.

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

#include "core/util/async.h"

namespace q7 {

namespace detail {
struct TurnLine;
}

// A place in the line, let go however its holder ends.
class DraftTurn {
 public:
  DraftTurn() = default;
  ~DraftTurn() { leave(); }
  DraftTurn(DraftTurn &&other) noexcept;
  DraftTurn &operator=(DraftTurn &&other) noexcept;
  DraftTurn(const DraftTurn &) = delete;
  DraftTurn &operator=(const DraftTurn &) = delete;

  void leave();

 private:
  friend class DraftTurns;
  DraftTurn(std::shared_ptr<detail::TurnLine> line, quint64 id) : line_(std::move(line)), id_(id) {}
  std::shared_ptr<detail::TurnLine> line_;
  quint64 id_ = 0;
};

class DraftTurns {
 public:
  DraftTurns();

  // A place in the line of the draft `key` (its folder's path), not yet
  // waiting.
  DraftTurn arrive(const QString &key);
  // Waits until it is the turn of a place `arrive` gave.
  QCoro::Task<> take(DraftTurn &turn);
  // The library's turn: when no build runs, and none comes meanwhile.
  QCoro::Task<DraftTurn> library();

  // For tests: how many turns are held now.
  int held() const;

 private:
  std::shared_ptr<detail::TurnLine> line_;
};

// The one line of the process.
DraftTurns &draftTurns();

}  // namespace q7
