#include "core/code/command_spelling.h"

#include "core/code/program_table.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <functional>
#include <optional>

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

bool isShortCluster(const QString &w) { return w.size() > 1 && w[0] == u'-' && w[1] != u'-'; }

// "--ha" names "--hard" when it is a beginning of it at least `least`
// letters long: git and the GNU tools take unique abbreviations.
bool abbreviates(const QString &w, QStringView name, qsizetype least = 1) {
  if (!w.startsWith(u"--")) return false;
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
  for (qsizetype j = 1; j < w.size(); ++j) {
    if (valueLetters.contains(w[j])) {
      if (j + 1 < w.size()) {
        letter(w[j], w.mid(j + 1));
        return 1;
      }
      letter(w[j], i + 1 < words.size() ? words[i + 1] : QString());
      return i + 1 < words.size() ? 2 : 1;
    }
    letter(w[j], {});
  }
  return 1;
}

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

// Configuration keys whose value git runs as a shell command.
bool runsCommand(const QString &key) {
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
  return keys.contains(key) || key.startsWith(u"pager.") || key.endsWith(u".command") || key.endsWith(u".textconv") ||
         key.endsWith(u".clean") || key.endsWith(u".smudge") || key.endsWith(u".process") || key.endsWith(u".tool") ||
         key.endsWith(u".cmd");
}

}  // namespace

std::optional<QStringList> gitSettingLines(const QString &key, const QString &value) {
  const QString k = key.toLower();
  if (k == u"include.path" || (k.startsWith(u"includeif.") && k.endsWith(u".path"))) return std::nullopt;
  if (k.startsWith(u"alias.")) return value.startsWith(u'!') ? QStringList{value.mid(1)} : QStringList{};
  if (runsCommand(k) && !value.isEmpty()) return QStringList{value.startsWith(u'!') ? value.mid(1) : value};
  return QStringList{};
}

std::optional<QStringList> gitConfigLines(const QString &text) {
  static const QRegularExpression section(uR"re(^\s*\[\s*([^\]\s"]+)(?:\s+"((?:[^"\\]|\\.)*)")?\s*\](.*)$)re"_s);
  static const QRegularExpression setting(uR"(^\s*([A-Za-z][\w-]*)\s*(?:=\s*(.*?))?\s*$)"_s);
  QStringList lines;
  QString prefix;
  for (QString line : text.split(u'\n')) {
    const QRegularExpressionMatch head = section.match(line);
    if (head.hasMatch()) {
      prefix = head.captured(1) + (head.capturedLength(2) > 0 ? u'.' + head.captured(2) : QString()) + u'.';
      line = head.captured(3);
    }
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u'#') || trimmed.startsWith(u';')) continue;
    const QRegularExpressionMatch m = setting.match(line);
    if (!m.hasMatch() || prefix.isEmpty()) return std::nullopt;
    QString value = m.captured(2);
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) value = value.mid(1, value.size() - 2);
    const std::optional<QStringList> runs = gitSettingLines(prefix + m.captured(1), value);
    if (!runs) return std::nullopt;
    lines.append(*runs);
  }
  return lines;
}

namespace {

SpelledCommand spellGit(const QStringList &words) {
  SpelledCommand out;
  QHash<QString, QStringList> aliases;
  qsizetype i = 1;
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
  if (const auto alias = aliases.constFind(sub.toLower()); alias != aliases.constEnd() && !alias->isEmpty()) {
    sub = alias->first();
    args = alias->mid(1) + args;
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
    out.lines.append(quotedLine(args.mid(1)));
  } else if (sub == u"submodule") {
    const qsizetype each = args.indexOf(u"foreach"_s);
    QStringList line;
    for (qsizetype k = each + 1; each >= 0 && k < args.size(); ++k)
      if (line.isEmpty() && args[k].startsWith(u'-'))
        continue;
      else
        line.append(args[k]);
    if (!line.isEmpty()) out.lines.append(line.join(u' '));
  } else if (sub == u"config") {
    QStringList setting;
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
    out.text = u"git reset --hard "_s + sub + u' ' + args.join(u' ');
    return out;
  }
  const QStringList operands = operandsOf(args);
  auto spelled = [&](QStringView tail) { return joinedWith(u"git "_s + sub + tail.toString(), operands); };
  bool destructive = false;
  QString tail;
  if (sub == u"reset") {
    for (const QString &a : args) destructive = destructive || abbreviates(a, u"hard");
    tail = u" --hard"_s;
  } else if (sub == u"clean") {
    for (qsizetype k = 0; k < args.size();) {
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
      if (a == u"--" && sub == u"checkout") destructive = true;
      if (a == u"." && sub != u"switch") destructive = true;
      if (isShortCluster(a)) {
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
    destructive = remove && force;
    tail = u" -d"_s;
  } else if (sub == u"filter-branch") {
    destructive = true;
  }
  out.text = spelled(destructive ? QStringView(tail) : QStringView());
  return out;
}

bool letsEveryoneWrite(const QString &mode);

SpelledCommand spellModes(const QString &program, const QStringList &words) {
  // chmod's "-r" or "-x" is a mode; only "-R" and --recursive reach inside.
  const QStringView flags = program == u"chmod" ? u"cfvR" : u"cfhvRHLP";
  bool recursive = false;
  QStringList rest;
  for (const QString &a : words.mid(1)) {
    if (abbreviates(a, u"recursive", 3)) recursive = true;
    bool cluster = isShortCluster(a);
    for (QChar c : QStringView(a).mid(1)) cluster = cluster && flags.contains(c);
    if (cluster && a.contains(u'R')) recursive = true;
    if (!a.startsWith(u'-')) rest.append(program == u"chmod" && rest.isEmpty() && letsEveryoneWrite(a) ? u"777"_s : a);
  }
  return {joinedWith(program + (recursive ? u" -R"_s : QString()), rest), {}, {}};
}

bool isKillSignal(QString s) {
  s = s.toUpper();
  if (s.startsWith(u"SIG")) s = s.mid(3);
  return s == u"KILL" || s == u"9";
}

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
      signalGiven = true;
    } else if (options && a.startsWith(u"--signal=")) {
      killSignal = killSignal || isKillSignal(a.mid(9));
      signalGiven = true;
    } else if (options && a.startsWith(u'-') && !signalGiven && program == u"kill") {
      killSignal = isKillSignal(a.mid(1));
      signalGiven = true;
    } else if (options && a.startsWith(u'-') && program == u"pkill") {
      killSignal = killSignal || isKillSignal(a.mid(1));
    } else if (a == u"-1") {
      everyProcess = true;
    }
  }
  // A signal to process -1 reaches every process the user may signal.
  if (program == u"kill" && everyProcess) return {u"kill -9 -1"_s, {}, {}};
  if (program == u"pkill" && killSignal) {
    QStringList rest = words.mid(1);
    const qsizetype signal = rest.indexOf(u"--signal"_s);
    if (signal >= 0 && signal + 1 < rest.size()) rest.remove(signal, 2);
    return {joinedWith(u"pkill -9"_s, operandsOf(rest)), {}, {}};
  }
  return {words.join(u' '), {}, {}};
}

SpelledCommand spellCrontab(const QStringList &words) {
  bool remove = false;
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
      if (c == u'S' && program != u"ssh") out.lines.append(value);
    });
  }
  if (k < words.size() && words[k] == u"--") ++k;
  const QStringList rest = words.mid(k);
  if (program == u"ssh" && rest.size() > 1) out.lines.append(rest.mid(1).join(u' '));
  out.text = joinedWith(program, rest.mid(0, program == u"ssh" ? 1 : rest.size()));
  return out;
}

SpelledCommand spellRsync(const QStringList &words) {
  SpelledCommand out;
  for (qsizetype k = 1; k < words.size(); ++k) {
    const QString &a = words[k];
    if (a == u"-e" && k + 1 < words.size())
      out.lines.append(words[++k]);
    else if (a.startsWith(u"--rsh="))
      out.lines.append(a.mid(6));
    else if (isShortCluster(a) && a.endsWith(u'e') && k + 1 < words.size())
      out.lines.append(words[++k]);
  }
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
    if (abbreviates(a, u"remove-source-files", 3)) out.text = u"rm "_s + words.mid(1).join(u' ');
  }
  return out;
}

// Every process of a user: "killall -u me", "pkill -u me" with no name.
bool killsEveryProcessOf(const QStringList &words) {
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

// A long option's value, glued ("--eval=x") or in the next word.
std::optional<QString> longValue(const QStringList &words, qsizetype &k, QStringView name) {
  const QString &a = words[k];
  if (a == name) return k + 1 < words.size() ? std::optional<QString>(words[++k]) : std::nullopt;
  if (a.startsWith(name) && a.size() > name.size() && a[name.size()] == u'=') return a.mid(name.size() + 1);
  return std::nullopt;
}

// Programs that write to a device named among their operands or option
// values, unless only asked to list or show it.
std::optional<SpelledCommand> spellDeviceWrite(const QString &program, const QStringList &words) {
  static const QSet<QString> formatters = {
      u"mkswap"_s, u"mkdosfs"_s, u"mkntfs"_s, u"mkexfatfs"_s, u"mkudffs"_s, u"mkreiserfs"_s, u"mkjfs"_s,
      u"mkfs"_s,   u"mke2fs"_s,  u"mkvfat"_s, u"mkexfat"_s,   u"mkhfs"_s,   u"mkfs.fat"_s,   u"mkswap.static"_s};
  if (formatters.contains(program) || program.startsWith(u"mkfs."))
    return SpelledCommand{joinedWith(u"mkfs"_s, words.mid(1)), {}, {}};
  static const QSet<QString> writers = {
      u"cp"_s,       u"mv"_s,     u"install"_s,  u"tee"_s,       u"shred"_s,     u"blkdiscard"_s, u"sgdisk"_s,
      u"sfdisk"_s,   u"parted"_s, u"fdisk"_s,    u"gdisk"_s,     u"cfdisk"_s,    u"cryptsetup"_s, u"badblocks"_s,
      u"ddrescue"_s, u"dcfldd"_s, u"dc3dd"_s,    u"hdparm"_s,    u"nvme"_s,      u"wipe"_s,       u"zpool"_s,
      u"pvcreate"_s, u"mdadm"_s,  u"truncate"_s, u"fallocate"_s, u"sg_format"_s, u"ntfsclone"_s,  u"partclone.dd"_s,
      u"e2image"_s,  u"sdparm"_s, u"flashrom"_s};
  static const QSet<QString> partitioners = {u"fdisk"_s, u"sfdisk"_s, u"gdisk"_s, u"parted"_s, u"sgdisk"_s};
  if (!writers.contains(program)) return std::nullopt;
  QString device;
  QStringList operands;
  bool options = true;
  bool lists = false;
  for (qsizetype k = 1; k < words.size(); ++k) {
    const QString &a = words[k];
    if (options && a == u"--") {
      options = false;
      continue;
    }
    const qsizetype eq = a.indexOf(u'=');
    const QString value = eq > 0 ? a.mid(eq + 1) : a;
    if (options && a.startsWith(u'-')) {
      if (partitioners.contains(program))
        lists = lists || a == u"-l" || a == u"--list" || a == u"-d" || a == u"--dump" || a == u"-p" ||
                a == u"--print" || a == u"-i" || a == u"--info" || a == u"-v" || a == u"--verify";
      if (program == u"mdadm")
        lists =
            lists || a == u"-E" || a == u"--examine" || a == u"-D" || a == u"--detail" || a == u"-Q" || a == u"--query";
      if (eq > 0 && isBlockDevice(value) && program != u"dd") device = value;
      continue;
    }
    operands.append(a);
    if (isBlockDevice(value) && !(program == u"dd" && a.startsWith(u"if="))) device = device.isEmpty() ? value : device;
  }
  if (device.isEmpty()) return std::nullopt;
  // A copy reads every operand but the last.
  const bool copies = program == u"cp" || program == u"mv" || program == u"install" || program == u"ln" ||
                      program == u"ddrescue" || program == u"ntfsclone" || program == u"e2image";
  if (copies && (operands.isEmpty() || !isBlockDevice(operands.last()))) return std::nullopt;
  if (copies) device = operands.last();
  // Readers of a device: the partition tables listed, a copy from it.
  if (program == u"dd" && !words.join(u' ').contains(u"of=")) return std::nullopt;
  if (lists) return std::nullopt;
  if (program == u"parted" && operands.size() >= 2 && operands[1] == u"print") return std::nullopt;
  if (program == u"badblocks" && !words.contains(u"-w"_s) && !words.contains(u"-n"_s)) return std::nullopt;
  if (program == u"hdparm" || program == u"sdparm") {
    const QString all = words.join(u' ');
    if (!all.contains(u"--security-erase") && !all.contains(u"--write-sector") && !all.contains(u"--trim-sector") &&
        !all.contains(u"--make-bad-sector") && !all.contains(u"--fwdownload"))
      return std::nullopt;
  }
  if (program == u"cryptsetup" && !operands.isEmpty()) {
    static const QSet<QString> writes = {u"luksformat"_s, u"format"_s,       u"erase"_s,
                                         u"lukserase"_s,  u"reencrypt"_s,    u"convert"_s,
                                         u"repair"_s,     u"lukskillslot"_s, u"luksremovekey"_s};
    if (!writes.contains(operands.first().toLower())) return std::nullopt;
  }
  if (program == u"nvme" && !operands.isEmpty() && operands.first() != u"format" && operands.first() != u"sanitize" &&
      operands.first() != u"write" && operands.first() != u"write-zeroes")
    return std::nullopt;
  if (program == u"mdadm" && !words.join(u' ').contains(u"--create") &&
      !words.join(u' ').contains(u"--zero-superblock") && !words.contains(u"-C"_s))
    return std::nullopt;
  return SpelledCommand{u"dd of="_s + device + u' ' + words.join(u' '), {}, {}};
}

// Other programs that delete what they are given.
std::optional<SpelledCommand> spellDeleter(const QString &program, const QStringList &words) {
  static const QSet<QString> programs = {u"unlink"_s, u"rimraf"_s, u"del-cli"_s, u"gvfs-rm"_s, u"srm"_s,
                                         u"shred"_s,  u"wipe"_s,   u"gio"_s,     u"tar"_s,     u"cmake"_s};
  if (!programs.contains(program)) return std::nullopt;
  const QStringList rest = words.mid(1);
  auto deletes = [&](const QStringList &what) { return SpelledCommand{joinedWith(u"rm"_s, what), {}, {}}; };
  if (program == u"unlink" || program == u"rimraf" || program == u"del-cli" || program == u"gvfs-rm" ||
      program == u"srm" || program == u"shred" || program == u"wipe")
    return deletes(rest);
  if (program == u"gio" && !rest.isEmpty() && rest.first() == u"remove") return deletes(rest.mid(1));
  if (program == u"tar") {
    for (const QString &a : rest)
      if (abbreviates(a, u"remove-files", 3)) return deletes(rest);
    return std::nullopt;
  }
  if (program == u"cmake" && rest.size() >= 2 && rest.first() == u"-E") {
    const QString &tool = rest[1];
    if (tool == u"rm" || tool == u"remove" || tool == u"remove_directory" || tool == u"rmdir")
      return deletes(rest.mid(2));
    // Tools that run the command after their own words.
    qsizetype skip = tool == u"chdir" ? 3 : tool == u"time" ? 2 : -1;
    if (tool == u"env") {
      skip = 2;
      while (skip < rest.size() && (rest[skip].startsWith(u'-') || rest[skip].contains(u'='))) ++skip;
    }
    if (skip >= 0 && skip < rest.size()) return SpelledCommand{words.join(u' '), {quotedLine(rest.mid(skip))}, {}};
  }
  return std::nullopt;
}

// chmod's modes that let every user write: "0777", "1777", "o+w", "a=rwx".
bool letsEveryoneWrite(const QString &mode) {
  static const QRegularExpression octal(uR"(^[0-7]{1,5}$)"_s);
  if (octal.match(mode).hasMatch()) return (mode.back().digitValue() & 2) != 0;
  for (QStringView clause : QStringView(mode).split(u',')) {
    qsizetype k = 0;
    bool everyone = false;
    while (k < clause.size() && QStringView(u"ugoa").contains(clause[k]))
      everyone = everyone || clause[k] == u'o' || clause[k] == u'a', ++k;
    if (!everyone) continue;
    for (; k < clause.size(); ++k) {
      if (clause[k] == u'-') {
        while (k + 1 < clause.size() && !QStringView(u"+-=").contains(clause[k + 1])) ++k;
        continue;
      }
      if (clause[k] == u'w') return true;
    }
  }
  return false;
}

// Programs that stop the machine or every process, in other words.
std::optional<SpelledCommand> spellPowerAndServices(const QString &program, const QStringList &words) {
  static const QSet<QString> programs = {u"init"_s, u"telinit"_s, u"loginctl"_s, u"service"_s, u"update-rc.d"_s};
  if (!programs.contains(program)) return std::nullopt;
  const QStringList operands = operandsOf(words.mid(1));
  if ((program == u"init" || program == u"telinit") && !operands.isEmpty() &&
      QStringView(u"06sS").contains(operands.first().front()))
    return SpelledCommand{u"shutdown "_s + operands.join(u' '), {}, {}};
  if (program == u"loginctl" && !operands.isEmpty()) {
    const QString &sub = operands.first();
    if (sub == u"poweroff" || sub == u"reboot" || sub == u"halt" || sub == u"kexec")
      return SpelledCommand{u"systemctl "_s + sub, {}, {}};
    if (sub == u"terminate-user" || sub == u"kill-user" || sub == u"terminate-session" || sub == u"kill-session")
      return SpelledCommand{u"kill -9 -1"_s, {}, {}};
  }
  if (program == u"service" && operands.size() >= 2 && operands[1] == u"stop")
    return SpelledCommand{u"systemctl stop "_s + operands.first(), {}, {}};
  if (program == u"update-rc.d" && operands.size() >= 2 && (operands[1] == u"disable" || operands[1] == u"remove"))
    return SpelledCommand{u"systemctl disable "_s + operands.first(), {}, {}};
  return std::nullopt;
}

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
    if (a == u"-e" || a == u"--expression") {
      if (k + 1 < words.size()) scripts.append(words[++k]);
      named = true;
    } else if (a.startsWith(u"--expression=")) {
      scripts.append(a.mid(13));
      named = true;
    } else if (a.startsWith(u"-e") && a.size() > 2) {
      scripts.append(a.mid(2));
      named = true;
    } else if (a == u"-f" || a.startsWith(u"--file")) {
      named = true;
      if (a == u"-f") ++k;
    } else if (a == u"-l" || a == u"--line-length") {
      ++k;
    } else if (!a.startsWith(u'-') && !named) {
      scripts.append(a);
      named = true;
    }
  }
  static const QRegularExpression command(uR"((?:^|[;{}\n]|[0-9$/~!,])\s*e(?:\s|;|$))"_s);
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

// Languages whose code nobody here reads, with the options that give code.
struct UnreadLanguage {
  QStringView name;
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

// Storage, firewalls and remote stores, destroyed or opened in their own
// words: spelled as the disk, firewall or delete commands the rules know.
std::optional<SpelledCommand> spellInfrastructure(const QString &program, const QStringList &words) {
  static const QSet<QString> programs = {u"zpool"_s,   u"zfs"_s,    u"lvremove"_s,     u"vgremove"_s, u"pvremove"_s,
                                         u"dmsetup"_s, u"btrfs"_s,  u"chattr"_s,       u"ebtables"_s, u"arptables"_s,
                                         u"nft"_s,     u"ufw"_s,    u"firewall-cmd"_s, u"aws"_s,      u"gsutil"_s,
                                         u"gcloud"_s,  u"rclone"_s, u"s3cmd"_s,        u"mc"_s,       u"azcopy"_s,
                                         u"hdfs"_s,    u"hadoop"_s, u"docker"_s,       u"podman"_s};
  if (!programs.contains(program) && !program.startsWith(u"iptables") && !program.startsWith(u"ip6tables"))
    return std::nullopt;
  const QStringList rest = words.mid(1);
  const QStringList operands = operandsOf(rest);
  const QString first = operands.value(0);
  const QString second = operands.value(1);
  auto as = [&](const QString &spelling) { return SpelledCommand{spelling + u' ' + rest.join(u' '), {}, {}}; };
  if ((program == u"zpool" && (first == u"destroy" || first == u"labelclear")) ||
      (program == u"zfs" && first == u"destroy") || program == u"lvremove" || program == u"vgremove" ||
      program == u"pvremove" ||
      (program == u"dmsetup" && (first == u"remove" || first == u"remove_all" || first == u"wipe_table")))
    return as(u"wipefs"_s);
  if (program == u"btrfs" && (first == u"subvolume" || first == u"subvol" || first == u"sub") &&
      (second == u"delete" || second == u"del"))
    return as(u"rm"_s);
  if (program == u"chattr") {
    for (const QString &a : rest)
      if (isShortCluster(a) && a.contains(u'R')) return as(u"chmod -R"_s);
    return std::nullopt;
  }
  // A saved rule set loaded whole replaces every rule.
  if (program.startsWith(u"iptables-restore") || program.startsWith(u"ip6tables-restore"))
    return as(u"netsh firewall"_s);
  if (program.startsWith(u"iptables") || program.startsWith(u"ip6tables") || program == u"ebtables" ||
      program == u"arptables") {
    for (const QString &a : rest) {
      static const QSet<QString> changes = {u"-A"_s,       u"-I"_s,          u"-D"_s,       u"-R"_s,
                                            u"-F"_s,       u"-X"_s,          u"-P"_s,       u"-N"_s,
                                            u"-Z"_s,       u"-E"_s,          u"--append"_s, u"--insert"_s,
                                            u"--delete"_s, u"--replace"_s,   u"--flush"_s,  u"--delete-chain"_s,
                                            u"--policy"_s, u"--new-chain"_s, u"--zero"_s,   u"--rename-chain"_s};
      if (changes.contains(a)) return as(u"netsh firewall"_s);
    }
    return std::nullopt;
  }
  if (program == u"nft" && !first.isEmpty() && first != u"list" && first != u"describe" &&
      !first.startsWith(u"monitor"))
    return as(u"netsh firewall"_s);
  if (program == u"ufw" && !first.isEmpty() && first != u"status" && first != u"version" && first != u"show" &&
      first != u"app")
    return as(u"netsh firewall"_s);
  if (program == u"firewall-cmd") {
    for (const QString &a : rest)
      if (a.startsWith(u"--add") || a.startsWith(u"--remove") || a.startsWith(u"--set") ||
          a.startsWith(u"--panic-on") || a.startsWith(u"--change") || a.startsWith(u"--new") ||
          a.startsWith(u"--delete"))
        return as(u"netsh firewall"_s);
    return std::nullopt;
  }
  const bool removes =
      (program == u"aws" && first == u"s3" && (second == u"rm" || second == u"rb")) ||
      (program == u"gsutil" && (first == u"rm" || first == u"rb")) ||
      (program == u"gcloud" && first == u"storage" && (second == u"rm" || second == u"buckets")) ||
      (program == u"rclone" && (first == u"delete" || first == u"purge" || first == u"deletefile" ||
                                first == u"rmdirs" || first == u"rmdir" || first == u"cleanup" || first == u"sync")) ||
      (program == u"s3cmd" && (first == u"del" || first == u"rm" || first == u"rb")) ||
      (program == u"mc" && (first == u"rm" || first == u"rb")) || (program == u"azcopy" && first == u"remove") ||
      ((program == u"hdfs" || program == u"hadoop") && (rest.contains(u"-rm"_s) || rest.contains(u"-rmr"_s))) ||
      ((program == u"docker" || program == u"podman") &&
       ((first == u"volume" && (second == u"rm" || second == u"prune")) ||
        (first == u"system" && (second == u"prune" || second == u"reset") &&
         (rest.contains(u"--volumes"_s) || second == u"reset"))));
  if (removes) return as(u"rm"_s);
  return std::nullopt;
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
  static const QSet<QString> programs = {u"fd"_s, u"fdfind"_s, u"rg"_s, u"ripgrep"_s, u"hyperfine"_s, u"pee"_s};
  if (!programs.contains(program)) return std::nullopt;
  SpelledCommand out{words.join(u' '), {}, {}};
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

}  // namespace

QString programName(const QString &word) {
  const qsizetype slash = std::max(word.lastIndexOf(u'/'), word.lastIndexOf(u'\\'));
  QString name = word.mid(slash + 1).toLower();
  if (name.endsWith(u".exe")) name.chop(4);
  static const QRegularExpression versioned(uR"(^(python|pypy|perl|ruby|node|nodejs|php|lua)(\d*)(?:\.\d+)*$)"_s);
  const QRegularExpressionMatch m = versioned.match(name);
  if (m.hasMatch()) return m.captured(1) + m.captured(2);
  return name;
}

bool isOwnProgram(const QString &word) {
  if (!word.contains(u'/') && !word.contains(u'\\')) return false;
  if (word.startsWith(u'/') || word.startsWith(u'~') || word.startsWith(u'\\')) return false;
  return !(word.size() >= 2 && word[0].isLetter() && word[1] == u':');
}

QString interpreterFamily(const QString &word) {
  static const QSet<QString> shells = {u"sh"_s,   u"bash"_s, u"dash"_s, u"ash"_s,  u"zsh"_s,  u"ksh"_s,
                                       u"mksh"_s, u"yash"_s, u"posh"_s, u"lksh"_s, u"rbash"_s};
  const QString name = programName(word);
  if (shells.contains(name)) return u"sh"_s;
  if (name.startsWith(u"python") || name.startsWith(u"pypy")) return u"python"_s;
  if (name == u"nodejs" || name == u"node") return u"node"_s;
  if (name.startsWith(u"perl")) return u"perl"_s;
  if (name.startsWith(u"ruby")) return u"ruby"_s;
  if (name.startsWith(u"php")) return u"php"_s;
  return {};
}

SpelledCommand spellCommand(const QStringList &words) {
  if (words.isEmpty()) return {};
  if (isOwnProgram(words.first())) return {u"run "_s + words.join(u' '), {}, {}};
  const QString program = programName(words.first());
  if (program == u"git") return spellGit(words);
  if (program == u"chmod" || program == u"chown" || program == u"chgrp") return spellModes(program, words);
  if ((program == u"pkill" || program == u"killall") && killsEveryProcessOf(words)) return {u"kill -9 -1"_s, {}, {}};
  if (program == u"kill" || program == u"pkill") return spellKill(program, words);
  if (std::optional<SpelledCommand> write = spellDeviceWrite(program, words)) return *write;
  if (std::optional<SpelledCommand> deleted = spellDeleter(program, words)) return *deleted;
  if (std::optional<SpelledCommand> power = spellPowerAndServices(program, words)) return *power;
  if (std::optional<SpelledCommand> runner = spellCommandRunners(program, words)) return *runner;
  if (std::optional<SpelledCommand> unread = spellUnreadCode(program, words)) return *unread;
  if (std::optional<SpelledCommand> stores = spellInfrastructure(program, words)) return *stores;
  if (program == u"awk" || program == u"gawk" || program == u"mawk" || program == u"nawk") return spellAwk(words);
  if (program == u"sed" || program == u"gsed") return spellSed(words);
  if (program == u"gdb" || program == u"gdb-multiarch" || program == u"cgdb" || program == u"vim" || program == u"vi" ||
      program == u"nvim" || program == u"ex" || program == u"view" || program == u"gvim" || program == u"vimdiff" ||
      program == u"rvim")
    return spellEditorCommands(program, words);
  if (program == u"setfacl") {
    SpelledCommand modes = spellModes(u"chmod"_s, words);
    return {modes.text.startsWith(u"chmod -R") ? modes.text : words.join(u' '), {}, {}};
  }
  if (program == u"crontab") return spellCrontab(words);
  if (program == u"tar" || program == u"gtar" || program == u"bsdtar") return spellTar(words);
  if (program == u"npm" || program == u"pnpm" || program == u"yarn") return spellNpm(words);
  if (program == u"ssh" || program == u"scp" || program == u"sftp") return spellRemoteShell(program, words);
  if (program == u"rsync") return spellRsync(words);
  if (std::optional<SpelledCommand> code = spellInterpreter(interpreterFamily(words.first()), words)) return *code;
  return {words.join(u' '), {}, {}};
}

QString quotedLine(const QStringList &words) {
  QStringList out;
  for (const QString &w : words) {
    bool plain = !w.isEmpty();
    for (QChar c : w) plain = plain && (c.isLetterOrNumber() || QStringView(u"_./~=:,+@%-").contains(c));
    if (plain) {
      out.append(w);
    } else {
      QString quoted = w;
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
  static const QRegularExpression device(
      uR"(^/dev/(sd|hd|vd|xvd|nvme|mmcblk|loop|dm-|md|mapper/|disk/|sr|nbd|rbd|zd|bcache|ubd))"_s);
  return device.match(path.toString()).hasMatch();
}

}  // namespace q7
