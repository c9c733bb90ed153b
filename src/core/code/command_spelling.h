#pragma once
// One command as the danger rules read it: the program's options read the
// way that program reads them (git's options before its subcommand, option
// clusters, unique abbreviations of long options, "+refspec", case where
// the program tells "-d" from "-D") and written back in the one spelling
// the rules know ("git clean -f", "chmod -R", "kill -9 -1", "python -c").
// A program run by a relative path ("./scripts/format") is the user's own
// file, not the system program of that name. Pure.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace q7 {

struct SpelledCommand {
  QString text;
  // Text a shell runs that sits inside an option's value or an operand:
  // "git -c alias.x='!rm x' x", "ssh -o ProxyCommand='…'", "ssh host cmd".
  QStringList lines;
  // Code for another language's interpreter, written on the line
  // ("python3 -c '…'", "node -e '…'"), to be judged as that language's text.
  QStringList scripts;
  // Code in a language nobody here reads, written on the line to be run
  // ("expect -c", "lua -e", sed's "e" command): nothing can clear it.
  bool unreadCode = false;
  // Settings git reads from a file or the environment ("-c include.path=…"):
  // what they run is only known when the line runs.
  bool unknownCode = false;
};

// The command lines git runs for one setting of its configuration ("alias.x"
// = "!rm x", "core.pager", "core.fsmonitor"…), or nullopt for a setting that
// makes git read more settings from a file ("include.path").
std::optional<QStringList> gitSettingLines(const QString &key, const QString &value);

// The command lines a git configuration file's text sets, as
// gitSettingLines; nullopt when it includes other files or a setting stands
// outside any section.
std::optional<QStringList> gitConfigLines(const QString &text);

// Whether a program is the interpreter of a language nobody here reads
// (Tcl, Lua, R…): code handed to it cannot be cleared.
bool isUnreadInterpreter(const QString &program);

// Words joined into a line the shell reads back as the same words.
QString quotedLine(const QStringList &words);

// Whether a path names a block device ("/dev/sda", "/dev/nvme0n1p2",
// "/dev/mapper/root").
bool isBlockDevice(QStringView path);

// The words a command is written back as when it does what a danger rule
// names, by the rule they feed ("firewall" is "netsh firewall"): one
// spelling a rule, named where it is used instead of repeated.
QString ruleSpelling(QStringView rule);
// Every rule a spelling feeds, with its spelling.
const QList<std::pair<QString, QString>> &ruleSpellings();

// `words`: the program's name as written, then its arguments, each as the
// shell reads it (quotes and backslashes taken out).
SpelledCommand spellCommand(const QStringList &words);

// The program a command word names: its file name without folder, ".exe"
// or version ("/usr/bin/python3.11" is "python3", "PERL5.36" is "perl").
QString programName(const QString &word);

// Whether a command word is a path relative to the working folder
// ("./x", "scripts/x", "..\\x"): a file of the user's, whatever its name.
bool isOwnProgram(const QString &word);

// The language whose program text a command reads when it names no file:
// "sh" for a shell, "python", "perl", "ruby", "node", "php", or "".
QString interpreterFamily(const QString &word);

}  // namespace q7
