/*
 * Checks how browser candidates are worked out for Windows and how a browser is looked up along a
 * colon-separated folder list. The Windows half deals in plain text: registry keys, command
 * arguments, fixed paths and sample command output are compared as exact strings in an exact
 * order. The look-up half plants small scripts in a temporary folder tree and hands the search the
 * folders that hold them.
 */
#include "services/browser/browser_finder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

TEST(BrowserFinder, WindowsTextsByteForByte) {
  EXPECT_EQ(windowsBrowserRegistryKeys(),
            QStringList({uR"(HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe)"_s,
                         uR"(HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\chrome.exe)"_s,
                         uR"(HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe)"_s,
                         uR"(HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\chrome.exe)"_s}));
  EXPECT_EQ(regQueryArguments(u"HKLM\\X"_s), QStringList({u"query"_s, u"HKLM\\X"_s, u"/ve"_s}));
  // The sample mixes a key line, a default value, a value without data and a padded one. Two paths
  // come back in order: the spaces inside "Program Files (x86)" survive, the spaces after
  // D:\Edge\msedge.exe are cut, and the empty Path value adds no entry.
  EXPECT_EQ(parseRegSzValues(u"\r\nHKEY_LOCAL_MACHINE\\...\\msedge.exe\r\n"
                             u"    (Default)    REG_SZ    C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe\r\n"
                             u"    Path    REG_SZ    \r\n"
                             u"    Other    REG_SZ    D:\\Edge\\msedge.exe   \r\n"_s),
            QStringList({u"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe"_s,
                         u"D:\\Edge\\msedge.exe"_s}));
  EXPECT_TRUE(parseRegSzValues(u"ERROR: The system was unable to find the specified registry key or value.\r\n"_s)
                  .isEmpty());

  const QStringList fixed{uR"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)"_s,
                          uR"(C:\Program Files\Microsoft\Edge\Application\msedge.exe)"_s,
                          uR"(C:\Program Files\Google\Chrome\Application\chrome.exe)"_s,
                          uR"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)"_s};
  EXPECT_EQ(windowsBrowserFixedPaths(std::nullopt), fixed);
  EXPECT_EQ(windowsBrowserFixedPaths(u""_s), fixed);
  // The per-user paths are added behind the four fixed ones, so a known local folder never changes
  // the order of the rest.
  EXPECT_EQ(windowsBrowserFixedPaths(uR"(C:\Users\li\AppData\Local)"_s),
            fixed + QStringList({uR"(C:\Users\li\AppData\Local\Microsoft\Edge\Application\msedge.exe)"_s,
                                 uR"(C:\Users\li\AppData\Local\Google\Chrome\Application\chrome.exe)"_s}));

  EXPECT_EQ(windowsWhereNames(), QStringList({u"msedge.exe"_s, u"chrome.exe"_s}));
  EXPECT_EQ(parseWhereOutput(u"\r\n  C:\\a\\chrome.exe \r\nC:\\b\\chrome.exe\r\n"_s),
            QStringList({u"C:\\a\\chrome.exe"_s, u"C:\\b\\chrome.exe"_s}));
  EXPECT_EQ(taskkillArguments(4242), QStringList({u"/F"_s, u"/T"_s, u"/PID"_s, u"4242"_s}));
}

// Owns a temporary folder tree that is deleted with the object, so the paths it hands out are good
// only while it lives.
class FakePrograms {
 public:
  // Makes folder/name, executable or not.
  QString add(const QString &folder, const QString &name, bool executable = true) {
    QDir(root_.path()).mkpath(folder);
    const QString path = QDir(root_.filePath(folder)).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    // Permissions are set outright after writing, so the umask has no say in whether the owner can
    // run the file.
    file.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                   : QFile::ReadOwner | QFile::WriteOwner);
    return path;
  }
  QString folder(const QString &name) const { return root_.filePath(name); }

 private:
  QTemporaryDir root_;
};

TEST(BrowserFinder, PathLookUpInNameOrderSkippingWhatCannotRun) {
  FakePrograms fakes;
  const QString chromium = fakes.add(u"first"_s, u"chromium"_s);
  const QString chrome = fakes.add(u"second"_s, u"google-chrome"_s);
  fakes.add(u"first"_s, u"microsoft-edge-stable"_s, false);  // not executable
  QDir(fakes.folder(u"first"_s)).mkdir(u"microsoft-edge"_s);   // a folder
  // The doubled colon leaves an empty entry in the middle, and the search must still reach the
  // second folder behind it.
  const QString path = fakes.folder(u"first"_s) + u"::"_s + fakes.folder(u"second"_s);
  // The name decides before the folder does.
  EXPECT_EQ(findBrowserOnPath(path), chrome);
  EXPECT_EQ(findBrowserOnPath(fakes.folder(u"first"_s)), chromium);
  // The new folder comes last in the list, yet its microsoft-edge now beats the google-chrome
  // found a moment ago.
  const QString edge = fakes.add(u"third"_s, u"microsoft-edge"_s);
  EXPECT_EQ(findBrowserOnPath(path + u':' + fakes.folder(u"third"_s)), edge);

  FakePrograms none;
  // Two ways to miss: firefox can run but is not to be taken, and chromium-browser has no execute
  // bit.
  none.add(u"bin"_s, u"firefox"_s);
  none.add(u"bin"_s, u"chromium-browser"_s, false);
  if (QFile::exists(u"/opt/microsoft/msedge/msedge"_s) || QFile::exists(u"/opt/google/chrome/chrome"_s))
    GTEST_FAIL() << "a browser under /opt makes the empty case unprovable here";
  EXPECT_EQ(findBrowserOnPath(none.folder(u"bin"_s)), std::nullopt);
  EXPECT_EQ(findBrowserOnPath(QString()), std::nullopt);
}

}  // namespace
}  // namespace q7
