/*
 * Turns one command, already split into words, into the single text the danger rules match,
 * together with the shell lines, scripts or unread code found in it. spellCommand is the way in:
 * it sets aside programs run by a relative path, reduces the command word with programName and
 * hands the words to the first speller that claims them, so the order of its tests matters. A
 * speller that answers nullopt passes the command on, and what none of them claims is returned as
 * written. programName remembers its last answer for each thread.
 */
#include "core/code/command_spelling.h"

#include "core/code/command_spelling_parts.h"
#include "core/code/program_table.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <functional>
#include <optional>

namespace q7 {

using namespace Qt::StringLiterals;

namespace spelling {

bool isShortCluster(const QString &w) { return w.size() > 1 && w[0] == u'-' && w[1] != u'-'; }

// "--ha" names "--hard" when it is a beginning of it at least `least`
// letters long: git and the GNU tools take unique abbreviations.
bool abbreviates(const QString &w, QStringView name, qsizetype least) {
  if (!w.startsWith(u"--")) return false;
  // A glued value is cut off before comparing: in "--recursive=x" the "=" is at 11, so the body is
  // the 9 letters from 2. Without a "=", the length -1 takes the rest.
  const qsizetype eq = w.indexOf(u'=');
  const QStringView body = QStringView(w).mid(2, eq < 0 ? -1 : eq - 2);
  return body.size() >= least && name.startsWith(body);
}

// Reads an option cluster "-xyz": each letter goes to `letter`, which says
// whether it takes a value (the rest of the cluster, or else the next
// word). Returns how many words were used.
qsizetype readCluster(const QStringList &words, qsizetype i, QStringView valueLetters,
                      const std::function<void(QChar, const QString &)> &letter) {
  const QString &w = words[i];
  // With u taking a value, "-iur" reports i, then u with "r", and returns 1, while "-iu" takes the
  // next word and returns 2. Whatever follows a value letter is never read as an option.
  for (qsizetype j = 1; j < w.size(); ++j) {
    if (valueLetters.contains(w[j])) {
      if (j + 1 < w.size()) {
        letter(w[j], w.mid(j + 1));
        return 1;
      }
      // At the end of the line the missing value is reported as an empty string and only one word
      // counts as used, so a caller adding the result never passes the end of the list.
      letter(w[j], i + 1 < words.size() ? words[i + 1] : QString());
      return i + 1 < words.size() ? 2 : 1;
    }
    letter(w[j], {});
  }
  return 1;
}

// Only the first "--" is dropped, and after it a leading dash no longer matters. A lone "-" is
// kept. So is an option's value written as its own word, because nothing here knows which options
// take one.
QStringList operandsOf(const QStringList &args) {
  QStringList out;
  bool options = true;
  for (const QString &a : args) {
    if (options && a == u"--") {
      options = false;
      continue;
    }
    if (options && a.startsWith(u'-') && a.size() > 1) continue;
    out.append(a);
  }
  return out;
}

QString joinedWith(const QString &head, const QStringList &rest) {
  return rest.isEmpty() ? head : head + u' ' + rest.join(u' ');
}

// A long option's value, glued ("--eval=x") or in the next word.
std::optional<QString> longValue(const QStringList &words, qsizetype &k, QStringView name) {
  const QString &a = words[k];
  if (a == name) return k + 1 < words.size() ? std::optional<QString>(words[++k]) : std::nullopt;
  if (a.startsWith(name) && a.size() > name.size() && a[name.size()] == u'=') return a.mid(name.size() + 1);
  return std::nullopt;
}

}  // namespace spelling

using namespace spelling;

namespace {

bool letsEveryoneWrite(const QString &mode);

// Of the options only recursion survives: "chmod -v -R o+w d" becomes "chmod -R 777 d", and other
// words with a dash are left out.
SpelledCommand spellModes(const QString &program, const QStringList &words) {
  // chmod's "-r" or "-x" is a mode; only "-R" and --recursive reach inside.
  const QStringView flags = program == u"chmod" ? u"cfvR" : u"cfhvRHLP";
  bool recursive = false;
  QStringList rest;
  for (const QString &a : words.mid(1)) {
    if (abbreviates(a, u"recursive", 3)) recursive = true;
    // One letter outside the program's flags makes the word something other than a cluster: for
    // chmod "-vR" is all flags and turns recursion on, while "-rw" fails at r and counts as a
    // mode.
    bool cluster = isShortCluster(a);
    for (QChar c : QStringView(a).mid(1)) cluster = cluster && flags.contains(c);
    if (cluster && a.contains(u'R')) recursive = true;
    if (!a.startsWith(u'-')) rest.append(program == u"chmod" && rest.isEmpty() && letsEveryoneWrite(a) ? u"777"_s : a);
  }
  return {joinedWith(program + (recursive ? u" -R"_s : QString()), rest), {}, {}};
}

// Digits as the number they stand for: kill reads "-0001" as -1 and "09"
// as 9. Nothing for a text that is no number.
std::optional<long long> decimalOf(QStringView s) {
  // Eighteen digits always fit a long long, so the sum below cannot overflow.
  if (s.isEmpty() || s.size() > 18) return std::nullopt;
  long long value = 0;
  for (QChar c : s) {
    if (!c.isDigit() || c.unicode() > '9') return std::nullopt;
    value = value * 10 + (c.unicode() - '0');
  }
  return value;
}

// Takes a name in either case, with or without SIG, or a number: "sigkill", "Kill" and "09" all
// pass. An empty text does not, as decimalOf gives nothing for it.
bool isKillSignal(QString s) {
  s = s.toUpper();
  if (s.startsWith(u"SIG")) s = s.mid(3);
  return s == u"KILL" || decimalOf(s) == 9;
}

// "-1", "-01", "-0001": every process the user may signal.
bool isEveryProcess(QStringView a) { return a.startsWith(u'-') && decimalOf(a.mid(1)) == 1; }

// Sorts the words into signal and targets. For kill the first dash word is the signal, unless -s,
// -n or --signal gave one or "--" came before, and a later one can be a target: "kill -9 -1"
// reaches process -1, while "kill -1 42" sends signal 1 to process 42.
SpelledCommand spellKill(const QString &program, const QStringList &words) {
  bool everyProcess = false;
  bool killSignal = false;
  bool signalGiven = false;
  bool options = true;
  for (qsizetype k = 1; k < words.size(); ++k) {
    const QString &a = words[k];
    if (options && a == u"--") {
      options = false;
    } else if (options && (a == u"-s" || a == u"-n" || a == u"--signal") && k + 1 < words.size()) {
      killSignal = killSignal || isKillSignal(words[++k]);
      // Set for any signal, KILL or not, since it decides how a later "-1" is read: in "kill -s
      // TERM -1" it is a target.
      signalGiven = true;
    } else if (options && a.startsWith(u"--signal=")) {
      killSignal = killSignal || isKillSignal(a.mid(9));
      signalGiven = true;
    } else if (options && a.startsWith(u'-') && !signalGiven && program == u"kill") {
      killSignal = isKillSignal(a.mid(1));
      signalGiven = true;
    } else if (options && a.startsWith(u'-') && program == u"pkill") {
      killSignal = killSignal || isKillSignal(a.mid(1));
    } else if (isEveryProcess(a)) {
      everyProcess = true;
    }
  }
  // A signal to process -1 reaches every process the user may signal.
  if (program == u"kill" && everyProcess) return {ruleSpelling(u"linux-killall"), {}, {}};
  if (program == u"pkill" && killSignal) {
    QStringList rest = words.mid(1);
    const qsizetype signal = rest.indexOf(u"--signal"_s);
    // Taken out with its value before operandsOf runs, which would keep "KILL" as a process name:
    // "pkill --signal KILL foo" becomes "pkill -9 foo".
    if (signal >= 0 && signal + 1 < rest.size()) rest.remove(signal, 2);
    return {joinedWith(u"pkill -9"_s, operandsOf(rest)), {}, {}};
  }
  return {words.join(u' '), {}, {}};
}

SpelledCommand spellCrontab(const QStringList &words) {
  bool remove = false;
  // The loop has no step of its own, so each branch must move k. Because -u takes a value, "-u r"
  // and "-ur" name a user and do not count as a removal, while "-ir" does.
  for (qsizetype k = 1; k < words.size();) {
    if (isShortCluster(words[k]))
      k += readCluster(words, k, u"u", [&](QChar c, const QString &) { remove = remove || c == u'r'; });
    else if (abbreviates(words[k++], u"remove", 2))
      remove = true;
  }
  // Installing a table ("crontab file", "crontab -") replaces every job there.
  bool other = false;
  QStringList operands;
  for (const QString &a : words.mid(1)) {
    if (a == u"-l" || a == u"-e" || a == u"-T" || a == u"-V" || a == u"--help" || a == u"--version") other = true;
    if (!a.startsWith(u'-') || a == u"-") operands.append(a);
  }
  const bool installs = !other && !operands.isEmpty() && !words.contains(u"-u"_s);
  return {remove || installs ? u"crontab -r"_s : words.join(u' '), {}, {}};
}

// ssh and its kin run a local command for some options, and ssh runs its
// operands after the host as a line on that host.
SpelledCommand spellRemoteShell(const QString &program, const QStringList &words) {
  SpelledCommand out;
  auto option = [&](const QString &setting) {
    // The settings whose value is a command; another one given with -o adds no line. The key may
    // be followed by "=" or a space, and the dot matches line breaks so that a value of several
    // lines stays whole.
    static const QRegularExpression local(
        uR"(^\s*(proxycommand|localcommand|knownhostscommand|remotecommand)\s*[=\s]\s*(.*)$)"_s,
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = local.match(setting);
    if (m.hasMatch()) out.lines.append(m.captured(2));
  };
  const QStringView valueLetters = program == u"ssh" ? program_table::kSshValueLetters : u"cDFiJloPS";
  qsizetype k = 1;
  for (; k < words.size() && words[k].startsWith(u'-') && words[k] != u"--";) {
    k += readCluster(words, k, valueLetters, [&](QChar c, const QString &value) {
      if (c == u'o') option(value);
      // For scp and sftp -S names the program that makes the connection, so its value is a line to
      // judge; for ssh it names a control socket.
      if (c == u'S' && program != u"ssh") out.lines.append(value);
    });
  }
  if (k < words.size() && words[k] == u"--") ++k;
  const QStringList rest = words.mid(k);
  // "ssh host rm -r x" gives the line "rm -r x" and the text "ssh host". The operands of scp and
  // sftp are files or hosts, so they all stay in the text.
  if (program == u"ssh" && rest.size() > 1) out.lines.append(rest.mid(1).join(u' '));
  out.text = joinedWith(program, rest.mid(0, program == u"ssh" ? 1 : rest.size()));
  return out;
}

SpelledCommand spellRsync(const QStringList &words) {
  SpelledCommand out;
  // The value of -e is a command rsync starts. A cluster ending in e, as in "-avze ssh", takes the
  // next word the same way.
  for (qsizetype k = 1; k < words.size(); ++k) {
    const QString &a = words[k];
    if (a == u"-e" && k + 1 < words.size())
      out.lines.append(words[++k]);
    else if (a.startsWith(u"--rsh="))
      out.lines.append(a.mid(6));
    else if (isShortCluster(a) && a.endsWith(u'e') && k + 1 < words.size())
      out.lines.append(words[++k]);
  }
  // The text stays as written unless a test below replaces it. A dry run returns before that but
  // keeps its lines, since rsync starts the remote shell even then.
  out.text = words.join(u' ');
  // A mirror: what the target holds beyond the source is deleted, unless
  // it is only shown.
  for (const QString &a : words.mid(1))
    if (a == u"--dry-run" || (isShortCluster(a) && a.contains(u'n'))) return out;
  for (const QString &a : words.mid(1)) {
    if (a == u"--del" || abbreviates(a, u"delete", 5) || a.startsWith(u"--delete-")) {
      out.text = u"robocopy "_s + words.mid(1).join(u' ') + u" /mir"_s;
      break;
    }
    // No break here: a --delete further on must still be able to turn the text into the mirror
    // spelling.
    if (abbreviates(a, u"remove-source-files", 3)) out.text = u"rm "_s + words.mid(1).join(u' ');
  }
  return out;
}

// Every process of a user: "killall -u me", "pkill -u me" with no name.
bool killsEveryProcessOf(const QStringList &words) {
  // Options whose value is the next word, skipped with it so that it is not counted as a process
  // name. In "pkill -u me" names stays 0 and the answer is true; "pkill -u me vim" counts one name
  // and gives false.
  static const QSet<QString> valued = {u"-u"_s,       u"-U"_s,       u"-g"_s,           u"-G"_s,
                                       u"-P"_s,       u"-s"_s,       u"-t"_s,           u"-F"_s,
                                       u"-o"_s,       u"-y"_s,       u"--user"_s,       u"--uid"_s,
                                       u"--euid"_s,   u"--signal"_s, u"--older-than"_s, u"--younger-than"_s,
                                       u"--pidfile"_s};
  bool user = false;
  int names = 0;
  for (qsizetype k = 1; k < words.size(); ++k) {
    const QString &a = words[k];
    const bool names_user = a == u"-u" || a == u"-U" || a == u"--user" || a == u"--uid" || a == u"--euid";
    if (valued.contains(a)) {
      user = user || names_user;
      ++k;
    } else if (a.startsWith(u"--user=") || a.startsWith(u"--uid=") || a.startsWith(u"--euid=") ||
               (isShortCluster(a) && (a.startsWith(u"-u") || a.startsWith(u"-U")))) {
      user = true;
    } else if (!a.startsWith(u'-')) {
      ++names;
    }
  }
  return user && names == 0;
}

std::optional<SpelledCommand> spellInterpreter(const QString &family, const QStringList &words) {
  const std::optional<program_table::InterpreterOptions> code = program_table::interpreterOptions(family);
  if (!code) return std::nullopt;
  for (qsizetype k = 1; k < words.size();) {
    const QString &a = words[k];
    if (a == u"--" || !a.startsWith(u'-') || a == u"-") return std::nullopt;
    if (a.startsWith(u"--")) {
      const qsizetype eq = a.indexOf(u'=');
      const QString name = a.first(eq < 0 ? a.size() : eq);
      // The list is one string of options parted by spaces, so the name is searched with a space
      // on each side; otherwise a mere part of an option would match.
      if (code->longCode.contains(u' ' + name + u' ')) {
        const QString text = eq >= 0 ? a.mid(eq + 1) : (k + 1 < words.size() ? words[k + 1] : QString());
        const QString flag = family == u"python" ? u"-c"_s : u"-e"_s;
        return SpelledCommand{family + u' ' + flag + u' ' + text, {}, {text}};
      }
      ++k;
      continue;
    }
    std::optional<QString> text;
    bool stop = false;
    // Code and stop letters are passed as value letters too, so a cluster ends at the first of
    // them and what follows is its value: perl's "-we" reports w, then e with the next word as the
    // code.
    const qsizetype used = readCluster(
        words, k, code->valueLetters.toString() + code->codeLetters.toString() + code->stopLetters.toString(),
        [&](QChar c, const QString &value) {
          if (text || stop) return;
          if (code->codeLetters.contains(c)) text = value;
          if (code->stopLetters.contains(c)) stop = true;
        });
    if (stop) return std::nullopt;
    if (text) {
      const QString flag = family == u"python" ? u"-c"_s : u"-e"_s;
      return SpelledCommand{family + u' ' + flag + u' ' + *text, {}, {*text}};
    }
    k += used;
  }
  return std::nullopt;
}


// chmod's modes that let every user write: "0777", "1777", "o+w", "a=rwx".
bool letsEveryoneWrite(const QString &mode) {
  static const QRegularExpression octal(uR"(^[0-7]{1,5}$)"_s);
  // Only the last octal digit concerns other users, and its bit 2 is write: "0757" ends in 7,
  // which has the bit, and "0775" in 5, which has not.
  if (octal.match(mode).hasMatch()) return (mode.back().digitValue() & 2) != 0;
  for (QStringView clause : QStringView(mode).split(u',')) {
    qsizetype k = 0;
    bool everyone = false;
    while (k < clause.size() && QStringView(u"ugoa").contains(clause[k]))
      everyone = everyone || clause[k] == u'o' || clause[k] == u'a', ++k;
    // "ug+w" names neither o nor a, so the clause is passed over, as is one without letters, such
    // as "+w".
    if (!everyone) continue;
    for (; k < clause.size(); ++k) {
      // What a minus takes away is skipped up to the next operator: "o-w" grants nothing, while
      // "o-r+w" passes the r and then finds the w.
      if (clause[k] == u'-') {
        while (k + 1 < clause.size() && !QStringView(u"+-=").contains(clause[k + 1])) ++k;
        continue;
      }
      if (clause[k] == u'w') return true;
    }
  }
  return false;
}

// Languages whose code nobody here reads, with the options that give code.
struct UnreadLanguage {
  QStringView name;
  // Keep a space at both ends: the search is for an option between two spaces, and the first and
  // last would never match without them.
  QStringView codeOptions;  // " -e --eval "
};
constexpr UnreadLanguage kUnreadLanguages[] = {
    {u"tclsh8.6", u" -c "},
    {u"expect", u" -c "},
    {u"tclsh", u" -c "},
    {u"wish", u" -c "},
    {u"lua", u" -e "},
    {u"luajit", u" -e "},
    {u"rscript", u" -e --expr "},
    {u"r", u" -e "},
    {u"julia", u" -e --eval -E --print "},
    {u"guile", u" -c "},
    {u"racket", u" -e --eval "},
    {u"osascript", u" -e "},
    {u"elixir", u" -e --eval "},
    {u"erl", u" -eval "},
    {u"sbcl", u" --eval "},
    {u"clisp", u" -x "},
    {u"ghc", u" -e "},
    {u"scala", u" -e "},
    {u"groovy", u" -e "},
    {u"emacs", u" --eval -eval "},
    {u"bun", u" -e --eval -p --print "},
    {u"deno", u" eval "},
    {u"tcc", u" -run "},
    {u"qjs", u" -e --eval "},
};

// Tries every argument wherever it stands. The text is left as written, and only unreadCode tells
// the caller what was found.
std::optional<SpelledCommand> spellUnreadCode(const QString &program, const QStringList &words) {
  for (const UnreadLanguage &language : kUnreadLanguages) {
    if (language.name != program) continue;
    for (qsizetype k = 1; k < words.size(); ++k) {
      const QString &a = words[k];
      const qsizetype eq = a.indexOf(u'=');
      const QString name = eq > 0 && a.startsWith(u"--") ? a.first(eq) : a;
      if (language.codeOptions.contains(u' ' + name + u' ')) {
        SpelledCommand out{words.join(u' '), {}, {}};
        out.unreadCode = true;
        return out;
      }
    }
  }
  return std::nullopt;
}

// The length of name without the minor versions of an interpreter
// ("python3.11" is "python3", "perl5.36.0" is "perl5"), or -1 when name is
// no versioned interpreter.
qsizetype versionedLength(QStringView name) {
  static constexpr QStringView families[] = {u"python", u"pypy", u"perl", u"ruby", u"node", u"nodejs", u"php", u"lua"};
  auto digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
  // A quick way out for other names. These are the first letters of the families, so a family that
  // begins differently needs its letter here, and each new one also belongs in the pattern of
  // programNameOf.
  if (name.isEmpty() || !QStringView(u"prnl").contains(name.front())) return -1;
  for (QStringView family : families) {
    if (!name.startsWith(family)) continue;
    qsizetype k = family.size();
    while (k < name.size() && digit(name[k])) ++k;
    // The result is fixed before the dotted parts are read: "python3.11" gives 7, the length of
    // "python3", once the loop has used up ".11".
    const qsizetype major = k;
    while (k < name.size() && name[k] == u'.' && k + 1 < name.size() && digit(name[k + 1])) {
      k += 2;
      while (k < name.size() && digit(name[k])) ++k;
    }
    // The whole name must be used up: "nodejs" fails as "node" with "js" left over and then
    // matches its own entry, while "python3-config" matches none.
    if (k == name.size()) return major;
  }
  return -1;
}

QString programNameOf(const QString &word) {
  const qsizetype slash = std::max(word.lastIndexOf(u'/'), word.lastIndexOf(u'\\'));
  QString name = word.mid(slash + 1);
  // Nearly every name is ASCII: lowered here without Unicode's tables.
  if (std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x80; })) {
    if (std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c >= u'A' && c <= u'Z'; }))
      for (QChar &c : name)
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + (u'a' - u'A'));
  } else {
    name = std::move(name).toLower();
  }
  // Comes after lowering, so that ".EXE" is caught too, and before the version is read, because
  // that has to reach the end of the name.
  if (name.endsWith(u".exe")) name.chop(4);
  // Every program word passes here: a line break, where "$" has more than
  // one meaning, is left to the pattern.
  if (!name.contains(u'\n') && !name.contains(u'\r')) {
    const qsizetype length = versionedLength(name);
    return length < 0 ? name : name.first(length);
  }
  // Reads versions as versionedLength does, except that "$" also matches before a final line
  // break: "python3.11" followed by one still gives "python3".
  static const QRegularExpression versioned(uR"(^(python|pypy|perl|ruby|node|nodejs|php|lua)(\d*)(?:\.\d+)*$)"_s);
  const QRegularExpressionMatch m = versioned.match(name);
  if (m.hasMatch()) return m.captured(1) + m.captured(2);
  return name;
}

}  // namespace

QString programName(const QString &word) {
  // Asked again and again of the same command word as a command is read.
  thread_local struct {
    QString word;
    QString name;
    bool known = false;
  } last;
  if (last.known && last.word == word) return last.name;
  QString name = programNameOf(word);
  last.word = word;
  last.name = name;
  last.known = true;
  return name;
}

bool isOwnProgram(const QString &word) {
  if (!word.contains(u'/') && !word.contains(u'\\')) return false;
  // Paths from the root or the home folder name a fixed place, where the system's programs may be:
  // "/bin/rm" is not the user's own, "bin/rm" is.
  if (word.startsWith(u'/') || word.startsWith(u'~') || word.startsWith(u'\\')) return false;
  return !(word.size() >= 2 && word[0].isLetter() && word[1] == u':');
}

QString interpreterFamily(const QString &word) {
  const QString name = programName(word);
  // The shells are the program table's: what runs a line given with -c.
  if (const program_table::Opener *shell = program_table::openerNamed(name);
      shell && shell->runs == program_table::Runs::lineIfC && shell->name.compare(name, Qt::CaseSensitive) == 0)
    return u"sh"_s;
  // The major version is still on the name ("python3", "perl5"), hence the tests of the beginning
  // only.
  if (name.startsWith(u"python") || name.startsWith(u"pypy")) return u"python"_s;
  if (name == u"nodejs" || name == u"node") return u"node"_s;
  if (name.startsWith(u"perl")) return u"perl"_s;
  if (name.startsWith(u"ruby")) return u"ruby"_s;
  if (name.startsWith(u"php")) return u"php"_s;
  return {};
}

const QList<std::pair<QString, QString>> &ruleSpellings() {
  static const QList<std::pair<QString, QString>> spellings = {
      {u"delete"_s, u"rm"_s},
      {u"firewall"_s, u"netsh firewall"_s},
      {u"linux-mkfs"_s, u"wipefs"_s},
      {u"linux-perm"_s, u"chmod -R"_s},
      {u"linux-killall"_s, u"kill -9 -1"_s},
      {u"git-destructive"_s, u"git reset --hard"_s},
  };
  return spellings;
}

// An id missing from the table gives an empty text, which callers such as spellKill would pass on
// as the command's spelling. Change an id here and at its uses together.
QString ruleSpelling(QStringView rule) {
  for (const auto &[id, spelling] : ruleSpellings())
    if (id == rule) return spelling;
  return {};
}

SpelledCommand spellCommand(const QStringList &words) {
  if (words.isEmpty()) return {};
  // Tested before the name is reduced: programName drops the folder, and "./scripts/rm" would then
  // be taken for rm.
  if (isOwnProgram(words.first())) return {u"run "_s + words.join(u' '), {}, {}};
  const QString name = programName(words.first());
  // Asked against many names: a view compares lengths before characters, and
  // the literals' lengths are known when compiling.
  const QStringView program = name;
  if (program == u"git") return spellGit(words);
  if (program == u"chmod" || program == u"chown" || program == u"chgrp") return spellModes(name, words);
  // Has to come before spellKill, which pays no heed to users and would answer for pkill itself.
  if ((program == u"pkill" || program == u"killall") && killsEveryProcessOf(words))
    return {ruleSpelling(u"linux-killall"), {}, {}};
  if (program == u"kill" || program == u"pkill") return spellKill(name, words);
  // From here on a speller may decline with nullopt, and the first one to answer decides.
  if (std::optional<SpelledCommand> write = spellDeviceWrite(name, words)) return *write;
  if (std::optional<SpelledCommand> deleted = spellDeleter(name, words)) return *deleted;
  if (std::optional<SpelledCommand> power = spellPowerAndServices(name, words)) return *power;
  if (std::optional<SpelledCommand> runner = spellCommandRunners(name, words)) return *runner;
  if (std::optional<SpelledCommand> unread = spellUnreadCode(name, words)) return *unread;
  if (std::optional<SpelledCommand> stores = spellInfrastructure(name, words)) return *stores;
  if (program == u"awk" || program == u"gawk" || program == u"mawk" || program == u"nawk") return spellAwk(words);
  if (program == u"sed" || program == u"gsed") return spellSed(words);
  if (program == u"gdb" || program == u"gdb-multiarch" || program == u"cgdb" || program == u"vim" || program == u"vi" ||
      program == u"nvim" || program == u"ex" || program == u"view" || program == u"gvim" || program == u"vimdiff" ||
      program == u"rvim")
    return spellEditorCommands(name, words);
  if (program == u"setfacl") {
    // Read as chmod only to learn whether it recurses; if it does not, the command keeps its own
    // words.
    SpelledCommand modes = spellModes(u"chmod"_s, words);
    return {modes.text.startsWith(u"chmod -R") ? modes.text : words.join(u' '), {}, {}};
  }
  if (program == u"crontab") return spellCrontab(words);
  if (program == u"tar" || program == u"gtar" || program == u"bsdtar") return spellTar(words);
  if (program == u"npm" || program == u"pnpm" || program == u"yarn") return spellNpm(words);
  if (program == u"ssh" || program == u"scp" || program == u"sftp") return spellRemoteShell(name, words);
  if (program == u"rsync") return spellRsync(words);
  if (std::optional<SpelledCommand> code = spellInterpreter(interpreterFamily(words.first()), words)) return *code;
  return {words.join(u' '), {}, {}};
}

QString quotedLine(const QStringList &words) {
  QStringList out;
  for (const QString &w : words) {
    // An empty word counts as not plain, since without quotes it would vanish from the line.
    bool plain = !w.isEmpty();
    for (QChar c : w) plain = plain && (c.isLetterOrNumber() || QStringView(u"_./~=:,+@%-").contains(c));
    if (plain) {
      out.append(w);
    } else {
      QString quoted = w;
      // A single quote cannot stand inside single quotes, so it closes them, adds an escaped one
      // and opens them again: it's becomes 'it'\''s'.
      quoted.replace(u"'"_s, u"'\\''"_s);
      out.append(u'\'' + quoted + u'\'');
    }
  }
  return out.join(u' ');
}

bool isUnreadInterpreter(const QString &program) {
  for (const UnreadLanguage &language : kUnreadLanguages)
    if (language.name == program) return true;
  return false;
}

bool isBlockDevice(QStringView path) {
  // Only the beginning is matched, so partitions need no entries: "sd" covers "/dev/sda1".
  // "mapper/" and "disk/" ask for their slash, which leaves the folders' bare names out.
  static const QRegularExpression device(
      uR"(^/dev/(sd|hd|vd|xvd|nvme|mmcblk|loop|dm-|md|mapper/|disk/|sr|nbd|rbd|zd|bcache|ubd))"_s);
  return device.match(path.toString()).hasMatch();
}

}  // namespace q7
