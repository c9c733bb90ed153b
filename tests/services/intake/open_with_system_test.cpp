// The opener against the real xdg-open, whose handler for text/plain is a
// recording desktop entry of the test's own XDG folders.

#include "services/intake/open_with_system.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// Sets environment variables for the test's lifetime.
class ScopedEnvironment {
 public:
  void set(const char *name, const QByteArray &value) {
    remember(name);
    qputenv(name, value);
  }
  void unset(const char *name) {
    remember(name);
    qunsetenv(name);
  }
  ~ScopedEnvironment() {
    // A variable that was unset before is removed again; an empty value would leave it defined,
    // which programs can tell apart.
    for (const auto &[name, value] : saved) {
      if (value) qputenv(name, *value);
      else qunsetenv(name);
    }
  }

 private:
  void remember(const char *name) {
    saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
  }
  // Holds bare name pointers, so the names must outlive the object; the tests pass string
  // literals. nullopt marks a variable that did not exist.
  std::vector<std::pair<const char *, std::optional<QByteArray>>> saved;
};

void writeFile(const QString &path, const QByteArray &bytes, bool executable = false) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  file.close();
  if (executable) file.setPermissions(file.permissions() | QFile::ExeOwner);
}

TEST(OpenWithSystem, TheWindowsAndTheLinuxOpeners) {
  // The path holds spaces, an ampersand and brackets, and must come out as one argument with no
  // quoting added.
  const SpawnRequest windows = openWithSystemRequest(u"C:\\R&D (工作)\\a b.txt"_s, PlatformProfile::windows());
  EXPECT_EQ(windows.program, u"explorer"_s);
  EXPECT_EQ(windows.arguments, QStringList{u"C:\\R&D (工作)\\a b.txt"_s});
  const SpawnRequest posix = openWithSystemRequest(u"/tmp/a b.txt"_s, PlatformProfile::posix());
  EXPECT_EQ(posix.program, u"xdg-open"_s);
  EXPECT_EQ(posix.arguments, QStringList{u"/tmp/a b.txt"_s});
}

TEST(OpenWithSystem, XdgOpenHandsThePathToTheHandlerAsOneArgument) {
  QTemporaryDir root;
  const QString config = root.filePath(u"config"_s);
  const QString data = root.filePath(u"data"_s);
  const QString record = root.filePath(u"record.txt"_s);
  const QString recorder = root.filePath(u"recorder.sh"_s);
  // The script writes the argument count, then each argument on its own line. It fills a .part
  // file and renames it, so once record.txt exists it is complete and the poll below cannot read
  // half of it.
  writeFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + QFile::encodeName(record) + ".part\"\nmv \"" +
                          QFile::encodeName(record) + ".part\" \"" + QFile::encodeName(record) + "\"\n",
            true);
  writeFile(data + u"/applications/q7-recorder.desktop"_s,
            "[Desktop Entry]\nType=Application\nName=Recorder\nMimeType=text/plain;\nExec=" + QFile::encodeName(recorder) +
                " %f\n");
  writeFile(config + u"/mimeapps.list"_s, "[Default Applications]\ntext/plain=q7-recorder.desktop\n");

  const QString folder = root.filePath(u"R&D (工作)"_s);
  const QString file = folder + u"/会议 记录.txt"_s;
  writeFile(file, "plain words\n");

  ScopedEnvironment environment;
  environment.set("XDG_CONFIG_HOME", QFile::encodeName(config));
  environment.set("XDG_DATA_HOME", QFile::encodeName(data));
  // The system's MIME database stays in reach: text/plain is found there.
  environment.set("XDG_DATA_DIRS", QFile::encodeName(data) + ":/usr/local/share:/usr/share");
  environment.set("DISPLAY", ":q7-none");  // xdg-open's generic mode wants one; nothing connects to it
  // xdg-open picks a desktop's own opener from the first two of these and may fall back to
  // BROWSER. Left set, they could lead past the recorder on a machine with a running desktop.
  environment.unset("XDG_CURRENT_DESKTOP");
  environment.unset("DESKTOP_SESSION");
  environment.unset("BROWSER");

  test::await(openWithSystem(file));
  // The handler is a separate process, so its record is polled for instead of expected at once.
  ASSERT_TRUE(test::pumpUntil([&] { return QFile::exists(record); }, 30'000));
  QFile written(record);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  // The folder and the file name hold one space each; a path split there would give a count of 3,
  // not 1.
  EXPECT_EQ(QString::fromUtf8(written.readAll()), u"1\n"_s + file + u"\n"_s);
}

TEST(OpenWithSystem, AnOpenerThatCannotStartIsReported) {
  ScopedEnvironment environment;
  QTemporaryDir empty;
  // With PATH pointing at an empty folder, xdg-open cannot be found, so the start itself fails.
  environment.set("PATH", QFile::encodeName(empty.path()));
  EXPECT_THROW(test::await(openWithSystem(u"/tmp/x.txt"_s)), SpawnError);
}

}  // namespace
}  // namespace q7
