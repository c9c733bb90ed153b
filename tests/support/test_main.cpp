// Main of every test binary: an application object for the event loop, then
// GoogleTest. A failing environment set-up fails the run (never skips).
#include <gtest/gtest.h>

#ifdef Q7_TEST_X11
#include "support/headless_desktop.h"
#endif
#ifdef Q7_TEST_GUI
#include <QGuiApplication>
#else
#include <QCoreApplication>
#endif

#include <cstdio>
#include <cstdlib>

#include "core/util/clock.h"

namespace {
// Coroutines resumed from the event loop may still have a posted step left
// when a test ends; run it so every frame finishes inside its own test.
class SettleAfterEachTest : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo &) override { q7::settleEvents(); }
};
}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
#if defined(Q7_TEST_X11)
  // A desktop of its own, up before the application object so that it
  // connects there: the offscreen platform keeps a clipboard inside the
  // process.
  q7::test::HeadlessDesktop desktop(q7::test::HeadlessDesktop::Options{.windowManager = false, .systemBus = true});
  if (!desktop.ok()) {
    std::fprintf(stderr, "headless desktop: %s\n", qPrintable(desktop.error()));
    return 1;
  }
  desktop.exportToProcess();
  q7::test::setMainDesktop(&desktop);
  QGuiApplication application(argc, argv);
#elif defined(Q7_TEST_GUI)
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
#else
  QCoreApplication application(argc, argv);
#endif
  // Tests run in a fixed zone unless they pin their own.
  if (qEnvironmentVariableIsEmpty("TZ")) qputenv("TZ", "Asia/Shanghai");
  tzset();
  ::testing::UnitTest::GetInstance()->listeners().Append(new SettleAfterEachTest);
  return RUN_ALL_TESTS();
}
