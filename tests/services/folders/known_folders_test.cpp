/*
 * Checks how the user's desktop, documents and downloads folders are found on Windows and Linux.
 * Raw settings, from the registry through PowerShell or from the XDG user-dirs file, are parsed
 * into name and value pairs and then expanded into an ordered list of candidate paths. The pick
 * prefers an existing folder with visible content over one that merely exists. Environment, path
 * style and registry reader are passed in as arguments, so the Windows rules can run on a Linux
 * disk.
 */
#include "services/folders/known_folders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <set>
#include <stdexcept>

#include "services/folders/xdg_user_dirs.h"
#include "support/outside_programs.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Compared character by character, so any edit to the script has to be repeated here. It switches
// the output to UTF-8 so that names such as 桌面 survive, and prints name=value lines, the form
// parseUserShellFolders reads.
TEST(UserShellFolders, ScriptAndArgumentsAreExact) {
  EXPECT_EQ(QString::fromUtf16(kShellFolderProgram), u"powershell"_s);
  const QString script =
      uR"([Console]::OutputEncoding=[Text.Encoding]::UTF8; try { $p = Get-ItemProperty 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' } catch { exit 0 }; foreach ($n in @('Desktop','{B4BFCC3A-DB2C-424C-B029-7FE99A87C641}','Personal','{24D89E24-2F19-4534-9DDE-6A6671FBB8FE}','{374DE290-123F-4565-9164-39C4925E467B}')) { $v = $p.$n; if ($v) { Write-Output "$n=$v" } })"_s;
  EXPECT_EQ(userShellFoldersScript(), script);
  EXPECT_EQ(userShellFoldersArguments(), (QStringList{u"-NoProfile"_s, u"-NonInteractive"_s, u"-Command"_s, script}));
}

TEST(UserShellFolders, ParsesNameValueLines) {
  // Lines without a name or without an equals sign are dropped, and where Personal appears twice
  // the result holds the value of the last line. Variables stay unexpanded at this stage.
  const QString output =
      u"Desktop=%USERPROFILE%\\OneDrive\\桌面\r\n=ignored\r\nno equals sign\r\n"
      u"Personal = D:\\Docs=2 \r\nPersonal=D:\\Docs\r\n"_s;
  EXPECT_EQ(parseUserShellFolders(0, output),
            (ShellFolderValues{{u"Desktop"_s, u"%USERPROFILE%\\OneDrive\\桌面"_s}, {u"Personal"_s, u"D:\\Docs"_s}}));
  // A non-zero exit code discards the output, even when it could be parsed.
  EXPECT_TRUE(parseUserShellFolders(1, output).empty());
  EXPECT_TRUE(parseUserShellFolders(0, QString()).empty());
}

// The key is spelled UserProfile on purpose: looking up %USERPROFILE% must ignore case, as Windows
// does. HOME points elsewhere to prove that it is not consulted while a profile is set.
const Environment kWindowsEnv = {{u"UserProfile"_s, u"C:\\Users\\u"_s},
                                 {u"HOME"_s, u"C:\\home-not-used"_s},
                                 {u"OneDrive"_s, u"C:\\Users\\u\\OneDrive"_s}};

TEST(KnownFolders, WindowsCandidates) {
  // Registry values come first, then the folder under the profile, then the one under OneDrive.
  // Repeats are kept, so the desktop list names 桌面 three times; removing them is left to
  // pickInUseFolder. An unknown variable stays in the path as literal text.
  const ShellFolderValues shell = {{u"Desktop"_s, u"%USERPROFILE%\\OneDrive\\桌面"_s},
                                   {u"{B4BFCC3A-DB2C-424C-B029-7FE99A87C641}"_s, u"c:\\users\\u\\onedrive\\桌面"_s},
                                   {u"Personal"_s, u"%NOSUCHVAR%\\Docs"_s},
                                   {u"{374DE290-123F-4565-9164-39C4925E467B}"_s, QString()}};
  EXPECT_EQ(shellFolderCandidates(KnownFolder::desktop, shell, kWindowsEnv),
            (QStringList{u"C:\\Users\\u\\OneDrive\\桌面"_s, u"c:\\users\\u\\onedrive\\桌面"_s,
                         u"C:\\Users\\u\\Desktop"_s, u"C:\\Users\\u\\OneDrive\\桌面"_s}));
  EXPECT_EQ(shellFolderCandidates(KnownFolder::documents, shell, kWindowsEnv),
            (QStringList{u"%NOSUCHVAR%\\Docs"_s, u"C:\\Users\\u\\Documents"_s, u"C:\\Users\\u\\OneDrive\\文档"_s}));
  // Without a profile variable HOME takes its place, and without OneDrive that candidate
  // disappears. With neither there is nothing to build a path from, so the list is empty.
  EXPECT_EQ(shellFolderCandidates(KnownFolder::downloads, shell, {{u"HOME"_s, u"C:\\h"_s}}),
            (QStringList{u"C:\\h\\Downloads"_s}));
  EXPECT_TRUE(shellFolderCandidates(KnownFolder::downloads, {}, {}).isEmpty());
}

TEST(KnownFolders, PickPrefersAFolderInUse) {
  const QStringList desktop = {u"C:\\Users\\u\\OneDrive\\桌面"_s, u"c:\\users\\u\\onedrive\\桌面"_s,
                               u"C:\\Users\\u\\Desktop"_s};
  struct Case {
    std::set<QString> existing, visible;
    std::optional<QString> picked;
  };
  // In the first row both folders are in use and the earlier one wins. In the second the earlier
  // one exists but is empty, so the later one, which has content, is picked. In the third neither
  // has content, and the first that exists is taken.
  const std::vector<Case> cases = {
      {{desktop[0], desktop[2]}, {desktop[0], desktop[2]}, desktop[0]},
      {{desktop[0], desktop[2]}, {desktop[2]}, desktop[2]},
      {{desktop[0], desktop[2]}, {}, desktop[0]},
      // The lower-case repeat is dropped even if it alone "existed".
      {{desktop[1]}, {desktop[1]}, std::nullopt},
      {{}, {}, std::nullopt},
  };
  for (const auto &c : cases) {
    const auto picked = pickInUseFolder(
        desktop, [&](const QString &p) { return c.existing.count(p) > 0; },
        [&](const QString &p) { return c.visible.count(p) > 0; }, Qt::CaseInsensitive);
    EXPECT_EQ(picked, c.picked);
  }
  // On a case-sensitive disk two spellings are two folders.
  EXPECT_EQ(pickInUseFolder({u"/h/desktop"_s, u"/h/Desktop"_s}, [](const QString &p) { return p == u"/h/Desktop"; },
                            [](const QString &) { return false; }, Qt::CaseSensitive),
            u"/h/Desktop"_s);
}

TEST(KnownFolders, VisibleEntriesIgnoreShellClutter) {
  QTemporaryDir dir;
  EXPECT_FALSE(directoryHasEntries(dir.path()));
  // Files that the system creates by itself, and dot files, must not make a folder look used.
  for (const auto name : {u"desktop.ini", u"Thumbs.db", u".hidden"}) QFile(dir.filePath(QString::fromUtf16(name))).open(QIODevice::WriteOnly);
  EXPECT_FALSE(directoryHasEntries(dir.path()));
  // A subfolder counts as content even when it is empty itself. A missing directory reads as
  // having no entries, not as an error.
  QDir(dir.path()).mkdir(u"项目"_s);
  EXPECT_TRUE(directoryHasEntries(dir.path()));
  EXPECT_FALSE(directoryHasEntries(dir.filePath(u"missing"_s)));
}

TEST(KnownFolders, ExpandsKnownVariablesOnly) {
  EXPECT_EQ(expandEnvVars(u"%userprofile%\\a\\%NOPE%\\%%OneDrive%"_s, kWindowsEnv),
            u"C:\\Users\\u\\a\\%NOPE%\\%C:\\Users\\u\\OneDrive"_s);
}

// The unreachable co_return turns this into a coroutine, so the error is thrown where discovery
// awaits the reader, not where it calls it.
QCoro::Task<ShellFolderValues> failingReader() {
  throw std::runtime_error("powershell is missing");
  co_return {};
}

// Windows discovery as text on this disk: the profile folder "<dir>/p" makes
// candidates such as "<dir>/p\Desktop", which exist here as plain names.
TEST(KnownFolders, WindowsDiscoveryRestsOnTheProfileWhenTheReaderFails) {
  QTemporaryDir dir;
  const QString profile = dir.filePath(u"p"_s);
  ASSERT_TRUE(QDir().mkpath(profile + u"\\Desktop"_s));
  const auto found =
      test::await(discoverKnownFolders({{u"USERPROFILE"_s, profile}}, PathStyle::windows, failingReader));
  // The desktop folder is empty and wins by existing alone. Documents and downloads were never
  // created, and a folder that is not found is left out of the map.
  EXPECT_EQ(found, (KnownFolderMap{{KnownFolder::desktop, profile + u"\\Desktop"_s}}));
}

// The process gets only these three variables, so settings such as XDG_CONFIG_HOME from the
// developer's session cannot redirect it. LC_ALL=C makes the tool create folders with English
// names.
void runXdgUserDirsUpdate(const QString &home, const QStringList &arguments) {
  QProcess process;
  QProcessEnvironment env;
  env.insert(u"HOME"_s, home);
  env.insert(u"PATH"_s, u"/usr/bin:/bin"_s);
  env.insert(u"LC_ALL"_s, u"C"_s);
  process.setProcessEnvironment(env);
  process.start(test::outsideProgram(u"xdg-user-dirs-update"_s), arguments);
  ASSERT_TRUE(process.waitForFinished(30'000)) << "xdg-user-dirs-update did not run (package xdg-user-dirs)";
  ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

TEST(KnownFolders, LinuxDiscoveryReadsTheUserDirsFile) {
  QTemporaryDir dir;
  const QString home = dir.path();
  // The first run creates the default folders and the settings file; the second changes only the
  // desktop entry in it.
  runXdgUserDirsUpdate(home, {});
  runXdgUserDirsUpdate(home, {u"--set"_s, u"DESKTOP"_s, home + u"/工作 台"_s});
  ASSERT_TRUE(QDir(home).mkpath(u"工作 台/报告"_s));
  // The Chinese documents folder holds files; the English one is empty.
  ASSERT_TRUE(QDir(home).mkpath(u"文档/旧项目"_s));
  // Removing the default folder leaves no downloads candidate on disk, so the final map has no
  // entry for it.
  ASSERT_TRUE(QDir(home).rmdir(u"Downloads"_s));

  const Environment env = {{u"HOME"_s, home}};
  QFile file(userDirsFile(env));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const auto dirs = parseUserDirs(QString::fromUtf8(file.readAll()), home);
  EXPECT_EQ(dirs.at(u"XDG_DESKTOP_DIR"_s), home + u"/工作 台"_s);
  EXPECT_EQ(dirs.at(u"XDG_DOCUMENTS_DIR"_s), home + u"/Documents"_s);

  // The settings file still names Documents, but discovery returns 文档: a folder with content beats
  // a configured one that is empty.
  const auto found = test::await(discoverKnownFolders(env, PathStyle::posix));
  EXPECT_EQ(found, (KnownFolderMap{{KnownFolder::desktop, home + u"/工作 台"_s},
                                   {KnownFolder::documents, home + u"/文档"_s}}));
}

TEST(KnownFolders, UserDirsLines) {
  // A trailing slash is cut, and an entry equal to the home folder is dropped, as are unquoted and
  // relative values. The documents value runs to the last quote on its line and has its backslash
  // escapes undone, so a"b\$c\\d becomes a"b$c\d.
  const QString text =
      u"# comment\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_DOWNLOAD_DIR=\"/srv/dl/\"\nXDG_MUSIC_DIR=\"$HOME/\"\n"
      u"XDG_DOCUMENTS_DIR=\"$HOME/a\"b\\$c\\\\d\"\nXDG_VIDEOS_DIR=relative\nXDG_PUBLICSHARE_DIR=\"x/y\"\n"_s;
  EXPECT_EQ(parseUserDirs(text, u"/home/u"_s), (std::map<QString, QString>{{u"XDG_DESKTOP_DIR"_s, u"/home/u/桌面"_s},
                                                                          {u"XDG_DOWNLOAD_DIR"_s, u"/srv/dl"_s},
                                                                          {u"XDG_DOCUMENTS_DIR"_s, u"/home/u/a\"b$c\\d"_s}}));
  EXPECT_EQ(userDirsFile({{u"XDG_CONFIG_HOME"_s, u"/cfg"_s}, {u"HOME"_s, u"/h"_s}}), u"/cfg/user-dirs.dirs"_s);
  // A relative XDG_CONFIG_HOME is ignored in favour of .config under HOME.
  EXPECT_EQ(userDirsFile({{u"XDG_CONFIG_HOME"_s, u"rel"_s}, {u"HOME"_s, u"/h"_s}}), u"/h/.config/user-dirs.dirs"_s);
  // With no entry in the settings the English name is tried before the Chinese one.
  EXPECT_EQ(userDirCandidates(KnownFolder::downloads, {}, {{u"HOME"_s, u"/h"_s}}),
            (QStringList{u"/h/Downloads"_s, u"/h/下载"_s}));
}

}  // namespace
}  // namespace q7
