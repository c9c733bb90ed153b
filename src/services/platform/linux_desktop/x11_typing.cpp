#include "services/platform/linux_desktop/x11_typing.h"

// A batch's steps in their order: what is written down before which key,
// what goes back before which grab ends. Its turns and the server watch
// are in typing_turns.h, the records on the server in typing_records.h,
// the keyboard it holds in typing_keyboard_hold.h, the waits for the
// program and the window manager in typing_settler.h. The screen, windows
// and background events are in x11_operations.cpp; the pure planning in
// input_plan.cpp; the keyboard's rows in key_rows.cpp.

#include <xcb/xtest.h>
#include "services/platform/linux_desktop/xcb_xkb.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMutex>
#include <QThread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "core/desktop/desktop_channel.h"
#include "services/platform/linux_desktop/input_plan.h"
#include "services/platform/linux_desktop/key_rows.h"
#include "services/platform/linux_desktop/typing_keyboard_hold.h"
#include "services/platform/linux_desktop/typing_records.h"
#include "services/platform/linux_desktop/typing_settler.h"
#include "services/platform/linux_desktop/typing_turns.h"
#include "services/platform/linux_desktop/x11_failure.h"

namespace q7::x11 {

using namespace Qt::StringLiterals;

namespace {

using namespace typing;

x11input::Keymap keymap(Connection &connection) {
  std::optional<x11input::Keymap> map = readCoreKeymap(connection);
  if (!map) fail(u"keyboard_map"_s, u"读不到键盘映射。"_s);
  return std::move(*map);
}

[[noreturn]] void mapChanged(int typed) {
  fail(u"keyboard_map_changed"_s, u"打字途中别的程序改了键盘映射，已经打了前 %1 个字，后面的没打。"_s.arg(typed));
}

// A batch counts as running for its host until it has given its keys back.
struct Running {
  TypingControl &typing;
  ~Running() { typing.leave(); }
};


// Whether the keycode is among those the core keyboard's modifier map
// gives the modifier of mask (a single bit).
bool holdsModifier(Connection &connection, std::optional<int> keycode, std::uint8_t mask) {
  if (!keycode || mask == 0) return false;
  xcb_connection_t *c = connection.raw();
  const auto answer = reply(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
  if (!answer) return false;
  const int modifier = std::countr_zero(unsigned(mask));
  const int perModifier = answer->keycodes_per_modifier;
  const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(answer.get());
  if (xcb_get_modifier_mapping_keycodes_length(answer.get()) < 8 * perModifier) return false;
  return std::any_of(keycodes + modifier * perModifier, keycodes + (modifier + 1) * perModifier,
                     [&](xcb_keycode_t held) { return held == *keycode; });
}

// How long a batch waits for a modifier held down to be let go of before
// it says so and types no further.
constexpr int kHeldKeyWaitMs = 1'500;

// The modifiers held down or latched, Caps Lock's aside (the batch lifts
// that lock itself where it types letters).
std::uint8_t heldModifiers(const KeyboardState &state) {
  return std::uint8_t((state.baseMods | state.latchedMods) & ~XCB_MOD_MASK_LOCK);
}

// The keyboard's state once no modifier is held down, or as it is when
// the wait (a short one, within the batch's budget) ends; none when XKB
// cannot be asked.
std::optional<KeyboardState> keysLetGo(Connection &connection, const QDeadlineTimer &deadline) {
  const QDeadlineTimer letGo(std::min<qint64>(kHeldKeyWaitMs, deadline.remainingTime()));
  for (;;) {
    std::optional<KeyboardState> state = readKeyboardState(connection);
    if (!state || heldModifiers(*state) == 0 || letGo.hasExpired()) return state;
    QThread::msleep(20);
  }
}

std::atomic<TypingMomentHook> typingMomentHook{nullptr};

// Where a test may stop a typist dead: what the batch sent so far has
// reached the server.
void reachTypingMoment(Connection &connection, int moment) {
  const TypingMomentHook hook = typingMomentHook.load();
  if (!hook) return;
  connection.sync();
  hook(moment);
}

[[noreturn]] void keyHeld(int typed) {
  const QString held = u"有个修饰键（Shift、Ctrl、Alt、AltGr 之类）一直按着没放，这时按键打出来的字会不对，"_s;
  if (typed == 0) fail(u"key_held"_s, held + u"这批输入一个字也没发。"_s);
  fail(u"key_held"_s, held + u"已经打了前 %1 个字，后面的没打。"_s.arg(typed));
}

// Where a batch's text went, and how much of it the program took.
struct TextOutcome {
  xcb_window_t target = XCB_WINDOW_NONE;
  int typed = 0;
};

[[noreturn]] void targetGone(int typed) {
  fail(u"target_gone"_s, u"要打字的窗口中途没了，已经打了前 %1 个字，后面的没打。"_s.arg(typed));
}

qint64 sendWatched(Connection &connection, const QByteArray &records, const std::vector<x11input::InputAction> &actions,
                   InjectionLedger &ledger, TypingControl &typing, const QDeadlineTimer &deadline,
                   const ServerWatch &watch, TextOutcome &outcome) {
  const InjectionTurn turn(typing, deadline);
  // Every batch that presses a key takes the display's turn and writes
  // down what it may leave changed before its first key: a kill between a
  // shortcut's Ctrl down and up leaves Ctrl held for the next start to let
  // go of, as a kill amid text does. What a typist that died left is put
  // back first, and only text may need spare keycodes.
  using A = x11input::InputAction::Kind;
  const bool text =
      std::any_of(actions.begin(), actions.end(), [](const x11input::InputAction &a) { return a.kind == A::character; });
  const bool keysOfTheKeyboard = std::any_of(actions.begin(), actions.end(), [](const x11input::InputAction &a) {
    return a.kind == A::keyDown || a.kind == A::keyUp;
  });
  const bool keys = text || keysOfTheKeyboard;
  std::optional<KeyboardHold> hold;
  if (keys) hold.emplace(connection, typing, deadline, watch, text);
  xcb_connection_t *c = connection.raw();
  const auto pointer = reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection.root()), nullptr));
  const x11input::Keymap map = keymap(connection);
  x11input::SpareKeys spareKeys;
  // The spares carry more where the map allows: every round is a map
  // change every X client pays for.
  const std::optional<FourLevelType> fourLevel = text ? findFourLevelType(connection) : std::nullopt;
  const x11input::SpareShape shape{x11input::kSpareGroups,
                                   fourLevel && holdsModifier(connection, x11input::levelThreeKey(map),
                                                              fourLevel->levelThreeMask)};
  // What each key press types is read from the keyboard as it stands: the
  // user's group and locks. A modifier held down (by the user, or another
  // program's XTest) would change what every key types: the batch waits a
  // moment for it to be let go of, else types nothing. A shortcut is
  // pressed as asked, with whatever the user holds.
  std::optional<KeyboardState> keyboardState;
  std::optional<x11input::LiveKeyboard> live;
  if (text) {
    keyboardState = keysLetGo(connection, deadline);
    if (keyboardState && heldModifiers(*keyboardState) != 0) keyHeld(0);
    const std::optional<KeyRows> rows = readKeyRows(connection);
    std::optional<std::vector<x11input::LiveKeyboard::Type>> types = readKeyTypes(connection);
    if (keyboardState && rows && types) {
      live.emplace();
      live->types = std::move(*types);
      for (const auto &[keycode, row] : rows->rows)
        live->keys[keycode] = {row.types, row.groupInfo, row.width, row.symbols};
      live->group = keyboardState->group;
      live->modifiers = std::uint8_t(keyboardState->lockedMods & ~XCB_MOD_MASK_LOCK);
      live->levelThreeMask = shape.levelThree ? fourLevel->levelThreeMask : 0;
    }
  } else if (keys) {
    keyboardState = readKeyboardState(connection);
  }
  auto planned = x11input::planInput(actions, map, spareKeys, shape, live ? &*live : nullptr);
  if (const auto *refusal = std::get_if<x11input::InputRefusal>(&planned)) {
    if (refusal->code != u"no_spare_keycode"_s) fail(refusal->code, refusal->message);
    const int left = unrecordedCharacterRows(map, readRecord(connection));
    fail(refusal->code, left == 0 ? refusal->message
                                  : refusal->message + u"有 %1 个键位上留着没有记录的字符（也许是早先出了事的 Q7 留下的），"
                                                       u"证明不了是 Q7 放的，就没有动它们。"_s.arg(left));
  }
  const auto &plan = std::get<x11input::InputPlan>(planned);
  using K = x11input::XStep::Kind;
  if (hold) {
    std::set<int> remapped, own;
    for (const x11input::XStep &step : plan.steps)
      if (step.kind == K::remap)
        remapped.insert(step.value);
      else if (step.kind == K::keyPress || step.kind == K::keyRelease)
        own.insert(step.value);
    for (const int keycode : remapped) own.erase(keycode);
    std::vector<int> pressed(own.begin(), own.end());
    pressed.insert(pressed.end(), remapped.begin(), remapped.end());
    if (text && !hold->start(remapped, own)) fail(u"keyboard_map"_s, u"读不到键盘映射。"_s);
    // Without XKB the group is always the first and the core state's
    // locks are the keyboard's.
    const KeyboardState found =
        keyboardState.value_or(KeyboardState{0, 0, 0, 0, std::uint8_t(pointer ? pointer->mask & 0xff : 0)});
    // Keys of the keyboard's may change the group and locks in any way.
    hold->noteState({XCB_WINDOW_NONE, found.lockedGroup, keysOfTheKeyboard ? -1 : found.lockedGroup, found.lockedMods,
                     found.lockedMods, pressed, {}});
    hold->stopRepeats(pressed);
    reachTypingMoment(connection, 0);
  }

  Settler settler(connection, typing);
  // The characters the program is known to have taken, and those before
  // the latest round. A map change another program makes is found at the
  // next round's check (or right after the last round): the latest
  // round's keys count only if the program confirmed them before the
  // change was made, as it reads a key on the map it has when it gets to
  // it.
  int typed = 0, beforeRound = 0;
  const auto countBeforeChange = [&] { return settler.mapChangedBeforeTaken() ? beforeRound : typed; };
  // From a round's check to its settle no other client acts: the focus
  // the check found is where every key of the round goes.
  std::optional<ServerGrab> round;
  // Gone before the grab it was read under.
  std::optional<RoundKeyboard> roundKeyboard;
  HeldKeys held(connection);
  const auto endRound = [&] {
    roundKeyboard.reset();
    round.reset();
  };
  std::size_t lastSettle = plan.steps.size();
  for (std::size_t i = 0; i < plan.steps.size(); ++i)
    if (plan.steps[i].kind == K::settle) lastSettle = i;
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    if (typing.stopping()) stopped();
    const x11input::XStep &step = plan.steps[i];
    switch (step.kind) {
      case K::keyPress:
      case K::keyRelease:
        if (step.kind == K::keyPress) ledger.expect(InjectionLedger::Kind::key, step.value);
        xcb_test_fake_input(c, step.kind == K::keyPress ? XCB_KEY_PRESS : XCB_KEY_RELEASE, uint8_t(step.value),
                            XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        held.pressed(step.value, step.kind == K::keyPress);
        break;
      case K::buttonPress:
      case K::buttonRelease:
        if (step.kind == K::buttonPress) ledger.expect(InjectionLedger::Kind::button, step.value);
        xcb_test_fake_input(c, step.kind == K::buttonPress ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE,
                            uint8_t(step.value), XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        break;
      case K::check: {
        // The keyboard's state read under the round's grab, for its keys.
        std::optional<KeyboardState> roundState;
        // The keyboard must stand as the plan found it: a key held since
        // gets a moment to be let go of.
        if (settler.watching()) settler.yieldToArrivingWindows();
        for (const QDeadlineTimer letGo(std::min<qint64>(kHeldKeyWaitMs, deadline.remainingTime()));;) {
          round.emplace(connection);
          // The target is whoever has the focus as the first round begins
          // (after what the batch clicked before its text).
          if (!settler.watchFocus()) {
            round.reset();
            fail(u"no_target_window"_s,
                 u"现在没有哪个程序的窗口拿着键盘焦点（焦点在桌面或窗口管理器上），打的字没有程序接收，一个字也没发。"
                 u"请先点一下要打字的地方。"_s);
          }
          hold->noteTarget(settler.target());
          if (const std::optional<Settled> lost = settler.focusLost()) {
            round.reset();
            if (*lost == Settled::targetGone) targetGone(step.value);
            fail(u"focus_left"_s, u"打字途中焦点离开了要打字的窗口，已经打了前 %1 个字，后面的没打。"_s.arg(step.value));
          }
          if (!keyboardState) break;
          roundState = readKeyboardState(connection);
          const std::optional<KeyboardState> &now = roundState;
          if (!now) {
            round.reset();
            fail(u"keyboard_map"_s, u"读不到键盘映射。"_s);
          }
          const bool sameLayout = now->group == keyboardState->group &&
                                  ((now->lockedMods ^ keyboardState->lockedMods) & ~XCB_MOD_MASK_LOCK) == 0;
          if (sameLayout && heldModifiers(*now) == 0) break;
          round.reset();
          if (letGo.hasExpired()) {
            if (!sameLayout)
              fail(u"keyboard_layout_changed"_s,
                   u"打字途中键盘布局或锁定键变了，已经打了前 %1 个字，后面的没打。"_s.arg(step.value));
            keyHeld(step.value);
          }
          QThread::msleep(20);
        }
        // The round's remaps go out together: one map change for every
        // X client to catch up with.
        std::map<int, std::vector<std::array<std::uint32_t, 4>>> remaps;
        for (; i + 1 < plan.steps.size() && plan.steps[i + 1].kind == K::remap; ++i) {
          const x11input::XStep &remap = plan.steps[i + 1];
          auto &groups = remaps[remap.value];
          groups.resize(std::max(groups.size(), std::size_t(remap.group) + 1));
          groups[std::size_t(remap.group)] = {remap.keysym, remap.shifted, remap.third, remap.fourth};
        }
        const std::optional<std::uint8_t> fourLevelIndex =
            shape.levelThree ? std::optional(fourLevel->index) : std::nullopt;
        switch (hold->remap(remaps, fourLevelIndex)) {
          case MapState::ours: break;
          case MapState::changed: round.reset(); mapChanged(countBeforeChange());
          case MapState::unreadable: round.reset(); fail(u"keyboard_map"_s, u"读不到键盘映射。"_s);
          case MapState::refused:
            round.reset();
            fail(u"keyboard_map_refused"_s,
                 u"X 服务器没有接受键盘映射的修改，已经打了前 %1 个字，后面的没打。"_s.arg(step.value));
        }
        settler.passOwnMapChange();
        roundKeyboard.emplace(connection, *hold, roundState, step.liftsLock);
        if (!roundKeyboard->known()) {
          endRound();
          fail(u"keyboard_map"_s, u"读不到键盘映射。"_s);
        }
        beforeRound = step.value;
        break;
      }
      case K::remap: break;
      case K::group:
        if (roundKeyboard) roundKeyboard->use(step.value);
        break;
      case K::settle: {
        endRound();
        const bool last = i == lastSettle;
        const QDeadlineTimer graceEnd = deadline + x11input::kLastSettleGraceMs;
        Settled settled = settler.settle(int(step.keysym), last ? graceEnd : deadline);
        // A program that has not taken the round's keys by the budget's end
        // gets the last round's grace to: its spares given back before it
        // reads them, it would read them on the emptied map.
        if (settled == Settled::late && !last) settled = settler.waitLonger(graceEnd);
        const auto lagging = [](int sent) {
          fail(u"program_lagging"_s,
               u"打字时前台那个程序一直没处理完按键（可能卡住了或者太忙），已经发出前 %1 个字，后面的没打。"_s.arg(sent));
        };
        switch (settled) {
          case Settled::taken:
            typed = step.value;
            // After the last round no check looks again.
            if (last && settler.mapChangedBeforeTaken() && hold->look() == MapState::changed)
              mapChanged(beforeRound);
            if (!last && deadline.hasExpired()) lagging(typed);
            break;
          case Settled::stopping: stopped();
          case Settled::late:
            // The spares stay for the program to read the round on, and
            // the records name its window for whoever types next.
            hold->leaveToProgram();
            lagging(step.value);
          case Settled::targetGone: targetGone(typed);
          case Settled::focusLeft:
            // The program has the round's keys, read on the map the round
            // made unless another program changed it first; no further key
            // goes anywhere.
            if (settler.mapChangedBeforeTaken() && hold->look() == MapState::changed) mapChanged(beforeRound);
            fail(u"focus_left"_s, u"打字途中焦点离开了要打字的窗口，已经打了前 %1 个字，后面的没打。"_s.arg(step.value));
        }
        break;
      }
    }
    if (connection.broken()) break;
    reachTypingMoment(connection, int(i) + 1);
  }
  endRound();
  outcome = {settler.target(), typed};
  connection.sync();
  requireLive(connection);
  // Requests that failed (a keycode the server refused) come back as
  // errors in the event queue.
  std::optional<int> error = settler.error();
  while (xcb_generic_event_t *event = xcb_poll_for_queued_event(c)) {
    if (event->response_type == 0 && !error) error = reinterpret_cast<xcb_generic_error_t *>(event)->error_code;
    std::free(event);
  }
  if (error) fail(u"inject_failed"_s, u"X 服务器拒绝了一条模拟输入（错误 %1）。"_s.arg(*error));
  return records.size() / x11input::kRecordSize;
}

}  // namespace

qint64 send(Connection &connection, const QByteArray &records, InjectionLedger &ledger, TypingControl &typing) {
  requireLive(connection);
  auto decoded = x11input::decodeRecords(records);
  if (const auto *refusal = std::get_if<x11input::InputRefusal>(&decoded)) fail(refusal->code, refusal->message);
  const auto &actions = std::get<std::vector<x11input::InputAction>>(decoded);

  // Every wait of the batch, for its turns as for the program, comes out
  // of one budget.
  const QDeadlineTimer deadline(typing.budgetMs());
  if (!typing.enter()) stopped();
  const Running running{typing};
  const ServerWatch watch(connection, typing, deadline);
  // Text changes the keyboard map a round at a time: a batch that typed it
  // all answers once the window manager has caught up with the last change
  // too, so a window opened then is not kept waiting behind it. One that
  // ends early answers at once (its rounds kept the manager within one).
  const bool text = std::any_of(actions.begin(), actions.end(), [](const x11input::InputAction &action) {
    return action.kind == x11input::InputAction::Kind::character;
  });
  try {
    TextOutcome outcome;
    const qint64 sent = sendWatched(connection, records, actions, ledger, typing, deadline, watch, outcome);
    // A window gone before the answer is no text taken "ok": what it took
    // is the count, and the caller may not find it anywhere.
    if (text && !letTheWindowManagerCatchUp(connection, kWindowManagerCatchUpMs, outcome.target))
      targetGone(outcome.typed);
    return sent;
  } catch (const ChannelPlatformError &) {
    if (watch.cut())
      fail(u"x11_unresponsive"_s,
           u"X 显示服务器一直没有回应（也许被别的程序独占着），这批输入停下了，不知道发出了多少。"
           u"按下没松开的键、布局和临时占用的键位，下一批输入或下次启动会恢复原样。"_s);
    throw;
  }
}


void setTypingMomentHook(TypingMomentHook hook) { typingMomentHook.store(hook); }

void recoverSpareKeys(Connection &connection) {
  // At start nothing waits: a batch holding either turn gives back what
  // it finds itself.
  const std::unique_lock<QMutex> locked(injectionLock(), std::try_to_lock);
  if (!locked.owns_lock()) return;
  const DisplayTurn turn(connection, [] { return false; });
  if (!turn.taken()) return;
  putBackWhatADeadTypistLeft(connection);
  giveBackRecorded(connection);
  try {
    if (const int left = unrecordedCharacterRows(keymap(connection), readRecord(connection)); left > 0)
      qWarning("[desktop] %d keycodes hold characters no record names; nothing proves them ours, so they stay", left);
  } catch (const ChannelPlatformError &) {
  }
}

}  // namespace q7::x11