/*
 * Works out what a gathered command really runs and appends its text to out.commands. settle walks
 * past openers, programs that run the command in their arguments, until it meets the program
 * itself, which emit writes out; an opener that takes a shell line has that line read one level
 * deeper instead. On the way writes are recorded in files, globs are tried against sample paths,
 * and find's -exec commands join simples as commands of their own. out.unreadable marks forms and
 * sizes not followed, out.unknownCommand what is known just at run time.
 */
#include "core/code/shell_reader.h"

#include <QRegularExpression>

#include <algorithm>

#include "core/code/command_spelling.h"
#include "core/code/program_table.h"
#include "core/code/shell_files.h"

namespace q7::shell_reader {

using namespace program_table;
using namespace shell_files;

namespace {

// Asked for unquoted command words: one of these there means a compound form came through as plain
// words. In quotes "if" is an ordinary program name.
bool isReserved(QStringView w) {
  static const QSet<QString> words = {u"{"_s,      u"}"_s,  u"!"_s,    u"if"_s,   u"then"_s,   u"else"_s,
                                      u"elif"_s,   u"fi"_s, u"do"_s,   u"done"_s, u"while"_s,  u"until"_s,
                                      u"for"_s,    u"in"_s, u"case"_s, u"esac"_s, u"select"_s, u"function"_s,
                                      u"coproc"_s, u"[["_s, u"]]"_s};
  return words.contains(w.toString());
}

}  // namespace

// i marks the word taken for the program; a turn of the loop moves it onward or leaves the loop. s
// refers to simples[index] itself, so a rebound word or an added redirection written through
// simples[index] shows up in s.
void Reader::settle(std::size_t index) {
  const Simple &s = simples[index];
  const QList<Word> &words = s.words;
  qsizetype i = 0;
  bool fromXargs = false;
  QString replaced;
  // "> file" with no command still creates or empties the file, so it is reported although there
  // is no program.
  if (words.isEmpty() && !s.redirections.isEmpty()) {
    emitRedirections(index, s);
    return;
  }
  for (int hop = 0;; ++hop) {
    if (i >= words.size()) return;
    // Bounds chains such as "sudo env nice …". Past the limit nothing is emitted and the line is
    // marked unreadable.
    if (hop > kMostOpeners) {
      out.unreadable = true;
      return;
    }
    // A name the line rebound ("hash -p /bin/rm ls") or a program it
    // copied or linked under a new name ("ln -s /bin/rm x; ./x") runs
    // what it was bound to.
    if (const std::optional<Word> bound = files.reboundProgram(words[i])) simples[index].words[i] = *bound;
    const Word &head = words[i];
    // A command word made of values the line shows is read as written,
    // unless the shell would split it.
    const bool shownWord = shown(head) && !head.text.contains(u' ') && !head.text.contains(u'\t') &&
                           !head.text.contains(u'\n') && !head.text.isEmpty();
    // The program cannot be named when it is a value not shown, a glob, the "{}" find fills in,
    // the text xargs replaces, or an alias. Quotes switch aliases off, hence the quoted test. The
    // command is still emitted as spelled.
    if ((head.expands && !shownWord) || head.glob || (s.findExec && head.text.contains(u"{}")) ||
        (fromXargs && !replaced.isEmpty() && head.text.contains(replaced)) ||
        (!head.quoted && aliases.contains(head.text))) {
      out.unknownCommand = true;
      emit(index, s, i);
      return;
    }
    if (!head.quoted && isReserved(head.text)) {
      // "time { …; }", "time ! cmd", "coproc x { …; }": forms the grammar
      // reads as words. The line asks, and what follows is still read.
      out.unreadable = true;
      if (head.text == u"{"_s || head.text == u"!"_s || head.text == u"coproc"_s) {
        // "coproc x { make; }": with "{" two words on, the name x is stepped over too, and the
        // next turn steps over "{".
        if (head.text == u"coproc"_s && i + 2 < words.size() && words[i + 2].text == u"{"_s) ++i;
        ++i;
        continue;
      }
      emit(index, s, i);
      return;
    }
    const Opener *opener = openerNamed(head.text);
    if (!opener) break;
    QList<QStringView> args;
    // args[n] is words[i + 1 + n]; the start and end of what is opened count in args, so the loops
    // below add i + 1.
    args.reserve(std::min<qsizetype>(words.size() - i - 1, 4096));
    for (qsizetype a = i + 1; a < words.size() && a - i <= 4096; ++a) args.append(words[a].text);
    const Opened opened = openedBy(*opener, args);
    if (opened.isLine) {
      recordNamedWrites(index, head.text, args);  // "script -c 'make' log": its operands are its own
      QString line;
      if (opened.gluedLine) {
        line = opened.gluedLine->toString();
      } else {
        // The words are joined with single spaces, as eval joins them: "eval echo hi" is read as
        // "echo hi".
        for (qsizetype a = i + 1 + opened.start; a < i + 1 + opened.end; ++a) {
          if (a > i + 1 + opened.start) line += u' ';
          line += opened.keepsBackslashes ? words[a].literal : words[a].text;
          if (words[a].expands) out.unknownCommand = true;  // a line only known when run
        }
      }
      // "xargs -I{} sh -c {}": the input supplies the whole line, so nothing of it can be read
      // here.
      if (fromXargs && !replaced.isEmpty() && line.contains(replaced) && line.trimmed() == replaced)
        out.unknownCommand = true;
      simples[index].head = head.text;
      // "sh -c '… $1 …' name /dev/sda": the words after the line are its
      // positional parameters, from "$0" on.
      QHash<QString, std::optional<QString>> saved;
      // In that example "$0" is "name" and "$1" is "/dev/sda"; "$@" and "$*" leave out "$0" and
      // hold "/dev/sda" alone. One word not known in advance drops all these bindings, because it
      // may split and shift the words after it.
      if (opener->runs == Runs::lineIfC && !opened.gluedLine) {
        QStringList given;
        bool known = true;
        for (qsizetype a = i + 1 + opened.end; a < words.size() && given.size() < 64; ++a) {
          known = known && !words[a].expands && !words[a].glob;
          given.append(words[a].text);
        }
        // Saves the earlier value, or that there was none, before the name changes. The names
        // bound are all different, so saved keeps what the outer line had.
        auto bind = [&](const QString &name, std::optional<QString> value) {
          const auto before = literalValues.constFind(name);
          saved.insert(name, before == literalValues.constEnd() ? std::nullopt : std::optional<QString>(*before));
          if (value)
            literalValues.insert(name, *value);
          else
            literalValues.remove(name);
        };
        for (qsizetype p = 0; p < given.size(); ++p)
          bind(QString::number(p), known ? std::optional<QString>(given[p]) : std::nullopt);
        const QString rest = given.mid(1).join(u' ');
        bind(u"@"_s, known ? std::optional<QString>(rest) : std::nullopt);
        bind(u"*"_s, known ? std::optional<QString>(rest) : std::nullopt);
      }
      readLine(line, s.level + 1, s.function, dialectOf(head.text));
      // Puts the outer line's parameters back; otherwise a "$1" after this command would take the
      // inner value.
      for (auto it = saved.constBegin(); it != saved.constEnd(); ++it) {
        if (*it)
          literalValues.insert(it.key(), **it);
        else
          literalValues.remove(it.key());
      }
      return;
    }
    // A negative start means the arguments hold no command, so the opener itself is the program
    // and emit writes it out. After xargs the input may still supply one: "xargs sh" hands sh a
    // file to run.
    if (opened.start < 0) {
      // "… | xargs sudo": what sudo runs comes from the input.
      const bool runsInput = fromXargs && opener->runs != Runs::lineIfC && opener->lookupOptions.isEmpty();
      if (runsInput || (fromXargs && opener->runs == Runs::lineIfC)) out.unknownCommand = true;
      break;
    }
    // These are the opener's own arguments; those of the command it opens are recorded when the
    // loop reaches that command.
    recordNamedWrites(index, head.text, args.first(opened.start));
    // "env A=1 make": the assignment holds for that one command, hence forCommand. Options in the
    // same stretch are no assignments and readAssignmentWord passes over them.
    if (opener->skipsAssignments)
      for (qsizetype a = i + 1; a < i + 1 + opened.start; ++a) readAssignmentWord(words[a], s.function, true);
    if (opener->name == u"xargs"_s) {
      fromXargs = true;
      replaced = xargsReplacement(args.mid(0, opened.start));
    }
    // For "sudo -u root rm x" start is 2, the place of "rm" among the arguments, so i goes from 0
    // to 3 and the next turn looks at "rm".
    i += 1 + opened.start;
  }
  emit(index, s, i);
}

// Makes a file named in the arguments look like a redirection, "> path" or ">> path", and records
// the write. The content is compiled, with the source names one to a line, when compiledSources
// finds any list of them, and dynamic otherwise.
void Reader::recordNamedWrites(std::size_t index, const QString &program, const QList<QStringView> &args) {
  const QString name = programName(program);
  const std::optional<QStringList> sources = compiledSources(name, args);
  const Input content = sources ? Input{Input::Kind::compiled, sources->join(u'\n')} : Input{Input::Kind::dynamic, {}};
  for (const WrittenFile &file : writtenFiles(name, args)) {
    const QString path = file.path.toString();
    simples[index].redirections.append((file.append ? u">> "_s : u"> "_s) + deviceSpelling(path));
    files.recordWrite(path, content, file.append, simples[index]);
  }
}

// Gives the text xargs replaces, or an empty string for none; a later option overrides an earlier
// one. "-I %" and "-I%" both give "%", a bare "-i" or "--replace" gives "{}".
QString Reader::xargsReplacement(const QList<QStringView> &options) {
  QString replaced;
  for (qsizetype k = 0; k < options.size(); ++k) {
    const QStringView o = options[k];
    if (o == u"-I"_s && k + 1 < options.size())
      replaced = options[k + 1].toString();
    else if (o.startsWith(u"-I") && o.size() > 2)
      replaced = o.mid(2).toString();
    else if (o == u"-i"_s || o == u"--replace"_s)
      replaced = u"{}"_s;
    else if (o.startsWith(u"-i"))
      replaced = o.mid(2).toString();
    else if (o.startsWith(u"--replace="))
      replaced = o.mid(10).toString();
  }
  return replaced;
}

// Words before from belong to openers and stay out of the text. With no words left nothing is
// reported.
void Reader::emit(std::size_t index, const Simple &s, qsizetype from) {
  QStringList texts;
  QStringList literals;
  bool differs = false;
  for (qsizetype k = from; k < s.words.size(); ++k) {
    texts.append(s.words[k].text);
    literals.append(s.words[k].literal);
    differs = differs || s.words[k].literal != s.words[k].text;
  }
  if (texts.isEmpty()) return;
  QList<QStringView> args;
  for (qsizetype k = 1; k < texts.size() && k <= 4096; ++k) args.append(texts[k]);
  // Has to come before the redirections are joined below: it appends to
  // simples[index].redirections, and settle passes that same element as s.
  recordNamedWrites(index, texts.first(), args);
  const SpelledCommand spelled = spellCommand(texts);
  const QString redirections = s.redirections.isEmpty() ? QString() : u' ' + s.redirections.join(u' ');
  QString text = spelled.text + redirections;
  simples[index].head = texts.first();
  simples[index].text = text;
  out.commands.append(std::move(text));
  // When a word's literal form differs from its text, the command is listed in both spellings,
  // while simples[index].text keeps the first.
  if (differs) out.commands.append(spellCommand(literals).text + redirections);
  out.scripts.append(spelled.scripts);
  if (spelled.unreadCode) out.unreadable = true;
  if (spelled.unknownCode) out.unknownCommand = true;
  files.recordWrites(s, s.words.mid(from), texts);
  readGlobs(s, from, texts);
  // A program run by its path may be a file the line wrote.
  if (texts.first().contains(u'/')) files.run(texts.first(), QString(), s.level, s.function);
  for (const QString &line : spelled.lines) readLine(line, s.level + 1, s.function);
  if (input.read(s, from, spelled)) simples[index].runsInput = true;
  if (programName(texts.first()) == u"find"_s) findExecs(s, from);
}

// Adds one more command text, the program name followed by the sample paths its globs or find
// tests can reach, so a pattern is listed with the files it may stand for.
void Reader::readGlobs(const Simple &s, qsizetype from, const QStringList &texts) {
  QStringList reached;
  for (qsizetype k = from + 1; k < s.words.size(); ++k) {
    if (!s.words[k].glob || s.words[k].unknown) continue;
    // Each glob costs a match per sample: a line of thousands asks.
    if (++globs > kMostGlobs) {
      out.unreadable = true;
      return;
    }
    const bool caret = s.dialect == ShellDialect::bash;
    // The mark keeps two readings of one pattern apart in the cache: caret decides whether "[^a]"
    // negates, so a shared entry would serve the wrong dialect.
    const QString key = s.words[k].text + (caret ? u"^"_s : u"!"_s);
    auto known = globsRead.constFind(key);
    if (known == globsRead.constEnd())
      known = globsRead.insert(key, globbedSamples(s.words[k].text, credentialSamples(), caret));
    if (!*known) out.unknownCommand = true;  // a glob read no other way may reach any of them
    reached.append(known->value_or(QStringList()));
  }
  if (programName(texts.first()) == u"find"_s) {
    struct Test {
      QString pattern;
      bool path;
      bool caseless;
    };
    std::vector<Test> tests;
    // An "-o" makes one matching test enough. How the tests are grouped is not worked out, so more
    // samples may be listed than find would visit.
    bool either = false;
    for (qsizetype k = 1; k + 1 < texts.size(); ++k) {
      const QString &a = texts[k];
      either = either || a == u"-o"_s || a == u"-or"_s;
      const bool path = a == u"-path"_s || a == u"-wholename"_s || a == u"-ipath"_s || a == u"-iwholename"_s;
      // ++k takes the pattern along with its test, so a pattern spelled "-o" is not read as the
      // operator.
      if (path || a == u"-name"_s || a == u"-iname"_s) tests.push_back({texts[++k], path, a.startsWith(u"-i")});
    }
    // The cap keeps a huge count from overflowing int while it still crosses the limit.
    globs += int(std::min<std::size_t>(tests.size(), kMostGlobs + 1));
    if (globs > kMostGlobs) {
      out.unreadable = true;
      return;
    }
    if (!tests.empty()) {
      // find matches with fnmatch, where "[^x]" negates as "[!x]" does.
      std::vector<QRegularExpression> patterns;
      for (const Test &t : tests) {
        const std::optional<QString> pattern = globPattern(t.pattern, true, true);
        // A missing pattern becomes "[", which is no valid expression, so the check below catches
        // both failures.
        patterns.emplace_back(pattern ? QRegularExpression::anchoredPattern(*pattern) : u"["_s,
                              t.caseless ? QRegularExpression::CaseInsensitiveOption
                                         : QRegularExpression::NoPatternOption);
        if (!patterns.back().isValid()) {
          out.unknownCommand = true;  // a test no expression reads may reach any file
          // This matches nothing but holds its place, since patterns[t] has to go with tests[t].
          patterns.back() = QRegularExpression(u"(*FAIL)"_s);
        }
      }
      const QStringList starts = findStarts(texts);
      for (const QString &sample : credentialSamples()) {
        // walkReaches places home folders at /home/u, so "~/.netrc" must become "/home/u/.netrc"
        // to compare with them.
        const QString full = sample.startsWith(u'~') ? u"/home/u"_s + sample.mid(1) : sample;
        if (std::none_of(starts.begin(), starts.end(), [&full](const QString &start) { return walkReaches(start, full); }))
          continue;
        const QString name = fileKey(full);
        int matched = 0;
        for (std::size_t t = 0; t < tests.size(); ++t)
          if (patterns[t].match(tests[t].path ? full : name).hasMatch()) ++matched;
        if (matched == int(tests.size()) || (either && matched > 0)) reached.append(full);
      }
    }
  }
  if (!reached.isEmpty()) out.commands.append(programName(texts.first()) + u' ' + reached.join(u' '));
}

// Skips the options that may stand before the folders, "-D" together with its value, then takes
// words up to the first test or operator. "find -L /etc ~ -name x" gives "/etc" and "~"; with no
// folder named it is ".", as in GNU find.
QStringList Reader::findStarts(const QStringList &texts) {
  QStringList starts;
  qsizetype k = 1;
  for (; k < texts.size() && (texts[k] == u"-H"_s || texts[k] == u"-L"_s || texts[k] == u"-P"_s ||
                              texts[k].startsWith(u"-O") || texts[k] == u"-D"_s);
       ++k)
    if (texts[k] == u"-D"_s) ++k;
  for (; k < texts.size(); ++k) {
    const QString &a = texts[k];
    if (a.startsWith(u'-') || a == u"("_s || a == u"!"_s || a == u","_s) break;
    starts.append(a);
  }
  if (starts.isEmpty()) starts.append(u"."_s);
  return starts;
}

// Answers true whenever the folder cannot be pinned down: an expansion, a glob or ".." in start
// may lead anywhere. Home folders are made alike first, so "/root/.ssh" is compared as
// "/home/u/.ssh".
bool Reader::walkReaches(const QString &start, const QString &file) {
  if (start.contains(u'$') || start.contains(u'`') || start.contains(u'*') || start.contains(u'?') ||
      start.contains(u'['))
    return true;
  static const QRegularExpression home(uR"(^(?:~[^/]*|/root|/home/[^/]+)(?=/|$))"_s);
  QString folder = start;
  folder.replace(home, u"/home/u"_s);
  QStringList parts;
  for (const QString &part : folder.split(u'/', Qt::SkipEmptyParts)) {
    if (part == u".."_s) return true;
    if (part != u"."_s) parts.append(part);
  }
  // The closing slash keeps "/etc/ss" from reaching "/etc/ssh/x". "/" has no parts and reaches
  // everything.
  if (folder.startsWith(u'/')) return parts.isEmpty() || file.startsWith(u'/' + parts.join(u'/') + u'/');
  // The current folder is not known, so a relative start may match at any depth: ".ssh" reaches
  // "/home/u/.ssh/config".
  return parts.isEmpty() || file.contains(u'/' + parts.join(u'/') + u'/');
}

// No program runs here, so the outputs are recorded as written with empty content.
void Reader::emitRedirections(std::size_t index, const Simple &s) {
  const QString text = s.redirections.join(u' ');
  simples[index].text = text;
  out.commands.append(text);
  for (const auto &[path, append] : s.outputs) files.recordWrite(path, Input{Input::Kind::literal, {}}, append, s);
}

// Copies the words between -exec and its ";" or "+" into a new Simple one level deeper: "find .
// -exec rm {} ;" adds "rm {}". findExec lets settle know that "{}" in the program's name is filled
// in by find. Without a closing word the rest of the command is taken.
void Reader::findExecs(const Simple &s, qsizetype head) {
  for (qsizetype i = head + 1; i < s.words.size(); ++i) {
    const QString &w = s.words[i].text;
    if (w != u"-exec"_s && w != u"-execdir"_s && w != u"-ok"_s && w != u"-okdir"_s) continue;
    // "find -exec find -exec …": each level holds the words of the next.
    if (s.level + 1 > kDeepestFind) {
      out.unreadable = true;
      return;
    }
    Simple run{.function = s.function,
               .concurrent = s.concurrent,
               .level = s.level + 1,
               .dialect = s.dialect,
               .findExec = true};
    for (++i; i < s.words.size() && s.words[i].text != u";"_s && s.words[i].text != u"+"_s; ++i)
      run.words.append(s.words[i]);
    // s may be an element of simples and is read again on the next turn, so simples has to be a
    // container whose push_back leaves existing elements in place.
    if (!run.words.isEmpty()) simples.push_back(std::move(run));
  }
}

}  // namespace q7::shell_reader
