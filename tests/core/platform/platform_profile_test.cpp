/*
 * Pins, character for character, the quoted arguments, scripts and command lines that the Windows
 * and the POSIX profile produce. The results are compared as strings and no process is started, so
 * the Windows texts can be checked on a build whose current profile is the POSIX one. The quoting
 * rules come first because the later texts are built from them: a path inside a script or a
 * command line has to come out in the quoting of whichever program will read it.
 */
#include "core/platform/platform_profile.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

TEST(PlatformProfile, QuotingRules) {
  struct Case {
    // Three quotings of one text. The cmd form wraps it and doubles inner quotes. The windows form
    // adds quotes only where needed and doubles backslashes that stand before a quote, so a\\"b
    // gets 2 * 2 + 1 = 5 backslashes, and a trailing backslash cannot escape the closing quote.
    // The shell form closes the single quotes, adds \' and opens them again.
    QString text, cmd, windows, shell;
  };
  const Case cases[] = {
      {u"plain"_s, u"\"plain\""_s, u"plain"_s, u"'plain'"_s},
      {u""_s, u"\"\""_s, u"\"\""_s, u"''"_s},
      {u"say \"hi\""_s, u"\"say \"\"hi\"\"\""_s, u"\"say \\\"hi\\\"\""_s, u"'say \"hi\"'"_s},
      {u"C:\\Program Files\\"_s, u"\"C:\\Program Files\\\""_s, u"\"C:\\Program Files\\\\\""_s,
       u"'C:\\Program Files\\'"_s},
      {u"C:\\a\\b"_s, u"\"C:\\a\\b\""_s, u"C:\\a\\b"_s, u"'C:\\a\\b'"_s},
      {u"it's 100%"_s, u"\"it's 100%\""_s, u"\"it's 100%\""_s, u"'it'\\''s 100%'"_s},
      {u"a\\\\\"b"_s, u"\"a\\\\\"\"b\""_s, u"\"a\\\\\\\\\\\"b\""_s, u"'a\\\\\"b'"_s},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(cmdQuote(c.text), c.cmd) << c.text.toStdString();
    EXPECT_EQ(windowsArgument(c.text), c.windows) << c.text.toStdString();
    EXPECT_EQ(shellQuote(c.text), c.shell) << c.text.toStdString();
  }
}

TEST(PlatformProfile, WindowsTextsByteForByte) {
  const PlatformProfile &windows = PlatformProfile::windows();
  EXPECT_EQ(windows.scriptExtension(), u".cmd"_s);
  // The command goes in untouched, so %PATH% is left for cmd to expand. Code page 65001 is UTF-8,
  // the encoding of the script's own bytes.
  EXPECT_EQ(windows.commandScriptText(u"echo \"你好\" %PATH%"_s).toUtf8(),
            QByteArray("@echo off\r\nchcp 65001>nul\r\necho \"\xe4\xbd\xa0\xe5\xa5\xbd\" %PATH%\r\n"));
  EXPECT_EQ(windows.invocationScriptText({u"py"_s, u"-3"_s}, u"C:\\Users\\A \"B\"\\q7_1.py"_s),
            u"@echo off\r\nchcp 65001>nul\r\n\"py\" \"-3\" \"C:\\Users\\A \"\"B\"\"\\q7_1.py\"\r\n"_s);

  // No launcher: the doubled quotes survive /s, so "&" and parentheses with
  // a blank stay inside the file name.
  const ScriptInvocation direct = windows.scriptInvocation(u"C:\\Users\\Tom & Jerry (x)\\q7_1.cmd"_s);
  EXPECT_EQ(direct.program, u"cmd.exe"_s);
  // /d keeps cmd from running AutoRun commands first.
  EXPECT_EQ(direct.windowsCommandLine, u"cmd.exe /d /s /c \"\"C:\\Users\\Tom & Jerry (x)\\q7_1.cmd\"\""_s);
  EXPECT_EQ(direct.arguments,
            (QStringList{u"/d"_s, u"/s"_s, u"/c"_s, u"\"\"C:\\Users\\Tom & Jerry (x)\\q7_1.cmd\"\""_s}));

  const ScriptInvocation launched =
      windows.launcherInvocation(u"C:\\Program Files\\Q7\\q7_run.exe"_s, u"C:\\Temp\\q7-code\\q7_1.cmd"_s, u""_s);
  EXPECT_EQ(launched.program, u"C:\\Program Files\\Q7\\q7_run.exe"_s);
  EXPECT_EQ(launched.arguments, (QStringList{u"C:\\Temp\\q7-code\\q7_1.cmd"_s, u""_s}));
  // The empty last argument must be written as "", or it would vanish from the command line.
  EXPECT_EQ(launched.windowsCommandLine,
            u"\"C:\\Program Files\\Q7\\q7_run.exe\" C:\\Temp\\q7-code\\q7_1.cmd \"\""_s);
  EXPECT_EQ(windows.launcherInvocation(u"q7_run.exe"_s, u"C:\\t\\q7_2.cmd"_s, u"D:\\My Work\\"_s).windowsCommandLine,
            u"q7_run.exe C:\\t\\q7_2.cmd \"D:\\My Work\\\\\""_s);

  EXPECT_EQ(windows.treeKillArguments(4242), (QStringList{u"/F"_s, u"/T"_s, u"/PID"_s, u"4242"_s}));
  EXPECT_EQ(windows.launcherFileName(), u"q7_run.exe"_s);
}

TEST(PlatformProfile, PosixTexts) {
  const PlatformProfile &posix = PlatformProfile::posix();
  // Compares addresses, so this test holds where the current platform is POSIX.
  EXPECT_EQ(&PlatformProfile::current(), &posix);
  EXPECT_EQ(posix.scriptExtension(), u".sh"_s);
  EXPECT_EQ(posix.commandScriptText(u"echo hi"_s), u"#!/bin/sh\necho hi\n"_s);
  EXPECT_EQ(posix.invocationScriptText({u"python3"_s}, u"/tmp/it's/q7_1.py"_s),
            u"#!/bin/sh\n'python3' '/tmp/it'\\''s/q7_1.py'\n"_s);
  const ScriptInvocation direct = posix.scriptInvocation(u"/tmp/q7_1.sh"_s);
  EXPECT_EQ(direct.program, u"/bin/sh"_s);
  EXPECT_EQ(direct.arguments, QStringList{u"/tmp/q7_1.sh"_s});
  EXPECT_TRUE(direct.windowsCommandLine.isEmpty());
  EXPECT_EQ(posix.launcherInvocation(u"/opt/run"_s, u"/tmp/q7_1.sh"_s, u""_s).arguments,
            (QStringList{u"/tmp/q7_1.sh"_s, u""_s}));
  EXPECT_FALSE(posix.launcherFileName().has_value());
}

TEST(PlatformProfile, BackgroundWrappers) {
  const QString windows =
      PlatformProfile::windows().backgroundWrapperText(u"C:\\T\\q7_1.cmd"_s, u"C:\\后台\\bg-3-1765650000000.log"_s);
  // Without "call" the inner script would not return here and the exit line would be lost. The
  // bracket after %Q7_RC% keeps a digit away from >>, which cmd would read as a handle number.
  EXPECT_EQ(windows.toUtf8(),
            QByteArray("@echo off\r\nchcp 65001>nul\r\n"
                       "call \"C:\\T\\q7_1.cmd\" >> \"C:\\\xe5\x90\x8e\xe5\x8f\xb0\\bg-3-1765650000000.log\" 2>&1\r\n"
                       "set Q7_RC=%ERRORLEVEL%\r\n"
                       "echo __TOLVANE_EXIT__=[%Q7_RC%]>>\"C:\\\xe5\x90\x8e\xe5\x8f\xb0\\bg-3-1765650000000.log\"\r\n"));
  // $? is saved at once because the next command overwrites it.
  EXPECT_EQ(PlatformProfile::posix().backgroundWrapperText(u"/t/q7_1.sh"_s, u"/b/it's.log"_s),
            u"#!/bin/sh\n/bin/sh '/t/q7_1.sh' >> '/b/it'\\''s.log' 2>&1\nQ7_RC=$?\n"
            u"printf '__TOLVANE_EXIT__=[%s]\\n' \"$Q7_RC\" >> '/b/it'\\''s.log'\n"_s);
}

}  // namespace
}  // namespace q7
