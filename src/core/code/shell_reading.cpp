#include "core/code/shell_reading.h"

#include <QHash>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// How a program hands over what it runs.
enum class Runs {
  command,           // the words from its first operand on: "sudo rm x"
  line,              // those words joined into a line the shell reads again: "eval", "watch"
  lineIfC,           // with -c the first operand is such a line, else a script file: "bash -c"
  firstOperandLine,  // the first operand is such a line: "trap 'rm x' EXIT"
  cmdSwitch,         // the words after /c or /k: "cmd /c del x"
  powershellCommand, // the words after -command or an abbreviation of it: "pwsh -c"
};

struct Opener {
  QStringView name;
  Runs runs = Runs::command;
  QStringView shortValues = {};     // letters of "-u root" and "-uroot", case as written
  QStringView shortOptional = {};   // letters whose value, if any, is glued: "-i", "-i{}"
  QStringView longValues = {};      // " --user " for "--user root" (and "--user=root")
  QStringView lineOptions = {};     // letters whose value is a line: "su -c 'rm x'", "env -S"
  QStringView longLineOptions = {}; // " --command "
  QStringView lookupOptions = {};   // "command -v" only looks the command up
  int operands = 0;                 // words before the command: a duration, a new root, a lock file
  bool userOperand = false;         // su: a user comes first unless -u names one
  bool skipsNumbers = false;        // "nice -10"
  bool skipsAssignments = false;    // "env FOO=1"
};

constexpr QStringView kShellLongValues = u" --rcfile --init-file ";

const Opener kOpeners[] = {
    {.name = u"sudo",
     .shortValues = u"CDgpRrTtUu",
     .longValues = u" --user --group --prompt --close-from --chdir --chroot --role --type --command-timeout "
                   u"--other-user --host ",
     .skipsAssignments = true},
    {.name = u"doas", .shortValues = u"uC"},
    {.name = u"env",
     .shortValues = u"uC",
     .longValues = u" --unset --chdir ",
     .lineOptions = u"S",
     .longLineOptions = u" --split-string ",
     .skipsAssignments = true},
    {.name = u"nohup"},
    {.name = u"time", .shortValues = u"fo", .longValues = u" --format --output "},
    {.name = u"nice", .shortValues = u"n", .longValues = u" --adjustment ", .skipsNumbers = true},
    {.name = u"timeout", .shortValues = u"sk", .longValues = u" --signal --kill-after ", .operands = 1},
    {.name = u"command", .lookupOptions = u"vV"},
    {.name = u"exec", .shortValues = u"a"},
    {.name = u"busybox"},
    {.name = u"builtin"},
    {.name = u"xargs",
     .shortValues = u"adEILnPs",
     .shortOptional = u"eil",
     .longValues = u" --arg-file --delimiter --max-args --max-procs --max-chars --process-slot-var "},
    {.name = u"setsid"},
    {.name = u"stdbuf", .shortValues = u"ioe", .longValues = u" --input --output --error "},
    {.name = u"ionice", .shortValues = u"cnpPu", .longValues = u" --class --classdata --pid --pgid --uid "},
    {.name = u"chroot", .longValues = u" --userspec --groups ", .operands = 1},
    {.name = u"runuser",
     .shortValues = u"gGsuw",
     .longValues = u" --user --group --supp-group --shell --whitelist-environment ",
     .lineOptions = u"c",
     .longLineOptions = u" --command --session-command ",
     .userOperand = true},
    {.name = u"su",
     .shortValues = u"gGsw",
     .longValues = u" --group --supp-group --shell --whitelist-environment ",
     .lineOptions = u"c",
     .longLineOptions = u" --command --session-command ",
     .userOperand = true},
    {.name = u"pkexec", .longValues = u" --user "},
    {.name = u"eval", .runs = Runs::line},
    {.name = u"watch",
     .runs = Runs::line,
     .shortValues = u"nqs",
     .shortOptional = u"d",
     .longValues = u" --interval --equexit --shotsdir "},
    {.name = u"flock",
     .shortValues = u"wE",
     .longValues = u" --wait --timeout --conflict-exit-code ",
     .lineOptions = u"c",
     .longLineOptions = u" --command ",
     .operands = 1},
    {.name = u"strace",
     .shortValues = u"abeEIoOpPsSuUX",
     .longValues = u" --abbrev --argv0 --attach --columns --env --fault --inject --output --raw --read --signal "
                   u"--status --string-limit --summary-columns --summary-sort-by --trace --trace-fds --trace-path "
                   u"--user --write "},
    {.name = u"nsenter",
     .shortValues = u"tSG",
     .shortOptional = u"muinpUCTrw",
     .longValues = u" --target --setuid --setgid "},
    {.name = u"unshare",
     .shortValues = u"RwSG",
     .shortOptional = u"muinpUCT",
     .longValues = u" --root --wd --setuid --setgid --propagation --setgroups --map-user --map-group --map-users "
                   u"--map-groups "},
    {.name = u"sh", .runs = Runs::lineIfC, .shortValues = u"oO", .longValues = kShellLongValues},
    {.name = u"bash", .runs = Runs::lineIfC, .shortValues = u"oO", .longValues = kShellLongValues},
    {.name = u"dash", .runs = Runs::lineIfC, .shortValues = u"oO", .longValues = kShellLongValues},
    {.name = u"zsh", .runs = Runs::lineIfC, .shortValues = u"oO", .longValues = kShellLongValues},
    {.name = u"ksh", .runs = Runs::lineIfC, .shortValues = u"oO", .longValues = kShellLongValues},
    {.name = u"ash", .runs = Runs::lineIfC, .shortValues = u"oO", .longValues = kShellLongValues},
    {.name = u"trap", .runs = Runs::firstOperandLine},
    {.name = u"cmd", .runs = Runs::cmdSwitch},
    {.name = u"powershell", .runs = Runs::powershellCommand},
    {.name = u"pwsh", .runs = Runs::powershellCommand},
};

// Case does not hide a program ("SUDO" on a file system that ignores it),
// nor does its folder or a ".exe".
const Opener *openerNamed(QStringView word) {
  const qsizetype slash = std::max(word.lastIndexOf(u'/'), word.lastIndexOf(u'\\'));
  QStringView name = word.mid(slash + 1);
  if (name.endsWith(u".exe", Qt::CaseInsensitive)) name.chop(4);
  for (const Opener &opener : kOpeners)
    if (opener.name.size() == name.size() && opener.name.compare(name, Qt::CaseInsensitive) == 0) return &opener;
  return nullptr;
}

bool isNumberWord(QStringView w) {
  if (w.isEmpty() || !(w[0].isDigit() || (w[0] == u'-' && w.size() > 1 && w[1].isDigit()) || w[0] == u'+'))
    return false;
  for (QChar c : w.mid(1))
    if (!c.isDigit() && c != u'.' && !QStringView(u"smhd").contains(c)) return false;
  return true;
}

bool isAssignment(QStringView w) {
  qsizetype eq = w.indexOf(u'=');
  if (eq > 0 && w[eq - 1] == u'+') --eq;  // NAME+=value
  if (eq <= 0 || w[0].isDigit()) return false;
  for (QChar c : w.first(eq))
    if (!(c.isLetterOrNumber() || c == u'_')) return false;
  return true;
}

bool hasLongOption(QStringView list, QStringView name) {
  for (qsizetype at = list.indexOf(name); at >= 0; at = list.indexOf(name, at + 1))
    if (list[at - 1] == u' ' && at + name.size() < list.size() && list[at + name.size()] == u' ') return true;
  return false;
}

// What an opener runs, as a span of its argument words.
struct Opened {
  qsizetype start = -1;  // first word of the command or line; -1 for nothing
  qsizetype end = -1;    // for a line: one past its last word
  bool isLine = false;
  std::optional<QStringView> gluedLine;  // a line in the option's own word: "-c'rm x'", "--command=…"
  bool keepsBackslashes = false;         // a cmd or PowerShell line: "\" separates folders
};

Opened lineOf(qsizetype start, qsizetype end, bool keepsBackslashes = false) {
  return Opened{start, end, true, std::nullopt, keepsBackslashes};
}

Opened openedBy(const Opener &opener, const QList<QStringView> &args) {
  const qsizetype count = args.size();
  if (opener.runs == Runs::cmdSwitch) {
    for (qsizetype i = 0; i < count; ++i)
      if (args[i].compare(u"/c", Qt::CaseInsensitive) == 0 || args[i].compare(u"/k", Qt::CaseInsensitive) == 0)
        return lineOf(i + 1, count, true);
    return {};
  }
  if (opener.runs == Runs::powershellCommand) {
    for (qsizetype i = 0; i < count; ++i) {
      const QStringView w = args[i];
      const bool isSwitch = w.size() >= 2 && (w[0] == u'-' || w[0] == u'/');
      if (isSwitch && QStringView(u"command").startsWith(w.mid(1), Qt::CaseInsensitive))
        return lineOf(i + 1, count, true);
    }
    return {};
  }
  const bool shell = opener.runs == Runs::lineIfC;
  bool lineOperand = opener.runs == Runs::firstOperandLine;
  int operands = opener.operands + (opener.userOperand ? 1 : 0);
  bool options = true;
  for (qsizetype i = 0; i < count; ++i) {
    const QStringView w = args[i];
    if (options) {
      if (w == u"--") {
        options = false;
        continue;
      }
      if (w == u"-") continue;  // "env -" clears the environment, "su -" logs in
      if (w.startsWith(u"--")) {
        const qsizetype eq = w.indexOf(u'=');
        const QStringView name = eq < 0 ? w : w.first(eq);
        if (hasLongOption(opener.longLineOptions, name)) {
          if (eq >= 0) return Opened{.isLine = true, .gluedLine = w.mid(eq + 1)};
          return i + 1 < count ? lineOf(i + 1, i + 2) : Opened{};
        }
        if (opener.userOperand && name == u"--user") operands = opener.operands;
        if (eq < 0 && hasLongOption(opener.longValues, name)) ++i;
        continue;
      }
      const bool plus = shell && w.startsWith(u'+');
      if ((w.startsWith(u'-') || plus) && w.size() > 1 && !(opener.skipsNumbers && isNumberWord(w))) {
        for (qsizetype j = 1; j < w.size(); ++j) {
          const QChar letter = w[j];
          if (opener.lookupOptions.contains(letter)) return {};
          if (opener.lineOptions.contains(letter)) {
            if (j + 1 < w.size()) return Opened{.isLine = true, .gluedLine = w.mid(j + 1)};
            return i + 1 < count ? lineOf(i + 1, i + 2) : Opened{};
          }
          if (shell && !plus && letter == u'c') lineOperand = true;
          if (opener.userOperand && letter == u'u') operands = opener.operands;
          if (opener.shortValues.contains(letter)) {
            if (j + 1 == w.size()) ++i;
            break;
          }
          if (opener.shortOptional.contains(letter)) break;
        }
        continue;
      }
      if (opener.skipsNumbers && isNumberWord(w)) continue;
    }
    if (opener.skipsAssignments && isAssignment(w)) continue;
    if (operands > 0) {
      --operands;
      continue;
    }
    switch (opener.runs) {
      case Runs::command:
        return Opened{.start = i};
      case Runs::line:
        return lineOf(i, count);
      default:
        return lineOperand ? lineOf(i, i + 1) : Opened{};
    }
  }
  return {};
}

// Deeper nesting than this is no command line anyone writes by hand.
constexpr int kDeepest = 40;
constexpr int kMostOpeners = 64;

struct Word {
  QString text;     // as the shell reads it
  QString literal;  // with the backslashes the shell takes out
  bool quoted = false;
  bool expands = false;  // a variable, a substitution or an arithmetic
  bool glob = false;     // a pattern or a brace list
};

struct Simple {
  QList<Word> words;
  QStringList redirections;
  QString function;  // the function whose body holds it
  QString head;      // its command word once settled
  int depth = 0;
  bool piped = false;
  bool background = false;
};

class Reader {
 public:
  Reader(QStringView text, int depth, std::vector<Simple> &out, bool &unreadable)
      : s(text), depth(depth), out(out), unreadable(unreadable) {}

  void readAll(const QString &function) { readList(u'\0', function); }

 private:
  QStringView s;
  qsizetype k = 0;
  int depth;
  std::vector<Simple> &out;
  bool &unreadable;

  QChar at(qsizetype i) const { return i < s.size() ? s[i] : QChar(); }

  bool continuationAt(qsizetype i) const {
    return at(i) == u'\\' && (at(i + 1) == u'\n' || (at(i + 1) == u'\r' && at(i + 2) == u'\n'));
  }
  void skipContinuation() { k += at(k + 1) == u'\r' ? 3 : 2; }

  // Reads commands up to `closer` (")", "}", or the end for '\0'), each
  // one appended to `out` as it ends.
  void readList(char16_t closer, const QString &function) {
    if (++depth > kDeepest) {
      unreadable = true;
      k = s.size();
      --depth;
      return;
    }
    Simple current;
    current.function = function;
    current.depth = depth;
    QString pendingFunction;
    auto finish = [&](bool pipesOn, bool background) {
      current.background = background;
      current.piped = current.piped || pipesOn;
      if (!current.words.isEmpty() || !current.redirections.isEmpty()) out.push_back(std::move(current));
      current = Simple{};
      current.function = function;
      current.depth = depth;
      current.piped = pipesOn;
    };
    auto bodyOwner = [&] { return pendingFunction.isEmpty() ? function : std::exchange(pendingFunction, {}); };
    while (k < s.size()) {
      const QChar c = s[k];
      if (isCommandLineBreak(c)) {
        finish(false, false);
        ++k;
      } else if (c.isSpace()) {
        ++k;
      } else if (continuationAt(k)) {
        skipContinuation();
      } else if (c == u'#') {
        while (k < s.size() && !isCommandLineBreak(s[k])) ++k;
      } else if (c == u')') {
        ++k;
        if (closer == u')') {
          finish(false, false);
          --depth;
          return;
        }
        // A case pattern ("start)", "*)") is no command.
        current = Simple{.function = function, .depth = depth};
      } else if (c == u'(') {
        if (current.words.isEmpty() && at(k + 1) == u'(') {
          skipArithmetic();
          continue;
        }
        qsizetype next = k + 1;
        while (next < s.size() && s[next].isSpace() && !isCommandLineBreak(s[next])) ++next;
        if (current.words.size() == 1 && at(next) == u')') {
          pendingFunction = current.words.first().text;
          current.words.clear();
          k = next + 1;
          continue;
        }
        finish(false, false);
        ++k;
        readList(u')', bodyOwner());
      } else if (c == u'|') {
        if (at(k + 1) == u'|') {
          k += 2;
          finish(false, false);
        } else {
          k += at(k + 1) == u'&' ? 2 : 1;  // |& pipes standard error too
          finish(true, false);
        }
      } else if (c == u'&' && at(k + 1) != u'>') {
        const bool both = at(k + 1) == u'&';
        k += both ? 2 : 1;
        finish(false, !both);
      } else if (c == u';') {
        while (k < s.size() && (s[k] == u';' || s[k] == u'&')) ++k;
        finish(false, false);
      } else if (c == u'<' || c == u'>' || c == u'&') {
        readRedirection(current, function);
      } else {
        Word word = readWord(function);
        if (!word.quoted && word.text.isEmpty()) {
          ++k;  // nothing a word can hold: step over it
          continue;
        }
        bool allDigits = !word.quoted;
        for (QChar d : word.text) allDigits = allDigits && d.isDigit();
        if (allDigits && (at(k) == u'<' || at(k) == u'>')) {
          readRedirection(current, function, word.text);  // "2>/dev/null": the 2 is no word
          continue;
        }
        if (current.words.isEmpty() && !word.quoted) {
          if (word.text == u"{") {
            readList(u'}', bodyOwner());
            continue;
          }
          if (word.text == u"}") {
            finish(false, false);
            if (closer == u'}') {
              --depth;
              return;
            }
            continue;
          }
          if (word.text == u"function") {
            while (k < s.size() && s[k].isSpace() && !isCommandLineBreak(s[k])) ++k;
            pendingFunction = readWord(function).text;
            while (k < s.size() && s[k].isSpace() && !isCommandLineBreak(s[k])) ++k;
            if (at(k) == u'(' && at(k + 1) == u')') k += 2;
            continue;
          }
          static const QStringList reserved = {u"!"_s,    u"if"_s, u"then"_s,  u"else"_s, u"elif"_s, u"do"_s,
                                               u"while"_s, u"until"_s, u"coproc"_s, u"fi"_s,   u"done"_s, u"esac"_s};
          if (reserved.contains(word.text)) continue;
        }
        pendingFunction.clear();
        current.words.append(std::move(word));
      }
    }
    finish(false, false);
    --depth;
  }

  // At "((" or "$((": up to the matching "))".
  void skipArithmetic() {
    if (s[k] == u'$') ++k;
    int open = 0;
    do {
      if (s[k] == u'(') ++open;
      if (s[k] == u')') --open;
      ++k;
    } while (k < s.size() && open > 0);
  }

  void readRedirection(Simple &current, const QString &function, const QString &descriptor = {}) {
    const qsizetype start = k;
    if (s[k] == u'&') ++k;
    const qsizetype arrows = k;
    while (k < s.size() && k - arrows < 3 && (s[k] == u'<' || s[k] == u'>')) ++k;
    if (at(k) == u'&' || at(k) == u'|' || at(k) == u'-') ++k;
    const QString op = descriptor + s.mid(start, k - start).toString();
    if (at(k) == u'(' && descriptor.isEmpty() && (op == u"<" || op == u">")) {  // <( … ): a command of its own
      ++k;
      readList(u')', function);
      return;
    }
    while (k < s.size() && s[k].isSpace() && !isCommandLineBreak(s[k])) ++k;
    if (k < s.size() && !isCommandLineBreak(s[k]) && !QStringView(u";&|()<>").contains(s[k]))
      current.redirections.append(op + u' ' + readWord(function).text);
    else
      current.redirections.append(op);
  }

  Word readWord(const QString &function) {
    Word w;
    bool brace = false;
    bool bracket = false;
    while (k < s.size()) {
      const QChar c = s[k];
      if (c.isSpace() || QStringView(u";&|()<>").contains(c)) break;
      if (c == u'\\') {
        if (continuationAt(k)) {
          skipContinuation();
          continue;
        }
        if (k + 1 < s.size()) {
          w.text += s[k + 1];
          w.literal += c;
          w.literal += s[k + 1];
          w.quoted = true;
          k += 2;
          continue;
        }
      } else if (c == u'\'') {
        const qsizetype end = s.indexOf(u'\'', k + 1);
        const QStringView inside = s.mid(k + 1, (end < 0 ? s.size() : end) - k - 1);
        w.text += inside;
        w.literal += inside;
        w.quoted = true;
        k = end < 0 ? s.size() : end + 1;
        continue;
      } else if (c == u'"') {
        ++k;
        readDoubleQuoted(w, function);
        continue;
      } else if (c == u'$') {
        readDollar(w, function, false);
        continue;
      } else if (c == u'`') {
        readBackticks(w, function);
        continue;
      } else if (c == u'*' || c == u'?') {
        w.glob = true;
      } else if (c == u'[') {
        bracket = true;
      } else if (c == u']' && bracket) {
        w.glob = true;
      } else if (c == u'{') {
        brace = true;
      } else if (brace && (c == u',' || (c == u'.' && at(k + 1) == u'.'))) {
        w.glob = true;
      }
      w.text += c;
      w.literal += c;
      ++k;
    }
    return w;
  }

  void readDoubleQuoted(Word &w, const QString &function) {
    w.quoted = true;
    while (k < s.size()) {
      const QChar c = s[k];
      if (c == u'"') {
        ++k;
        return;
      }
      if (c == u'\\' && continuationAt(k)) {
        skipContinuation();
        continue;
      }
      if (c == u'\\' && QStringView(u"$`\"\\").contains(at(k + 1))) {
        w.text += s[k + 1];
        w.literal += c;
        w.literal += s[k + 1];
        k += 2;
        continue;
      }
      if (c == u'$') {
        readDollar(w, function, true);
        continue;
      }
      if (c == u'`') {
        readBackticks(w, function);
        continue;
      }
      w.text += c;
      w.literal += c;
      ++k;
    }
  }

  // "$HOME/…" and "${HOME}/…" at a word's start name the home folder.
  bool homePathFollows(const Word &w, QStringView name, bool quoted) const {
    return w.text.isEmpty() && name == u"HOME" &&
           (at(k) == u'/' || (quoted && at(k) == u'"' && at(k + 1) == u'/'));
  }

  void append(Word &w, qsizetype start) {
    const QStringView raw = s.mid(start, k - start);
    w.text += raw;
    w.literal += raw;
    w.expands = true;
  }

  void readDollar(Word &w, const QString &function, bool quoted) {
    const qsizetype start = k;
    const QChar next = at(k + 1);
    if (next == u'(') {
      if (at(k + 2) == u'(') {
        skipArithmetic();
      } else {
        k += 2;
        readList(u')', function);
      }
      append(w, start);
    } else if (next == u'{') {
      k += 2;
      const qsizetype nameStart = k;
      readBraced(function);
      if (homePathFollows(w, s.mid(nameStart, k - 1 - nameStart), quoted)) {
        w.text += u'~';
        w.literal += u'~';
      } else {
        append(w, start);
      }
    } else if (!quoted && next == u'\'') {  // $'\x72m': ANSI-C quoting
      k += 2;
      while (k < s.size() && s[k] != u'\'') k += s[k] == u'\\' ? 2 : 1;
      k = std::min(k + 1, s.size());
      append(w, start);
    } else if (!quoted && next == u'"') {  // $"…": a translated text
      k += 2;
      readDoubleQuoted(w, function);
      w.expands = true;
    } else if (next.isLetter() || next == u'_') {
      k += 1;
      const qsizetype nameStart = k;
      while (k < s.size() && s[k].unicode() < 128 && (s[k].isLetterOrNumber() || s[k] == u'_')) ++k;
      if (homePathFollows(w, s.mid(nameStart, k - nameStart), quoted)) {
        w.text += u'~';
        w.literal += u'~';
      } else {
        append(w, start);
      }
    } else if (next.isDigit() || QStringView(u"@*#?!$-").contains(next)) {
      k += 2;
      append(w, start);
    } else {
      w.text += u'$';
      w.literal += u'$';
      ++k;
    }
  }

  // After "${": up to its matching "}", reading any command inside.
  void readBraced(const QString &function) {
    int open = 1;
    while (k < s.size()) {
      const QChar c = s[k];
      if (c == u'}' && --open == 0) {
        ++k;
        return;
      }
      if (c == u'{') ++open;
      if (c == u'$' && at(k + 1) == u'(') {
        k += 2;
        readList(u')', function);
        continue;
      }
      if (c == u'`') {
        Word ignored;
        readBackticks(ignored, function);
        continue;
      }
      k += c == u'\\' ? 2 : 1;
    }
    k = std::min(k, s.size());
  }

  void readBackticks(Word &w, const QString &function) {
    const qsizetype start = k;
    QString inside;
    for (++k; k < s.size() && s[k] != u'`'; ++k) {
      if (s[k] == u'\\' && QStringView(u"`\\$").contains(at(k + 1))) ++k;
      inside += s[k];
    }
    k = std::min(k + 1, s.size());
    Reader nested(inside, depth, out, unreadable);
    nested.readAll(function);
    append(w, start);
  }
};

QString joined(const QList<Word> &words, qsizetype from, qsizetype to, bool literal) {
  QString line;
  for (qsizetype i = from; i < to; ++i) {
    if (i > from) line += u' ';
    line += literal ? words[i].literal : words[i].text;
  }
  return line;
}

class Settler {
 public:
  Settler(std::vector<Simple> &commands, ShellReading &reading, bool &unreadable)
      : commands(commands), reading(reading), unreadable(unreadable) {}

  // The command word of commands[index] once its openers are set aside.
  QString settle(qsizetype index) {
    const QList<Word> words = commands[index].words;
    const QStringList redirections = commands[index].redirections;
    const QString function = commands[index].function;
    const int depth = commands[index].depth;
    qsizetype i = 0;
    for (int hop = 0;; ++hop) {
      while (i < words.size() && isAssignment(words[i].text)) ++i;
      if (i >= words.size()) return {};
      if (hop > kMostOpeners) {
        unreadable = true;
        return {};
      }
      const Word &head = words[i];
      if (head.expands || head.glob) {
        reading.unknownCommand = true;
        emit(words, i, redirections);
        return {};
      }
      const Opener *opener = openerNamed(head.text);
      if (!opener) break;
      QList<QStringView> args;
      args.reserve(words.size() - i - 1);
      for (qsizetype a = i + 1; a < words.size(); ++a) args.append(words[a].text);
      const Opened opened = openedBy(*opener, args);
      if (opened.isLine) {
        const QString line = opened.gluedLine ? opened.gluedLine->toString()
                                              : joined(words, i + 1 + opened.start, i + 1 + opened.end,
                                                       opened.keepsBackslashes);
        Reader(line, depth, commands, unreadable).readAll(function);
        return head.text;
      }
      if (opened.start < 0) break;
      i += 1 + opened.start;
    }
    emit(words, i, redirections);
    execsOfFind(words, i, function, depth);
    return words[i].text;
  }

 private:
  std::vector<Simple> &commands;
  ShellReading &reading;
  bool &unreadable;

  void emit(const QList<Word> &words, qsizetype from, const QStringList &redirections) {
    QString text = joined(words, from, words.size(), false);
    QString kept = joined(words, from, words.size(), true);
    const bool differs = kept != text;
    for (const QString &redirection : redirections) {
      text += u' ' + redirection;
      kept += u' ' + redirection;
    }
    reading.commands.append(std::move(text));
    if (differs) reading.commands.append(std::move(kept));
  }

  // find's -exec and -ok run the words up to ";" or "+" for each file.
  void execsOfFind(const QList<Word> &words, qsizetype head, const QString &function, int depth) {
    QStringView name = words[head].text;
    name = name.mid(name.lastIndexOf(u'/') + 1);
    if (name != u"find") return;
    for (qsizetype i = head + 1; i < words.size(); ++i) {
      const QString &w = words[i].text;
      if (w != u"-exec" && w != u"-execdir" && w != u"-ok" && w != u"-okdir") continue;
      Simple run{.function = function, .depth = depth + 1};
      for (++i; i < words.size() && words[i].text != u";" && words[i].text != u"+"; ++i) run.words.append(words[i]);
      if (!run.words.isEmpty()) commands.push_back(std::move(run));
    }
  }
};

}  // namespace

bool isCommandLineBreak(QChar c) {
  return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == u'\u0085' || c == u'\u2028' ||
         c == u'\u2029';
}

qsizetype openedCommandStart(QStringView program, const QList<QStringView> &args) {
  const Opener *opener = openerNamed(program);
  if (!opener || (opener->runs != Runs::command && opener->runs != Runs::line)) return -1;
  const Opened opened = openedBy(*opener, args);
  return opened.gluedLine ? -1 : opened.start;
}

ShellReading readShellLine(QStringView text) {
  ShellReading reading;
  std::vector<Simple> commands;
  bool unreadable = false;
  Reader(text, 0, commands, unreadable).readAll({});
  Settler settler(commands, reading, unreadable);
  // Settling reads the lines that eval, bash -c and the like run, which
  // appends their commands to the list; the index walks over them too.
  for (std::size_t i = 0; i < commands.size(); ++i) commands[i].head = settler.settle(qsizetype(i));

  struct SelfCalls {
    int count = 0;
    bool concurrent = false;
  };
  QHash<QString, SelfCalls> selfCalls;
  for (const Simple &command : commands) {
    if (command.function.isEmpty() || command.head != command.function) continue;
    SelfCalls &calls = selfCalls[command.function];
    ++calls.count;
    calls.concurrent = calls.concurrent || command.piped || command.background;
    if (calls.count >= 2 && calls.concurrent) reading.forkBomb = true;
  }
  if (unreadable) {
    // Each level of nesting repeats the text below it in its words: past
    // the limit the reading says only that it cannot tell.
    reading.commands.clear();
    reading.unknownCommand = true;
  }
  return reading;
}

}  // namespace q7
