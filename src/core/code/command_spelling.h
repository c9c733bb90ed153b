#pragma once
// One command as the danger rules read it: the program's options read the
// way that program reads them (git's options before its subcommand, option
// clusters, unique abbreviations of long options, "+refspec", case where
// the program tells "-d" from "-D") and written back in the one spelling
// the rules know ("git clean -f", "chmod -R", "kill -9 -1", "python -c").
// A program run by a relative path ("./scripts/format") is the user's own
// file, not the system program of that name. Pure.
//
// `core/code/command_spelling` reads each program's options as it does and
// writes the command in the one spelling the rules know: git's global options
// (-C, -c, --git-dir…) before the subcommand, clusters and unique abbreviations
// (`reset --ha`), "+refspec", ":branch", `--mirror`, `branch --delete --force`
// (and `-d` alone is not `-D`), `checkout -f`, `restore`; `git -c alias.x='!…'`
// and command-running keys (core.pager, core.sshCommand…) read as lines;
// chmod/chown/chgrp `-R` only as the program reads it (chmod's `-r` is a mode);
// a signal to process -1; `crontab -ir`; `ssh -o ProxyCommand=…`, `rsync -e`,
// and ssh's remote command read as lines; interpreters with versions and paths
// and options before the code (`python3.11 -u -c`, `perl -we`, `node -p`, `ruby
// -r x -e`) spelled "python -c"/"… -e", their code also judged as a script. A
// program run by a relative path ("./scripts/format") is the user's file,
// spelled "run …" so no rule takes it for the system program. Other programs
// are written in the spelling of the rule that fits what they do: a block
// device written by cp, tee, shred, partitioners, cryptsetup's formats and the
// like "dd of=/dev/…" (listing and reading forms not); mkswap, mkdosfs, mkntfs…
// "mkfs"; unlink, shred, srm, rimraf, gio remove, tar --remove-files, cmake -E
// rm, btrfs subvolume delete and remote-store removal (aws s3 rm, gsutil,
// rclone purge, docker volume prune…) "rm"; zpool/zfs destroy and lvremove
// "wipefs"; rsync --delete (not -n) "robocopy … /mir"; chmod modes that let
// others write "777", setfacl and chattr -R "chmod -R"; killall/pkill -u with
// no name "kill -9 -1"; init 0/6 "shutdown", loginctl poweroff "systemctl
// poweroff", service X stop "systemctl stop X"; iptables/nft/ufw/firewall-cmd
// changes and iptables-restore "netsh firewall"; git stash clear, reflog expire
// and update-ref -d "git reset --hard"; crontab installing a table "crontab
// -r". Lines inside: git rebase --exec, bisect run, submodule foreach and
// command-running config keys (from `-c`, `git config`,
// GIT_CONFIG_KEY_n/VALUE_n and text written to .git/config, ~/.gitconfig or
// /etc/gitconfig; an include, `--config-env` of such a key,
// GIT_CONFIG_PARAMETERS and GIT_CONFIG_GLOBAL/SYSTEM ask), tar's
// --checkpoint-action=exec, --to-command, --use-compress-program/-I,
// --info-script/-F and --rsh-command, `npm pkg set scripts.x=…` and `npm
// set-script`, make's `--eval` recipes (after a tab or a rule's ";") and
// `$(shell …)`, `make SHELL=…`; awk's strings when it runs commands, its `print
// > "file"` as a write of that file, and any command or file it builds at run
// time (`system("r" "m")`, `print > (ENVIRON["HOME"] …)`) "unreadable"; gdb -ex
// shell/!, --args, vim -c/+ "!", fd -x, rg --pre, cmake -E chdir/env/time,
// hyperfine and pee. Code piped into an interpreter nobody here reads (`… |
// tclsh`) is "unreadable".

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
