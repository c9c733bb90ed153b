// The desktop's preferences as GNOME stores them, changed by the real
// gsettings tool from another process while we watch: a keyfile backend in
// a private configuration folder, so the user's settings are never read or
// touched.
#include <gtest/gtest.h>

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/platform/desktop_appearance.h"
#include "design/theme.h"

#include "support/outside_programs.h"

namespace q7 {
namespace {

// What another process changed reaches this one through the tool's file
// write and a file monitor, both beside whatever else the machine runs: a
// bound for "never", not for "slow".
constexpr int kArrivesWithinMs = 60'000;

class GnomeAppearance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // GIO picks its backend once per process, so before any use.
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("XDG_CONFIG_HOME", config().path().toUtf8());
  }
  static QTemporaryDir &config() {
    static QTemporaryDir dir;
    return dir;
  }
  static void gsettings(const QString &key, const QString &value) {
    QProcess tool;
    tool.start(test::outsideProgram(QStringLiteral("gsettings")), {QStringLiteral("set"), QStringLiteral("org.gnome.desktop.interface"), key, value});
    ASSERT_TRUE(tool.waitForFinished(kArrivesWithinMs)) << "gsettings did not run";
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  }
};

TEST_F(GnomeAppearance, FollowsChangesMadeByAnotherProcess) {
  gsettings(QStringLiteral("color-scheme"), QStringLiteral("default"));
  gsettings(QStringLiteral("enable-animations"), QStringLiteral("true"));
  auto appearance = makeDesktopAppearance();
  EXPECT_FALSE(appearance->prefersDark());
  EXPECT_TRUE(appearance->animationsEnabled());
  ui::Theme theme(appearance.get());
  EXPECT_FALSE(theme.reducedMotion());

  gsettings(QStringLiteral("enable-animations"), QStringLiteral("false"));
  QTRY_VERIFY_WITH_TIMEOUT(!appearance->animationsEnabled(), kArrivesWithinMs);
  EXPECT_TRUE(theme.reducedMotion());
  // Under reduced motion the theme follows the desktop without animating.
  gsettings(QStringLiteral("color-scheme"), QStringLiteral("prefer-dark"));
  QTRY_VERIFY_WITH_TIMEOUT(theme.dark(), kArrivesWithinMs);
  EXPECT_FALSE(theme.animating());
  EXPECT_EQ(theme.colors(), view::Q7Colors::dark());

  gsettings(QStringLiteral("enable-animations"), QStringLiteral("true"));
  QTRY_VERIFY_WITH_TIMEOUT(appearance->animationsEnabled(), kArrivesWithinMs);
  gsettings(QStringLiteral("color-scheme"), QStringLiteral("prefer-light"));
  QTRY_VERIFY_WITH_TIMEOUT(!theme.dark(), kArrivesWithinMs);
}

TEST_F(GnomeAppearance, ReadsHowTheDesktopBlinksTheCaret) {
  gsettings(QStringLiteral("cursor-blink"), QStringLiteral("true"));
  gsettings(QStringLiteral("cursor-blink-time"), QStringLiteral("800"));
  gsettings(QStringLiteral("cursor-blink-timeout"), QStringLiteral("7"));
  auto appearance = makeDesktopAppearance();
  // The settings another process wrote reach this one through a file monitor.
  QTRY_VERIFY_WITH_TIMEOUT(appearance->caretBlinking() == (CaretBlinking{true, 800, 7'000}), kArrivesWithinMs);
  QSignalSpy changed(appearance.get(), &DesktopAppearance::changed);
  gsettings(QStringLiteral("cursor-blink"), QStringLiteral("false"));
  QTRY_VERIFY_WITH_TIMEOUT(!appearance->caretBlinking().blinks, kArrivesWithinMs);
  EXPECT_GE(changed.count(), 1);
}

}  // namespace
}  // namespace q7
