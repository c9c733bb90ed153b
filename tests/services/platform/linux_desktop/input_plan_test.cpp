#include "services/platform/linux_desktop/input_plan.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <iostream>
#include <map>
#include <set>

#define XK_MISCELLANY
#define XK_LATIN1
#define XK_XKB_KEYS
#include <X11/keysymdef.h>

#include "core/desktop/input_bytes.h"

namespace q7::x11input {
namespace {

using namespace Qt::StringLiterals;
using Kind = InputAction::Kind;
using S = XStep::Kind;

std::vector<InputAction> decoded(const QByteArray &records) {
  auto result = decodeRecords(records);
  if (const auto *refusal = std::get_if<InputRefusal>(&result)) ADD_FAILURE() << refusal->message.toStdString();
  return std::get_if<std::vector<InputAction>>(&result) ? std::get<std::vector<InputAction>>(result)
                                                        : std::vector<InputAction>{};
}

InputRefusal refused(const QByteArray &records) {
  auto result = decodeRecords(records);
  EXPECT_TRUE(std::holds_alternative<InputRefusal>(result));
  return std::holds_alternative<InputRefusal>(result) ? std::get<InputRefusal>(result) : InputRefusal{};
}

QByteArray record(quint32 type, int offset, const QByteArray &field) {
  QByteArray bytes(kRecordSize, '\0');
  bytes[0] = char(type);
  bytes.replace(offset, field.size(), field);
  return bytes;
}

QByteArray le32(quint32 v) {
  QByteArray b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xff);
  return b;
}

TEST(InputRecordDecoding, TheRecordsTheSessionSendsBecomeXActions) {
  EXPECT_EQ(decoded(InputBytes::mouseButton(InputMouseButton::left, true) +
                    InputBytes::mouseButton(InputMouseButton::left, false) +
                    InputBytes::mouseButton(InputMouseButton::middle, true) +
                    InputBytes::mouseButton(InputMouseButton::right, false)),
            (std::vector<InputAction>{{Kind::buttonDown, 1}, {Kind::buttonUp, 1}, {Kind::buttonDown, 2}, {Kind::buttonUp, 3}}));
  // One click per 120 units of wheel data; away from the user is up.
  EXPECT_EQ(decoded(InputBytes::mouseWheel(3) + InputBytes::mouseWheel(-2)),
            (std::vector<InputAction>{{Kind::wheel, 4, 3}, {Kind::wheel, 5, 2}}));
  EXPECT_EQ(decoded(InputBytes::combo(VirtualKeys::parseCombo(u"ctrl+shift+end"_s))),
            (std::vector<InputAction>{{Kind::keyDown, XK_Control_L},
                                      {Kind::keyDown, XK_Shift_L},
                                      {Kind::keyDown, XK_End},
                                      {Kind::keyUp, XK_End},
                                      {Kind::keyUp, XK_Shift_L},
                                      {Kind::keyUp, XK_Control_L}}));
  EXPECT_EQ(decoded(InputBytes::combo(VirtualKeys::parseCombo(u"a+f12+9+semicolon"_s))).front(),
            (InputAction{Kind::keyDown, XK_a}));
  EXPECT_EQ(decoded(QByteArray()), std::vector<InputAction>{});
}

TEST(InputRecordDecoding, TextJoinsSurrogatesAndTurnsBreaksIntoKeys) {
  EXPECT_EQ(decoded(InputBytes::text(u"a😀\tb"_s)),
            (std::vector<InputAction>{{Kind::character, 'a'},
                                      {Kind::character, 0x1F600},
                                      {Kind::character, '\t'},
                                      {Kind::character, 'b'}}));
  // "\r\n" is one line break; a lone "\n" or "\r" is one too.
  EXPECT_EQ(decoded(InputBytes::text(u"x\r\ny\nz\r"_s)),
            (std::vector<InputAction>{{Kind::character, 'x'},
                                      {Kind::character, '\r', 1},  // "\r\n": one key for two code points
                                      {Kind::character, 'y'},
                                      {Kind::character, '\n'},
                                      {Kind::character, 'z'},
                                      {Kind::character, '\r'}}));
  EXPECT_EQ(keysymOfCharacter('\n'), XK_Return);
  EXPECT_EQ(keysymOfCharacter('\t'), XK_Tab);
  EXPECT_EQ(keysymOfCharacter(0xe9), 0xe9u);
  EXPECT_EQ(keysymOfCharacter(0x4f60), 0x01004f60u);
}

TEST(InputRecordDecoding, RefusesWhatItCannotInjectWhole) {
  struct Case {
    const char *what;
    QByteArray records;
    QString code;
  };
  const QByteArray high = InputBytes::text(QString(QChar(0xd83d)));
  const Case cases[] = {
      {"a cut record", InputBytes::mouseWheel(1).left(39), u"bad_records"_s},
      {"a relative move", record(0, 20, le32(0x0001)), u"unsupported_input"_s},
      {"a scan-code key", record(1, 12, le32(0x0008)), u"unsupported_input"_s},
      {"a hardware record", record(2, 0, QByteArray(1, '\2')), u"unsupported_input"_s},
      {"an unknown virtual key", record(1, 8, QByteArray("\xff\0", 2)), u"unsupported_input"_s},
      {"a lone high surrogate", high, u"unsupported_input"_s},
      {"a lone low surrogate", InputBytes::text(QString(QChar(0xde00))), u"unsupported_input"_s},
      {"a high surrogate before a letter", high + InputBytes::text(u"a"_s), u"unsupported_input"_s},
      {"501 wheel clicks", InputBytes::mouseWheel(501), u"too_many_wheel_clicks"_s},
      {"257 key events", InputBytes::combo(QList<int>(128, 'A')) + InputBytes::combo({'B'}).left(40),
       u"too_many_keys"_s},
      {"a key list without end", InputBytes::combo(QList<int>(100'000, 17)), u"too_many_keys"_s},
  };
  for (const Case &c : cases) EXPECT_EQ(refused(c.records).code, c.code) << c.what;
  EXPECT_FALSE(refused(InputBytes::mouseWheel(-600)).message.isEmpty());
  EXPECT_EQ(decoded(InputBytes::mouseWheel(500)).front().count, 500);
  EXPECT_EQ(decoded(InputBytes::combo(QList<int>(128, 'A'))).size(), std::size_t(kMaxKeyEvents));
  // Text is no key event: its characters have bounds of their own.
  EXPECT_EQ(decoded(InputBytes::text(QString(300, u'a'))).size(), 300u);
}

// A small keyboard: two levels per key; 10 a/A, 11 1/!, 12 Shift_L,
// 13 Caps_Lock, 14 Return, 15 Tab, 16-18 empty.
Keymap smallKeymap() {
  Keymap map;
  map.minKeycode = 10;
  map.perKeycode = 2;
  map.symbols = {XK_a, XK_A, XK_1, XK_exclam, XK_Shift_L, 0, XK_Caps_Lock, 0, XK_Return, 0, XK_Tab, 0, 0, 0, 0, 0, 0, 0};
  return map;
}

std::vector<XStep> planned(const std::vector<InputAction> &actions) {
  SpareKeys spares;
  auto result = planInput(actions, smallKeymap(), spares);
  if (const auto *refusal = std::get_if<InputRefusal>(&result)) ADD_FAILURE() << refusal->message.toStdString();
  return std::holds_alternative<InputPlan>(result) ? std::get<InputPlan>(result).steps : std::vector<XStep>{};
}

// Shift (12) pressed or let go of for a character's level.
XStep shiftHeld(S kind) { return {kind, 12, 0, 0, 0, 0, 0, true}; }

// The check of a round that types a character Caps Lock would change.
XStep liftingCheck(int typed) { return {S::check, typed, 0, 0, 0, 0, 0, false, true}; }

TEST(InputPlanning, CharactersOnTheMapUseTheirKeyAndShiftLevel) {
  // Text from the map is a round too: checked for its target first, and
  // counted once the program has confirmed it.
  EXPECT_EQ(planned({{Kind::character, 'a'}, {Kind::character, '!'}, {Kind::character, '\n'}}),
            (std::vector<XStep>{liftingCheck(0),
                                {S::keyPress, 10},
                                {S::keyRelease, 10},
                                shiftHeld(S::keyPress),
                                {S::keyPress, 11},
                                {S::keyRelease, 11},
                                shiftHeld(S::keyRelease),
                                {S::keyPress, 14},
                                {S::keyRelease, 14},
                                {S::settle, 3, 0}}));
}

TEST(InputPlanning, OtherCharactersGoInRoundsThatRemapAtOnceAndSettle) {
  // The empty keycodes from the top are the spares (18, 17, 16), each with
  // a plain and a shifted slot. A round remaps what it needs before its
  // first key, one step per keycode (plain and shifted keysym), and ends
  // waiting for the program (a settle carrying the characters typed by
  // then and the spare keys pressed in the round); new characters take plain
  // slots before shifted ones.
  EXPECT_EQ(planned({{Kind::character, 0x4f60},
                     {Kind::character, 'a'},
                     {Kind::character, 0xe9},
                     {Kind::character, 0x4f60},
                     {Kind::character, 0x597d},
                     {Kind::character, 0x1F600},
                     {Kind::character, 0x4f60}}),
            (std::vector<XStep>{liftingCheck(0),
                                {S::remap, 18, 0x01004f60, 0x0101F600},
                                {S::remap, 17, 0xe9},
                                {S::remap, 16, 0x0100597d},
                                {S::keyPress, 18},
                                {S::keyRelease, 18},
                                {S::keyPress, 10},
                                {S::keyRelease, 10},
                                {S::keyPress, 17},
                                {S::keyRelease, 17},
                                {S::keyPress, 18},
                                {S::keyRelease, 18},
                                {S::keyPress, 16},
                                {S::keyRelease, 16},
                                shiftHeld(S::keyPress),
                                {S::keyPress, 18},
                                {S::keyRelease, 18},
                                shiftHeld(S::keyRelease),
                                {S::keyPress, 18},
                                {S::keyRelease, 18},
                                {S::settle, 7, 6}}));
  // Seven different characters do not fit six slots: a second round takes
  // the slot used longest ago, and only its keycode is remapped.
  std::vector<InputAction> seven;
  for (std::uint32_t c = 0x4e00; c < 0x4e07; ++c) seven.push_back({Kind::character, c});
  const std::vector<XStep> steps = planned(seven);
  std::vector<XStep> remaps;
  std::copy_if(steps.begin(), steps.end(), std::back_inserter(remaps), [](const XStep &s) { return s.kind == S::remap; });
  EXPECT_EQ(remaps, (std::vector<XStep>{{S::remap, 18, 0x01004e00, 0x01004e03},
                                        {S::remap, 17, 0x01004e01, 0x01004e04},
                                        {S::remap, 16, 0x01004e02, 0x01004e05},
                                        {S::remap, 18, 0x01004e06, 0x01004e03}}));
  EXPECT_EQ(std::count_if(steps.begin(), steps.end(), [](const XStep &s) { return s.kind == S::settle; }), 2);
  // The check stands after what comes before the round's first character
  // (a click may move the focus there), carries the code points typed
  // before the round ("\r\n" is two), and every round has one.
  std::vector<InputAction> clicked{{Kind::buttonDown, 1}, {Kind::buttonUp, 1}, {Kind::character, '\r', 1}};
  clicked.insert(clicked.end(), seven.begin(), seven.end());
  std::vector<XStep> checks;
  const std::vector<XStep> clickedSteps = planned(clicked);
  std::copy_if(clickedSteps.begin(), clickedSteps.end(), std::back_inserter(checks),
               [](const XStep &s) { return s.kind == S::check || s.kind == S::settle; });
  EXPECT_EQ(std::vector<XStep>(clickedSteps.begin(), clickedSteps.begin() + 4),
            (std::vector<XStep>{{S::buttonPress, 1}, {S::buttonRelease, 1}, {S::check, 0}, {S::remap, 18, 0x01004e00, 0x01004e03}}));
  EXPECT_EQ(checks, (std::vector<XStep>{{S::check, 0}, {S::settle, 8, 6}, {S::check, 8}, {S::settle, 9, 1}}));
  // Nothing off the map: nothing remapped, and the program confirms the
  // text all the same; keys alone are no text to confirm.
  EXPECT_EQ(planned({{Kind::character, 'a'}, {Kind::keyDown, XK_Return}, {Kind::keyUp, XK_Return}}),
            (std::vector<XStep>{liftingCheck(0),
                                {S::keyPress, 10},
                                {S::keyRelease, 10},
                                {S::keyPress, 14},
                                {S::keyRelease, 14},
                                {S::settle, 1, 0}}));
  EXPECT_EQ(planned({{Kind::keyDown, XK_Return}, {Kind::keyUp, XK_Return}}),
            (std::vector<XStep>{{S::keyPress, 14}, {S::keyRelease, 14}}));
}

// A batch that ends early says no more than its confirmed rounds: every
// round, of the keyboard's own characters or the spares', types at most
// kMostRoundCharacters, so a count is short by that at most. The rounds
// cover the text in order, each character once ("\r\n" two, never split).
TEST(InputPlanning, NoRoundTypesMoreThanItsMostCharacters) {
  struct Case {
    const char *what;
    std::vector<InputAction> actions;
  };
  std::vector<InputAction> latin(1'001, {Kind::character, 'a'}), mixed, breaks;
  for (int i = 0; i < 700; ++i) mixed.push_back({Kind::character, i % 3 == 0 ? std::uint32_t(0x4e00 + i % 5) : 'a'});
  for (int i = 0; i < 300; ++i) breaks.push_back({Kind::character, '\r', 1});
  const Case cases[] = {{"letters of the keyboard's", latin}, {"letters and spares' characters", mixed},
                        {"line breaks written as two", breaks}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int total = 0;
    for (const InputAction &action : c.actions) total += 1 + action.count;
    std::vector<int> bounds;
    for (const XStep &step : planned(c.actions))
      if (step.kind == S::check || step.kind == S::settle) bounds.push_back(step.value);
    ASSERT_EQ(bounds.size() % 2, 0u);
    ASSERT_FALSE(bounds.empty());
    EXPECT_EQ(bounds.front(), 0);
    EXPECT_EQ(bounds.back(), total);
    for (std::size_t i = 0; i < bounds.size(); i += 2) {
      EXPECT_GT(bounds[i + 1], bounds[i]);
      EXPECT_LE(bounds[i + 1] - bounds[i], kMostRoundCharacters);
      if (i + 2 < bounds.size()) EXPECT_EQ(bounds[i + 2], bounds[i + 1]);
    }
  }
}

TEST(InputPlanning, WithoutAShiftKeyEachSpareCarriesOneCharacter) {
  Keymap map = smallKeymap();
  map.symbols[4] = XK_b;  // 12: no Shift any more
  SpareKeys spares;
  auto result = planInput({{Kind::character, 0x4f60}, {Kind::character, 0x597d}}, map, spares);
  ASSERT_TRUE(std::holds_alternative<InputPlan>(result));
  EXPECT_EQ(spares.levels, 1);
  const std::vector<XStep> &steps = std::get<InputPlan>(result).steps;
  EXPECT_EQ(std::vector<XStep>(steps.begin() + 1, steps.begin() + 3),
            (std::vector<XStep>{{S::remap, 18, 0x01004f60}, {S::remap, 17, 0x0100597d}}));
}

TEST(InputPlanning, TheLongestBatchFitsItsBudgetAndTheBudgetTheToolsTimeOut) {
  // Every character new, on a keyboard with 32 spare keycodes (Xvfb's has
  // 19) and so 64 slots: the rounds a long batch has.
  // Waiting by the clock for a program that answers no ping fits the
  // batch's budget, after which the batch gives up; the budget leaves the
  // tool's 30 s time-out room for the injection itself.
  Keymap map = smallKeymap();
  map.symbols.resize(map.symbols.size() + 29 * 2, 0);
  std::vector<InputAction> many;
  for (int i = 0; i < kMaxPacedCharacters; ++i) many.push_back({Kind::character, std::uint32_t(0x4e00 + i)});
  SpareKeys spares;
  auto result = planInput(many, map, spares);
  ASSERT_TRUE(std::holds_alternative<InputPlan>(result));
  EXPECT_EQ(spares.keycodes.size(), 32u);
  qint64 settles = 0, blind = 0;
  for (const XStep &step : std::get<InputPlan>(result).steps)
    if (step.kind == S::settle) {
      ++settles;
      blind += blindSettleMs(int(step.keysym));
    }
  EXPECT_EQ(settles, (kMaxPacedCharacters + 63) / 64);
  EXPECT_LE(blind, kBatchBudgetMs);
  EXPECT_LE(kBatchBudgetMs + kLastSettleGraceMs + 5'000, 30'000);
}

TEST(InputPlanning, SparesKeepTheirCharactersAcrossBatchesWhileTheMapAgrees) {
  SpareKeys spares;
  Keymap map = smallKeymap();
  ASSERT_TRUE(std::holds_alternative<InputPlan>(planInput({{Kind::character, 0x4f60}}, map, spares)));
  EXPECT_EQ(spares.keycodes, (std::vector<int>{18, 17, 16}));
  // The server now holds the character on 18 (on fewer levels than were
  // written, as Xvfb keeps them): the next batch presses it without a
  // remap.
  map.symbols[16] = 0x01004f60;
  auto again = planInput({{Kind::character, 0x4f60}}, map, spares);
  ASSERT_TRUE(std::holds_alternative<InputPlan>(again));
  EXPECT_EQ(std::get<InputPlan>(again).steps.at(1), (XStep{S::keyPress, 18}));
  // Another client put its own key on 18: the spares are chosen again and
  // 18 is left alone.
  map.symbols[16] = map.symbols[17] = XK_b;
  auto changed = planInput({{Kind::character, 0x4f60}}, map, spares);
  ASSERT_TRUE(std::holds_alternative<InputPlan>(changed));
  EXPECT_EQ(spares.keycodes, (std::vector<int>{17, 16}));
  EXPECT_EQ(std::get<InputPlan>(changed).steps.at(1), (XStep{S::remap, 17, 0x01004f60}));
}

// What a program reading the map as each key comes would see: the keysym
// of every key pressed at the level Shift picks, remaps applied in order.
std::vector<std::uint32_t> seenBy(const std::vector<XStep> &steps, Keymap map) {
  std::vector<std::uint32_t> seen;
  bool shifted = false;
  for (const XStep &step : steps) {
    if (step.kind != S::remap && step.kind != S::keyPress && step.kind != S::keyRelease) continue;
    const std::size_t row = std::size_t(step.value - map.minKeycode) * std::size_t(map.perKeycode);
    if (step.kind == S::remap) {
      map.symbols[row] = step.keysym;
      map.symbols[row + 1] = step.shifted != 0 ? step.shifted : step.keysym;
    }
    const bool shiftKey = map.symbols[row] == XK_Shift_L;
    if (step.kind == S::keyPress && shiftKey) shifted = true;
    if (step.kind == S::keyRelease && shiftKey) shifted = false;
    if (step.kind == S::keyPress && !shiftKey) seen.push_back(map.symbols[row + (shifted ? 1 : 0)]);
  }
  return seen;
}

TEST(InputPlanning, ACharacterASpareStillHoldsIsRemappedWhenARoundTookItsKey) {
  SpareKeys spares;
  Keymap map = smallKeymap();
  ASSERT_TRUE(std::holds_alternative<InputPlan>(planInput({{Kind::character, 0x4f60}}, map, spares)));
  map.symbols[16] = 0x01004f60;
  // Six new characters take all six slots, 18's plain one (which holds 你)
  // too; 你 after them must come in a round of its own.
  std::vector<InputAction> actions;
  std::vector<std::uint32_t> expected;
  for (std::uint32_t c = 0x597d; c < 0x5983; ++c) {
    actions.push_back({Kind::character, c});
    expected.push_back(0x01000000 | c);
  }
  actions.push_back({Kind::character, 0x4f60});
  expected.push_back(0x01004f60);
  auto result = planInput(actions, map, spares);
  ASSERT_TRUE(std::holds_alternative<InputPlan>(result));
  EXPECT_EQ(seenBy(std::get<InputPlan>(result).steps, map), expected);
}

// The same with groups and four levels: each spare row carries every
// group, and a key is read in the group locked when it comes (the
// keyboard's own group is the first, all its own keys have but one), at
// the level Shift and the third level's key pick. A key of the keyboard's
// pressed in a group of the spares', or a spare pressed in the keyboard's
// own group, would type something else on a keyboard whose own group is
// not the first: both are faults here. Returns what was seen, the group
// steps each round took and the modifiers pressed for levels.
struct GroupedReading {
  std::vector<std::uint32_t> seen;
  std::vector<int> groupStepsPerRound;
  int levelPresses = 0;
  // In the keyboard's own group with no modifier held, at every wait and
  // at the end.
  bool cleanAtEveryWait = true;
};
GroupedReading seenInGroups(const std::vector<XStep> &steps, const Keymap &map, const std::set<int> &spares,
                            int home = 0) {
  GroupedReading reading;
  std::map<int, std::vector<std::uint32_t>> rows;
  int group = -1, switches = 0;
  bool shifted = false, third = false;
  for (const XStep &step : steps) {
    switch (step.kind) {
      case S::check: switches = 0; break;
      case S::group:
        group = step.value;
        ++switches;
        break;
      case S::settle:
        reading.groupStepsPerRound.push_back(switches);
        reading.cleanAtEveryWait = reading.cleanAtEveryWait && group == -1 && !shifted && !third;
        break;
      case S::remap: {
        std::vector<std::uint32_t> &row = rows[step.value];
        row.resize(std::max<std::size_t>(row.size(), std::size_t(step.group + 1) * 4));
        const std::uint32_t levels[] = {step.keysym, step.shifted != 0 ? step.shifted : step.keysym, step.third,
                                        step.fourth};
        std::copy(std::begin(levels), std::end(levels), row.begin() + step.group * 4);
        break;
      }
      case S::keyPress:
      case S::keyRelease: {
        const int level = (shifted ? 1 : 0) + (third ? 2 : 0);
        if (spares.contains(step.value)) {
          if (step.kind == S::keyPress)
            reading.seen.push_back(rows[step.value].at(std::size_t((group < 0 ? home : group) * 4 + level)));
          break;
        }
        const std::size_t row = std::size_t(step.value - map.minKeycode) * std::size_t(map.perKeycode);
        reading.levelPresses += step.chord && step.kind == S::keyPress;
        if (map.symbols[row] == XK_Shift_L) shifted = step.kind == S::keyPress;
        else if (map.symbols[row] == XK_ISO_Level3_Shift) third = step.kind == S::keyPress;
        else if (step.kind == S::keyPress) reading.seen.push_back(group >= 0 || third ? 0xbeef : map.symbols[row + shifted]);
        break;
      }
      default: break;
    }
  }
  reading.cleanAtEveryWait = reading.cleanAtEveryWait && group == -1 && !shifted && !third;
  return reading;
}

TEST(InputPlanning, SparesCarryCharactersInEveryGroupAndLevelAndEachKeyComesInItsOwn) {
  // Three spares, four groups, two levels or four where the map has a key
  // for the third level: 6 or 12 characters a round in the keyboard's own
  // group, which these short batches never leave, 24 or 48 in all.
  Keymap withLevelThree = smallKeymap();
  withLevelThree.symbols.insert(withLevelThree.symbols.end(), {XK_ISO_Level3_Shift, 0});  // 19
  struct Case {
    const char *what;
    std::vector<InputAction> actions;
    int twoLevelRounds, fourLevelRounds;
  };
  const auto distinct = [](int count) {
    std::vector<InputAction> actions;
    for (int i = 0; i < count; ++i) actions.push_back({Kind::character, 0x4e00 + std::uint32_t(i)});
    return actions;
  };
  // Keys of the keyboard's own among them: each goes in the keyboard's own
  // group, and the spares' group comes back for the next character.
  std::vector<InputAction> mixed;
  for (int i = 0; i < 30; ++i) {
    mixed.push_back({Kind::character, std::uint32_t(0x4e00 + i)});
    if (i % 7 == 3) mixed.push_back({Kind::character, 'a'});
    if (i % 11 == 5) mixed.push_back({Kind::character, '!'});
  }
  // The same few characters again and again stay where they are; on four
  // levels the keyboard's own group holds twelve of the twenty, and the
  // batch still fits the rounds it may take without a switch.
  std::vector<InputAction> repeated;
  for (int i = 0; i < 200; ++i) repeated.push_back({Kind::character, std::uint32_t(0x4e00 + (i * 7) % 20)});
  const Case cases[] = {
      {"24 new characters", distinct(24), 4, 2},
      {"60 new characters", distinct(60), 10, 5},
      {"keyboard letters between them", mixed, 5, 3},
      {"twenty characters repeated", repeated, 1, 17},
  };
  for (const bool levelThree : {false, true})
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (levelThree ? ", four levels" : ", two levels"));
      std::vector<std::uint32_t> expected;
      for (const InputAction &a : c.actions) expected.push_back(keysymOfCharacter(a.value));
      SpareKeys spares;
      auto result = planInput(c.actions, withLevelThree, spares, {kMostGroups, levelThree});
      ASSERT_TRUE(std::holds_alternative<InputPlan>(result));
      EXPECT_EQ(spares.perKeycode(), levelThree ? 16u : 8u);
      const std::vector<XStep> &steps = std::get<InputPlan>(result).steps;
      const GroupedReading reading = seenInGroups(steps, withLevelThree, {16, 17, 18});
      EXPECT_EQ(reading.seen, expected);
      EXPECT_EQ(int(reading.groupStepsPerRound.size()), levelThree ? c.fourLevelRounds : c.twoLevelRounds);
      EXPECT_TRUE(reading.cleanAtEveryWait);
      // Characters met in a row share a group and a level: a round of new
      // ones switches group once per group it fills, and back once at its
      // end, and presses a modifier at most three times a group.
      if (c.actions == distinct(int(c.actions.size()))) {
        for (const int switches : reading.groupStepsPerRound) EXPECT_LE(switches, kMostGroups + 1);
        EXPECT_LE(reading.levelPresses, 3 * kMostGroups * int(reading.groupStepsPerRound.size()));
      }
      // Every group of a remapped keycode is written with it.
      std::map<int, std::set<int>> written;
      for (const XStep &step : steps)
        if (step.kind == S::remap) written[step.value].insert(step.group);
      for (const auto &[keycode, groups] : written) EXPECT_EQ(groups.size(), 4u) << keycode;
    }
  // A third level's key that holds its keysym only shifted picks nothing.
  Keymap shiftedOnly = smallKeymap();
  shiftedOnly.symbols.insert(shiftedOnly.symbols.end(), {XK_b, XK_ISO_Level3_Shift});
  SpareKeys spares;
  ASSERT_TRUE(std::holds_alternative<InputPlan>(planInput(distinct(3), shiftedOnly, spares, {1, true})));
  EXPECT_EQ(spares.levels, 2);
}

TEST(SpareKeyGiveBack, OnlyRowsStillHoldingWhatWasRecordedAreOurs) {
  // The small keyboard's spares 16-18 with what a later look at the map finds.
  Keymap map = smallKeymap();
  map.symbols[12] = 0x01004f60;                         // 16: 你 on the first level only (as Xvfb keeps it)
  map.symbols[14] = map.symbols[15] = 0x0100597d;       // 17: 好 on both levels
  map.symbols[16] = XK_b;                               // 18: another client's key since
  struct Case {
    const char *what;
    KeyRecord record;
    std::vector<int> ours;
  };
  const Case cases[] = {
      {"the keysym a remap put there", {{16, {0, 0x01004f60}}}, {16}},
      {"the keysym before the latest remap (it never went out)", {{17, {0x0100597d, 0x01005417}}}, {17}},
      {"another client's key", {{18, {0, 0x01004f60}}}, {}},
      {"a row already empty", {{16, {0}}}, {}},
      {"a keysym the row does not hold", {{16, {0x0100597d}}}, {}},
      {"a key of the keyboard", {{10, {XK_a}}}, {}},
      {"keycodes off the map", {{9, {XK_a}}, {19, {0x01004f60}}}, {}},
      {"several at once", {{16, {0x01004f60}}, {17, {0x0100597d}}, {18, {0x01004f60}}}, {16, 17}},
  };
  for (const Case &c : cases) EXPECT_EQ(keycodesToGiveBack(map, c.record), c.ours) << c.what;
  map.symbols[15] = 0x01004f60;  // 17: 好 plain and 你 shifted, as a two-character remap leaves it
  EXPECT_EQ(keycodesToGiveBack(map, {{17, {0x0100597d, 0x01004f60}}}), std::vector<int>{17});
  map.symbols[15] = XK_c;  // 17: 好 shares its row with another client's keysym
  EXPECT_TRUE(keycodesToGiveBack(map, {{17, {0x0100597d}}}).empty());
}

TEST(SpareKeyGiveBack, TheRecordReadsBackAndATornOneIsNone) {
  const KeyRecord record{{200, {0, 0x01004f60}}, {255, {0x0100597d, 0xe9}}};
  EXPECT_EQ(encodeKeyRecord(record), QByteArray("200 0 16797536\n255 16800125 233\n"));
  EXPECT_EQ(decodeKeyRecord(encodeKeyRecord(record)), record);
  EXPECT_EQ(decodeKeyRecord(QByteArray()), KeyRecord());
  for (const QByteArray &torn : {QByteArray("200 0 1679"), QByteArray("200 x\n"), QByteArray("900 1\n"),
                                QByteArray("200 -1\n")})
    EXPECT_EQ(decodeKeyRecord(torn), std::nullopt) << torn.constData();
}

// Whether each round's check asks for Caps Lock to be lifted over its keys.
std::vector<bool> liftsLock(const std::vector<XStep> &steps) {
  std::vector<bool> lifts;
  for (const XStep &step : steps)
    if (step.kind == S::check) lifts.push_back(step.liftsLock);
  return lifts;
}

// A round lifts Caps Lock where it types a character the lock would
// change: a letter from the keyboard, and any character with a case on a
// spare (programs capitalize those whatever the key's type), Latin or
// not; a round of characters without one leaves the lock alone, and no
// plan presses the Caps Lock key (a key that may do more than lock, as
// Eisu_toggle shares it under jp).
TEST(InputPlanning, CapsLockIsLiftedForRoundsWhoseCharactersItWouldChange) {
  struct Case {
    const char *what;
    std::vector<InputAction> actions;
    std::vector<bool> lifts;
  };
  std::vector<InputAction> cjkThenAccent;
  for (std::uint32_t i = 0; i < 6; ++i) cjkThenAccent.push_back({Kind::character, 0x4e00 + i});
  cjkThenAccent.push_back({Kind::character, 0xe9});
  const Case cases[] = {
      {"a letter of the keyboard's", {{Kind::character, 'A'}}, {true}},
      {"a digit", {{Kind::character, '1'}}, {false}},
      {"a Han character", {{Kind::character, 0x4f60}}, {false}},
      {"an accented letter on a spare", {{Kind::character, 0xe9}, {Kind::character, 0xf1}}, {true}},
      {"a Cyrillic letter on a spare", {{Kind::character, 0x043f}}, {true}},
      {"sharp s", {{Kind::character, 0xdf}}, {true}},
      {"a Han round, then one with an accent", cjkThenAccent, {false, true}},
      {"keys alone", {{Kind::keyDown, XK_a}, {Kind::keyUp, XK_a}}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<XStep> steps = planned(c.actions);
    EXPECT_EQ(liftsLock(steps), c.lifts);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), XStep{S::keyPress, 13}), 0);
  }
  // A key whose type looks at Lock changes under it whatever it holds.
  LiveKeyboard live;
  live.types = {{0, {}}, {0x03, {{0x01, 1}, {0x02, 1}}}};
  live.keys[11] = {{1, 1, 1, 1}, 1, 2, {XK_1, XK_exclam}};
  live.keys[14] = {{0, 0, 0, 0}, 1, 1, {XK_Return}};
  SpareKeys spares;
  auto result = planInput({{Kind::character, '1'}, {Kind::character, '\n'}}, smallKeymap(), spares, {}, &live);
  ASSERT_TRUE(std::holds_alternative<InputPlan>(result));
  EXPECT_EQ(liftsLock(std::get<InputPlan>(result).steps), std::vector<bool>{true});
  auto plain = planInput({{Kind::character, '\n'}}, smallKeymap(), spares, {}, &live);
  ASSERT_TRUE(std::holds_alternative<InputPlan>(plain));
  EXPECT_EQ(liftsLock(std::get<InputPlan>(plain).steps), std::vector<bool>{false});
}

TEST(InputPlanning, RefusesBatchesItCannotFinish) {
  std::vector<InputAction> many;
  for (int i = 0; i < kMaxPacedCharacters; ++i) many.push_back({Kind::character, std::uint32_t(0x4e00 + i % 500)});
  SpareKeys spares;
  EXPECT_TRUE(std::holds_alternative<InputPlan>(planInput(many, smallKeymap(), spares)));
  many.push_back({Kind::character, 0x4e00});
  SpareKeys untouched;
  auto tooMuch = planInput(many, smallKeymap(), untouched);
  EXPECT_TRUE(untouched.keycodes.empty());
  ASSERT_TRUE(std::holds_alternative<InputRefusal>(tooMuch));
  EXPECT_EQ(std::get<InputRefusal>(tooMuch).code, u"too_much_text"_s);
  EXPECT_TRUE(std::get<InputRefusal>(tooMuch).message.contains(u"2501"_s));

  auto missingKey = planInput({{Kind::keyDown, XK_F12}}, smallKeymap(), spares);
  ASSERT_TRUE(std::holds_alternative<InputRefusal>(missingKey));
  EXPECT_EQ(std::get<InputRefusal>(missingKey).code, u"key_not_on_keyboard"_s);

  Keymap full = smallKeymap();
  std::fill(full.symbols.begin() + 12, full.symbols.end(), XK_b);
  SpareKeys none;
  auto noSpare = planInput({{Kind::character, 0x4f60}}, full, none);
  ASSERT_TRUE(std::holds_alternative<InputRefusal>(noSpare));
  EXPECT_EQ(std::get<InputRefusal>(noSpare).code, u"no_spare_keycode"_s);
}

TEST(InputPlanning, GroupsAreSwitchedOnlyInTheRoundsTheMapChangesCannotDoWithout) {
  // Xvfb's keyboard: 19 spares of four levels and four groups, the user's
  // layout the second of two. Every group switch is one a layout indicator
  // shows; every round a map change every client reloads for.
  Keymap map = smallKeymap();
  map.symbols.insert(map.symbols.end(), {XK_ISO_Level3_Shift, 0});  // 19
  map.symbols.resize(map.symbols.size() + 16 * 2, 0);
  std::set<int> spareKeycodes{16, 17, 18};
  for (int keycode = 20; keycode < 36; ++keycode) spareKeycodes.insert(keycode);
  LiveKeyboard live;
  live.types = {{0, {}}, {0x01, {{0x01, 1}}}};
  live.keys[10] = {{1, 1, 1, 1}, 1, 2, {XK_a, XK_A}};
  live.group = 1;
  struct Case {
    const char *what;
    int characters;
    bool letters;
    // No bound on switches: −1.
    int mostRounds, mostSwitches;
  };
  // The longest batch fills the second group in the rounds it must (13
  // of 20), switching to it and back once in them, a character met again
  // too; a letter of the keyboard's own among them takes the keyboard's
  // group back for a moment.
  const Case cases[] = {
      {"a batch that fits the keyboard's own group", 1'500, false, kMostRounds, 0},
      {"the longest batch", kMaxPacedCharacters, false, kMostRounds, 2 * 13},
      {"the longest batch with letters", kMaxPacedCharacters, true, kMostRounds, -1},
      {"the longest batch, some characters again", kMaxPacedCharacters, false, kMostRounds, -2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<InputAction> actions;
    std::vector<std::uint32_t> expected;
    QRandomGenerator random(7);
    for (int i = 0; i < c.characters; ++i) {
      actions.push_back({Kind::character, std::uint32_t(0x4e00 + (c.mostSwitches == -2 ? random.bounded(0x5000) : i))});
      expected.push_back(keysymOfCharacter(actions.back().value));
      if (c.letters && i % 50 == 7) {
        actions.push_back({Kind::character, 'a'});
        expected.push_back(XK_a);
      }
    }
    SpareKeys spares;
    auto result = planInput(actions, map, spares, {kSpareGroups, true}, &live);
    ASSERT_TRUE(std::holds_alternative<InputPlan>(result));
    const std::vector<XStep> &steps = std::get<InputPlan>(result).steps;
    const GroupedReading reading = seenInGroups(steps, map, spareKeycodes, 1);
    EXPECT_EQ(reading.seen, expected);
    EXPECT_TRUE(reading.cleanAtEveryWait);
    int switches = 0;
    for (const int s : reading.groupStepsPerRound) switches += s;
    EXPECT_LE(int(reading.groupStepsPerRound.size()), c.mostRounds);
    if (c.mostSwitches >= 0) EXPECT_LE(switches, c.mostSwitches);
    if (c.mostSwitches == -2) EXPECT_LE(switches, 2 * 13);
    std::cout << c.what << ": " << reading.groupStepsPerRound.size() << " rounds, " << switches << " group switches\n";
  }
}

TEST(InputPlanning, LevelModifiersAreLetGoOfBeforeAnyKeyThatIsNoCharacter) {
  // Shift held for '!' would turn Return into Shift+Return, a click into a
  // Shift+click, a chord into another.
  for (const InputAction &other : {InputAction{Kind::keyDown, XK_Return}, InputAction{Kind::buttonDown, 1}}) {
    const std::vector<XStep> steps = planned({{Kind::character, '!'}, {Kind::character, '!'}, other});
    const XStep otherStep = other.kind == Kind::keyDown ? XStep{S::keyPress, 14} : XStep{S::buttonPress, 1};
    const auto at = std::find(steps.begin(), steps.end(), otherStep);
    ASSERT_NE(at, steps.end());
    EXPECT_EQ(std::count(steps.begin(), at, shiftHeld(S::keyPress)), 1);
    EXPECT_EQ(std::count(steps.begin(), at, shiftHeld(S::keyRelease)), 1);
    EXPECT_EQ(*(at - 1), shiftHeld(S::keyRelease));
  }
}

// A key the batch presses and never lets go of would repeat for ever and
// change every key after it: the plan ends with it up, once however often
// it went down.
TEST(InputPlanning, NoKeyOfTheBatchsIsLeftDown) {
  EXPECT_EQ(planned({{Kind::keyDown, XK_Shift_L}, {Kind::keyDown, XK_a}, {Kind::keyDown, XK_a}, {Kind::keyUp, XK_a}}),
            (std::vector<XStep>{{S::keyPress, 12}, {S::keyPress, 10}, {S::keyPress, 10}, {S::keyRelease, 10},
                                {S::keyRelease, 12}}));
  EXPECT_EQ(planned({{Kind::keyDown, XK_a}, {Kind::keyUp, XK_a}, {Kind::keyUp, XK_Tab}}),
            (std::vector<XStep>{{S::keyPress, 10}, {S::keyRelease, 10}, {S::keyRelease, 15}}));
  // Around text too.
  const std::vector<XStep> steps = planned({{Kind::keyDown, XK_Return}, {Kind::character, 'a'}});
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps.back(), (XStep{S::keyRelease, 14}));
}

// A keyboard of two layouts as XKB keeps it: 20 holds y/Y in the first
// group and z/Z in the second, 21 the other way round, 22 q/Q in the
// first and q/Q/@ in the second (its third level the AltGr one), 23 a
// dead key in the second group only, 24 a keypad key (Num Lock picks its
// second level), 25 one group redirected into the first. Types: 0
// ONE_LEVEL, 1 TWO_LEVEL, 2 FOUR_LEVEL (Mod5 the third level's), 3
// KEYPAD (Mod2).
LiveKeyboard twoLayouts(int group, std::uint8_t modifiers = 0) {
  LiveKeyboard live;
  live.types = {{0, {}}, {0x01, {{0x01, 1}}}, {0x81, {{0x01, 1}, {0x80, 2}, {0x81, 3}}}, {0x11, {{0x10, 1}, {0x01, 1}}}};
  live.keys[20] = {{1, 1, 1, 1}, 2, 2, {XK_y, XK_Y, XK_z, XK_Z}};
  live.keys[21] = {{1, 1, 1, 1}, 2, 2, {XK_z, XK_Z, XK_y, XK_Y}};
  live.keys[22] = {{2, 2, 2, 2}, 2, 4, {XK_q, XK_Q, 0, 0, XK_q, XK_Q, XK_at, 0}};
  live.keys[23] = {{1, 1, 1, 1}, 2, 2, {XK_grave, XK_asciitilde, XK_dead_acute, XK_dead_grave}};
  live.keys[24] = {{3, 3, 3, 3}, 1, 2, {XK_KP_Delete, XK_KP_Decimal}};
  live.keys[25] = {{1, 1, 1, 1}, 0x80 | 1, 2, {XK_b, XK_B}};
  live.group = group;
  live.modifiers = modifiers;
  live.levelThreeMask = 0x80;
  return live;
}

TEST(LiveKeyboardLookup, EachPressIsReadInTheGroupAndModifiersThatStand) {
  using Found = std::optional<std::pair<int, int>>;
  struct Case {
    const char *what;
    LiveKeyboard live;
    std::uint32_t keysym;
    bool shift, third;
    Found found;
  };
  const Case cases[] = {
      {"the first layout's y", twoLayouts(0), XK_y, true, true, Found({20, 0})},
      {"the second layout's y is on the other key", twoLayouts(1), XK_y, true, true, Found({21, 0})},
      {"the second layout's Z, shifted", twoLayouts(1), XK_Z, true, true, Found({20, 1})},
      {"@ with AltGr in the second layout", twoLayouts(1), XK_at, true, true, Found({22, 2})},
      {"no @ in the first", twoLayouts(0), XK_at, true, true, std::nullopt},
      {"no @ without a level-three key", twoLayouts(1), XK_at, true, false, std::nullopt},
      {"no capital without a Shift key", twoLayouts(0), XK_Y, false, true, std::nullopt},
      {"a grave in the first layout", twoLayouts(0), XK_grave, true, true, Found({23, 0})},
      {"no grave in the second (a dead key there)", twoLayouts(1), XK_grave, true, true, std::nullopt},
      {"Num Lock on picks the keypad's second level", twoLayouts(0, 0x10), XK_KP_Decimal, true, true, Found({24, 0})},
      {"Num Lock on: Shift gives the first back", twoLayouts(0, 0x10), XK_KP_Delete, true, true, Found({24, 1})},
      {"a group past a key's own wraps", twoLayouts(3), XK_z, true, true, Found({20, 0})},
      {"a redirected group", twoLayouts(1), XK_b, true, true, Found({25, 0})},
  };
  for (const Case &c : cases) EXPECT_EQ(c.live.find(c.keysym, c.shift, c.third), c.found) << c.what;
}

TEST(LiveKeyboardLookup, ThePlanTypesWhatTheLockedLayoutTypesAndTheRestOnSpares) {
  // The core map the plan is given lists the first group only; the
  // second layout is locked. y and z swap keys, @ takes AltGr, and the
  // grave, a dead key there, goes on a spare.
  Keymap map;
  map.minKeycode = 10;
  map.perKeycode = 2;
  map.symbols.assign(16 * 2, 0);
  const auto put = [&](int keycode, std::uint32_t plain, std::uint32_t shifted) {
    map.symbols[std::size_t(keycode - 10) * 2] = plain;
    map.symbols[std::size_t(keycode - 10) * 2 + 1] = shifted;
  };
  put(12, XK_Shift_L, 0);
  put(13, XK_ISO_Level3_Shift, 0);
  put(20, XK_y, XK_Y);
  put(21, XK_z, XK_Z);
  put(22, XK_q, XK_Q);
  put(23, XK_grave, XK_asciitilde);
  LiveKeyboard live = twoLayouts(1);
  live.keys.erase(24);
  live.keys.erase(25);
  SpareKeys spares;
  auto result = planInput({{Kind::character, 'y'}, {Kind::character, '@'}, {Kind::character, '`'}}, map, spares, {1, true}, &live);
  ASSERT_TRUE(std::holds_alternative<InputPlan>(result));
  const XStep third{S::keyPress, 13, 0, 0, 0, 0, 0, true}, thirdUp{S::keyRelease, 13, 0, 0, 0, 0, 0, true};
  EXPECT_EQ(std::get<InputPlan>(result).steps,
            (std::vector<XStep>{liftingCheck(0),
                                {S::remap, 25, XK_grave},
                                {S::keyPress, 21},
                                {S::keyRelease, 21},
                                third,
                                {S::keyPress, 22},
                                {S::keyRelease, 22},
                                thirdUp,
                                {S::keyPress, 25},
                                {S::keyRelease, 25},
                                {S::settle, 3, 1}}));
}

TEST(TypingStateRecord, ReadsBackAndATornOneIsNone) {
  const TypingState state{0x1a00007, 1, 3, 0x12, 0x10, {50, 92, 255}, {200, 201}};
  EXPECT_EQ(decodeTypingState(encodeTypingState(state)), state);
  EXPECT_EQ(decodeTypingState(encodeTypingState({})), TypingState{});
  const QByteArray whole = encodeTypingState(state);
  for (qsizetype cut = 0; cut < whole.size(); ++cut)
    EXPECT_EQ(decodeTypingState(whole.left(cut)), std::nullopt) << whole.left(cut).constData();
  for (const char *bad : {"target 1\ngroup 9 0\nmods 0 0\nkeys\nnorepeat\n", "target 1\ngroup 0 0\nmods 0 0\nkeys 7\nnorepeat\n",
                          "target 1\ngroup 0 0\nmods 0 0\nkeys\nnorepeat 300\n", "target 1\ngroup 0\nmods 0\nkeys\nnorepeat\n",
                          "target 1\ngroup 0 0\nmods 0 256\nkeys\nnorepeat\n", "target 1\ngroup -1 -1\nmods 0 0\nkeys\nnorepeat\n"})
    EXPECT_EQ(decodeTypingState(bad), std::nullopt) << bad;
  // The keys of a batch may have changed the group in any way.
  const TypingState keys{0, 2, -1, 0, 0, {37}, {}};
  EXPECT_EQ(decodeTypingState(encodeTypingState(keys)), keys);
}

}  // namespace
}  // namespace q7::x11input
