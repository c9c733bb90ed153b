#include "core/code/command_spelling.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

TEST(CommandSpelling, ReadsOptionsAsTheProgramDoes) {
  struct Case {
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
  };
  for (const Case &c : cases) EXPECT_EQ(spellCommand(c.words.split(u' ')).text, c.text) << c.words.toStdString();
  // An alias set on the command line stands for its words.
  EXPECT_EQ(spellCommand({u"git"_s, u"-c"_s, u"alias.nuke=reset --hard"_s, u"nuke"_s}).text, u"git reset --hard"_s);
}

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
  };
  for (const Case &c : cases) {
    const SpelledCommand spelled = spellCommand(c.words);
    EXPECT_EQ(spelled.lines, c.lines) << c.words.join(u' ').toStdString();
    EXPECT_EQ(spelled.scripts, c.scripts) << c.words.join(u' ').toStdString();
  }
}

TEST(CommandSpelling, Names) {
  EXPECT_EQ(programName(u"/usr/bin/python3.11"_s), u"python3"_s);
  EXPECT_EQ(programName(u"PERL5.36"_s), u"perl5"_s);
  EXPECT_EQ(programName(u"C:\\Windows\\System32\\Shutdown.EXE"_s), u"shutdown"_s);
  EXPECT_EQ(interpreterFamily(u"/bin/dash"_s), u"sh"_s);
  EXPECT_EQ(interpreterFamily(u"pypy3"_s), u"python"_s);
  EXPECT_EQ(interpreterFamily(u"nodejs"_s), u"node"_s);
  EXPECT_EQ(interpreterFamily(u"make"_s), u""_s);
  EXPECT_TRUE(isOwnProgram(u"./x"_s));
  EXPECT_TRUE(isOwnProgram(u"..\\x.exe"_s));
  EXPECT_FALSE(isOwnProgram(u"/bin/rm"_s));
  EXPECT_FALSE(isOwnProgram(u"C:\\x.exe"_s));
  EXPECT_FALSE(isOwnProgram(u"rm"_s));
}

}  // namespace
}  // namespace q7
