#include "services/platform/linux_desktop/input_plan.h"

#define XK_MISCELLANY
#define XK_LATIN1
#define XK_XKB_KEYS
#include <X11/keysymdef.h>

#include <QtEndian>

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>

namespace q7::x11input {

using namespace Qt::StringLiterals;

namespace {

// Win32 INPUT flags.
constexpr std::uint32_t kMouseMove = 0x0001, kLeftDown = 0x0002, kLeftUp = 0x0004, kRightDown = 0x0008,
                        kRightUp = 0x0010, kMiddleDown = 0x0020, kMiddleUp = 0x0040, kWheel = 0x0800,
                        kHWheel = 0x1000;
constexpr std::uint32_t kKeyExtended = 0x0001, kKeyUp = 0x0002, kKeyUnicode = 0x0004, kKeyScanCode = 0x0008;
constexpr int kWheelDelta = 120;

InputRefusal unsupported(int index, const QString &what) {
  return {u"unsupported_input"_s, u"第 %1 条输入记录无法执行（%2）。"_s.arg(index + 1).arg(what)};
}

qint32 readI32(const char *p) { return qFromLittleEndian<qint32>(p); }
quint32 readU32(const char *p) { return qFromLittleEndian<quint32>(p); }
quint16 readU16(const char *p) { return qFromLittleEndian<quint16>(p); }

}  // namespace

std::variant<std::vector<InputAction>, InputRefusal> decodeRecords(const QByteArray &records) {
  if (records.size() % kRecordSize != 0)
    return InputRefusal{u"bad_records"_s, u"输入记录的长度不对（%1 字节，不是 40 的整数倍）。"_s.arg(records.size())};
  std::vector<InputAction> actions;
  std::optional<char16_t> pendingHigh;
  std::uint32_t lastCharacter = 0;
  int keyEvents = 0;
  const int count = static_cast<int>(records.size() / kRecordSize);
  for (int i = 0; i < count; ++i) {
    const char *r = records.constData() + qsizetype(i) * kRecordSize;
    const quint32 type = readU32(r);
    if (type == 0) {
      const qint32 data = readI32(r + 16);
      const quint32 flags = readU32(r + 20);
      if (flags & ~(kLeftDown | kLeftUp | kRightDown | kRightUp | kMiddleDown | kMiddleUp | kWheel | kHWheel) ||
          (flags & kMouseMove))
        return unsupported(i, u"鼠标标志 0x%1"_s.arg(flags, 0, 16));
      const std::pair<quint32, std::pair<InputAction::Kind, std::uint32_t>> buttons[] = {
          {kLeftDown, {InputAction::Kind::buttonDown, 1}},   {kLeftUp, {InputAction::Kind::buttonUp, 1}},
          {kRightDown, {InputAction::Kind::buttonDown, 3}},  {kRightUp, {InputAction::Kind::buttonUp, 3}},
          {kMiddleDown, {InputAction::Kind::buttonDown, 2}}, {kMiddleUp, {InputAction::Kind::buttonUp, 2}}};
      for (const auto &[flag, action] : buttons)
        if (flags & flag) actions.push_back({action.first, action.second});
      if (flags & (kWheel | kHWheel)) {
        const qint64 clicks = qAbs(qint64(data)) / kWheelDelta;
        if (clicks > kMaxWheelClicks)
          return InputRefusal{u"too_many_wheel_clicks"_s,
                              u"一次滚动 %1 格太多了，最多 %2 格。"_s.arg(clicks).arg(kMaxWheelClicks)};
        // Away from the user scrolls up (button 4); a horizontal wheel
        // turned right scrolls right (button 7).
        const bool horizontal = flags & kHWheel;
        const std::uint32_t button = horizontal ? (data > 0 ? 7 : 6) : (data > 0 ? 4 : 5);
        if (clicks > 0) actions.push_back({InputAction::Kind::wheel, button, static_cast<int>(clicks)});
      }
      lastCharacter = 0;
    } else if (type == 1) {
      const quint16 vk = readU16(r + 8);
      const quint16 scan = readU16(r + 10);
      const quint32 flags = readU32(r + 12);
      if (flags & ~(kKeyExtended | kKeyUp | kKeyUnicode | kKeyScanCode) || (flags & kKeyScanCode))
        return unsupported(i, u"键盘标志 0x%1"_s.arg(flags, 0, 16));
      const bool up = flags & kKeyUp;
      if (flags & kKeyUnicode) {
        const char16_t unit = scan;
        // Only the press of a unit types; its release has nothing left to do.
        if (up) continue;
        std::uint32_t codePoint = unit;
        if (QChar::isHighSurrogate(unit)) {
          if (pendingHigh) return unsupported(i, u"落单的代理项"_s);
          pendingHigh = unit;
          continue;
        }
        if (QChar::isLowSurrogate(unit)) {
          if (!pendingHigh) return unsupported(i, u"落单的代理项"_s);
          codePoint = QChar::surrogateToUcs4(*pendingHigh, unit);
          pendingHigh.reset();
        } else if (pendingHigh) {
          return unsupported(i, u"落单的代理项"_s);
        }
        // "\r\n" is one line break, not two.
        if (codePoint == '\n' && lastCharacter == '\r') {
          ++actions.back().count;
          lastCharacter = 0;
          continue;
        }
        actions.push_back({InputAction::Kind::character, codePoint});
        lastCharacter = codePoint;
        continue;
      }
      if (pendingHigh) return unsupported(i, u"落单的代理项"_s);
      const std::optional<std::uint32_t> keysym = keysymOfVirtualKey(vk, flags & kKeyExtended);
      if (!keysym) return unsupported(i, u"虚拟键 %1"_s.arg(vk));
      if (++keyEvents > kMaxKeyEvents)
        return InputRefusal{u"too_many_keys"_s,
                            u"一批输入里的按键太多了，最多按下、松开共 %1 次，一个键也没按。请分几次按。"_s.arg(kMaxKeyEvents)};
      actions.push_back({up ? InputAction::Kind::keyUp : InputAction::Kind::keyDown, *keysym});
      lastCharacter = 0;
    } else {
      return unsupported(i, u"记录类型 %1"_s.arg(type));
    }
  }
  if (pendingHigh) return unsupported(count - 1, u"落单的代理项"_s);
  return actions;
}

std::optional<std::uint32_t> keysymOfVirtualKey(std::uint16_t code, bool extended) {
  if (code >= 'A' && code <= 'Z') return XK_a + (code - 'A');
  if (code >= '0' && code <= '9') return XK_0 + (code - '0');
  if (code >= 112 && code <= 135) return XK_F1 + (code - 112);
  switch (code) {
    case 8: return XK_BackSpace;
    case 9: return XK_Tab;
    case 12: return XK_Clear;
    case 13: return extended ? XK_KP_Enter : XK_Return;
    case 16: case 160: return XK_Shift_L;
    case 161: return XK_Shift_R;
    case 17: return extended ? XK_Control_R : XK_Control_L;
    case 162: return XK_Control_L;
    case 163: return XK_Control_R;
    case 18: return extended ? XK_Alt_R : XK_Alt_L;
    case 164: return XK_Alt_L;
    case 165: return XK_Alt_R;
    case 19: return XK_Pause;
    case 20: return XK_Caps_Lock;
    case 27: return XK_Escape;
    case 32: return XK_space;
    case 33: return XK_Prior;
    case 34: return XK_Next;
    case 35: return XK_End;
    case 36: return XK_Home;
    case 37: return XK_Left;
    case 38: return XK_Up;
    case 39: return XK_Right;
    case 40: return XK_Down;
    case 44: return XK_Print;
    case 45: return XK_Insert;
    case 46: return XK_Delete;
    case 91: return XK_Super_L;
    case 92: return XK_Super_R;
    case 93: return XK_Menu;
    case 144: return XK_Num_Lock;
    case 145: return XK_Scroll_Lock;
    case 186: return XK_semicolon;
    case 187: return XK_equal;
    case 188: return XK_comma;
    case 189: return XK_minus;
    case 190: return XK_period;
    case 191: return XK_slash;
    case 192: return XK_grave;
    case 219: return XK_bracketleft;
    case 220: return XK_backslash;
    case 221: return XK_bracketright;
    case 222: return XK_apostrophe;
    default: return std::nullopt;
  }
}

std::uint32_t keysymOfCharacter(std::uint32_t codePoint) {
  if (codePoint == '\n' || codePoint == '\r') return XK_Return;
  if (codePoint == '\t') return XK_Tab;
  if ((codePoint >= 0x20 && codePoint <= 0x7e) || (codePoint >= 0xa0 && codePoint <= 0xff)) return codePoint;
  return 0x01000000u | codePoint;
}

int Keymap::maxKeycode() const {
  return perKeycode > 0 ? minKeycode + static_cast<int>(symbols.size()) / perKeycode - 1 : minKeycode - 1;
}

std::optional<std::pair<int, int>> Keymap::find(std::uint32_t keysym) const {
  const int levels = std::min(perKeycode, 2);
  for (int level = 0; level < levels; ++level)
    for (int keycode = minKeycode; keycode <= maxKeycode(); ++keycode)
      if (symbols[std::size_t(keycode - minKeycode) * perKeycode + level] == keysym) return std::pair{keycode, level};
  return std::nullopt;
}

std::optional<int> Keymap::anyLevel(std::uint32_t keysym) const {
  for (int keycode = minKeycode; keycode <= maxKeycode(); ++keycode)
    for (int level = 0; level < perKeycode; ++level)
      if (symbols[std::size_t(keycode - minKeycode) * perKeycode + level] == keysym) return keycode;
  return std::nullopt;
}

std::vector<int> Keymap::spares(int count) const {
  std::vector<int> found;
  for (int keycode = maxKeycode(); keycode >= minKeycode && int(found.size()) < count; --keycode) {
    const auto row = symbols.begin() + std::ptrdiff_t(keycode - minKeycode) * perKeycode;
    if (std::all_of(row, row + perKeycode, [](std::uint32_t s) { return s == 0; })) found.push_back(keycode);
  }
  return found;
}

const LiveKeyboard::Type *LiveKeyboard::typeOf(int keycode, const Key *&key, int &group) const {
  const auto found = keys.find(keycode);
  if (found == keys.end()) return nullptr;
  key = &found->second;
  const int groups = key->groupInfo & 0x0f;
  if (groups == 0 || key->width == 0) return nullptr;
  int g = this->group;
  if (g < 0 || g >= groups) {
    // XKB's out-of-range handling: wrap, clamp, or redirect.
    switch (key->groupInfo & 0xc0) {
      case 0x40: g = g < 0 ? 0 : groups - 1; break;
      case 0x80: g = (key->groupInfo >> 4) & 0x03; if (g >= groups) g = 0; break;
      default: g = ((g % groups) + groups) % groups; break;
    }
  }
  group = g;
  const std::uint8_t typeIndex = key->types[std::size_t(std::min(g, 3))];
  return typeIndex < types.size() ? &types[typeIndex] : nullptr;
}

std::uint32_t LiveKeyboard::typed(int keycode, int extra) const {
  const Key *key = nullptr;
  int g = 0;
  const Type *type = typeOf(keycode, key, g);
  if (!type) return 0;
  std::uint8_t down = modifiers;
  if (extra & 1) down |= 0x01;
  if (extra & 2) down |= levelThreeMask;
  const std::uint8_t looked = down & type->mask;
  int level = 0;
  for (const auto &[mask, picked] : type->levels)
    if (mask == looked) level = picked;
  if (level >= key->width) return 0;
  const std::size_t at = std::size_t(g) * key->width + std::size_t(level);
  return at < key->symbols.size() ? key->symbols[at] : 0;
}

bool LiveKeyboard::looksAtLock(int keycode) const {
  const Key *key = nullptr;
  int g = 0;
  const Type *type = typeOf(keycode, key, g);
  return type && (type->mask & 0x02);
}

std::optional<std::pair<int, int>> LiveKeyboard::find(std::uint32_t keysym, bool shift, bool third) const {
  for (const int extra : {0, 1, 2, 3}) {
    if (((extra & 1) && !shift) || ((extra & 2) && (!third || levelThreeMask == 0))) continue;
    for (const auto &[keycode, key] : keys)
      if (typed(keycode, extra) == keysym) return std::pair{keycode, extra};
  }
  return std::nullopt;
}

std::optional<int> levelThreeKey(const Keymap &map) {
  const std::optional<std::pair<int, int>> key = map.find(XK_ISO_Level3_Shift);
  return key && key->second == 0 ? std::optional(key->first) : std::nullopt;
}

int blindSettleMs(int keys) { return kBlindSettleMs + kBlindSettlePerKeyMs * std::max(keys, 0); }

namespace {

// Whether a row holds some symbol and only symbols of the set.
bool holdsOnly(std::vector<std::uint32_t>::const_iterator row, int width, const std::vector<std::uint32_t> &set) {
  bool any = false;
  for (int i = 0; i < width; ++i) {
    if (row[i] == 0) continue;
    if (std::find(set.begin(), set.end(), row[i]) == set.end()) return false;
    any = true;
  }
  return any;
}

}  // namespace

void SpareKeys::reconcile(const Keymap &map, int levelsWanted, int groupsWanted) {
  SpareKeys kept;
  kept.uses = uses;
  kept.levels = levelsWanted;
  kept.groups = groupsWanted;
  const std::size_t wanted = kept.perKeycode(), had = perKeycode();
  // Carried slots keep their characters only where the shape agrees.
  const bool sameShape = levels == levelsWanted && groups == groupsWanted;
  for (std::size_t k = 0; k < keycodes.size(); ++k) {
    const int keycode = keycodes[k];
    if (keycode < map.minKeycode || keycode > map.maxKeycode() || map.perKeycode == 0) continue;
    const auto row = map.symbols.begin() + std::ptrdiff_t(keycode - map.minKeycode) * map.perKeycode;
    const bool empty = std::all_of(row, row + map.perKeycode, [](std::uint32_t s) { return s == 0; });
    const std::vector<std::uint32_t> held(holds.begin() + std::ptrdiff_t(k * had),
                                          holds.begin() + std::ptrdiff_t((k + 1) * had));
    // The server may keep more or fewer levels than were written: what it
    // shows must be what this keycode was given, and the plain level the
    // plain character.
    const bool ours = sameShape && !empty && row[0] == held[0] && holdsOnly(row, map.perKeycode, held);
    if (!empty && !ours) continue;
    kept.keycodes.push_back(keycode);
    for (std::size_t slot = 0; slot < wanted; ++slot) {
      kept.holds.push_back(ours ? held[slot] : 0);
      kept.lastUse.push_back(sameShape ? lastUse[k * had + slot] : -1);
    }
  }
  for (const int keycode : map.spares(kSpareKeycodes)) {
    if (int(kept.keycodes.size()) >= kSpareKeycodes) break;
    if (std::find(kept.keycodes.begin(), kept.keycodes.end(), keycode) != kept.keycodes.end()) continue;
    kept.keycodes.push_back(keycode);
    kept.holds.insert(kept.holds.end(), wanted, 0);
    kept.lastUse.insert(kept.lastUse.end(), wanted, -1);
  }
  *this = std::move(kept);
}

std::vector<int> keycodesToGiveBack(const Keymap &map, const KeyRecord &record) {
  std::vector<int> ours;
  if (map.perKeycode == 0) return ours;
  for (const auto &[keycode, keysyms] : record) {
    if (keycode < map.minKeycode || keycode > map.maxKeycode()) continue;
    const auto row = map.symbols.begin() + std::ptrdiff_t(keycode - map.minKeycode) * map.perKeycode;
    if (holdsOnly(row, map.perKeycode, keysyms)) ours.push_back(keycode);
  }
  return ours;
}

QByteArray encodeKeyRecord(const KeyRecord &record) {
  QByteArray text;
  for (const auto &[keycode, keysyms] : record) {
    text += QByteArray::number(keycode);
    for (const std::uint32_t keysym : keysyms) text += ' ' + QByteArray::number(keysym);
    text += '\n';
  }
  return text;
}

std::optional<KeyRecord> decodeKeyRecord(const QByteArray &text) {
  if (!text.isEmpty() && !text.endsWith('\n')) return std::nullopt;
  KeyRecord record;
  for (const QByteArray &line : text.split('\n')) {
    if (line.isEmpty()) continue;
    const QList<QByteArray> fields = line.split(' ');
    bool ok = false;
    const int keycode = fields.front().toInt(&ok);
    if (!ok || keycode < 0 || keycode > 255) return std::nullopt;
    std::vector<std::uint32_t> &keysyms = record[keycode];
    for (qsizetype i = 1; i < fields.size(); ++i) {
      keysyms.push_back(fields[i].toUInt(&ok));
      if (!ok) return std::nullopt;
    }
  }
  return record;
}

QByteArray encodeTypingState(const TypingState &state) {
  const auto list = [](const std::vector<int> &keycodes) {
    QByteArray words;
    for (const int keycode : keycodes) words += ' ' + QByteArray::number(keycode);
    return words;
  };
  return "target " + QByteArray::number(state.target) + "\ngroup " + QByteArray::number(state.lockedGroup) + ' ' +
         QByteArray::number(state.batchGroup) + "\nmods " + QByteArray::number(state.lockedMods) + ' ' +
         QByteArray::number(state.batchMods) + "\nkeys" + list(state.keys) + "\nnorepeat" + list(state.noRepeat) +
         '\n';
}

std::optional<TypingState> decodeTypingState(const QByteArray &text) {
  QList<QByteArray> lines = text.split('\n');
  if (lines.size() != 6 || !lines[5].isEmpty()) return std::nullopt;
  bool allOk = true;
  const auto numbers = [&](int line, const QByteArray &name, qsizetype count, uint most) {
    QList<QByteArray> words = lines[line].split(' ');
    std::vector<uint> values;
    if (words.isEmpty() || words.front() != name || (count >= 0 && words.size() != count + 1)) allOk = false;
    for (qsizetype i = 1; allOk && i < words.size(); ++i) {
      bool ok = false;
      values.push_back(words[i].toUInt(&ok));
      allOk = ok && values.back() <= most;
    }
    return values;
  };
  const auto keycodes = [&](const std::vector<uint> &values) {
    std::vector<int> found;
    for (const uint keycode : values) {
      allOk = allOk && keycode >= 8;
      found.push_back(int(keycode));
    }
    return found;
  };
  const std::vector<uint> target = numbers(0, "target", 1, 0xffffffffu);
  // A batch group of −1: its keys may have changed it.
  QByteArray groups = lines[1];
  const bool anyGroup = groups.endsWith(" -1");
  if (anyGroup) {
    groups.chop(3);
    groups += " 0";
  }
  lines[1] = groups;
  const std::vector<uint> group = numbers(1, "group", 2, kMostGroups - 1);
  const std::vector<uint> mods = numbers(2, "mods", 2, 0xff);
  TypingState state;
  state.keys = keycodes(numbers(3, "keys", -1, 255));
  state.noRepeat = keycodes(numbers(4, "norepeat", -1, 255));
  if (!allOk) return std::nullopt;
  state.target = target[0];
  state.lockedGroup = int(group[0]);
  state.batchGroup = anyGroup ? -1 : int(group[1]);
  state.lockedMods = std::uint8_t(mods[0]);
  state.batchMods = std::uint8_t(mods[1]);
  return state;
}

namespace {

// Where a character's key on the keyboard is: the keycode, and the level
// bits the batch holds for it (1 Shift, 2 the level-three key's).
// Every keysym the keyboard types is looked up once: a batch asks for
// each of its characters several times.
struct OwnKeys {
  OwnKeys(const Keymap &map, const LiveKeyboard *live, bool shift, bool third) : map(map), live(live), shift(shift) {
    if (!live) return;
    for (const int extra : {0, 1, 2, 3}) {
      if (((extra & 1) && !shift) || ((extra & 2) && (!third || live->levelThreeMask == 0))) continue;
      for (const auto &[keycode, key] : live->keys)
        if (const std::uint32_t keysym = live->typed(keycode, extra); keysym != 0) found.try_emplace(keysym, keycode, extra);
    }
  }
  std::optional<std::pair<int, int>> find(std::uint32_t keysym) const {
    if (live) {
      const auto at = found.find(keysym);
      return at == found.end() ? std::nullopt : std::optional(at->second);
    }
    const auto onMap = map.find(keysym);
    return onMap && (onMap->second == 0 || shift) ? onMap : std::nullopt;
  }

  const Keymap &map;
  const LiveKeyboard *live;
  bool shift;
  std::unordered_map<std::uint32_t, std::pair<int, int>> found;
};

bool isPaced(const InputAction &action, const OwnKeys &own) {
  return action.kind == InputAction::Kind::character && !own.find(keysymOfCharacter(action.value));
}

// Whether Caps Lock would change what the character's key types: a
// keyboard key whose type looks at Lock, or a character with a case, which
// programs (xkbcommon's capitalization, Xlib's) turn upper case on a key of
// any type while the lock is on.
bool lockChanges(const InputAction &action, const OwnKeys &own) {
  if (action.kind != InputAction::Kind::character) return false;
  const QString character = QString::fromUcs4(reinterpret_cast<const char32_t *>(&action.value), 1);
  if (character.toLower() != character || character.toUpper() != character) return true;
  if (!own.live) return false;
  const std::optional<std::pair<int, int>> key = own.find(keysymOfCharacter(action.value));
  return key && own.live->looksAtLock(key->first);
}

}  // namespace

std::variant<InputPlan, InputRefusal> planInput(const std::vector<InputAction> &actions, const Keymap &map,
                                                SpareKeys &sparesInOut, SpareShape shape, const LiveKeyboard *liveIn) {
  using K = XStep::Kind;
  InputPlan plan;
  auto &steps = plan.steps;
  // What the spares hold now is no key of the keyboard's: a round may
  // remap it before the character comes up.
  Keymap keyboard = map;
  SpareKeys spareKeys = sparesInOut;
  const std::optional<int> shift = map.anyLevel(XK_Shift_L);
  const std::optional<int> levelThree = shape.levelThree ? levelThreeKey(map) : std::nullopt;
  spareKeys.reconcile(map, !shift ? 1 : levelThree ? 4 : 2, std::clamp(shape.groups, 1, kMostGroups));
  for (const int keycode : spareKeys.keycodes)
    std::fill_n(keyboard.symbols.begin() + std::ptrdiff_t(keycode - map.minKeycode) * map.perKeycode, map.perKeycode, 0);
  std::optional<LiveKeyboard> live;
  if (liveIn) {
    live = *liveIn;
    for (const int keycode : spareKeys.keycodes) live->keys.erase(keycode);
  }
  const OwnKeys own{keyboard, live ? &*live : nullptr, shift.has_value(), levelThree.has_value()};
  for (const InputAction &action : actions) plan.pacedCharacters += isPaced(action, own);
  if (plan.pacedCharacters > kMaxPacedCharacters)
    return InputRefusal{u"too_much_text"_s,
                        u"一次要打的字太多了：有 %1 个字符得换键输入，最多 %2 个。请分几次输入。"_s
                            .arg(plan.pacedCharacters)
                            .arg(kMaxPacedCharacters)};
  if (plan.pacedCharacters > 0 && spareKeys.keycodes.empty())
    return InputRefusal{u"no_spare_keycode"_s, u"键盘映射里没有空闲的键位，打不出这个字符。"_s};
  std::vector<std::uint32_t> &holds = spareKeys.holds;
  std::vector<qint64> &lastUse = spareKeys.lastUse;
  const std::size_t slots = holds.size();
  int typed = 0;
  // The level modifiers held: characters in a row on one level (a round
  // fills its slots level by level) share one press, as a typist holds
  // Shift over a word; every key event is one more the program handles.
  // Let go before any other key or button, and before every wait.
  bool shiftHeld = false, thirdHeld = false;
  const auto chord = [&](bool shifted, bool third) {
    if (thirdHeld && !third) steps.push_back({K::keyRelease, *levelThree, 0, 0, 0, 0, 0, true});
    if (shiftHeld && !shifted) steps.push_back({K::keyRelease, *shift, 0, 0, 0, 0, 0, true});
    if (shifted && !shiftHeld) steps.push_back({K::keyPress, *shift, 0, 0, 0, 0, 0, true});
    if (third && !thirdHeld) steps.push_back({K::keyPress, *levelThree, 0, 0, 0, 0, 0, true});
    shiftHeld = shifted;
    thirdHeld = third;
  };

  // The spares' group the keyboard's own group reaches (a spare's groups
  // wrap): characters there need no group switch, which every program
  // that shows the layout sees. The other groups serve only rounds that
  // the batch's map changes could not do without: a batch that fits in
  // kMostRounds rounds on that group alone switches never.
  const int groups = spareKeys.groups;
  const int home = live ? ((live->group % groups) + groups) % groups : 0;
  std::size_t homeSlots = 0;
  for (std::size_t i = 0; i < slots; ++i) homeSlots += spareKeys.groupOf(i) == home;
  std::vector<std::size_t> pacedFrom(actions.size() + 1, 0);
  for (std::size_t i = actions.size(); i-- > 0;) pacedFrom[i] = pacedFrom[i + 1] + isPaced(actions[i], own);
  int rounds = 0;
  // The keys of the keyboard's the batch has pressed and not let go of.
  std::set<int> down;

  // A round runs as far as its characters off the map fit on the spares.
  for (std::size_t begin = 0; begin < actions.size();) {
    const std::size_t roundsLeft = std::size_t(std::max(kMostRounds - rounds, 0));
    const bool homeOnly = pacedFrom[begin] <= roundsLeft * homeSlots;
    const auto allowed = [&](std::size_t i) { return !homeOnly || spareKeys.groupOf(i) == home; };
    const std::size_t capacity = homeOnly ? homeSlots : slots;
    // A round that fills the other groups puts there the characters met
    // once the keyboard's own group is full, and a character met again
    // there too: it switches to the others once, and back at its end.
    struct Need {
      std::uint32_t keysym;
      bool away;
      bool operator==(const Need &) const = default;
    };
    const auto inSection = [&](std::size_t i, bool away) { return (spareKeys.groupOf(i) != home) == away; };
    const auto heldIn = [&](std::uint32_t keysym, bool away) {
      for (std::size_t i = 0; i < slots; ++i)
        if (holds[i] == keysym && inSection(i, away)) return i;
      return slots;
    };
    std::vector<Need> needed;
    std::size_t homeNeeded = 0;
    std::size_t end = begin;
    int characters = 0;
    for (; end < actions.size(); ++end) {
      if (actions[end].kind == InputAction::Kind::character) {
        const int next = 1 + actions[end].count;
        if (characters > 0 && characters + next > kMostRoundCharacters) break;
        characters += next;
      }
      if (!isPaced(actions[end], own)) continue;
      const Need need{keysymOfCharacter(actions[end].value), !homeOnly && homeNeeded == homeSlots};
      if (std::find(needed.begin(), needed.end(), need) != needed.end()) continue;
      if (needed.size() == capacity) {
        // One met again without room for a second slot is typed from its
        // first, a switch more; only a new one ends the round.
        if (std::find(needed.begin(), needed.end(), Need{need.keysym, !need.away}) != needed.end()) continue;
        break;
      }
      needed.push_back(need);
      homeNeeded += !need.away;
    }
    rounds += !needed.empty();
    // What a slot already holds stays; the others take the slots used
    // longest ago (plain before shifted: characters met in a row then
    // mostly share a group), all remapped before the round's first key.
    std::vector<bool> taken(slots, false);
    for (const Need &need : needed)
      if (const std::size_t held = heldIn(need.keysym, need.away); held != slots) taken[held] = true;
    std::vector<bool> remapped(spareKeys.keycodes.size(), false);
    for (const Need &need : needed) {
      if (heldIn(need.keysym, need.away) != slots) continue;
      std::size_t slot = slots;
      const auto order = [&](std::size_t i) {
        return std::tuple{lastUse[i], (spareKeys.groupOf(i) - home + groups) % groups, spareKeys.levelOf(i)};
      };
      for (std::size_t i = 0; i < slots; ++i)
        if (!taken[i] && inSection(i, need.away) && (slot == slots || order(i) < order(slot))) slot = i;
      taken[slot] = true;
      holds[slot] = need.keysym;
      remapped[slot / spareKeys.perKeycode()] = true;
    }
    // A remapped keycode is written whole: every group of it.
    std::vector<XStep> remaps;
    for (std::size_t k = 0; k < spareKeys.keycodes.size(); ++k)
      if (remapped[k])
        for (int group = 0; group < spareKeys.groups; ++group) {
          const std::size_t first = k * spareKeys.perKeycode() + std::size_t(group * spareKeys.levels);
          const auto level = [&](int n) { return n < spareKeys.levels ? holds[first + std::size_t(n)] : 0; };
          remaps.push_back({K::remap, spareKeys.keycodes[k], level(0), level(1), group, level(2), level(3)});
        }
    // The group the keys type in: −1, the keyboard's own.
    int group = -1;
    // The slot a character is typed from: one in the group the keys type
    // in now, else the keyboard's own group's.
    const auto slotFor = [&](std::uint32_t keysym) {
      const int current = group < 0 ? home : group;
      std::size_t best = slots;
      for (std::size_t i = 0; i < slots; ++i) {
        if (holds[i] != keysym || !allowed(i)) continue;
        if (spareKeys.groupOf(i) == current) return i;
        if (best == slots || (spareKeys.groupOf(best) != home && spareKeys.groupOf(i) == home)) best = i;
      }
      return best;
    };
    const auto typeInGroup = [&](int wanted) {
      if (wanted != group) steps.push_back({K::group, wanted});
      group = wanted;
    };
    bool checked = false;
    int keys = 0;
    const bool liftsLock = std::any_of(actions.begin() + std::ptrdiff_t(begin), actions.begin() + std::ptrdiff_t(end),
                                       [&](const InputAction &action) { return lockChanges(action, own); });
    for (std::size_t i = begin; i < end; ++i) {
      const InputAction &action = actions[i];
      if (!checked && action.kind == InputAction::Kind::character) {
        checked = true;
        XStep check{K::check, typed};
        check.liftsLock = liftsLock;
        steps.push_back(check);
        steps.insert(steps.end(), remaps.begin(), remaps.end());
      }
      if (action.kind != InputAction::Kind::character) chord(false, false);
      switch (action.kind) {
        case InputAction::Kind::buttonDown: steps.push_back({K::buttonPress, int(action.value)}); break;
        case InputAction::Kind::buttonUp: steps.push_back({K::buttonRelease, int(action.value)}); break;
        case InputAction::Kind::wheel:
          for (int n = 0; n < action.count; ++n) {
            steps.push_back({K::buttonPress, int(action.value)});
            steps.push_back({K::buttonRelease, int(action.value)});
          }
          break;
        case InputAction::Kind::keyDown:
        case InputAction::Kind::keyUp: {
          typeInGroup(-1);
          const std::optional<int> keycode = keyboard.anyLevel(action.value);
          if (!keycode)
            return InputRefusal{u"key_not_on_keyboard"_s,
                                u"当前键盘布局上没有这个键（keysym 0x%1）。"_s.arg(action.value, 0, 16)};
          steps.push_back({action.kind == InputAction::Kind::keyDown ? K::keyPress : K::keyRelease, *keycode});
          if (action.kind == InputAction::Kind::keyDown) down.insert(*keycode);
          else down.erase(*keycode);
          break;
        }
        case InputAction::Kind::character: {
          typed += 1 + action.count;
          const std::uint32_t keysym = keysymOfCharacter(action.value);
          std::optional<std::pair<int, int>> key;
          if (!isPaced(action, own)) {
            typeInGroup(-1);
            key = own.find(keysym);
          } else {
            const std::size_t slot = slotFor(keysym);
            lastUse[slot] = ++spareKeys.uses;
            typeInGroup(spareKeys.groupOf(slot) == home ? -1 : spareKeys.groupOf(slot));
            key = std::pair{spareKeys.keycodeOf(slot), spareKeys.levelOf(slot)};
            ++keys;
          }
          // Levels 1 and 3 are shifted, 2 and 3 reached with the third
          // level's key.
          chord(key->second & 1, key->second & 2);
          steps.push_back({K::keyPress, key->first});
          steps.push_back({K::keyRelease, key->first});
          break;
        }
      }
    }
    chord(false, false);
    typeInGroup(-1);
    // Every round of characters settles, the last too: text counts once
    // the program has it, and the next batch may remap at once.
    if (checked) steps.push_back({K::settle, typed, std::uint32_t(keys)});
    begin = end;
  }
  // A key the batch leaves down would repeat until someone lets it go
  // (XTest's keys repeat like a keyboard's), and every later key would
  // type under it: the batch ends with every key up.
  for (const int keycode : down) steps.push_back({K::keyRelease, keycode});
  sparesInOut = std::move(spareKeys);
  return plan;
}

}  // namespace q7::x11input
