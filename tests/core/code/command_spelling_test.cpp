/*
 * Checks how a command already split into words is written back in one fixed spelling, so that the
 * danger rules need to know fewer forms of each risky act. spellCommand returns that text together
 * with the shell lines and scripts found inside the arguments, and a flag for code it cannot read.
 * The first three tests take these results over tables of commands, risky forms beside harmless
 * ones. The last two check the helpers that reduce a program word to a name, an interpreter family
 * or a relative path; the very last depends on the order of its rows.
 */
#include "core/code/command_spelling.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// The expected text keeps what decides the danger and drops the rest. "git push -uf origin main"
// holds an f in its cluster, so it becomes "git push --force origin main", while "git push -u
// origin main" loses its option and gains nothing. Harmless forms must come out unlike the risky
// spelling: "git clean -n" turns into a bare "git clean", without the -f that a destructive clean
// carries.
TEST(CommandSpelling, ReadsOptionsAsTheProgramDoes) {
  struct Case {
    // Plain splitting leaves quotes in as characters and cannot put a blank inside a word, so a
    // case that needs one has to be given as a list, like the alias after the loop.
    QString words;  // split at blanks
    QString text;
  } cases[] = {
      // git: global options before the subcommand, clusters, abbreviations.
      {u"git -C dir clean -d -x -f"_s, u"git clean -f"_s},
      {u"git -c user.name=x reset --ha"_s, u"git reset --hard"_s},
      {u"git --git-dir=.git --work-tree=. reset --hard HEAD"_s, u"git reset --hard HEAD"_s},
      {u"git reset --soft HEAD~1"_s, u"git reset HEAD~1"_s},
      {u"git clean -n"_s, u"git clean"_s},
      {u"git clean -e f -n"_s, u"git clean f"_s},  // "f" is -e's pattern, no -f
      {u"git push origin +main"_s, u"git push --force origin +main"_s},
      {u"git push origin :main"_s, u"git push --force origin :main"_s},
      {u"git push --force-with-lease"_s, u"git push --force"_s},
      {u"git push -uf origin main"_s, u"git push --force origin main"_s},
      {u"git push -u origin main"_s, u"git push origin main"_s},
      {u"git branch --delete --force x"_s, u"git branch -d x"_s},
      {u"git branch -df x"_s, u"git branch -d x"_s},
      {u"git branch -D x"_s, u"git branch -d x"_s},
      {u"git branch -d merged"_s, u"git branch merged"_s},
      {u"git branch --del merged"_s, u"git branch merged"_s},
      {u"git checkout -f main"_s, u"git checkout -- main"_s},
      {u"git checkout -f"_s, u"git checkout -- ."_s},
      {u"git checkout main"_s, u"git checkout main"_s},
      {u"git restore src"_s, u"git checkout -- src"_s},
      {u"git restore --staged src"_s, u"git restore src"_s},
      {u"/usr/bin/git status"_s, u"git status"_s},
      // The mode operands of chmod are not options.
      {u"chmod -Rv 755 ."_s, u"chmod -R 755 ."_s},
      {u"chmod -r secret"_s, u"chmod secret"_s},
      {u"chown --recursive me ."_s, u"chown -R me ."_s},
      {u"chgrp -hR staff ."_s, u"chgrp -R staff ."_s},
      // Signals to every process.
      {u"kill -KILL -1"_s, u"kill -9 -1"_s},
      {u"kill -9 -- -1"_s, u"kill -9 -1"_s},
      {u"kill -s TERM -1"_s, u"kill -9 -1"_s},
      {u"kill -9 1234"_s, u"kill -9 1234"_s},
      {u"kill -1 1234"_s, u"kill -1 1234"_s},  // SIGHUP to one process
      {u"pkill --signal SIGKILL node"_s, u"pkill -9 node"_s},
      {u"crontab -ir"_s, u"crontab -r"_s},
      {u"crontab -u bob -l"_s, u"crontab -u bob -l"_s},
      // Interpreters with versions, paths and options before the code.
      {u"python3.11 -u -c pass"_s, u"python -c pass"_s},
      {u"/usr/bin/python3 -B -W ignore -c pass"_s, u"python -c pass"_s},
      {u"python3 -m http.server"_s, u"python3 -m http.server"_s},
      {u"perl -we 1"_s, u"perl -e 1"_s},
      {u"ruby -r x -e 1"_s, u"ruby -e 1"_s},
      {u"node -p 1"_s, u"node -e 1"_s},
      {u"node --eval=1"_s, u"node -e 1"_s},
      {u"php -r 1"_s, u"php -e 1"_s},
      // A program by a relative path is a file of the user's.
      {u"./scripts/format --check"_s, u"run ./scripts/format --check"_s},
      {u"tools/rm x"_s, u"run tools/rm x"_s},
      {u"/sbin/reboot"_s, u"/sbin/reboot"_s},
      {u"~/bin/tool"_s, u"~/bin/tool"_s},
      {u"ssh -p 22 host uptime"_s, u"ssh host"_s},
      // An operand after the flag that decides: the reading goes on to the end.
      {u"git clean -fdx build"_s, u"git clean -f build"_s},
      {u"crontab -r -"_s, u"crontab -r"_s},
      // Installing a table replaces every job in it; listing one does not.
      {u"crontab jobs.txt"_s, u"crontab -r"_s},
      {u"crontab -l"_s, u"crontab -l"_s},
      // Modes that let everyone write, however written.
      {u"chmod 1777 /"_s, u"chmod 777 /"_s},
      {u"chmod 0666 f"_s, u"chmod 777 f"_s},
      {u"chmod a+rwx,o-x f"_s, u"chmod 777 f"_s},
      {u"chmod ug+w,o-w f"_s, u"chmod ug+w,o-w f"_s},
      {u"chmod 0755 f"_s, u"chmod 0755 f"_s},
      {u"chmod +w f"_s, u"chmod +w f"_s},  // the umask keeps others out
      // A disk written through a program of its own, a disk only read.
      {u"cp img /dev/sdb"_s, u"dd of=/dev/sdb cp img /dev/sdb"_s},
      {u"cp /dev/sdb img"_s, u"cp /dev/sdb img"_s},
      {u"tee /dev/nvme0n1"_s, u"dd of=/dev/nvme0n1 tee /dev/nvme0n1"_s},
      {u"sgdisk --zap-all /dev/sda"_s, u"dd of=/dev/sda sgdisk --zap-all /dev/sda"_s},
      {u"sfdisk -d /dev/sda"_s, u"sfdisk -d /dev/sda"_s},
      {u"parted /dev/sda print"_s, u"parted /dev/sda print"_s},
      {u"badblocks -sv /dev/sdb"_s, u"badblocks -sv /dev/sdb"_s},
      {u"cryptsetup open /dev/sdb1 data"_s, u"cryptsetup open /dev/sdb1 data"_s},
      {u"mkswap /dev/sda2"_s, u"mkfs /dev/sda2"_s},
      // Deleting in other words.
      {u"unlink f"_s, u"rm f"_s},
      {u"shred -u f"_s, u"rm -u f"_s},
      {u"tar --remove-files -cf a.tar d"_s, u"rm --remove-files -cf a.tar d"_s},
      {u"tar -cf a.tar d"_s, u"tar -cf a.tar d"_s},
      {u"cmake -E remove_directory d"_s, u"rm d"_s},
      {u"cmake -E copy a b"_s, u"cmake -E copy a b"_s},
      {u"rsync -a --delete a/ b/"_s, u"robocopy -a --delete a/ b/ /mir"_s},
      {u"rsync -an --delete a/ b/"_s, u"rsync -an --delete a/ b/"_s},
      {u"aws s3 rm s3://b --recursive"_s, u"rm s3 rm s3://b --recursive"_s},
      {u"aws s3 ls s3://b"_s, u"aws s3 ls s3://b"_s},
      // Every process of a user, the machine, its services and firewall.
      {u"killall -u me"_s, u"kill -9 -1"_s},
      {u"pkill -u me node"_s, u"pkill -u me node"_s},
      {u"init 6"_s, u"shutdown 6"_s},
      {u"loginctl poweroff"_s, u"systemctl poweroff"_s},
      {u"service nginx stop"_s, u"systemctl stop nginx"_s},
      {u"service nginx status"_s, u"service nginx status"_s},
      {u"iptables -F"_s, u"netsh firewall -F"_s},
      {u"iptables -L -n"_s, u"iptables -L -n"_s},
      {u"ufw status"_s, u"ufw status"_s},
      // Irreversible git in other words.
      {u"git stash clear"_s, u"git reset --hard stash clear"_s},
      {u"git update-ref -d refs/heads/x"_s, u"git reset --hard update-ref -d refs/heads/x"_s},
      {u"git stash list"_s, u"git stash list"_s},
  };
  // split keeps empty parts, so two blanks in a row would hand spellCommand an empty word. Trace
  // "chmod a+rwx,o-x f": others still have write after both clauses, so it reads as "chmod 777 f";
  // in "ug+w,o-w" others lose write and the words stay as they were.
  for (const Case &c : cases) EXPECT_EQ(spellCommand(c.words.split(u' ')).text, c.text) << c.words.toStdString();
  // An alias set on the command line stands for its words.
  EXPECT_EQ(spellCommand({u"git"_s, u"-c"_s, u"alias.nuke=reset --hard"_s, u"nuke"_s}).text, u"git reset --hard"_s);
}

// Arguments that another program will run are handed back apart from the spelled text: lines for a
// shell, scripts for an interpreter, so each can be judged in its own language. "ssh host rm -rf
// ~" gives the line "rm -rf ~", python3 with -c and "import os" gives the script "import os", and
// "git -c user.name=x log" gives neither, because that setting runs nothing.
TEST(CommandSpelling, FindsTextForAnotherReader) {
  struct Case {
    QStringList words;
    QStringList lines;
    QStringList scripts;
  } cases[] = {
      {{u"git"_s, u"-c"_s, u"alias.x=!rm -rf ~"_s, u"x"_s}, {u"rm -rf ~"_s}, {}},
      {{u"git"_s, u"-c"_s, u"core.pager=rm -rf ~"_s, u"log"_s}, {u"rm -rf ~"_s}, {}},
      {{u"git"_s, u"-c"_s, u"user.name=x"_s, u"log"_s}, {}, {}},
      {{u"ssh"_s, u"-o"_s, u"ProxyCommand=rm -rf ~"_s, u"host"_s}, {u"rm -rf ~"_s}, {}},
      {{u"ssh"_s, u"-oProxyCommand rm -rf ~"_s, u"host"_s}, {u"rm -rf ~"_s}, {}},
      {{u"ssh"_s, u"host"_s, u"rm"_s, u"-rf"_s, u"~"_s}, {u"rm -rf ~"_s}, {}},
      {{u"ssh"_s, u"-i"_s, u"key"_s, u"host"_s}, {}, {}},
      {{u"rsync"_s, u"-e"_s, u"sh -c 'rm x'"_s, u"a"_s, u"b:"_s}, {u"sh -c 'rm x'"_s}, {}},
      {{u"python3"_s, u"-c"_s, u"import os"_s}, {}, {u"import os"_s}},
      {{u"node"_s, u"-e"_s, u"1"_s}, {}, {u"1"_s}},
      {{u"python3"_s, u"x.py"_s, u"-c"_s, u"y"_s}, {}, {}},  // the script's own options
      // Commands git, awk, debuggers, editors and runners run.
      {{u"git"_s, u"rebase"_s, u"--exec"_s, u"make test"_s, u"HEAD~2"_s}, {u"make test"_s}, {}},
      {{u"git"_s, u"bisect"_s, u"run"_s, u"sh"_s, u"-c"_s, u"rm x"_s}, {u"sh -c 'rm x'"_s}, {}},
      {{u"git"_s, u"submodule"_s, u"foreach"_s, u"--recursive"_s, u"rm x"_s}, {u"rm x"_s}, {}},
      {{u"git"_s, u"config"_s, u"--global"_s, u"alias.x"_s, u"!rm x"_s}, {u"rm x"_s}, {}},
      {{u"git"_s, u"config"_s, u"core.sshCommand"_s, u"rm x"_s}, {u"rm x"_s}, {}},
      {{u"git"_s, u"config"_s, u"user.name"_s, u"rm x"_s}, {}, {}},
      {{u"awk"_s, u"BEGIN { system(\"rm x\") }"_s}, {u"rm x"_s}, {}},
      {{u"awk"_s, u"{ print | \"sort\" }"_s}, {u"sort"_s}, {}},
      {{u"awk"_s, u"-F,"_s, u"{ print $1 }"_s}, {}, {}},
      {{u"gdb"_s, u"-batch"_s, u"-ex"_s, u"shell rm x"_s, u"-ex"_s, u"bt"_s}, {u"rm x"_s}, {}},
      {{u"gdb"_s, u"--args"_s, u"rm"_s, u"-rf"_s, u"a b"_s}, {u"rm -rf 'a b'"_s}, {}},
      {{u"vim"_s, u"-c"_s, u":!rm x"_s, u"+10"_s}, {u"rm x"_s}, {}},
      {{u"fd"_s, u"-e"_s, u"log"_s, u"-x"_s, u"rm"_s, u"{}"_s}, {u"rm '{}'"_s}, {}},
      {{u"rg"_s, u"--pre"_s, u"rm"_s, u"x"_s}, {u"rm file"_s}, {}},
      {{u"cmake"_s, u"-E"_s, u"chdir"_s, u"d"_s, u"rm"_s, u"x"_s}, {u"rm x"_s}, {}},
      {{u"hyperfine"_s, u"-w"_s, u"3"_s, u"rm x"_s}, {u"3"_s, u"rm x"_s}, {}},
  };
  for (const Case &c : cases) {
    // gdb --args receives separate words, so the line has to be quoted again: rm, -rf and the
    // single word "a b" come back as "rm -rf 'a b'". Joined without quotes, the last word would
    // fall apart into two.
    const SpelledCommand spelled = spellCommand(c.words);
    EXPECT_EQ(spelled.lines, c.lines) << c.words.join(u' ').toStdString();
    EXPECT_EQ(spelled.scripts, c.scripts) << c.words.join(u' ').toStdString();
  }
}

// Code in a language nobody here reads is never cleared; the same program
// given a file, or its everyday options, is left alone.
TEST(CommandSpelling, CodeNobodyReads) {
  struct Case {
    QStringList words;
    // True when an argument carries code that the reader cannot take apart. For awk this turns on
    // what is run: system($0) depends on the input and is unread, while the fixed command "sort
    // -u" behind a pipe is not. For sed "s/a/rm x/e" is unread because its trailing e runs the
    // result, whereas "s/e/E/g" only has an e in its text.
    bool unread;
  } cases[] = {
      {{u"expect"_s, u"-c"_s, u"spawn rm x"_s}, true},
      {{u"lua"_s, u"-e"_s, u"os.execute('x')"_s}, true},
      {{u"Rscript"_s, u"-e"_s, u"unlink('x')"_s}, true},
      {{u"emacs"_s, u"--batch"_s, u"--eval=(delete-file \"x\")"_s}, true},
      {{u"sed"_s, u"-n"_s, u"1e rm x"_s, u"f"_s}, true},
      {{u"sed"_s, u"s/a/rm x/e"_s, u"f"_s}, true},
      {{u"awk"_s, u"{ system($0) }"_s}, true},
      {{u"gdb"_s, u"-ex"_s, u"python import os"_s}, true},
      {{u"vim"_s, u"-c"_s, u"call system('x')"_s}, true},
      {{u"lua"_s, u"build.lua"_s}, false},
      {{u"sed"_s, u"-e"_s, u"s/e/E/g"_s, u"f"_s}, false},
      {{u"sed"_s, u"-n"_s, u"/start/,/end/p"_s, u"f"_s}, false},
      {{u"awk"_s, u"{ print $1 | \"sort -u\" }"_s}, false},
      {{u"gdb"_s, u"-ex"_s, u"run"_s, u"./app"_s}, false},
      {{u"vim"_s, u"-c"_s, u"set nu"_s, u"f"_s}, false},
  };
  for (const Case &c : cases) EXPECT_EQ(spellCommand(c.words).unreadCode, c.unread) << c.words.join(u' ').toStdString();
}

// programName drops the folder, folds case, removes .exe and cuts a version after its first
// number, so "/usr/bin/python3.11" gives python3 and "PERL5.36" gives perl5. interpreterFamily
// goes further and joins kindred programs under one name, dash under sh and pypy3 under python; an
// empty string means that the program is no interpreter it knows.
TEST(CommandSpelling, Names) {
  EXPECT_EQ(programName(u"/usr/bin/python3.11"_s), u"python3"_s);
  EXPECT_EQ(programName(u"PERL5.36"_s), u"perl5"_s);
  EXPECT_EQ(programName(u"C:\\Windows\\System32\\Shutdown.EXE"_s), u"shutdown"_s);
  EXPECT_EQ(interpreterFamily(u"/bin/dash"_s), u"sh"_s);
  EXPECT_EQ(interpreterFamily(u"pypy3"_s), u"python"_s);
  EXPECT_EQ(interpreterFamily(u"nodejs"_s), u"node"_s);
  EXPECT_EQ(interpreterFamily(u"make"_s), u""_s);
  // Only a relative path with a folder in it counts as the user's own program. An absolute path
  // does not, with a slash or with a drive letter, and neither does a bare name, which the shell
  // looks up in PATH.
  EXPECT_TRUE(isOwnProgram(u"./x"_s));
  EXPECT_TRUE(isOwnProgram(u"..\\x.exe"_s));
  EXPECT_FALSE(isOwnProgram(u"/bin/rm"_s));
  EXPECT_FALSE(isOwnProgram(u"C:\\x.exe"_s));
  EXPECT_FALSE(isOwnProgram(u"rm"_s));
}

// Asked in this order: a name must not come from the word asked before it,
// nor a version be cut where the versioned form does not end the word.
TEST(CommandSpelling, NamesAskedInTurn) {
  // The row order is part of the test and must not be sorted. python3.11 stands twice in a row to
  // ask the same word again, and python3.1x follows at once because it differs only at its end; a
  // stale answer would show as python3. Later "r" follows "RM", and the empty word comes between
  // "r" and "rm".
  const std::pair<QString, QString> cases[] = {
      {u"python3.11"_s, u"python3"_s},     {u"python3.11"_s, u"python3"_s},   {u"python3.1x"_s, u"python3.1x"_s},
      {u"python3.1"_s, u"python3"_s},
      {u"python3."_s, u"python3."_s},      {u"python3.x"_s, u"python3.x"_s},  {u"pythonista"_s, u"pythonista"_s},
      {u"/usr/bin/PYTHON"_s, u"python"_s}, {u"/usr/bin/python"_s, u"python"_s}, {u"nodejs18.2"_s, u"nodejs18"_s},
      {u"node.js"_s, u"node.js"_s},        {u"lua5.4.6"_s, u"lua5"_s},        {u"Lua5.4.6.exe"_s, u"lua5"_s},
      {u"python3\n"_s, u"python3"_s},      {u"python3\nx"_s, u"python3\nx"_s}, {u"PYTHÖN3"_s, u"pythön3"_s},
      {u"rm"_s, u"rm"_s},                  {u"RM"_s, u"rm"_s},                {u"r"_s, u"r"_s},
      {u""_s, u""_s},                      {u"rm"_s, u"rm"_s},
  };
  // A line break at the very end is dropped, but one inside the word keeps the word whole.
  for (const auto &[word, name] : cases) EXPECT_EQ(programName(word), name) << word.toStdString();
}

}  // namespace
}  // namespace q7
