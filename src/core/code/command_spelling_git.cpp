/*
 * Finds the commands that git command lines and git configuration would run, and gives destructive
 * git commands one fixed spelling. gitSettingLines judges a single key and value: it returns the
 * lines to run, an empty list when it finds none, or nothing at all when the key pulls in another
 * file. gitConfigLines applies it to a whole configuration text, spellGit to settings on the
 * command line. spellGit goes in order through global options, alias expansion, nested commands
 * and the destructive forms, collecting its result in one SpelledCommand.
 */
#include "core/code/command_spelling_parts.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include "core/code/command_spelling.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// Configuration keys whose value git runs as a shell command.
bool runsCommand(const QString &key) {
  // Entries are in lower case and compared whole, so the key must be lowered first, as
  // gitSettingLines does.
  static const QSet<QString> keys = {u"core.sshcommand"_s,
                                     u"core.pager"_s,
                                     u"core.editor"_s,
                                     u"core.fsmonitor"_s,
                                     u"sequence.editor"_s,
                                     u"diff.external"_s,
                                     u"gpg.program"_s,
                                     u"credential.helper"_s,
                                     u"core.askpass"_s,
                                     u"interactive.difffilter"_s,
                                     u"uploadpack.packobjectshook"_s};
  // The endings serve keys with a free name in the middle, such as filter.NAME.clean or
  // diff.NAME.textconv.
  return keys.contains(key) || key.startsWith(u"pager.") || key.endsWith(u".command") || key.endsWith(u".textconv") ||
         key.endsWith(u".clean") || key.endsWith(u".smudge") || key.endsWith(u".process") || key.endsWith(u".tool") ||
         key.endsWith(u".cmd") || key.endsWith(u".uploadpack") || key.endsWith(u".receivepack") ||
         (key.startsWith(u"merge.") && key.endsWith(u".driver"));
}

// The command of an "ext::" URL: words split at blanks, "% " a blank of
// its own, "%%" a percent sign, "%s" and "%S" the service git asks for.
std::optional<QString> extCommand(const QString &url) {
  // An empty result tells callers that this is no "ext::" URL at all.
  if (!url.startsWith(u"ext::", Qt::CaseInsensitive)) return std::nullopt;
  QStringList words;
  QString word;
  const QString text = url.mid(5);
  for (qsizetype k = 0; k < text.size(); ++k) {
    const QChar c = text[k];
    // A "%" at the very end has no partner and is kept as an ordinary character.
    if (c == u'%' && k + 1 < text.size()) {
      const QChar e = text[++k];
      // "ext::sh -c a% b %S" gives the words sh, -c, "a b" and upload-pack. "%G" and "%V" are
      // consumed and add nothing.
      if (e == u's')
        word += u"git-upload-pack"_s;
      else if (e == u'S')
        word += u"upload-pack"_s;
      else if (e != u'G' && e != u'V')
        word += e;  // "% ", "%%"
      continue;
    }
    if (c == u' ') {
      // The exchange empties the word for the next one; the check before it keeps runs of blanks
      // from adding empty words.
      if (!word.isEmpty()) words.append(std::exchange(word, QString()));
      continue;
    }
    word += c;
  }
  if (!word.isEmpty()) words.append(word);
  return quotedLine(words);
}

// A configuration file's value as git reads it: quotes taken out, "\n",
// "\t", "\b", "\\" and "\"" decoded.
QString gitConfigValue(QStringView raw) {
  QString value;
  for (qsizetype k = 0; k < raw.size(); ++k) {
    const QChar c = raw[k];
    if (c == u'"') continue;
    // Taking the next character here keeps an escaped quote from reaching the test above, which
    // would drop it. Characters without a special meaning stand for themselves, which covers "\\"
    // and "\"".
    if (c == u'\\' && k + 1 < raw.size()) {
      const QChar e = raw[++k];
      value += e == u'n' ? u'\n' : e == u't' ? u'\t' : e == u'b' ? u'\b' : e;
      continue;
    }
    value += c;
  }
  return value;
}

}  // namespace

std::optional<QStringList> gitSettingLines(const QString &key, const QString &value) {
  const QString k = key.toLower();
  // The included file's settings cannot be judged from this key, so the caller has to treat the
  // outcome as unknown.
  if (k == u"include.path" || (k.startsWith(u"includeif.") && k.endsWith(u".path"))) return std::nullopt;
  // Only an alias with "!" is a shell line. A plain one names a git subcommand and gives no lines
  // here; spellGit expands those set with -c.
  if (k.startsWith(u"alias.")) return value.startsWith(u'!') ? QStringList{value.mid(1)} : QStringList{};
  if (runsCommand(k) && !value.isEmpty()) return QStringList{value.startsWith(u'!') ? value.mid(1) : value};
  // ".pushurl" needs its own test, as it does not end in ".url".
  if (k.endsWith(u".url") || k.endsWith(u".pushurl"))
    if (const std::optional<QString> ext = extCommand(value)) return QStringList{*ext};
  return QStringList{};
}

std::optional<QStringList> gitConfigLines(const QString &text) {
  // Captures the section, the quoted subsection and the rest of the line, since a setting may
  // follow its header directly.
  static const QRegularExpression section(uR"re(^\s*\[\s*([^\]\s"]+)(?:\s+"((?:[^"\\]|\\.)*)")?\s*\](.*)$)re"_s);
  static const QRegularExpression setting(uR"(^\s*([A-Za-z][\w-]*)\s*(?:=\s*(.*?))?\s*$)"_s);
  QStringList lines;
  QString prefix;
  for (QString line : text.split(u'\n')) {
    const QRegularExpressionMatch head = section.match(line);
    if (head.hasMatch()) {
      // `[remote "origin"]` gives the prefix "remote.origin.", and `[core]` gives "core.".
      prefix = head.captured(1) + (head.capturedLength(2) > 0 ? u'.' + head.captured(2) : QString()) + u'.';
      line = head.captured(3);
    }
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u'#') || trimmed.startsWith(u';')) continue;
    const QRegularExpressionMatch m = setting.match(line);
    // A line that fits neither pattern, or a setting before the first header, makes the whole text
    // unreadable instead of yielding a partial list.
    if (!m.hasMatch() || prefix.isEmpty()) return std::nullopt;
    const QString value = gitConfigValue(m.captured(2));
    const std::optional<QStringList> runs = gitSettingLines(prefix + m.captured(1), value);
    if (!runs) return std::nullopt;
    lines.append(*runs);
  }
  return lines;
}

namespace spelling {

SpelledCommand spellGit(const QStringList &words) {
  SpelledCommand out;
  // Filled while the global options are read and consulted once the subcommand is known; keys are
  // in lower case on both sides.
  QHash<QString, QStringList> aliases;
  qsizetype i = 1;
  // Options whose value is the next word. Without the double step, "git -C repo push" would take
  // "repo" for the subcommand; "--git-dir=x" equals no entry and counts as one word.
  static const QStringList valued = {u"-C"_s,           u"-c"_s,          u"--git-dir"_s,
                                     u"--work-tree"_s,  u"--namespace"_s, u"--super-prefix"_s,
                                     u"--config-env"_s, u"--list-cmds"_s, u"--attr-source"_s};
  while (i < words.size() && words[i].startsWith(u'-')) {
    const QString &w = words[i];
    QString setting;
    if (w == u"-c" && i + 1 < words.size()) setting = words[i + 1];
    if (w.startsWith(u"-c") && w.size() > 2 && w != u"--") setting = w.mid(2);
    if (!setting.isEmpty()) {
      const qsizetype eq = setting.indexOf(u'=');
      const QString key = setting.first(eq < 0 ? setting.size() : eq).toLower();
      const QString value = eq < 0 ? QString() : setting.mid(eq + 1);
      // gitSettingLines returns an empty list for a plain alias, so its words are kept here; 6 is
      // the length of "alias.".
      if (key.startsWith(u"alias.") && !value.startsWith(u'!')) aliases.insert(key.mid(6), value.split(u' ', Qt::SkipEmptyParts));
      if (const std::optional<QStringList> runs = gitSettingLines(key, value))
        out.lines.append(*runs);
      else
        out.unknownCode = true;
    }
    // "--config-env=core.pager=NAME": the value comes from the environment.
    if (w.startsWith(u"--config-env")) {
      const QString pair = w.contains(u'=') ? w.mid(w.indexOf(u'=') + 1) : words.value(i + 1);
      const QString key = pair.section(u'=', 0, 0);
      // The real value is out of reach, so the key is tried with a made-up shell command. A line
      // coming back shows that the key runs its value.
      const std::optional<QStringList> runs = gitSettingLines(key, u"!x"_s);
      if (!runs || !runs->isEmpty()) out.unknownCode = true;
    }
    i += valued.contains(w) ? 2 : 1;
  }
  if (i >= words.size()) {
    out.text = u"git"_s;
    return out;
  }
  QString sub = words[i];
  QStringList args = words.mid(i + 1);
  // Expanding before the checks below lets them see the real subcommand: with alias.p set to "push
  // --force", "git p origin" is judged as "push --force origin".
  if (const auto alias = aliases.constFind(sub.toLower()); alias != aliases.constEnd() && !alias->isEmpty()) {
    sub = alias->first();
    args = alias->mid(1) + args;
  }
  // Programs git runs on the other side of a transport, and "ext::" URLs.
  for (qsizetype k = 0; k < args.size(); ++k) {
    if (const std::optional<QString> ext = extCommand(args[k])) out.lines.append(*ext);
    // rebase is left out because its own --exec is collected further down and would be recorded
    // twice.
    for (QStringView option : {u"--upload-pack", u"--receive-pack", u"--exec"})
      if (sub != u"rebase")
        if (const auto v = longValue(args, k, option)) out.lines.append(*v);
    // For clone -u is short for --upload-pack; for push it sets the upstream, hence the check on
    // the subcommand.
    if (sub == u"clone" && args[k] == u"-u" && k + 1 < args.size()) out.lines.append(args[++k]);
  }
  // Commands git runs for the subcommand, and configuration that holds one.
  if (sub == u"rebase") {
    for (qsizetype k = 0; k < args.size(); ++k) {
      if (args[k] == u"-x" || args[k] == u"--exec") {
        if (k + 1 < args.size()) out.lines.append(args[++k]);
      } else if (args[k].startsWith(u"--exec=")) {
        out.lines.append(args[k].mid(7));
      } else if (args[k].startsWith(u"-x") && args[k].size() > 2) {
        out.lines.append(args[k].mid(2));
      }
    }
  } else if (sub == u"bisect" && !args.isEmpty() && args.first() == u"run" && args.size() > 1) {
    // These are separate words of one command, so they are quoted to keep their boundaries.
    // foreach below takes a shell line, often as a single word, which quoting would turn into one
    // program name.
    out.lines.append(quotedLine(args.mid(1)));
  } else if (sub == u"submodule") {
    const qsizetype each = args.indexOf(u"foreach"_s);
    QStringList line;
    // Options ahead of the command, such as --recursive, are skipped; once it has begun, dashed
    // words belong to it. Without "foreach" each is -1, and the condition keeps the loop from
    // starting at word 0.
    for (qsizetype k = each + 1; each >= 0 && k < args.size(); ++k)
      if (line.isEmpty() && args[k].startsWith(u'-'))
        continue;
      else
        line.append(args[k]);
    if (!line.isEmpty()) out.lines.append(line.join(u' '));
  } else if (sub == u"config") {
    QStringList setting;
    // Leaves the key and value at the front of setting: option values are stepped over, and a
    // leading "set" is dropped. "git config --global core.pager less" yields the line "less".
    for (qsizetype k = 0; k < args.size(); ++k) {
      const QString &a = args[k];
      if (a == u"-f" || a == u"--file" || a == u"--blob" || a == u"--type" || a == u"--default" || a == u"--comment" ||
          a == u"--value" || a == u"--url")
        ++k;
      else if (!a.startsWith(u'-') && !(setting.isEmpty() && (a == u"set" || a == u"--add")))
        setting.append(a);
    }
    if (setting.size() >= 2) {
      if (const std::optional<QStringList> runs = gitSettingLines(setting[0], setting[1]))
        out.lines.append(*runs);
      else
        out.unknownCode = true;
    }
  }
  // What no reflog can bring back.
  const bool gone = (sub == u"stash" && !args.isEmpty() && (args.first() == u"clear" || args.first() == u"drop")) ||
                    (sub == u"reflog" && !args.isEmpty() && (args.first() == u"expire" || args.first() == u"delete")) ||
                    (sub == u"update-ref" && (args.contains(u"-d"_s) || args.contains(u"--delete"_s)));
  if (gone) {
    out.text = ruleSpelling(u"git-destructive") + u' ' + sub + u' ' + args.join(u' ');
    return out;
  }
  const QStringList operands = operandsOf(args);
  // Rebuilds the command from its operands, with the one switch the rules look for: "git push
  // origin +main" is spelled with "git push --force" in front.
  auto spelled = [&](QStringView tail) { return joinedWith(u"git "_s + sub + tail.toString(), operands); };
  bool destructive = false;
  QString tail;
  if (sub == u"reset") {
    for (const QString &a : args) destructive = destructive || abbreviates(a, u"hard");
    tail = u" --hard"_s;
  } else if (sub == u"clean") {
    for (qsizetype k = 0; k < args.size();) {
      // -e takes a pattern, so readCluster must know of it, or an f in the pattern would pass for
      // the force flag.
      if (isShortCluster(args[k]))
        k += readCluster(args, k, u"e", [&](QChar c, const QString &) { destructive = destructive || c == u'f'; });
      else if (abbreviates(args[k++], u"force"))
        destructive = true;
    }
    tail = u" -f"_s;
  } else if (sub == u"push") {
    bool options = true;
    for (qsizetype k = 0; k < args.size();) {
      const QString &a = args[k];
      if (options && a == u"--") {
        options = false;
        ++k;
      } else if (options && isShortCluster(a)) {
        // Either letter is enough: f forces the push and d deletes the remote branch.
        k += readCluster(args, k, u"o",
                         [&](QChar c, const QString &) { destructive = destructive || c == u'f' || c == u'd'; });
      } else if (options && a.startsWith(u"--")) {
        for (QStringView name : {u"force", u"force-with-lease", u"force-if-includes", u"delete", u"mirror", u"prune"})
          destructive = destructive || abbreviates(a, name, name == u"delete" || name == u"prune" ? 3 : 1);
        ++k;
      } else {
        // "+main" forces, ":main" deletes the branch there.
        destructive = destructive || a.startsWith(u'+') || a.startsWith(u':');
        ++k;
      }
    }
    tail = u" --force"_s;
  } else if (sub == u"checkout" || sub == u"restore" || sub == u"switch") {
    bool staged = false;
    bool worktree = false;
    for (qsizetype k = 0; k < args.size(); ++k) {
      const QString &a = args[k];
      // After "--" checkout takes paths and overwrites their working copies.
      if (a == u"--" && sub == u"checkout") destructive = true;
      if (a == u"." && sub != u"switch") destructive = true;
      if (isShortCluster(a)) {
        // S and W are the short forms of --staged and --worktree, which only the restore check
        // below uses.
        for (QChar c : QStringView(a).mid(1)) {
          destructive = destructive || (c == u'f' && sub != u"restore");
          staged = staged || c == u'S';
          worktree = worktree || c == u'W';
        }
      }
      destructive = destructive || abbreviates(a, u"force", 2) || abbreviates(a, u"discard-changes", 2);
      staged = staged || abbreviates(a, u"staged", 2);
      worktree = worktree || abbreviates(a, u"worktree", 2);
    }
    // restore rewrites the working files unless only the index is named.
    if (sub == u"restore" && !operands.isEmpty() && (!staged || worktree)) destructive = true;
    // All three throw away changes in the working files, as "checkout --" does.
    if (destructive) {
      // "git restore src/a.c" becomes "git checkout -- src/a.c"; without operands "." stands for
      // the whole tree. With only --staged the working files are untouched, so that command keeps
      // its own spelling.
      out.text = u"git checkout -- "_s + (operands.isEmpty() ? u"."_s : operands.join(u' '));
      return out;
    }
  } else if (sub == u"branch") {
    bool remove = false;
    bool force = false;
    for (qsizetype k = 0; k < args.size();) {
      const QString &a = args[k];
      if (isShortCluster(a)) {
        k += readCluster(args, k, u"tu", [&](QChar c, const QString &) {
          remove = remove || c == u'd' || c == u'D';
          force = force || c == u'D' || c == u'f';
        });
      } else {
        remove = remove || abbreviates(a, u"delete", 3);
        force = force || abbreviates(a, u"force", 2);
        ++k;
      }
    }
    // Both are needed: -d alone refuses unmerged branches and -f alone moves a branch, while -D
    // sets the two at once.
    destructive = remove && force;
    tail = u" -d"_s;
  } else if (sub == u"filter-branch") {
    destructive = true;
  }
  // Subcommands without a branch of their own arrive here too and get no added switch.
  out.text = spelled(destructive ? QStringView(tail) : QStringView());
  return out;
}

}  // namespace spelling
}  // namespace q7
