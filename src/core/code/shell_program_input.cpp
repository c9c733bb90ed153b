/*
 * Works out where an interpreter, shell, make or job scheduler named on a line gets its program
 * text, and passes that text on to be judged. The command is first matched against the table of
 * programs that take files by option, then against a chain of program kinds that settles a
 * language, an operand and whether input is read. Literal text goes to the text reader, paths go
 * to the file runner, and what cannot be known before the run sets a flag in the shared result.
 * Only text arriving through a pipe is left to the caller, by returning true.
 */
#include "core/code/shell_program_input.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/code/shell_files.h"

namespace q7 {

using namespace Qt::StringLiterals;
using namespace program_table;
using namespace shell_command;
using namespace shell_files;

// The files a program of the table's file column runs: each is read, once
// every write is known, in the program's language.
void ProgramInput::readNamedFiles(const FileRunner &runner, const Simple &s, qsizetype from) {
  const QString language = runner.language.isEmpty() ? u"unread"_s : runner.language.toString();
  auto take = [&](const Word &word, const QString &path) {
    // Standard input has no path to look up: literal input is read at once, while dynamic or piped
    // input makes the command unknown.
    if (isStandardInput(path)) {
      if (s.input.kind == Input::Kind::literal)
        text.read(language, s.input.text, s.level, s.function);
      else if (s.input.kind == Input::Kind::dynamic || s.piped())
        out.unknownCommand = true;
      return;
    }
    // A module name is turned into the two paths it may stand for: "a.b" gives "a/b.py" and
    // "a/b/__main__.py". The line does not tell which is meant, so both are handed over.
    if (runner.module) {
      const QString file = QString(path).replace(u'.', u'/');
      files.run(file + u".py"_s, language, s.level, s.function);
      files.run(file + u"/__main__.py"_s, language, s.level, s.function);
      return;
    }
    // The copy keeps what else is known of the word while its text becomes the bare path, as in
    // "--file=x" giving "x".
    Word named = word;
    named.text = path;
    files.run(named, language, s.level, s.function);
  };
  QString folder;
  for (qsizetype k = from + 1; k < s.words.size(); ++k) {
    const Word &w = s.words[k];
    const QString &a = w.text;
    if (a == u"--"_s) break;
    if (a.startsWith(u"--") && !runner.longOptions.isEmpty()) {
      // getopt takes any unique beginning of a long option: "--fi x".
      const QString name = a.section(u'=', 0, 0);
      bool names = false;
      // Three characters are the least, so that at least one letter follows the dashes.
      for (QStringView option : runner.longOptions.split(u' ', Qt::SkipEmptyParts))
        names = names || (name.size() >= 3 && option.startsWith(name));
      if (!names) continue;
      // The section runs to the end of the word, so "--file=a=b" gives "a=b".
      if (a.contains(u'='))
        take(w, a.section(u'=', 1));
      else if (k + 1 < s.words.size())
        take(s.words[k + 1], s.words[k + 1].text), ++k;
      continue;
    }
    if (a.startsWith(u'-') && a.size() > 1 && !a.startsWith(u"--")) {
      // The first letter in a cluster that takes a file claims the rest of the word, or the next
      // word when it stands last: "-xfrun" gives "run" if "f" is such a letter and "x" is not.
      for (qsizetype j = 1; j < a.size(); ++j) {
        if (!runner.shortOptions.contains(a[j])) continue;
        if (j + 1 < a.size())
          take(w, a.mid(j + 1));
        else if (k + 1 < s.words.size())
          take(s.words[k + 1], s.words[k + 1].text), ++k;
        if (runner.module) return;  // what follows is the module's
        break;
      }
      continue;
    }
    // A later plain word replaces an earlier one, so the last one is taken as the folder.
    if (!a.startsWith(u'-')) folder = a;
  }
  if (runner.folder && !folder.isEmpty()) files.runFolder(folder, s.level, s.function);
}

// True means only that the program's text comes through the pipe and the caller has to supply it;
// false covers both text dealt with here and nothing to read.
bool ProgramInput::read(const Simple &s, qsizetype from, const SpelledCommand &spelled) {
  const QString &head = s.words[from].text;
  const QString family = interpreterFamily(head);
  const QString program = programName(head);
  if (const FileRunner *named = fileRunnerNamed(program)) readNamedFiles(*named, s, from);
  const Word *operand = nullptr;
  bool readsInput = false;
  QString language;
  // Three outcomes must be kept apart: nullopt when a stop letter ends the search, a null pointer
  // when there is no operand and the program turns to its input, and otherwise the word itself.
  auto firstOperand = [&](QStringView valueLetters, QStringView stopLetters) -> std::optional<const Word *> {
    for (qsizetype k = from + 1; k < s.words.size(); ++k) {
      const QString &a = s.words[k].text;
      if (a == u"--"_s) return k + 1 < s.words.size() ? &s.words[k + 1] : nullptr;
      if (a.size() > 1 && (a[0] == u'-' || (family == u"sh"_s && a[0] == u'+')) && !a.startsWith(u"--")) {
        for (qsizetype j = 1; j < a.size(); ++j) {
          if (stopLetters.contains(a[j])) return std::nullopt;
          // "sh -s": commands from standard input, operands are its arguments.
          if (family == u"sh"_s && a[0] == u'-' && a[j] == u's') return nullptr;
          if (valueLetters.contains(a[j])) {
            // A value letter at the end of its cluster takes the next word, which must not be
            // mistaken for the operand; anywhere else the rest of the cluster is the value.
            if (j + 1 == a.size()) ++k;
            break;
          }
        }
        continue;
      }
      if (a.startsWith(u"--")) {
        if (a == u"--rcfile"_s || a == u"--init-file"_s) {
          // An interactive shell runs this file first.
          if (k + 1 < s.words.size()) files.run(s.words[k + 1], u"sh"_s, s.level, s.function);
          ++k;
        } else if (a == u"--require"_s || a == u"--import"_s) {
          ++k;
        }
        continue;
      }
      return &s.words[k];
    }
    return nullptr;
  };
  bool operands = false;
  for (qsizetype k = from + 1; k < s.words.size(); ++k) operands = operands || !s.words[k].text.startsWith(u'-');
  // A pipe counts only when there is no plain word, since such a word may be the script and the
  // pipe merely its data. A redirected input counts either way.
  if (isUnreadInterpreter(program) &&
      (s.input.kind != Input::Kind::none || !s.inputFile.isEmpty() || (s.piped() && !operands))) {
    out.unreadable = true;  // "tclsh <<< 'exec rm x'": a language nobody here reads
    return false;
  }
  if (family == u"sh"_s) {
    language = u"sh"_s;
    // The shell's letters that take a value, as the program table has them.
    const Opener *shell = openerNamed(head);
    // With no stop letters the search cannot give nullopt, so the operand is assigned here even
    // when it is null.
    if (const auto o = firstOperand(shell ? shell->shortValues : QStringView(), u"")) operand = *o;
    readsInput = true;
  } else if (startsShell(program, s, from)) {
    language = u"sh"_s;  // "sudo -s", "su", "ssh host": a shell reading its input
    readsInput = true;
  } else if (!family.isEmpty() && spelled.scripts.isEmpty()) {
    language = family;
    const std::optional<InterpreterOptions> options = interpreterOptions(family);
    const auto o =
        firstOperand(options ? options->valueLetters : QStringView(), options ? options->stopLetters : QStringView());
    // A stop letter means the program does not come from an operand or the input, so nothing more
    // is read.
    if (!o) return false;
    operand = *o;
    readsInput = true;
  } else if (program == u"source"_s || program == u"."_s) {
    language = u"sh"_s;
    operand = from + 1 < s.words.size() ? &s.words[from + 1] : nullptr;
    readsInput = operand != nullptr;
  } else if (program == u"make"_s || program == u"gmake"_s) {
    language = u"make"_s;
    bool named = false;
    for (qsizetype k = from + 1; k < s.words.size(); ++k) {
      const QString &a = s.words[k].text;
      if ((a == u"-f"_s || a == u"--file"_s || a == u"--makefile"_s) && k + 1 < s.words.size()) {
        operand = &s.words[++k];
        named = true;
        // A plain path is handed over here because the common code at the end is reached only for
        // standard input or a substitution.
        if (!isStandardInput(operand->text) && !operand->substitution)
          files.run(*operand, language, s.level, s.function);
      } else if ((a.startsWith(u"-f") && a.size() > 2) || a.startsWith(u"--file=") || a.startsWith(u"--makefile=")) {
        named = true;
        files.run(a.mid(a.startsWith(u"-f") ? 2 : a.indexOf(u'=') + 1), language, s.level, s.function);
      } else if ((a == u"-E"_s || a == u"--eval"_s) && k + 1 < s.words.size()) {
        text.readRecipes(s.words[++k].text, s.level, s.function);
      } else if (a.startsWith(u"--eval=")) {
        text.readRecipes(a.mid(7), s.level, s.function);
      } else if (a.startsWith(u"-E") && a.size() > 2) {
        text.readRecipes(a.mid(2), s.level, s.function);  // "-E'all: ; …'", glued
      } else if (isAssignment(a)) {
        // "make SHELL=…": recipes run through it.
        const QString name = a.section(u'=', 0, 0).remove(u'+').remove(u':');
        const QString value = a.section(u'=', 1);
        if (holdsCommand(name)) text.read(u"sh"_s, value, s.level, s.function);
        // A value make expands where the variable is used: its "$(shell …)"
        // runs; "$(eval …)" and "$(file …)" make rules and files unseen.
        if (value.contains(u"shell")) text.readRecipes(QString(value).replace(u'\t', u' '), s.level, s.function);
        static const QRegularExpression defines(uR"(\$[({]\s*(?:eval|file|value|call)\b)"_s);
        if (defines.match(value).hasMatch()) out.unknownCommand = true;
        if (name == u".SHELLFLAGS"_s || name == u"MAKEFLAGS"_s) out.unknownCommand = true;
      }
    }
    // Without -f, make reads the makefile of the folder.
    if (!named)
      for (const QString &name : {u"GNUmakefile"_s, u"makefile"_s, u"Makefile"_s})
        files.run(name, language, s.level, s.function);
    if (!operand || !(isStandardInput(operand->text) || operand->substitution)) return false;
    readsInput = true;
  } else if (program == u"at"_s || program == u"batch"_s) {
    language = u"sh"_s;
    for (qsizetype k = from + 1; k < s.words.size(); ++k) {
      const QString &a = s.words[k].text;
      if (a == u"-f"_s && k + 1 < s.words.size()) {
        operand = &s.words[++k];
        continue;
      }
      // Letters such as "l", "r" and "c" list, remove or print jobs instead of taking a new one,
      // so the input is no program.
      if (a.startsWith(u'-') &&
          (a.contains(u'f') || a.contains(u'l') || a.contains(u'r') || a.contains(u'c') || a.contains(u'd')))
        return false;
    }
    readsInput = true;
  }
  if (!readsInput) return false;
  if (operand && operand->substitution) {
    out.unknownCommand = true;  // "bash <(curl …)", "source <(…)": a program only known when run
    return false;
  }
  Input input = s.input;
  // Standard input under any of its names skips this block and keeps the command's own input.
  if (operand && !isStandardInput(operand->text)) {
    // "/dev/fd/3": what the line gives that descriptor.
    static const QRegularExpression descriptor(uR"(^/(?:dev|proc/self|proc/\d+)/fd/(\d+)$)"_s);
    const QRegularExpressionMatch m = descriptor.match(operand->text);
    if (!m.hasMatch()) {
      files.run(*operand, language, s.level, s.function);  // a file of its own, read if written here
      return false;
    }
    const auto given = s.descriptors.constFind(m.captured(1));
    // A descriptor the line gives nothing to may have been opened elsewhere, so its content cannot
    // be known.
    if (given == s.descriptors.constEnd()) {
      out.unknownCommand = true;
      return false;
    }
    input = *given;
  }
  // The order follows the shell, where a redirection replaces the pipe: in "echo a | sh <<< b" the
  // program is "b".
  if (input.kind == Input::Kind::literal) {
    text.read(language, input.text, s.level, s.function);
  } else if (input.kind == Input::Kind::dynamic) {
    out.unknownCommand = true;
  } else if (!s.inputFile.isEmpty()) {
    files.run(s.inputFile, language, s.level, s.function);
  } else if (s.piped()) {
    return true;
  } else if (s.fed) {
    out.unknownCommand = true;  // "tee >(sh)": runs what the command around it writes
  }
  return false;
}

// A program that starts a shell when given no command.
bool ProgramInput::startsShell(const QString &program, const Simple &s, qsizetype from) {
  QStringList args;
  for (qsizetype k = from + 1; k < s.words.size(); ++k) args.append(s.words[k].text);
  // These count as starting a shell whatever their arguments are.
  if (program == u"su"_s || program == u"runuser"_s || program == u"machinectl"_s) return true;
  if (program == u"sudo"_s || program == u"doas"_s) {
    for (const QString &a : args)
      if (a == u"--shell"_s || a == u"--login"_s ||
          (a.startsWith(u'-') && !a.startsWith(u"--") && (a.contains(u's') || a.contains(u'i'))))
        return true;
    return false;
  }
  if (program == u"ssh"_s) {
    // No command after the host: the remote shell reads the input.
    int operands = 0;
    for (qsizetype k = 0; k < args.size(); ++k) {
      const QString &a = args[k];
      if (a.startsWith(u'-') && a.size() > 1) {
        // A lone value letter takes the next word, while a glued value needs no skip. If "p" is
        // such a letter, both "-p 22 host" and "-p22 host" leave one operand.
        if (kSshValueLetters.contains(a.back()) && a.size() == 2) ++k;
        continue;
      }
      ++operands;
    }
    // One operand is the host alone; with "host ls" there are two, and the command given runs
    // instead of a shell reading the input.
    return operands == 1;
  }
  return false;
}

}  // namespace q7
