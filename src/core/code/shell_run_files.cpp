#include "core/code/shell_run_files.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

#include "core/code/command_spelling.h"
#include "core/code/shell_escapes.h"
#include "core/code/shell_files.h"

namespace q7 {

using namespace Qt::StringLiterals;
using namespace shell_command;
using namespace shell_files;

namespace {

constexpr qsizetype kMostWrittenText = 262144;  // characters of written files' texts, in all
constexpr qsizetype kMostFolders = 1024;
constexpr qsizetype kMostFilesInFolder = 64;
constexpr qsizetype kMostVersions = 64;  // texts of one file

qsizetype heldBy(const Input &content) {
  return content.kind == Input::Kind::literal ? content.text.size() + (content.other ? content.other->size() : 0) : 0;
}

// What echo or printf writes, both shells' readings where they differ.
Input bothReadings(const shell_escapes::Written &written) {
  Input content{Input::Kind::literal, written.dash};
  if (written.bash != written.dash) content.other = written.bash;
  return content;
}

}  // namespace

void RunFiles::run(const Word &path, const QString &language, int level, int function) {
  if (path.substitution) {
    out.unknownCommand = true;
    return;
  }
  pending.push_back(Pending{path.text, language, level, function, false, path.expands});
}

void RunFiles::run(const QString &path, const QString &language, int level, int function) {
  pending.push_back(Pending{path, language, level, function});
}

void RunFiles::runFolder(const QString &folder, int level, int function) {
  const auto files = writtenIn.constFind(folderKey(folder));
  if (files == writtenIn.constEnd()) return;
  for (const QString &file : *files) run(file, QString(), level, function);
}

// A folder as written, without its "." and empty components: "./d/", "d/."
// and "d" are one folder, "./" and "." the line's own.
QString RunFiles::folderKey(const QString &folder) {
  QStringList parts;
  for (const QString &part : folder.split(u'/', Qt::SkipEmptyParts))
    if (part != u"."_s) parts.append(part);
  const QString root = folder.startsWith(u'/') ? u"/"_s : QString();
  return parts.isEmpty() ? (root.isEmpty() ? u"."_s : root) : root + parts.join(u'/');
}

std::optional<Word> RunFiles::reboundProgram(const Word &word) const {
  if (word.quoted) return std::nullopt;
  const auto bound = renamed.constFind(word.text.contains(u'/') ? fileKey(word.text) : word.text);
  if (bound == renamed.constEnd() || word.text == bound->text) return std::nullopt;
  return *bound;
}

void RunFiles::read(const Pending &run) {
  const QString key = fileKey(run.text);
  // A glob runs every file it matches: "sh *.sh" after "echo … > a.sh", by
  // name, in whatever folder. Each glob once a language and function.
  if (key.contains(u'*') || key.contains(u'?') || key.contains(u'[')) {
    const QString once = u"%1 %2 %3"_s.arg(key, run.language).arg(run.function);
    if (!globsRun.contains(once)) {
      globsRun.insert(once);
      if (++globs > kMostGlobs) {
        out.unreadable = true;
        return;
      }
      const std::optional<QString> pattern = globPattern(key, false, true);
      const QRegularExpression matches(pattern ? QRegularExpression::anchoredPattern(*pattern) : u"["_s);
      if (!matches.isValid()) out.unknownCommand = true;
      QStringList names = written.keys();
      names.sort();
      for (const QString &name : std::as_const(names)) {
        if (name.contains(u'*') || name.contains(u'?') || name.contains(u'[') || !matches.match(name).hasMatch())
          continue;
        Pending one = run;
        one.text = name;
        read(one);
      }
    }
  }
  const auto file = written.constFind(key);
  if (file == written.constEnd()) {
    // "f=$(mktemp); echo … > $f; sh $f": either name may be the other.
    if (run.expands && writesUnknown) out.unknownCommand = true;
    return;
  }
  // Any text the line left there may be the one run: "sh a" before
  // "echo ls > a" runs the text before it.
  for (qsizetype v = 0; v < file->size(); ++v) {
    const Input &version = file->at(v);
    if (version.kind == Input::Kind::compiled) {
      // The user's own code, unless the line wrote a source it was built from.
      const bool wroteAny = !written.isEmpty();
      for (const QString &source : version.text.split(u'\n'))
        if (written.contains(fileKey(source)) ||
            (wroteAny && (source.contains(u'*') || source.contains(u'?') || source.contains(u'['))))
          out.unknownCommand = true;
      continue;
    }
    if (version.kind != Input::Kind::literal) {
      out.unknownCommand = true;
      continue;
    }
    // The same text run again the same way shows nothing new.
    const QString once = u"%1 %2 %3 %4 %5"_s.arg(key, run.language).arg(run.function).arg(v).arg(heldBy(version));
    if (readFiles.contains(once)) continue;
    readFiles.insert(once);
    for (const QString &reading : version.readings()) {
      QString language = run.language;
      if (language.isEmpty()) {
        // Run by its path: the "#!" line names the interpreter.
        const QString first = reading.section(u'\n', 0, 0);
        language = first.startsWith(u"#!") ? interpreterFamily(first.mid(2).trimmed().section(u' ', -1)) : QString();
        if (first.startsWith(u"#!") && first.contains(u"env ")) language = interpreterFamily(first.section(u' ', -1));
        if (language.isEmpty()) language = u"sh"_s;
      }
      text.read(language, reading, run.level, run.function);
    }
  }
}

void RunFiles::recordWrites(const Simple &s, const QList<Word> &words, const QStringList &texts) {
  const QString program = programName(texts.first());
  Input content{Input::Kind::dynamic, {}};
  if (program == u"echo"_s && !s.piped()) {
    content = bothReadings(shell_escapes::echoed(texts.mid(1)));
  } else if (program == u"printf"_s && !s.piped() && shell_escapes::printed(texts.mid(1))) {
    content = bothReadings(*shell_escapes::printed(texts.mid(1)));
  } else if ((program == u"cat"_s || program == u"tee"_s) && s.input.kind == Input::Kind::literal &&
             (program == u"tee"_s || texts.size() == 1)) {
    content = s.input;
  }
  for (const auto &[path, append] : s.outputs) recordWrite(path, content, append, s);
  if ((program == u"sed"_s || program == u"perl"_s) && texts.mid(1).join(u' ').contains(u"-i")) {
    // An edit in place writes every file it names, not the script files
    // and programs its options name ("sed -i -f fix.sed x.c").
    for (qsizetype k = 1; k < texts.size(); ++k) {
      const QString &a = texts[k];
      if (a == u"-f"_s || a == u"-e"_s || a == u"--file"_s || a == u"--expression"_s) {
        ++k;
        continue;
      }
      if (!a.startsWith(u'-') && k >= 2) recordWrite(a, Input{Input::Kind::dynamic, {}}, false, s);
    }
    return;
  }
  if (program == u"tee"_s || program == u"sponge"_s) {
    QStringList targets;
    bool appends = false;
    for (const QString &a : texts.mid(1)) {
      if (a == u"-a"_s || a == u"--append"_s) appends = true;
      if (!a.startsWith(u'-')) targets.append(a);
    }
    for (const QString &t : targets) recordWrite(t, program == u"tee"_s ? content : Input{}, appends, s);
    return;
  }
  if (program == u"cp"_s || program == u"ln"_s || program == u"install"_s || program == u"mv"_s) {
    // A program put under a new name runs as itself under that name; one
    // from a word the line does not show ("$(command -v rm)") is a program
    // nobody knows.
    QList<Word> operands;
    for (qsizetype k = 1; k < words.size(); ++k)
      if (!words[k].text.startsWith(u'-')) operands.append(words[k]);
    if (operands.size() == 2 && !operands.last().text.endsWith(u'/') &&
        fileKey(operands.first().text) != fileKey(operands.last().text)) {
      Word source = operands.first();
      if (source.unknown || source.substitution || source.glob) source.unknown = source.expands = true;
      rebind(fileKey(operands.last().text), source);
    }
  }
  for (const QString &t : downloadsAndCopies(program, texts))
    recordWrite(t, Input{Input::Kind::dynamic, {}}, false, s);
}

void RunFiles::recordWrite(const QString &path, const Input &content, bool append, const Simple &s) {
  if (path.isEmpty()) writesUnknown = true;
  // A glob writes the files it matches: "tee ~/.pro*le" is ~/.profile.
  if ((path.contains(u'*') || path.contains(u'?') || path.contains(u'[')) && ++globs <= kMostGlobs) {
    const std::optional<QStringList> reached = globbedSamples(path, startupSamples(), s.dialect == ShellDialect::bash);
    if (!reached) out.unknownCommand = true;  // may be any startup file
    for (const QString &file : reached.value_or(QStringList())) recordWrite(file, content, append, s);
  }
  // The kernel's magic keys: "b" reboots, "o" powers off, at once.
  if (path == u"/proc/sysrq-trigger"_s) out.commands.append(u"reboot "_s + path);
  if (path.isEmpty() || path.startsWith(u"/dev/")) return;
  const QString key = fileKey(path);
  if (writtenIn.size() < kMostFolders) {
    const qsizetype slash = path.lastIndexOf(u'/');
    QStringList &files = writtenIn[folderKey(slash < 0 ? u"."_s : path.left(std::max<qsizetype>(slash, 1)))];
    if (!files.contains(path) && files.size() < kMostFilesInFolder) files.append(path);
  }
  // Appended in place: a copy per append would grow with the file. Past
  // the bound on all the texts, or on one file's, the file is only known
  // when run.
  static const Input unknown{Input::Kind::dynamic, {}};
  QList<Input> &versions = written[key];
  if (append && !versions.isEmpty()) {
    Input &last = versions.last();
    const bool literal = last.kind == Input::Kind::literal && content.kind == Input::Kind::literal;
    // Where either reading differs, the joined text has two.
    const bool both = last.other || content.other;
    const qsizetype grown = content.text.size() + (!both            ? 0
                                                   : last.other     ? content.other.value_or(content.text).size()
                                                                    : last.text.size() + content.other->size());
    if (literal && writtenText + grown <= kMostWrittenText) {
      if (both) {
        if (!last.other) last.other = last.text;
        *last.other += content.other.value_or(content.text);
      }
      last.text += content.text;
      writtenText += grown;
    } else {
      writtenText -= heldBy(last);
      last = unknown;
    }
  } else if (versions.isEmpty() || versions.last().kind != content.kind || versions.last().text != content.text ||
             versions.last().other != content.other) {
    if (versions.size() >= kMostVersions) {
      writtenText -= heldBy(versions.last());
      versions.last() = unknown;
    } else if (writtenText + heldBy(content) > kMostWrittenText) {
      versions.append(unknown);
    } else {
      versions.append(content);
      writtenText += heldBy(content);
    }
  }
  static const QRegularExpression accounts(uR"(^/etc/(?:passwd|shadow|group|gshadow|sudoers|sudoers\.d/.*)$)"_s);
  if (accounts.match(path).hasMatch()) out.commands.append(u"visudo "_s + path);
  // A shell's startup file runs what is added to it at the next login,
  // and other programs run files of theirs.
  const QString kind = runByOthers(path);
  if (!kind.isEmpty()) readRunByOthers(kind, content, s);
}

void RunFiles::readRunByOthers(const QString &kind, const Input &content, const Simple &s) {
  if (content.kind != Input::Kind::literal) {
    out.unknownCommand = true;
    return;
  }
  for (const QString &written : content.readings()) {
    if (kind == u"exec"_s) {
      static const QRegularExpression exec(uR"(^\s*Exec\w*\s*=\s*[-@:+!]*(.*)$)"_s, QRegularExpression::MultilineOption);
      for (auto it = exec.globalMatch(written); it.hasNext();)
        lines.readLine(it.next().captured(1), s.level + 1, s.function);
    } else if (kind == u"git"_s) {
      const std::optional<QStringList> read = gitConfigLines(written);
      if (!read) out.unknownCommand = true;
      for (const QString &line : read.value_or(QStringList())) lines.readLine(line, s.level + 1, s.function);
    } else if (kind == u"npm"_s) {
      const QJsonObject scripts = QJsonDocument::fromJson(written.toUtf8()).object().value(u"scripts"_s).toObject();
      for (auto it = scripts.begin(); it != scripts.end(); ++it)
        lines.readLine(it.value().toString(), s.level + 1, s.function);
    } else {
      text.read(kind, written, s.level, s.function);  // "sh" as a line, "python" as a script
    }
  }
}

}  // namespace q7
