// The desktop's accessibility flag against the real bus launcher, whose
// user setting (GNOME's toolkit-accessibility) lives in a dconf database of
// the test's own: switched on only while Q7 runs, and put back by the next
// run after a crash.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <signal.h>

#include "services/platform/linux_desktop/accessibility_switch.h"
#include "services/platform/linux_desktop/linux_desktop_host.h"
#include "support/headless_desktop.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::HeadlessDesktop;
using test::waitForLine;

class AccessibilitySetting : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = std::make_unique<HeadlessDesktop>(HeadlessDesktop::Options{.windowManager = false});
    ASSERT_TRUE(desktop_->ok()) << desktop_->error().toStdString();
    ASSERT_TRUE(home_.isValid());
    state_ = home_.filePath(u"state/Q7"_s);
    own_.insert(u"XDG_CONFIG_HOME"_s, home_.filePath(u"config"_s));
    own_.insert(u"GSETTINGS_BACKEND"_s, u"dconf"_s);
    // The launcher writes the setting through dconf's service, which the
    // private bus does not start by itself.
    ASSERT_NE(desktop_->spawn(u"/usr/libexec/dconf-service"_s, {}, own_), nullptr);
    ASSERT_TRUE(test::pumpUntil([&] { return hasOwner(u"ca.desrt.dconf"_s); }));
    ASSERT_NE(desktop_->spawn(u"/usr/libexec/at-spi-bus-launcher"_s, {}, own_), nullptr);
    ASSERT_TRUE(test::pumpUntil([&] { return hasOwner(u"org.a11y.Bus"_s); }));
    desktop_->exportToProcess();
  }

  bool hasOwner(const QString &name) {
    return desktop_
        ->run(u"dbus-send"_s, {u"--session"_s, u"--print-reply"_s, u"--dest=org.freedesktop.DBus"_s,
                               u"/org/freedesktop/DBus"_s, u"org.freedesktop.DBus.NameHasOwner"_s, u"string:"_s + name})
        .value_or("")
        .contains("boolean true");
  }

  // The user's setting, as every GTK and Qt program of the user reads it.
  QString setting(const QStringList &verb = {u"get"_s}, const QString &value = {}) {
    QProcess gsettings;
    QProcessEnvironment environment = desktop_->environment();
    environment.insert(own_);
    gsettings.setProcessEnvironment(environment);
    QStringList arguments = verb + QStringList{u"org.gnome.desktop.interface"_s, u"toolkit-accessibility"_s};
    if (!value.isEmpty()) arguments << value;
    gsettings.start(u"gsettings"_s, arguments);
    if (!gsettings.waitForFinished(10'000)) return u"(no answer)"_s;
    return QString::fromUtf8(gsettings.readAllStandardOutput()).trimmed();
  }

  bool settingBecomes(const QString &value) {
    return test::pumpUntil([&] { return setting() == value; });
  }

  // A run of the switch in a process of its own; its first line.
  QProcess *run(QString *outcome) {
    QProcess *process = desktop_->spawn(test::helperProgram(u"accessibility_switch_host"_s), {state_}, own_);
    if (!process) return nullptr;
    *outcome = waitForLine(*process, [](const QString &line) { return !line.isEmpty(); }).value_or(u"(nothing)"_s);
    return process;
  }

  bool marked() const { return QDir(state_).exists(u"accessibility-switched-on"_s); }

  std::unique_ptr<HeadlessDesktop> desktop_;
  QTemporaryDir home_;
  QString state_;
  QProcessEnvironment own_;
};

TEST_F(AccessibilitySetting, OnOnlyWhileQ7RunsAndMendedAfterACrash) {
  ASSERT_EQ(setting(), u"false"_s);

  // A run that crashes leaves the flag on; the user is told once.
  QString outcome;
  QProcess *crashed = run(&outcome);
  ASSERT_NE(crashed, nullptr);
  EXPECT_EQ(outcome, u"switchedOn notice"_s);
  EXPECT_TRUE(settingBecomes(u"true"_s));
  ::kill(pid_t(crashed->processId()), SIGKILL);
  ASSERT_TRUE(crashed->waitForFinished(10'000));
  EXPECT_EQ(setting(), u"true"_s);
  EXPECT_TRUE(marked());
  // Q7's own state: its folder and marker are its user's alone.
  const auto others = QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
  EXPECT_EQ(QFileInfo(state_).permissions() & others, QFile::Permissions());
  EXPECT_EQ(QFileInfo(QDir(state_).filePath(u"accessibility-switched-on"_s)).permissions() & others, QFile::Permissions());

  // The next run takes it over and puts it back when it quits.
  QProcess *next = run(&outcome);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(outcome, u"switchedOn"_s);
  next->closeWriteChannel();
  ASSERT_TRUE(next->waitForFinished(10'000));
  EXPECT_EQ(next->exitCode(), 0);
  EXPECT_TRUE(settingBecomes(u"false"_s));
  EXPECT_FALSE(marked());

  // The host itself: on while it lives, off once it is gone.
  {
    LinuxDesktopHost host(LinuxDesktopEnvironment{desktop_->display(), false, state_});
    ASSERT_TRUE(host.screenAvailable());
    EXPECT_TRUE(settingBecomes(u"true"_s));
  }
  EXPECT_TRUE(settingBecomes(u"false"_s));
  EXPECT_FALSE(marked());

  // A user who has it on keeps it on.
  setting({u"set"_s}, u"true"_s);
  ASSERT_TRUE(settingBecomes(u"true"_s));
  QProcess *theirs = run(&outcome);
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(outcome, u"alreadyOn"_s);
  theirs->closeWriteChannel();
  ASSERT_TRUE(theirs->waitForFinished(10'000));
  EXPECT_EQ(setting(), u"true"_s);
  EXPECT_FALSE(marked());
}

// The notice names the program as its window and brand do.
TEST(AccessibilityNotice, NamesTheProgramAsItsWindowDoes) {
  for (const QString &text : {AccessibilitySwitch::noticeTitle(), AccessibilitySwitch::noticeBody()}) {
    EXPECT_TRUE(text.contains(u"tolvane"_s)) << text.toStdString();
    EXPECT_FALSE(text.contains(u"Q7"_s)) << text.toStdString();
  }
}

}  // namespace
}  // namespace q7
