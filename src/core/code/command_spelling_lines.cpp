#include "core/code/command_spelling_parts.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include "core/code/command_spelling.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace spelling {

namespace {

// An awk program's tokens, as far as the commands and files it opens go.
struct AwkToken {
  enum class Kind { string, word, open, close, pipe, redirect, end, other } kind;
  QString text;
};

QList<AwkToken> awkTokens(const QString &program) {
  QList<AwkToken> tokens;
  for (qsizetype k = 0; k < program.size();) {
    const QChar c = program[k];
    if (c == u'"') {
      QString text;
      for (++k; k < program.size() && program[k] != u'"'; ++k) {
        if (program[k] == u'\\' && k + 1 < program.size()) {
          const QChar e = program[++k];
          text += e == u'n' ? u'\n' : e == u't' ? u'\t' : e;
          continue;
        }
        text += program[k];
      }
      ++k;
      tokens.append({AwkToken::Kind::string, text});
    } else if (c == u'#') {
      while (k < program.size() && program[k] != u'\n') ++k;
    } else if (c.isLetter() || c == u'_') {
      const qsizetype start = k;
      while (k < program.size() && (program[k].isLetterOrNumber() || program[k] == u'_')) ++k;
      tokens.append({AwkToken::Kind::word, program.mid(start, k - start)});
    } else if (c == u'(' || c == u'[') {
      tokens.append({AwkToken::Kind::open, QString(c)});
      ++k;
    } else if (c == u')' || c == u']') {
      tokens.append({AwkToken::Kind::close, QString(c)});
      ++k;
    } else if (c == u'|' && program.mid(k, 2) != u"||") {
      tokens.append({AwkToken::Kind::pipe, u"|"_s});
      k += program.mid(k, 2) == u"|&" ? 2 : 1;
    } else if (c == u'|' || c == u'&') {
      tokens.append({AwkToken::Kind::other, program.mid(k, 2)});
      k += 2;
    } else if (c == u'>') {
      const bool twice = program.mid(k, 2) == u">>";
      const bool compare = program.mid(k, 2) == u">=";
      tokens.append({compare ? AwkToken::Kind::other : AwkToken::Kind::redirect, twice ? u">>"_s : u">"_s});
      k += twice || compare ? 2 : 1;
    } else if (c == u';' || c == u'\n' || c == u'{' || c == u'}') {
      tokens.append({AwkToken::Kind::end, QString(c)});
      ++k;
    } else if (c.isSpace()) {
      ++k;
    } else {
      tokens.append({AwkToken::Kind::other, QString(c)});
      ++k;
    }
  }
  return tokens;
}

// awk runs command lines with system(), "print | cmd" and "cmd | getline",
// and writes files with "print > file". A single string is read as the
// line or the file it names; a command or a file built at run time
// ("system("r" "m x")", "print > (ENVIRON["HOME"] "/.bashrc")") cannot be
// read.
void readAwkProgram(const QString &program, SpelledCommand &out) {
  const QList<AwkToken> tokens = awkTokens(program);
  auto line = [&out](const QString &text) {
    if (!out.lines.contains(text)) out.lines.append(text);
  };
  using Kind = AwkToken::Kind;
  // The tokens of one operand, from `at` to the statement's end (or the
  // closing bracket of the call): a single string, or not.
  auto operand = [&](qsizetype at, bool call) -> std::pair<std::optional<QString>, qsizetype> {
    int depth = 0;
    qsizetype end = at;
    for (; end < tokens.size(); ++end) {
      const Kind kind = tokens[end].kind;
      if (kind == Kind::open) ++depth;
      if (kind == Kind::close && --depth < 0) break;
      if (depth == 0 && (kind == Kind::end || (!call && kind == Kind::pipe && tokens.value(end + 1).text == u"getline")))
        break;
    }
    if (end == at + 1 && tokens[at].kind == Kind::string) return {tokens[at].text, end};
    return {std::nullopt, end};
  };
  bool printing = false;
  int depth = 0;
  for (qsizetype k = 0; k < tokens.size(); ++k) {
    const AwkToken &t = tokens[k];
    if (t.kind == Kind::end) {
      printing = false;
      depth = 0;
    } else if (t.kind == Kind::open) {
      ++depth;
    } else if (t.kind == Kind::close) {
      --depth;
    } else if (t.kind == Kind::word && (t.text == u"print" || t.text == u"printf")) {
      printing = true;
      depth = 0;
    } else if (t.kind == Kind::word && t.text == u"system" && tokens.value(k + 1).kind == Kind::open) {
      const auto [command, end] = operand(k + 2, true);
      if (command)
        line(*command);
      else
        out.unreadCode = true;
    } else if (t.kind == Kind::pipe && tokens.value(k + 1).text == u"getline") {
      // The command is the string just before: "\"ls\" | getline".
      const bool single = k >= 1 && tokens[k - 1].kind == Kind::string &&
                          (k < 2 || (tokens[k - 2].kind != Kind::string && tokens[k - 2].kind != Kind::word &&
                                     tokens[k - 2].kind != Kind::close));
      if (single)
        line(tokens[k - 1].text);
      else
        out.unreadCode = true;
    } else if (printing && depth == 0 && (t.kind == Kind::pipe || t.kind == Kind::redirect)) {
      const auto [target, end] = operand(k + 1, false);
      if (!target)
        out.unreadCode = true;
      else if (t.kind == Kind::pipe)
        line(*target);
      else
        line(u": "_s + t.text + u' ' + quotedLine({*target}));
      k = end - 1;
    }
  }
}

}  // namespace

// awk runs command lines with system(), "print | cmd", "cmd | getline".
SpelledCommand spellAwk(const QStringList &words) {
  SpelledCommand out{words.join(u' '), {}, {}};
  QString program;
  for (qsizetype k = 1; k < words.size(); ++k) {
    const QString &a = words[k];
    if (a == u"--") {
      if (k + 1 < words.size()) program = words[k + 1];
      break;
    }
    if (a == u"-f" || a.startsWith(u"--file") || a == u"-E" || a.startsWith(u"--exec")) return out;
    if (a == u"-e" || a == u"--source") {
      program += (k + 1 < words.size() ? words[++k] : QString()) + u'\n';
      continue;
    }
    if (a.startsWith(u"--source=")) {
      program += a.mid(9) + u'\n';
      continue;
    }
    if (a == u"-F" || a == u"-v" || a == u"-i" || a == u"-l" || a == u"--assign" || a == u"--field-separator" ||
        a == u"--include" || a == u"--load") {
      ++k;
      continue;
    }
    if (a.startsWith(u'-') && a.size() > 1) continue;
    if (program.isEmpty()) program = a;
    break;
  }
  static const QRegularExpression runs(uR"(\bsystem\s*\(|\|\s*(?:&|getline\b|")|\|\s*[A-Za-z_])"_s);
  if (runs.match(program).hasMatch()) {
    // Every string in the program may be a command line, or the text one reads.
    static const QRegularExpression literal(uR"re("((?:[^"\\]|\\.)*)")re"_s);
    for (auto it = literal.globalMatch(program); it.hasNext();) out.lines.append(it.next().captured(1));
  }
  readAwkProgram(program, out);
  return out;
}

// GNU sed runs a line with its "e" command and the "e" flag of "s".
SpelledCommand spellSed(const QStringList &words) {
  SpelledCommand out{words.join(u' '), {}, {}};
  QStringList scripts;
  bool named = false;
  for (qsizetype k = 1; k < words.size(); ++k) {
    const QString &a = words[k];
    // getopt takes any unique beginning of a long option: "--expr=…", "--e …".
    const bool expression = abbreviates(a, u"expression", 1);
    if (a == u"-e" || (expression && !a.contains(u'='))) {
      if (k + 1 < words.size()) scripts.append(words[++k]);
      named = true;
    } else if (expression) {
      scripts.append(a.mid(a.indexOf(u'=') + 1));
      named = true;
    } else if (a.startsWith(u"-e") && a.size() > 2) {
      scripts.append(a.mid(2));
      named = true;
    } else if (a == u"-f" || abbreviates(a, u"file", 2)) {
      named = true;  // the file is read as the table's file column says
      if (!a.contains(u'=')) ++k;
    } else if (a == u"-l" || a == u"--line-length") {
      ++k;
    } else if (!a.startsWith(u'-') && !named) {
      scripts.append(a);
      named = true;
    }
  }
  // "e" after an address, its flags ("/x/I", "/x/M") and blanks included.
  static const QRegularExpression command(uR"((?:^|[;{}\n]|[0-9$/~!,][IM]*)\s*e(?:\s|;|$))"_s);
  static const QRegularExpression flag(
      uR"(\bs([^\\\n\w\s])(?:\\.|(?!\1)[^\\\n])*\1(?:\\.|(?!\1)[^\\\n])*\1[gpiImM0-9]*e)"_s);
  for (const QString &script : scripts)
    if (command.match(script).hasMatch() || flag.match(script).hasMatch()) out.unreadCode = true;
  return out;
}

// Debuggers and editors run shell lines from their command options.
SpelledCommand spellEditorCommands(const QString &program, const QStringList &words) {
  SpelledCommand out{words.join(u' '), {}, {}};
  const bool gdb = program == u"gdb" || program == u"gdb-multiarch" || program == u"cgdb";
  auto command = [&](QString c) {
    c = c.trimmed();
    while (c.startsWith(u':')) c = c.mid(1).trimmed();
    if (gdb) {
      if (c.startsWith(u'!')) return out.lines.append(c.mid(1));
      if (c.startsWith(u"shell ")) return out.lines.append(c.mid(6));
      static const QRegularExpression other(uR"(^(?:python3?|py|pi|pipe|\||guile|gu|source|so|eval)\b)"_s);
      if (other.match(c).hasMatch()) out.unreadCode = true;
      return;
    }
    const qsizetype bang = c.indexOf(u'!');
    static const QRegularExpression other(
        uR"(\b(?:system|systemlist|jobstart|termopen|term|terminal|py3?|python3?|pyx|pythonx|pydo|py3do|lua|luado|luafile|perl|perldo|ruby|rubydo|exe|execute|so|source|call|mksession|wshada)\b)"_s);
    if (bang >= 0) out.lines.append(c.mid(bang + 1));
    if (other.match(c).hasMatch()) out.unreadCode = true;
  };
  for (qsizetype k = 1; k < words.size(); ++k) {
    const QString &a = words[k];
    if (gdb) {
      if (a == u"--args") {
        if (k + 1 < words.size()) out.lines.append(quotedLine(words.mid(k + 1)));
        break;
      }
      for (QStringView name : {u"-ex", u"--ex", u"-iex", u"--iex", u"-eval-command", u"--eval-command",
                               u"-init-eval-command", u"--init-eval-command"}) {
        if (const auto v = longValue(words, k, name)) {
          command(*v);
          break;
        }
      }
      continue;
    }
    if (a == u"-c" || a == u"--cmd") {
      if (k + 1 < words.size()) command(words[++k]);
    } else if (a.startsWith(u'+') && a.size() > 1) {
      command(a.mid(1));
    }
  }
  return out;
}

// tar runs a command for its checkpoints, for each file it extracts, to
// compress, and between volumes.
SpelledCommand spellTar(const QStringList &words) {
  SpelledCommand out{words.join(u' '), {}, {}};
  // The first word may be old-style letters without a dash: "tar cIf x …".
  bool oldStyle = words.size() > 1 && !words[1].startsWith(u'-');
  qsizetype k = 1;
  auto shortValue = [&](QChar c, const QString &value) {
    if (c == u'I' || c == u'F') out.lines.append(value);
  };
  if (oldStyle) {
    // Old-style letters take their values from the words that follow, in order.
    qsizetype next = 2;
    for (QChar c : QStringView(words[1])) {
      if (!QStringView(u"bfFgHIKLNTVX").contains(c)) continue;
      if (next < words.size()) shortValue(c, words[next]);
      ++next;
    }
    k = next;
  }
  for (; k < words.size(); ++k) {
    const QString &a = words[k];
    if (a == u"--") break;
    if (a.startsWith(u"--")) {
      const qsizetype eq = a.indexOf(u'=');
      const QString name = a.first(eq < 0 ? a.size() : eq);
      static const QStringList running = {u"--to-command"_s, u"--use-compress-program"_s, u"--info-script"_s,
                                          u"--new-volume-script"_s, u"--rsh-command"_s};
      static const QStringList valued = {u"--file"_s, u"--directory"_s, u"--exclude"_s, u"--files-from"_s,
                                         u"--owner"_s, u"--group"_s, u"--mode"_s, u"--transform"_s};
      const bool runs = std::any_of(running.begin(), running.end(),
                                    [&](const QString &n) { return abbreviates(name, QStringView(n).mid(2), 4); });
      QString value;
      if (eq >= 0)
        value = a.mid(eq + 1);
      else if ((runs || valued.contains(name) || abbreviates(name, u"checkpoint-action", 12)) && k + 1 < words.size())
        value = words[++k];
      if (runs) out.lines.append(value);
      if (abbreviates(name, u"checkpoint-action", 12)) {
        static const QRegularExpression exec(uR"(^(?:exec|execute)=(.*)$)"_s,
                                             QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch m = exec.match(value);
        if (m.hasMatch()) out.lines.append(m.captured(1));
      }
      continue;
    }
    if (isShortCluster(a)) k += readCluster(words, k, u"bfFgHIKLNTVXC", shortValue) - 1;
  }
  return out;
}

// npm writes a package's scripts, which "npm run" and its kin run later.
SpelledCommand spellNpm(const QStringList &words) {
  SpelledCommand out{words.join(u' '), {}, {}};
  const QStringList operands = operandsOf(words.mid(1));
  if (operands.size() >= 2 && operands[0] == u"pkg" && operands[1] == u"set") {
    for (const QString &pair : operands.mid(2)) {
      const qsizetype eq = pair.indexOf(u'=');
      if (eq > 0 && pair.startsWith(u"scripts")) out.lines.append(pair.mid(eq + 1));
    }
  }
  if (operands.size() >= 3 && operands[0] == u"set-script") out.lines.append(operands[2]);
  return out;
}

// Programs whose operands or option values are command lines of their own.
std::optional<SpelledCommand> spellCommandRunners(const QString &program, const QStringList &words) {
  static const QSet<QString> programs = {u"fd"_s,        u"fdfind"_s, u"rg"_s, u"ripgrep"_s,
                                         u"hyperfine"_s, u"pee"_s,    u"start-stop-daemon"_s};
  if (!programs.contains(program)) return std::nullopt;
  SpelledCommand out{words.join(u' '), {}, {}};
  if (program == u"start-stop-daemon") {
    // The program named by --exec (or --startas), with the words after "--".
    QString run;
    QStringList rest;
    for (qsizetype k = 1; k < words.size(); ++k) {
      const QString &a = words[k];
      if (a == u"--") {
        rest = words.mid(k + 1);
        break;
      }
      if ((a == u"-x" || a == u"-a") && k + 1 < words.size()) {
        run = words[++k];
      } else if (a.startsWith(u"-x") || a.startsWith(u"-a")) {
        if (a.size() > 2 && !a.startsWith(u"--")) run = a.mid(2);
      }
      for (QStringView option : {u"--exec", u"--startas"})
        if (const auto v = longValue(words, k, option)) run = *v;
    }
    if (!run.isEmpty()) out.lines.append(quotedLine(QStringList{run} + rest));
    return out;
  }
  if (program == u"fd" || program == u"fdfind") {
    for (qsizetype k = 1; k < words.size(); ++k) {
      const QString &a = words[k];
      if (a != u"-x" && a != u"-X" && a != u"--exec" && a != u"--exec-batch") continue;
      QStringList run;
      for (++k; k < words.size() && words[k] != u";"; ++k) run.append(words[k]);
      if (!run.isEmpty()) out.lines.append(quotedLine(run));
    }
    return out;
  }
  if (program == u"rg" || program == u"ripgrep") {
    // The preprocessor runs on every file searched.
    for (qsizetype k = 1; k < words.size(); ++k)
      if (const auto v = longValue(words, k, u"--pre")) out.lines.append(quotedLine({*v, u"file"_s}));
    return out;
  }
  if (program == u"hyperfine" || program == u"pee") {
    // Every word not an option may be a command; an option's value read
    // as one is only a harmless word.
    for (const QString &a : words.mid(1)) {
      if (a.startsWith(u"--") && a.contains(u'='))
        out.lines.append(a.mid(a.indexOf(u'=') + 1));
      else if (!a.startsWith(u'-'))
        out.lines.append(a);
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace spelling
}  // namespace q7
