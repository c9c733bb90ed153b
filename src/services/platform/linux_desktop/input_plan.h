#pragma once
// Turns a batch of 64-bit Win32 INPUT records (the desktop channel's "send"
// wire) into X11 steps, without touching X: first the records become
// actions (buttons, wheel clicks, keys by keysym, characters), then the
// actions are planned against the keyboard map of the moment. Every batch
// is checked whole before anything is injected, so a batch either goes in
// entirely or not at all.
//
// "send": `decodeRecords` and `planInput` (`input_plan.h`, pure, tested without
// X) turn `INPUT` records into X steps before anything is injected: a batch
// goes in whole or answers a platform error. Virtual keys map to keysyms, then
// to the current keycodes; a character is typed on the keyboard's own key
// only where the keyboard as it stands types it (`LiveKeyboard`: XKB's key
// types and rows, the user's locked group and locked modifiers, Shift and
// AltGr, read again under each round's grab; a layout switched between
// rounds ends the batch, "keyboard_layout_changed", with an exact count;
// a modifier held by another client gets 1.5 s to be let go of, then the
// batch ends, "key_held", never typing under it; Caps Lock is lifted, under
// the round's grab and by XKB's lock state, never by a key (jp's shares
// Eisu_toggle), for a round that types a character the lock would change,
// a letter of the keyboard's or any character with a case on a spare, and
// put back before the grab goes: a lock turned between rounds changes no
// character); other characters
// go in rounds onto up to 64 spare keycodes
// (empty ones). Every round is a map change every X client reloads its map for
// (openbox reopens its input method and reads the Compose table each time, some
// 40 ms), so a spare carries as much as the map allows: in the user's own group
// and, only in rounds a batch needs to stay within `kMostRounds`, a second
// one (`SpareShape`, `kSpareGroups`), two levels where the keyboard has a Shift (plain and
// shifted, the canonical ONE_LEVEL and TWO_LEVEL types, which Caps Lock leaves
// alone), four where the map has a four-level type and a key that picks its
// third level (`findFourLevelType`, found by what the type does, and the key
// holding ISO_Level3_Shift plain that the modifier map gives the type's
// modifier: AltGr's way): Xvfb's 19 spares carry 76 characters a round in
// one group, the longest batch 20 rounds with 26 group switches. A character in another group is typed with that group
// locked for the moment (`RoundGroup`: XKB `LatchLockState`, read afresh each
// round under its grab, as the user may switch layouts between rounds; the
// keyboard's own lock is back before any key of the keyboard's, before the
// round settles and before its grab goes, however the round ends): a group
// switch is a state notice programs take in stride, a map change is not. New
// characters fill slots group by group and level by level, so characters in a
// row share a group and a level, and the level's modifiers are held over them,
// as a typist holds Shift over a word (`XStep::chord`: every key event is one
// more the program handles; let go of before any other key or button, before
// every wait, and by `HeldKeys` should the batch end while they are down).
// A round starts with a check, placed right before its first character (after
// the clicks and keys before it, which may move the focus), and from there to
// its settle holds a server grab: no other client acts meanwhile, so the focus
// the check finds is where every key of the round goes. Under the grab the
// round reads every keycode's row of every keyboard (XKB `GetMap`,
// `key_rows.h`): the core keyboard's master, which clients read, and each
// keyboard attached to it (XI2 `XIQueryDevice`), the XTest one our keys come
// from among them; the master copies a keyboard's whole map whenever that
// keyboard sends a key. It compares them with what the batch last read or
// wrote: a key it neither types with nor remaps that another client changed is
// taken as it is now; a spare of its own or a key it types with that changed
// ends the batch ("keyboard_map_changed": "打字途中别的程序改了键盘映射，已经打了前 N 个字，后面的没打。", N
// the characters up to the last round the program confirmed before the
// change's notice reached us: notices and ping replies come in one ordered
// stream, so a round whose reply came first counts and one whose reply came
// after does not; the same look follows the last round before the batch
// answers). Then one XKB `SetMap` on the core keyboard names every
// keycode from the round's first remap to its last and writes the ones between
// back exactly as the master had them just now, types and all (spares lie
// scattered among the real keys: a request per run of them would tell every
// client of a dozen map changes a round; the core request would have the server
// guess each key's types again). The server makes that change to every keyboard
// attached too, so a keyboard whose rows there were not the master's (a program
// set them on it alone) gets its own back in one request of its own, in the
// same grab: another client's change is never undone, on any keyboard. A client
// that knows nothing of XKB is told of one map change a round and one for the
// give-back, 21 for the longest batch; an XKB client (Qt, GTK, openbox through
// Xlib) gets one notice a round for each keyboard the change reaches, the
// master and each attached keyboard (three on Xvfb, more where a machine has
// power buttons and several keyboards): the server's doing, which naming the
// master by its own id would only make worse (it is then told twice). Before the
// first key the batch needs a program's window to hold the focus: None,
// PointerRoot, the root or the window manager's own window is
// "no_target_window", answered with nothing sent. Then the
// check looks at the server's input focus (`GetInputFocus`): the target, picked
// at the first round (the window with the focus then, or the top-level above it
// that answers pings), or a window inside it; a focus elsewhere ends the batch
// before a key of the round goes ("focus_left"), a target that is gone too
// ("target_gone"). The keys follow, the grab goes, and the round settles: it
// counts once the program has applied its keys, so the next remap never
// reaches a key still queued there and a count is never more than the field
// holds. A `_NET_WM_PING` answer proves the keys before it were read, not
// applied (Qt answers in the pass that queues them for its widgets): where
// the program runs on this machine, the round counts once its X connections
// hold nothing unread or unsent and its main thread is back in its wait for
// input, three looks 10 ms apart (`program_idle.h`: /proc and the kernel's socket
// diagnostics), with or without a ping; elsewhere, once it has answered a
// second ping sent after the first was answered, or for a program that
// answers none, by the clock, which does not run out while the program's
// process is stopped. A program never seen waiting in 2 s (one that draws
// all the time) is judged as one elsewhere. A round types at most
// `kMostRoundCharacters` (200) characters, the keyboard's own letters too, so
// a batch that ends early is short by one round at most. Where the
// window manager answers EWMH's _NET_REQUEST_FRAME_EXTENTS (openbox does),
// the round also asks it about an unmapped window of the batch's and waits,
// once the program has the keys, up to 1 s for the answer, which comes
// once it has handled the round's map change (it reloads its keyboard for
// each, and maps no new window meanwhile); a batch that typed everything
// answers only once it has caught up with the give-back too; a target
// window gone before the answer (that wait ends at once then) is
// "target_gone" with the count, never "ok". A batch never
// runs more than a round ahead of it, so
// a window opened during or right after a batch is not kept waiting
// behind a backlog; a manager that is late once is not asked again that
// batch. A top-level window another program creates meanwhile holds the
// next round (no grab, no map change) until the manager has mapped it, 1 s
// at most, each window once: it maps about as fast as with no batch. The batch watches the target
// (structure and focus events, errors on the ping) and ends at once when it
// goes. A focus that leaves while it waits ends the batch too, but only once
// the program has the round's keys: they went in while the target held the
// focus, so they sit in its queue ahead of the focus-out and the program puts
// them in its field; the round counts, and the spares keep its characters until
// the program has read them (given back earlier, the program would read its
// keys on the emptied map and the round would be lost). The count is then
// exactly what the field holds. Counts in every sentence are characters (code
// points of the text, "\r\n" two). The grab is held for four round trips (the
// focus; the keyboard's state; every keyboard's rows, asked at once; the
// map change), and the round's keys, never across a wait: a typist stopped
// exactly then would freeze the display until it goes on or dies. Every wait of
// a batch comes out of its budget, 20 s (`typingBudgetMs`): the process's turn
// (the injection lock, tried in steps of 50 ms), the display's turn, and the
// settles; the last round's settle may run 4 s past it (`kLastSettleGraceMs`),
// so text that all arrived is "ok" however late; past that the batch says how
// far it got. A program that has not taken a round by the budget's end gets
// that grace too, and the spares keep the round's characters meanwhile:
// given back before it reads them, it would read them on an emptied map.
// Taken then, the batch says "program_lagging" with the round counted;
// still not taken, it leaves the spares and the records to the program
// ("已经发出前 N 个字", N the characters whose keys it has), and whoever
// types next gives its window the while a dead typist's gets before it
// gives them back. The display's turn is shared by every typist on the display
// whatever its account or state folder: the selection `_Q7_TYPING_TURN`, owned
// by an input-only window of the batch's connection: asked for every 10 ms
// without a grab, taken under a grab of one round trip only where the server
// says nobody owns it, and let go when the window goes, with the connection if
// the process dies; a stuck holder costs a batch its budget and a refusal of
// its own, "display_busy" ("另一个 Q7 正在这块屏幕上打字…"), and never the host's shutdown.
// X puts no time limit on a reply: a server that answers none (another
// client grabbed it and stopped) would hold a batch for ever. A watch
// (`ServerWatch`, a thread a batch) cuts the batch's own connection once
// its budget, the last settle's grace and 2 s more are over, or 2 s after
// its host began to go: every wait on it ends, nothing more is sent, the
// batch answers "x11_unresponsive", and what it left stays written down
// for whoever takes the turn next. The batch's connection is waited for
// within the same bound (`Connection::openWhile`: a server held answers
// no new client either, and xcb's connect cannot be cut short, so it runs
// on a thread of its own, left to end by itself when given up on; one
// such a display, further batches give up at once), "x11_unresponsive"
// with nothing done.
// Over 500 wheel clicks in a record or 2,500 remapped characters in a batch is
// refused. XTest injects. Before each round's remap goes out, in the same grab,
// the batch writes down on the server what each of its spares held and gets on
// any keyboard (the root property `_Q7_SPARE_KEYS`, text: a keycode and its
// keysyms a line): the record lives exactly as long as the keys it names and
// any typist on the display finds it. When a batch ends, however it ends (all
// typed, a refusal, the budget spent, the window gone, the connection lost:
// then over a fresh one), the keycodes of the record whose rows still hold only
// recorded keysyms are emptied, keyboard by keyboard (`keycodesToGiveBack`),
// rows another client changed stay theirs, and the record goes, all under one
// grab; the host's destructor stops its batches (`TypingControl`, checked at
// every step, every 50 ms of a settle and of a wait for a turn) and waits until
// each has done so. Beside it, written before the first key and before each round changes
// them, the root property `_Q7_TYPING_STATE` (`TypingState`) keeps the
// target, the user's locked group and locked modifiers with what the round
// sets in their place, every keycode the batch may hold down, and the
// keys whose auto-repeat it turned off: every key it presses, its own and the
// spares, before the first (a key a killed typist left down repeats not). It goes with a round trip as the batch ends. Records found
// by whoever takes the turn next (the host's start, on a worker, which
// waits for no turn, or the next batch) were left by a typist that died:
// its keys are let go of first, its spares repeat again, a group or Caps
// Lock it set is the user's again where it still stands as it set it (one
// the user changed since is theirs), and its window given time to read
// what was sent (a ping answered, at most 3 s; 300 ms for a window that
// answers no ping) before its spares are given back the same way. A batch of keys
// alone (a shortcut, a modifier held over keys) takes the same turn and
// writes the same record before its first key: a kill between its Ctrl
// down and up leaves Ctrl for the next start to let go of. No batch ends
// with a key of its own down (the plan lets go of what it pressed and did
// not release, `HeldKeys` of the rest should it end early: XTest's keys
// repeat like a keyboard's); over 256 key presses and releases in one
// batch (`kMaxKeyEvents`) is refused unsent. Keycodes that hold nothing
// but characters (Unicode keysyms past Latin-1) that no record names cannot be
// proved ours and stay: the start says so in the log, and a batch that finds no
// spare says so after "键盘映射里没有空闲的键位，打不出这个字符。".

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace q7::x11input {

inline constexpr int kRecordSize = 40;
// One wheel click per 120 units of wheel data; more clicks than this in
// one record is a runaway amount, not a scroll.
inline constexpr int kMaxWheelClicks = 500;
// Key presses and releases of the keyboard's own keys (a shortcut, keys
// held over others) in one batch: a combination is a handful; this many is
// a runaway list, not keys a person presses at once.
inline constexpr int kMaxKeyEvents = 256;
// Characters off the keyboard map are typed on remapped keycodes, a round
// of them at a time; this many in one batch stays well inside the tool's
// time-out even where every round waits its longest (see settleWaitMs).
inline constexpr int kMaxPacedCharacters = 2500;
// Characters off the map are typed in rounds on the spare keycodes: each
// round remaps the spares it needs at once (one keyboard-map change, which
// every X client reloads its map for), types its characters, then settles,
// waiting until the focused program has taken every key, so that the next
// round's remap cannot reach a key still waiting in the program's queue
// (clients read the map when they handle a key, and would find the next
// round's character on it). Where the keyboard has a Shift key, each spare
// carries two characters, the second typed shifted: half the rounds.
// Where the keyboard map can hold groups (XKB), each spare carries a pair
// in a second group too, typed with that group locked for the moment, in
// the rounds that need it (see kMostRounds).
// Where the map has a four-level type and a key that picks its third
// level (ISO_Level3_Shift, AltGr's), each group carries four, the last two
// typed with that key held.
inline constexpr int kSpareKeycodes = 64;
// The groups XKB gives a key at most.
inline constexpr int kMostGroups = 4;
// Every group switch a batch makes, a layout indicator shows (and every
// program that listens to the keyboard's state is told of); every round,
// each X client reloads its map for. A batch types on the spares' group
// that the keyboard's own group reaches alone while that keeps its rounds
// to kMostRounds (Xvfb's 19 spares of four levels: 76 characters a
// round), and fills a second group only in the rounds it must, switching
// to it once and back once in them: a batch of 2,500 new characters takes
// 20 rounds and 26 switches. Filling four groups every round took 9
// rounds but a switch per group and round, and more for every character
// met again; a third and fourth group would save a few rounds at the
// price of twice the switches and groups a one-layout keyboard never has.
inline constexpr int kSpareGroups = 2;
inline constexpr int kMostRounds = 20;
// A round types at most this many characters, from the keyboard's own
// keys or the spares: a batch that ends early (the keyboard changed under
// it, the program gone) can say no more than its confirmed rounds, so a
// count is short by one round at most, and a grab holds no more keys.
inline constexpr int kMostRoundCharacters = 200;
// A batch gives up waiting for the program after this long, and says how
// far it got: the tool's time-out is 30 s.
inline constexpr int kBatchBudgetMs = 20'000;
// Once every key is out, the program may still confirm the last round
// this long past the budget: text that all arrived is not reported as cut
// short because a busy program took it late.
inline constexpr int kLastSettleGraceMs = 4'000;
// Where the focused program cannot be asked (it answers no ping), a round
// settles by waiting: this long, and this much per spare key pressed in it.
inline constexpr int kBlindSettleMs = 30;
inline constexpr int kBlindSettlePerKeyMs = 3;
int blindSettleMs(int keys);

struct InputAction {
  enum class Kind { buttonDown, buttonUp, wheel, keyDown, keyUp, character };
  Kind kind;
  // The X button (1 left, 2 middle, 3 right, 4-7 wheel), the keysym, or the
  // character's code point.
  std::uint32_t value = 0;
  // Wheel clicks; for a character, the code points of the text it stands
  // for beyond its own (a line break written "\r\n" is one key).
  int count = 0;
  bool operator==(const InputAction &) const = default;
};

// A batch the host refuses: a short code and, where the model should read
// it, a Chinese sentence.
struct InputRefusal {
  QString code;
  QString message;
  bool operator==(const InputRefusal &) const = default;
};

std::variant<std::vector<InputAction>, InputRefusal> decodeRecords(const QByteArray &records);

// The keysym of a virtual-key code (the extended flag picks the right-hand
// Control and Alt), or none.
std::optional<std::uint32_t> keysymOfVirtualKey(std::uint16_t code, bool extended);
// The keysym that types a code point: Latin-1 directly, control characters
// line feed, return and tab as their keys, everything else as a Unicode
// keysym.
std::uint32_t keysymOfCharacter(std::uint32_t codePoint);

// The core keyboard map: keysyms_per_keycode symbols per keycode from
// minKeycode on; 0 is NoSymbol.
struct Keymap {
  int minKeycode = 8;
  int perKeycode = 0;
  std::vector<std::uint32_t> symbols;

  int maxKeycode() const;
  // The keycode and level (0 plain, 1 shifted) that produce keysym, looking
  // at the first two levels only; none when it is not on the map.
  std::optional<std::pair<int, int>> find(std::uint32_t keysym) const;
  // A keycode with any level holding keysym.
  std::optional<int> anyLevel(std::uint32_t keysym) const;
  // Up to count of the highest keycodes that hold no symbol at all.
  std::vector<int> spares(int count) const;
};

// The keyboard as XKB keeps it at the moment a plan is made: every key's
// groups and the types that pick their levels, the effective group, and
// the modifiers down that no key of the batch's own puts down (Num Lock's,
// say). What a key press types is read from these, as the programs that
// take the press read it: the core map lists a key's groups and levels in
// an order of its own, and the first group is not the user's when a
// second layout is locked.
struct LiveKeyboard {
  struct Type {
    // The real modifiers the type looks at, and the level each
    // combination of them picks (any other picks the first).
    std::uint8_t mask = 0;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> levels;
  };
  struct Key {
    std::array<std::uint8_t, 4> types{};
    // XKB's group info: the group count, and what an effective group past
    // it becomes (wrapped, clamped, or redirected to a group named here).
    std::uint8_t groupInfo = 0;
    std::uint8_t width = 0;
    std::vector<std::uint32_t> symbols;
  };
  std::vector<Type> types;
  std::map<int, Key> keys;
  int group = 0;
  std::uint8_t modifiers = 0;
  // The real modifier the level-three key sets (0 none).
  std::uint8_t levelThreeMask = 0;

  // The keysym the key types with these modifiers of the batch's added
  // (bit 1 Shift, bit 2 the level-three key's).
  std::uint32_t typed(int keycode, int extra) const;
  // Whether the key's type in the effective group looks at Lock: Caps
  // Lock would change what it types.
  bool looksAtLock(int keycode) const;
  // The keycode, and what the batch must hold for it (the same bits),
  // that types keysym; the fewest modifiers first, keycode by keycode.
  // shift and third say which the batch has a key for.
  std::optional<std::pair<int, int>> find(std::uint32_t keysym, bool shift, bool third) const;

 private:
  // The key's type in the effective group, that group, and the key.
  const Type *typeOf(int keycode, const Key *&key, int &group) const;
};

// The spare keycodes characters off the map are typed on, and what each
// holds. Planning may carry them from one batch to the next; the X11 host
// starts every batch with none, because it empties the keycodes again
// when a batch ends, however it ends: a keycode left mapped outlives the
// program and leaves every later batch without spares.
struct SpareKeys {
  std::vector<int> keycodes;
  // Characters per group of a keycode: 4 (plain, shifted, then the same
  // with the third level's key), 2 or 1.
  int levels = 1;
  // Groups per keycode (1 to kMostGroups).
  int groups = 1;
  // Per slot, keycode by keycode, group by group and level by level (the
  // order of a key's symbols in XKB): the keysym it holds (0 none) and
  // when it was last typed.
  std::vector<std::uint32_t> holds;
  std::vector<qint64> lastUse;
  qint64 uses = 0;

  std::size_t perKeycode() const { return std::size_t(levels) * std::size_t(groups); }
  int keycodeOf(std::size_t slot) const { return keycodes[slot / perKeycode()]; }
  int levelOf(std::size_t slot) const { return int(slot % std::size_t(levels)); }
  int groupOf(std::size_t slot) const { return int(slot % perKeycode() / std::size_t(levels)); }
  // Keeps the spares the map confirms as still ours (or empty), drops
  // those another client has put its own keys on, and fills up from the
  // map's empty keycodes.
  void reconcile(const Keymap &map, int levels, int groups = 1);
};

// What a batch may have put on each spare keycode while it holds them:
// the keysyms before its latest remap and the ones that remap puts there.
// Kept on disk, it tells a later run which keycodes a batch that died
// left mapped.
using KeyRecord = std::map<int, std::vector<std::uint32_t>>;

// The keycodes of the record whose row holds some symbol and none but its
// recorded keysyms: those are ours to empty. A row another client has
// changed since is left alone.
std::vector<int> keycodesToGiveBack(const Keymap &map, const KeyRecord &record);
// One line per keycode: the keycode and its keysyms, in decimal.
QByteArray encodeKeyRecord(const KeyRecord &record);
// None when the text is not such a record (cut short by a crash, say).
std::optional<KeyRecord> decodeKeyRecord(const QByteArray &text);

// What a batch may leave changed besides its spares, should it die: the
// user's locked group and locked modifiers as it last read them, and what
// it set in their place for the moment (the same where it set nothing); the
// keycodes it may hold down; the spares whose auto-repeat it turned off;
// and the window it types into (0 before it has one). Kept on the server, a
// later run puts back what still stands as the batch left it: a group or
// lock changed since is the user's doing and stays. A batch that presses
// keys of the keyboard's (a shortcut, Alt+Shift, Caps Lock) may change
// either in any way: its batchGroup is −1, and both go back to the user's
// wherever they differ.
struct TypingState {
  std::uint32_t target = 0;
  int lockedGroup = 0, batchGroup = 0;
  std::uint8_t lockedMods = 0, batchMods = 0;
  std::vector<int> keys;
  std::vector<int> noRepeat;
  bool operator==(const TypingState &) const = default;
};
QByteArray encodeTypingState(const TypingState &state);
// None when the text is not such a record.
std::optional<TypingState> decodeTypingState(const QByteArray &text);

struct XStep {
  // group: the keys after it type the spares' group value; −1, the
  // keyboard's own group again (before any key of the keyboard's, and
  // before the round settles).
  enum class Kind { keyPress, keyRelease, buttonPress, buttonRelease, check, remap, settle, group };
  Kind kind;
  // Keycode or button; for a check or a settle, the characters (code
  // points of the text) typed before it.
  int value = 0;
  // The keysym a remap puts on the keycode's plain level; for a settle, the
  // spare keys pressed since the last one (what a program may still have
  // to read before the spares change; the keyboard's own keys mean the
  // same whenever it reads them).
  std::uint32_t keysym = 0;
  // The keysym a remap puts on the shifted level (0 none).
  std::uint32_t shifted = 0;
  // The group a remap writes (a remapped keycode gets one remap a group).
  int group = 0;
  // The keysyms a remap puts on the third and fourth levels (0 none).
  std::uint32_t third = 0, fourth = 0;
  // A key press or release of a modifier held for characters' level (Shift,
  // the third level's key): one the batch must let go of should it end
  // while it is down.
  bool chord = false;
  // A check whose round types a character Caps Lock would change: the
  // round lifts the lock for its keys and puts it back before it settles.
  bool liftsLock = false;
  bool operator==(const XStep &) const = default;
};

// A round that types characters runs from a check to a settle: the check
// stands right before its first character (after the clicks and keys
// before it, which may move the focus), its remaps (where it types off the
// map) follow at once, one map change, and the keys go to whoever held the
// focus at the check; the settle waits until that program has taken them.
// Text is said to be typed only once a program has taken it, from the map
// or off it.
struct InputPlan {
  std::vector<XStep> steps;
  int pacedCharacters = 0;
};

// The key that holds ISO_Level3_Shift on its plain level: held, it picks a
// four-level key's third level where its modifier is the type's.
std::optional<int> levelThreeKey(const Keymap &map);

// What the keyboard lets a spare carry beyond one group's plain and
// shifted levels.
struct SpareShape {
  // Groups (1 to kMostGroups): more than one where the map is XKB's.
  int groups = 1;
  // The map has a four-level type whose third level the key holding
  // ISO_Level3_Shift picks.
  bool levelThree = false;
};

// Plans the actions as the keyboard types them with Caps Lock off: a
// round that types a character the lock would change says so at its check
// (`XStep::liftsLock`). spares is updated only when the plan is made.
// Where live is given, a character is typed on the keyboard's own keys
// only as live says the press types it; map still names the spares and the
// keys pressed by keysym (Return, Control, Shift).
std::variant<InputPlan, InputRefusal> planInput(const std::vector<InputAction> &actions, const Keymap &map,
                                                SpareKeys &spares, SpareShape shape = {},
                                                const LiveKeyboard *live = nullptr);

}  // namespace q7::x11input
