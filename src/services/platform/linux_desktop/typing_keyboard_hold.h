#pragma once
// What a typing batch that presses keys holds on the keyboard: the
// display's turn, the records of what it may leave changed, its spare
// keycodes row by row, a round's group and Caps Lock, and the keys it
// holds down; each put back however the batch ends.

#include <xcb/xtest.h>
#include "services/platform/linux_desktop/xcb_xkb.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "services/platform/linux_desktop/input_plan.h"
#include "services/platform/linux_desktop/key_rows.h"
#include "services/platform/linux_desktop/typing_records.h"
#include "services/platform/linux_desktop/typing_turns.h"
#include "services/platform/linux_desktop/x11_connection.h"

namespace q7::x11::typing {

using namespace Qt::StringLiterals;

// What a round found when it looked at the keyboard before its keys.
enum class MapState { ours, changed, unreadable, refused };

// What a batch that changes the keyboard holds, under the display's turn:
// every batch that presses a key, text or keys alone (a shortcut, a
// modifier held over keys), comes through here, so what one that dies
// leaves is always written down first. The turn itself, the record of
// what the batch may leave changed (the user's group and locks, the keys
// it presses, its window), and for text the spare keycodes it types on:
// every row as the batch last read or wrote it, the server's record of
// what it put on the spares, and their give-back when the batch ends,
// however it ends.
class KeyboardHold {
 public:
  // Takes the display's turn within the batch's budget, and gives back
  // what a typist that died left.
  KeyboardHold(Connection &connection, const TypingControl &typing, const QDeadlineTimer &deadline,
               const ServerWatch &watch, bool text)
      : connection_(connection),
        watch_(watch),
        turn_(connection, [&typing, &deadline] { return !typing.stopping() && !deadline.hasExpired(); }) {
    if (!turn_.taken()) {
      if (typing.stopping()) stopped();
      fail(u"display_busy"_s, text ? u"另一个 Q7 正在这块屏幕上打字，这批等到时限也没轮到，一个字也没发。"_s
                                   : u"另一个 Q7 正在这块屏幕上打字，这批等到时限也没轮到，一个键也没按。"_s);
    }
    putBackWhatADeadTypistLeft(connection_);
    giveBackRecorded(connection_);
  }

  ~KeyboardHold() {
    // Left to a program that has not read the last round yet, the spares
    // keep its characters and the records name the window: whoever takes
    // the turn next gives that window its while before it gives them back.
    if (leftToProgram_) {
      // No key of the batch's is down now: they repeat again.
      if (state_ && !state_->noRepeat.empty() && !connection_.broken()) {
        setKeysRepeat(connection_, state_->noRepeat, true);
        state_->noRepeat.clear();
        writeState(connection_, *state_);
        connection_.sync();
      }
      return;
    }
    if (state_ && !connection_.broken()) {
      setKeysRepeat(connection_, state_->noRepeat, true);
      xcb_delete_property(connection_.raw(), connection_.root(), connection_.atom(kStateProperty));
      // A connection that closes right after would otherwise leave it.
      connection_.sync();
    }
    if (record_.empty()) return;
    // A connection that broke on our side let the turn go; whoever takes
    // it next finds the record too, and the grab keeps the two apart.
    // One cut for a server that answered nothing would wait on it again.
    if (!giveBackRecorded(connection_) && !watch_.cut())
      if (const std::unique_ptr<Connection> fresh = Connection::open(connection_.display())) giveBackRecorded(*fresh);
  }
  KeyboardHold(const KeyboardHold &) = delete;
  KeyboardHold &operator=(const KeyboardHold &) = delete;

  // The rows the plan was made against, keyboard by keyboard, and which
  // keycodes it types on: spares (which it remaps) and the keyboard's own
  // keys.
  bool start(const std::set<int> &spares, const std::set<int> &keys) {
    const std::optional<std::vector<int>> keyboards = coreKeyboards(connection_);
    if (!keyboards) return false;
    const std::optional<std::vector<KeyRows>> rows = readKeyboardsRows(connection_, *keyboards);
    if (!rows) return false;
    for (std::size_t i = 0; i < rows->size(); ++i) expected_[(*keyboards)[i]] = (*rows)[i].rows;
    keyboards_ = *keyboards;
    spares_ = spares;
    keys_ = keys;
    return true;
  }

  // Under the round's grab: reads every row of every keyboard and checks
  // the batch's own are as it left them (another program's change to a
  // key the batch does not type with is taken as it is), then puts the
  // round's characters on their spares, written down on the server in the
  // same breath.
  MapState remap(const std::map<int, std::vector<std::array<std::uint32_t, 4>>> &round,
                 std::optional<std::uint8_t> fourLevel) {
    std::optional<std::vector<KeyRows>> read = readKeyboardsRows(connection_, keyboards_);
    if (!read) return MapState::unreadable;
    std::vector<KeyRows> &keyboards = *read;
    for (const KeyRows &now : keyboards)
      if (!stillOurs(now)) return MapState::changed;
    if (round.empty()) return MapState::ours;
    std::map<int, KeyRow> changes;
    for (const auto &[keycode, symbols] : round) {
      changes[keycode] = KeyRow::typing(symbols, fourLevel);
      // The record names what the row held on any keyboard and what it
      // gets: a batch that dies before the server took the change leaves
      // either.
      std::vector<std::uint32_t> &recorded = record_[keycode];
      recorded.clear();
      for (auto &[keyboard, expected] : expected_)
        recorded.insert(recorded.end(), expected[keycode].symbols.begin(), expected[keycode].symbols.end());
      recorded.insert(recorded.end(), changes[keycode].symbols.begin(), changes[keycode].symbols.end());
      std::erase(recorded, 0u);
      std::sort(recorded.begin(), recorded.end());
      recorded.erase(std::unique(recorded.begin(), recorded.end()), recorded.end());
    }
    writeRecord(connection_, record_);
    if (!writeKeyboards(connection_, keyboards, std::vector(keyboards.size(), changes))) return MapState::refused;
    for (auto &[keyboard, expected] : expected_)
      for (const auto &[keycode, row] : changes) expected[keycode] = row;
    return MapState::ours;
  }

  // Whether every row the batch types on is still as it left it.
  MapState look() {
    const std::optional<std::vector<KeyRows>> read = readKeyboardsRows(connection_, keyboards_);
    if (!read) return MapState::unreadable;
    for (const KeyRows &now : *read)
      if (!stillOurs(now)) return MapState::changed;
    return MapState::ours;
  }

  // Writes down on the server, before the batch changes anything, what it
  // may leave changed; the target once it is known.
  void noteState(const x11input::TypingState &state) {
    state_ = state;
    writeState(connection_, state);
  }
  // A key left down by a batch that dies (killed between a press and its
  // release) would repeat until the next start lets go of it, into
  // whatever window has the focus then: none of the keys the batch
  // presses repeats while it runs, all turned off at once (every client
  // is told of it), written down first so that the next start turns them
  // back on. The user's own presses of them meanwhile do not repeat
  // either.
  void stopRepeats(const std::vector<int> &keys) {
    if (!state_) return;
    std::vector<int> repeating;
    xcb_connection_t *c = connection_.raw();
    if (const auto control = reply(xcb_get_keyboard_control_reply(c, xcb_get_keyboard_control(c), nullptr)))
      for (const int keycode : keys)
        if (keycode >= 0 && keycode < 256 && (control->auto_repeats[keycode / 8] & (1 << (keycode % 8))))
          repeating.push_back(keycode);
    if (repeating.empty()) return;
    state_->noRepeat = repeating;
    writeState(connection_, *state_);
    setKeysRepeat(connection_, repeating, false);
  }
  void noteTarget(xcb_window_t target) {
    if (!state_ || state_->target == target) return;
    state_->target = target;
    writeState(connection_, *state_);
  }
  // The user's locked group and modifiers as read now, and what the batch
  // is about to set in their place: written before it sets them.
  void noteKeyboard(int lockedGroup, int batchGroup, std::uint8_t lockedMods, std::uint8_t batchMods) {
    // A batch whose keys may change either keeps the user's as it found them.
    if (!state_ || state_->batchGroup < 0) return;
    x11input::TypingState next = *state_;
    next.lockedGroup = lockedGroup;
    next.batchGroup = batchGroup;
    next.lockedMods = lockedMods;
    next.batchMods = batchMods;
    if (next == *state_) return;
    noteState(next);
  }
  // The program has not confirmed the last round's keys: the spares stay
  // as they are for it to read them on, and the records with them.
  void leaveToProgram() { leftToProgram_ = true; }

 private:
  bool stillOurs(const KeyRows &now) {
    std::map<int, KeyRow> &rows = expected_[now.device];
    for (const auto &[keycode, row] : now.rows) {
      KeyRow &expected = rows[keycode];
      if (row == expected) continue;
      if (spares_.contains(keycode) || keys_.contains(keycode)) return false;
      expected = row;
    }
    return true;
  }

  Connection &connection_;
  const ServerWatch &watch_;
  DisplayTurn turn_;
  // The core keyboard's master, then the keyboards attached to it.
  std::vector<int> keyboards_;
  // Keyboard by keyboard, keycode by keycode.
  std::map<int, std::map<int, KeyRow>> expected_;
  std::set<int> spares_, keys_;
  x11input::KeyRecord record_;
  std::optional<x11input::TypingState> state_;
  bool leftToProgram_ = false;
};

// Under a round's grab: the group its keys type in and, for a round that
// types a character Caps Lock would change, the lock lifted. Another group
// locked or the lock lifted is seen by every program (a layout indicator,
// the Caps Lock light), so the user's own come back before the grab goes,
// however the round ends; both are read afresh each round, as the user
// may switch either between rounds. The state record names what the round
// is about to set before it sets it, and the user's again once it is back.
class RoundKeyboard {
 public:
  RoundKeyboard(Connection &connection, KeyboardHold &hold, std::optional<KeyboardState> own, bool liftLock)
      : connection_(connection), hold_(hold), own_(std::move(own)) {
    if (!own_) return;
    locked_ = own_->lockedGroup;
    if (liftLock && (own_->lockedMods & XCB_MOD_MASK_LOCK)) {
      mods_ = std::uint8_t(own_->lockedMods & ~XCB_MOD_MASK_LOCK);
      hold_.noteKeyboard(own_->lockedGroup, locked_, own_->lockedMods, mods_);
      lockKeyboardModifiers(connection_, XCB_MOD_MASK_LOCK, mods_);
    } else {
      mods_ = own_->lockedMods;
    }
  }
  ~RoundKeyboard() {
    if (!own_ || connection_.broken()) return;
    use(-1);
    if (mods_ != own_->lockedMods) lockKeyboardModifiers(connection_, XCB_MOD_MASK_LOCK, own_->lockedMods);
    hold_.noteKeyboard(own_->lockedGroup, own_->lockedGroup, own_->lockedMods, own_->lockedMods);
  }
  RoundKeyboard(const RoundKeyboard &) = delete;
  RoundKeyboard &operator=(const RoundKeyboard &) = delete;

  bool known() const { return own_.has_value(); }
  // The spares' group the next keys type in, or −1 for the keyboard's own.
  void use(int group) {
    if (!own_) return;
    // The spares carry every group, so the keyboard has as many and the
    // effective group is the sum brought into them.
    const int wanted = group < 0 ? own_->lockedGroup
                                 : ((group - own_->baseGroup - own_->latchedGroup) % x11input::kMostGroups +
                                    x11input::kMostGroups) % x11input::kMostGroups;
    if (wanted == locked_) return;
    if (wanted != own_->lockedGroup) hold_.noteKeyboard(own_->lockedGroup, wanted, own_->lockedMods, mods_);
    lockKeyboardGroup(connection_, wanted);
    locked_ = wanted;
  }

 private:
  Connection &connection_;
  KeyboardHold &hold_;
  std::optional<KeyboardState> own_;
  int locked_ = 0;
  std::uint8_t mods_ = 0;
};

// The keys a batch holds down (the modifiers it holds for characters'
// levels, the keys of a shortcut), let go of should the batch end while
// they are down: a Shift left pressed would capitalize whatever the user
// types next, and any other key repeats until someone lets it go.
class HeldKeys {
 public:
  explicit HeldKeys(Connection &connection) : connection_(connection) {}
  ~HeldKeys() {
    for (const int keycode : held_)
      xcb_test_fake_input(connection_.raw(), XCB_KEY_RELEASE, uint8_t(keycode), XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0,
                          0);
    if (!held_.empty()) xcb_flush(connection_.raw());
  }
  HeldKeys(const HeldKeys &) = delete;
  HeldKeys &operator=(const HeldKeys &) = delete;
  void pressed(int keycode, bool down) {
    if (down) held_.insert(keycode);
    else held_.erase(keycode);
  }

 private:
  Connection &connection_;
  std::set<int> held_;
};

}  // namespace q7::x11::typing
