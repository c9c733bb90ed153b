/*
 * Keeps one ordered list of places and decides from it who may run: a place joins on arrival, is
 * marked waiting once its holder is ready, and is held when nothing conflicting blocks it. Each
 * new wait and each removal runs the same pass over the list, which sets the one-shot that the
 * holder's coroutine awaits. A turn shares ownership of the list and removes its place when
 * destroyed, and that lets the next ones go.
 */
#include "core/video/jianying/draft_turns.h"

#include <algorithm>
#include <vector>

namespace q7 {

namespace detail {

struct TurnLine {
  struct Place {
    quint64 id = 0;
    bool library = false;
    QString key;
    bool waiting = false;
    bool held = false;
    OneShot<bool> go;
  };
  std::vector<Place> places;  // in the order they came
  quint64 nextId = 1;

  // Gives every waiting place whose turn it is its turn. A build waits for
  // every earlier place of its draft and for the library; the library for
  // every turn held and every earlier place that waits.
  void pass() {
    for (size_t i = 0; i < places.size(); ++i) {
      Place &place = places[i];
      if (!place.waiting || place.held) continue;
      bool blocked = false;
      for (size_t j = 0; j < places.size() && !blocked; ++j) {
        const Place &other = places[j];
        if (j == i) continue;
        if (place.library) {
          // A place that has arrived but does not wait is passed over: while A1 still opens its
          // media the library can get its turn, and A1 then waits for the held library.
          blocked = other.held || (j < i && other.waiting);
        } else {
          // Here an earlier place of the same key blocks even before it waits: with A1 only
          // arrived, A2 stays back until A1 is removed.
          blocked = (other.library && (other.held || (j < i && other.waiting))) ||
                    (j < i && !other.library && other.key == place.key);
        }
      }
      if (blocked) continue;
      place.held = true;
      place.go.set(true);
    }
  }

  Place *find(quint64 id) {
    const auto found = std::find_if(places.begin(), places.end(), [id](const Place &p) { return p.id == id; });
    return found == places.end() ? nullptr : &*found;
  }

  void remove(quint64 id) {
    std::erase_if(places, [id](const Place &p) { return p.id == id; });
    pass();
  }
};

}  // namespace detail

DraftTurn::DraftTurn(DraftTurn &&other) noexcept : line_(std::move(other.line_)), id_(other.id_) {
  other.line_.reset();
}

DraftTurn &DraftTurn::operator=(DraftTurn &&other) noexcept {
  if (this != &other) {
    leave();
    line_ = std::move(other.line_);
    id_ = other.id_;
    other.line_.reset();
  }
  return *this;
}

void DraftTurn::leave() {
  if (!line_) return;
  std::shared_ptr<detail::TurnLine> line = std::move(line_);
  line_.reset();
  line->remove(id_);
}

DraftTurns::DraftTurns() : line_(std::make_shared<detail::TurnLine>()) {}

DraftTurn DraftTurns::arrive(const QString &key) {
  const quint64 id = line_->nextId++;
  line_->places.push_back({id, false, key, false, false, {}});
  return DraftTurn(line_, id);
}

QCoro::Task<> DraftTurns::take(DraftTurn &turn) {
  detail::TurnLine::Place *place = line_->find(turn.id_);
  if (!place) co_return;
  place->waiting = true;
  // Copied before the wait because `place` points into the vector, which a later arrival may
  // reallocate.
  const OneShot<bool> go = place->go;
  line_->pass();
  auto waiting = go.wait();
  co_await waiting;
}

QCoro::Task<DraftTurn> DraftTurns::library() {
  const quint64 id = line_->nextId++;
  line_->places.push_back({id, true, QString(), true, false, {}});
  // Made before the wait, so a coroutine destroyed while waiting still gives its place up.
  DraftTurn turn(line_, id);
  const OneShot<bool> go = line_->places.back().go;
  line_->pass();
  auto waiting = go.wait();
  co_await waiting;
  co_return turn;
}

int DraftTurns::held() const {
  return int(std::count_if(line_->places.begin(), line_->places.end(), [](const auto &p) { return p.held; }));
}

DraftTurns &draftTurns() {
  static DraftTurns turns;
  return turns;
}

}  // namespace q7
