/*
 * Keeps track of what shell variables hold as a line is read, and picks out the assignments and
 * builtins that make a shell run or evaluate something. A value goes into literalValues when its
 * text can be shown; otherwise the name is removed, so no old value passes for the new one.
 * severalValues and globValues mark names that hold a loop's list or a glob. Commands hidden in
 * values go to pending, and git settings wait in gitSettings until queueGitSettings turns full
 * pairs into lines.
 */
#include "core/code/shell_reader.h"

#include <QRegularExpression>

#include <algorithm>

#include "core/code/program_table.h"
#include "core/code/shell_files.h"

namespace q7::shell_reader {

using namespace program_table;
using namespace shell_files;

// Uses the pairs readAssignment gathered, so it has to run after both halves were assigned. The
// map is emptied at the end, and a key without its value, or a value without its key, goes with
// it.
void Reader::queueGitSettings() {
  for (auto it = gitSettings.constBegin(); it != gitSettings.constEnd(); ++it) {
    const auto &[key, value] = it.value();
    if (!key || !value) continue;
    if (key->expands || value->expands) {
      out.unknownCommand = true;
      continue;
    }
    const std::optional<QStringList> lines = gitSettingLines(key->text, value->text);
    if (!lines) out.unknownCommand = true;
    for (const QString &line : lines.value_or(QStringList()))
      pending.push_back(Pending{line, {}, currentLevel, -1, true});
  }
  gitSettings.clear();
}

// Without a name nothing comes back; a name without a value comes back with an empty Word.
std::optional<std::pair<QString, Word>> Reader::assignmentOf(const std::vector<Child> &kids) {
  QString name;
  Word value;
  for (const Child &k : kids) {
    if (fieldIs(k, "name")) {
      name = textOf(k.node).toString();
    } else if (fieldIs(k, "value")) {
      // The flag is up for this one call, so that render knows it is inside an assigned value and
      // other nodes are rendered as usual.
      renderingValue = true;
      render(k.node, value, 0);
      renderingValue = false;
    }
  }
  if (name.isEmpty()) return std::nullopt;
  return std::pair{name, value};
}

void Reader::readAssignment(const std::vector<Child> &kids, const Context &context, bool forCommand) {
  const auto assignment = assignmentOf(kids);
  if (!assignment) return;
  readAssignment(assignment->first, assignment->second, context.function, forCommand);
}

// Returns the variable and its words just when there are several for the caller to go through.
// "for f in a b" stores "a b" for f, marks it in severalValues and returns both words; a single
// word is stored and an empty pair returned.
auto Reader::readForWords(const std::vector<Child> &kids) -> std::pair<QString, QList<LoopWord>> {
  QString variable;
  QList<LoopWord> values;
  bool known = true;
  bool listed = false;
  for (const Child &k : kids) {
    if (fieldIs(k, "variable")) {
      variable = textOf(k.node).toString();
    } else if (fieldIs(k, "value") && known) {
      listed = true;
      Word w;
      render(k.node, w, 0);
      for (const Word &field : fieldsOf(w)) {
        // A plain glob still counts as known, since its pattern can be tested; a field with an
        // unknown part or a substitution makes the whole list unknown.
        known = known && (oneWord(field) || (field.glob && !field.unknown && !field.substitution));
        values.append(LoopWord{field.text, !oneWord(field)});
      }
    }
  }
  if (variable.isEmpty()) return {};
  // Marks from an earlier use of the name must go first, or a single plain value would still pass
  // for a list or a glob.
  severalValues.remove(variable);
  globValues.remove(variable);
  // "for x; do" names no list and walks the positional parameters, so x is left without a known
  // value.
  if (!listed || !known || values.isEmpty()) {
    literalValues.remove(variable);
    return {};
  }
  QStringList texts;
  for (const LoopWord &v : std::as_const(values)) texts.append(v.text);
  literalValues.insert(variable, texts.join(u' '));
  if (values.size() == 1) {
    if (values.first().glob) globValues.insert(variable);
    return {};
  }
  severalValues.insert(variable);
  return {variable, values};
}

// Models "set -- a b": "$1" is "a", "$2" is "b", "$#" is "2", and the later positions become
// empty. Options are skipped first; "--" ends them even when no operand follows, which clears all
// the parameters.
void Reader::readPositional(const QList<Word> &words) {
  qsizetype k = 1;
  bool operands = false;
  for (; k < words.size(); ++k) {
    const QString &a = words[k].text;
    if (a == u"--"_s) {
      ++k;
      operands = true;
      break;
    }
    if (a.size() < 2 || (!a.startsWith(u'-') && !a.startsWith(u'+'))) {
      operands = true;
      break;
    }
    if (a.contains(u'o')) ++k;  // "-euo pipefail": the option's name
  }
  if (!operands) return;  // "set -e": options alone
  QStringList given;
  bool known = true;
  // Stops at the first word that may not be exactly one field. In "set -- a $x b" with x unknown,
  // "$1" is still "a", but the later positions, "$@", "$*" and "$#" are forgotten.
  for (; k < words.size() && given.size() < kMostPositional; ++k) {
    known = known && oneWord(words[k]);
    if (!known) break;
    given.append(words[k].text);
  }
  // More words than kMostPositional also leave the list as a whole unknown.
  known = known && k >= words.size();
  // Runs over all positions up to the limit, so values from an earlier "set" do not survive.
  for (int p = 1; p <= kMostPositional; ++p) {
    if (p <= given.size())
      literalValues.insert(QString::number(p), given[p - 1]);
    else if (known)
      literalValues.insert(QString::number(p), QString());
    else
      literalValues.remove(QString::number(p));
  }
  for (const QString &all : {u"@"_s, u"*"_s}) {
    if (known)
      literalValues.insert(all, given.join(u' '));
    else
      literalValues.remove(all);
  }
  if (known)
    literalValues.insert(u"#"_s, QString::number(given.size()));
  else
    literalValues.remove(u"#"_s);
}

// Works out what "read" assigns when its input is known text. False means the command was not
// followed; the returns that give it come before the first assignment, so no variable is left half
// updated.
bool Reader::readFromKnownInput(const Simple &s) {
  const QList<Word> &words = s.words;
  if (words.isEmpty() || words.first().quoted || words.first().text != u"read"_s ||
      s.input.kind != Input::Kind::literal)
    return false;
  bool raw = false;
  QChar delimiter = u'\n';
  QStringList names;
  for (qsizetype k = 1; k < words.size(); ++k) {
    const QString &a = words[k].text;
    if (!a.startsWith(u'-') || a.size() < 2 || !names.isEmpty()) {
      if (!shown(words[k])) return false;
      names.append(a);
      continue;
    }
    for (qsizetype j = 1; j < a.size(); ++j) {
      const QChar letter = a[j];
      if (letter == u'r') {
        raw = true;
      } else if (letter == u'd' || letter == u'p' || letter == u't' || letter == u'i') {
        // The value is the rest of the word or, if there is none, the next word: "-d:" and "-d :"
        // are alike. An empty delimiter stands for the NUL character, so "-d ''" reads across
        // lines.
        const QString value = j + 1 < a.size() ? a.mid(j + 1) : k + 1 < words.size() ? words[++k].text : QString();
        if (letter == u'd') delimiter = value.isEmpty() ? QChar(u'\0') : value.front();
        break;
      } else if (letter != u's' && letter != u'e') {
        return false;  // -a, -u, -n, -N and what no read knows
      }
    }
  }
  if (names.isEmpty()) names.append(u"REPLY"_s);
  // The line up to the delimiter; without -r a backslash keeps the next
  // character and a backslash-newline joins lines.
  const QString &input = s.input.text;
  QString line;
  for (qsizetype k = 0; k < input.size() && input[k] != delimiter; ++k) {
    if (!raw && input[k] == u'\\' && k + 1 < input.size()) {
      if (input[++k] != u'\n') line += input[k];
      continue;
    }
    line += input[k];
  }
  QString separators = u" \t\n"_s;
  // "IFS=: read a b" sets the separators for this command; a value not shown leaves the split
  // unknown.
  for (const auto &[name, value] : s.assignments)
    if (name == u"IFS"_s) {
      if (!shown(value)) return false;
      separators = value.text;
    }
  auto separates = [&separators](QChar c) { return separators.contains(c); };
  qsizetype k = 0;
  auto skipBlanks = [&] {
    while (k < line.size() && separates(line[k]) && line[k].isSpace()) ++k;
  };
  skipBlanks();
  // The last name takes the whole remainder. With IFS ":" and the line "a:b:c", names x and y get
  // "a" and "b:c". Names beyond the fields get empty values.
  for (qsizetype n = 0; n < names.size(); ++n) {
    QString field;
    if (n + 1 == names.size()) {
      field = line.mid(k);
      while (!field.isEmpty() && separates(field.back()) && field.back().isSpace()) field.chop(1);
    } else {
      while (k < line.size() && !separates(line[k])) field += line[k++];
      if (k < line.size() && !line[k].isSpace()) ++k;  // one separator that is no blank
      skipBlanks();
    }
    literalValues.insert(names[n], field);
    severalValues.remove(names[n]);
    globValues.remove(names[n]);
    // bash may evaluate a variable's text again in arithmetic, so it is noted whether the value is
    // a plain number.
    arithmetic.noteValue(names[n], ArithmeticReading::isNumber(field));
    arithmetic.readNameOperand(names[n]);
  }
  return true;
}

// Splits at the first "=", so "A=b=c" assigns "b=c" to A. Words that are no assignment are
// ignored, which lets callers pass options too.
void Reader::readAssignmentWord(const Word &word, int function, bool forCommand) {
  if (!isAssignment(word.text)) return;
  const qsizetype eq = word.text.indexOf(u'=');
  QString name = word.text.first(eq);
  if (name.endsWith(u'+')) name.chop(1);
  // Copied from the word to keep its marks, such as expands and glob, while text and literal are
  // cut down to the value.
  Word value = word;
  value.text = word.text.mid(eq + 1);
  value.literal = value.text;
  readAssignment(name, value, function, forCommand);
}

// forCommand is set for assignments that hold for one command, as before "read" or after "env".
// They leave ifs, homeSet and the arithmetic notes alone, since the shell itself does not change.
void Reader::readAssignment(const QString &name, const Word &value, int function, bool forCommand) {
  const Context context{.function = function};
  // A value made of values the line shows is shown too: "a=~; b=$a/.ssh".
  if (shown(value))
    literalValues.insert(name, value.text);
  else
    literalValues.remove(name);
  severalValues.remove(name);
  globValues.remove(name);
  if (!forCommand && name == u"IFS"_s) ifs = shown(value) ? std::optional<QString>(value.text) : std::nullopt;
  if (!forCommand && name == u"HOME"_s) homeSet = true;
  // An arithmetic expansion, shown by its placeholder text, yields a number as well.
  if (!forCommand) arithmetic.noteValue(name, ArithmeticReading::isNumber(value.text) || value.text == u"$((…))"_s);
  // git takes settings from the environment: "GIT_CONFIG_KEY_0=core.pager".
  static const QRegularExpression gitPair(uR"(^GIT_CONFIG_(KEY|VALUE)_(\d+)$)"_s);
  if (const QRegularExpressionMatch m = gitPair.match(name); m.hasMatch()) {
    // Key and value come in separate assignments, in either order, and meet under their shared
    // number: GIT_CONFIG_KEY_0 goes with GIT_CONFIG_VALUE_0.
    std::pair<std::optional<Word>, std::optional<Word>> &pair = gitSettings[m.captured(2)];
    (m.captured(1) == u"KEY"_s ? pair.first : pair.second) = value;
  } else if (name == u"GIT_CONFIG_PARAMETERS"_s ||
             ((name == u"GIT_CONFIG_GLOBAL"_s || name == u"GIT_CONFIG_SYSTEM"_s || name == u"GIT_CONFIG"_s) &&
              value.text != u"/dev/null"_s)) {
    out.unknownCommand = true;  // settings from a text or a file the line does not show
  }
  if (isPrompt(name) || name == u"BASH_ENV"_s || name == u"ENV"_s) {
    // A prompt is expanded as a double-quoted word: its substitutions
    // run. So is the name of the file a shell reads first.
    QString word = value.text;
    // Quotes in the value are escaped so that they cannot close the quotes of the echo built
    // around it: a"b becomes echo "a\"b".
    word.replace(u'"', u"\\\""_s);
    pending.push_back(Pending{u"echo \""_s + word + u'"', {}, currentLevel, context.function, true});
  } else if (holdsCommand(name)) {
    QString line = value.text;
    while (line.startsWith(u'|')) line = line.mid(1);  // LESSOPEN="|cmd %s"
    pending.push_back(Pending{line, {}, currentLevel, context.function, true});
  }
  if (namesStartupFile(name)) files.run(value, u"sh"_s, currentLevel, context.function);
}

// eval and trap run their text in the current shell, so they keep its dialect, while "sh" may be
// another shell on each system and takes runner. Other programs are read as bash.
ShellDialect Reader::dialectOf(const QString &program) const {
  const QString name = programName(program);
  if (name == u"sh"_s) return runner;
  if (name == u"dash"_s) return ShellDialect::dash;
  if (name == u"eval"_s || name == u"trap"_s) return dialect;
  return ShellDialect::bash;
}

void Reader::syncArithmetic() {
  arithmetic.startLine(source, bashEvaluates());
}

// Handles builtins that change variables or run and evaluate their arguments. A quoted first word
// is not looked at.
void Reader::readSettingBuiltin(const QList<Word> &words, int function) {
  if (words.isEmpty() || words.first().quoted) return;
  const QString &head = words.first().text;
  if (head == u"export"_s || head == u"declare"_s || head == u"typeset"_s || head == u"local"_s ||
      head == u"readonly"_s) {
    // The grammar reads a plain "NAME=value" as an assignment; a quoted
    // or built word is one all the same.
    for (const Word &w : words.mid(1))
      if (w.quoted || w.expands) readAssignmentWord(w, function, false);
    return;
  }
  // No return here: mapfile and readarray also fill an array, and its name is noted at the end.
  if ((head == u"mapfile"_s || head == u"readarray"_s || head == u"compgen"_s || head == u"complete"_s) &&
      bashEvaluates()) {
    // A callback run as a line: "mapfile -C 'cmd' -c 1", "compgen -C 'cmd'".
    for (qsizetype k = 1; k < words.size(); ++k) {
      const QString &a = words[k].text;
      if (a == u"-C"_s && k + 1 < words.size())
        pending.push_back(Pending{words[k + 1].text, {}, currentLevel, function, true});
      else if (a.startsWith(u"-C") && a.size() > 2)
        pending.push_back(Pending{a.mid(2), {}, currentLevel, function, true});
    }
  }
  if (head == u"set"_s) {
    readPositional(words);
    return;
  }
  if (head == u"hash"_s) {
    // "hash -p /bin/rm ls" binds "ls", two words after "-p", to "/bin/rm". The second loop takes
    // the glued form "-p/bin/rm", where the name is the very next word.
    for (qsizetype k = 1; k + 2 < words.size(); ++k)
      if (words[k].text == u"-p"_s) files.rebind(words[k + 2].text, words[k + 1]);
    for (qsizetype k = 1; k < words.size(); ++k)
      if (words[k].text.startsWith(u"-p") && words[k].text.size() > 2 && k + 1 < words.size()) {
        Word program = words[k];
        program.text = program.text.mid(2);
        files.rebind(words[k + 1].text, program);
      }
    return;
  }
  if (head == u"enable"_s) {
    // A builtin loaded from a shared object: its code runs under any name.
    for (const Word &w : words.mid(1))
      if (w.text.startsWith(u'-') && w.text.contains(u'f')) out.unknownCommand = true;
    return;
  }
  if (head == u"let"_s) {
    if (bashEvaluates())
      for (const Word &w : words.mid(1)) arithmetic.readText(w.text);
    return;
  }
  // Without IFS the shell splits at blank, tab and newline again.
  if (head == u"unset"_s && std::any_of(words.begin() + 1, words.end(), [](const Word &w) { return w.text == u"IFS"_s; }))
    ifs = u" \t\n"_s;
  // bash evaluates a subscript in such a name, as in "a[i]". For test the name is the word after
  // "-v".
  if (head == u"test"_s || head == u"["_s || head == u"unset"_s) {
    for (qsizetype k = 1; k < words.size(); ++k)
      if (head == u"unset"_s || (words[k - 1].text == u"-v"_s)) arithmetic.readNameOperand(words[k].text);
    return;
  }
  // The option letters that take a value; the loop below needs them to tell a value from a
  // variable's name.
  QStringView valued;
  if (head == u"read"_s)
    valued = u"adinNptu";
  else if (head == u"printf"_s)
    valued = u"v";
  else if (head == u"mapfile"_s || head == u"readarray"_s)
    valued = u"dnOsuCc";
  else if (head == u"wait"_s)
    valued = u"p";
  else if (head != u"getopts"_s)
    return;
  for (qsizetype k = 1; k < words.size(); ++k) {
    const QString &a = words[k].text;
    if (a.startsWith(u'-') && a.size() > 1) {
      // The last letter decides: in "read -ra list" it is "a", so "list" is its value, while "-n1"
      // ends in "1" and takes no further word.
      const QChar letter = a.back();
      if (valued.contains(letter) && k + 1 < words.size()) {
        // These values are variable names themselves. Others, such as the prompt of "read -p", are
        // just stepped over.
        if (letter == u'a' || letter == u'v' || (letter == u'p' && head == u"wait"_s)) {
          arithmetic.noteValue(words[k + 1].text, false);
          arithmetic.readNameOperand(words[k + 1].text);
        }
        ++k;
      }
      continue;
    }
    // Operands of printf are a format and its arguments, those of wait are jobs; for read,
    // mapfile, readarray and getopts they are handled as names.
    if (head != u"printf"_s && head != u"wait"_s) {
      arithmetic.noteValue(a, false);
      arithmetic.readNameOperand(a);
    }
  }
}

}  // namespace q7::shell_reader
