// The test main for folders whose tests need a real X display (the system
// clipboard): a private headless desktop, up before the application object
// so that it connects there (the offscreen platform keeps a clipboard
// inside the process), then GoogleTest on the xcb platform.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

#include "core/util/clock.h"
#include "support/headless_desktop.h"

namespace {
class SettleAfterEachTest : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo &) override { q7::settleEvents(); }
};
}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  q7::test::HeadlessDesktop desktop(q7::test::HeadlessDesktop::Options{.windowManager = false, .systemBus = true});
  if (!desktop.ok()) {
    std::fprintf(stderr, "headless desktop: %s\n", qPrintable(desktop.error()));
    return 1;
  }
  desktop.exportToProcess();
  q7::test::setMainDesktop(&desktop);
  QGuiApplication application(argc, argv);
  if (qEnvironmentVariableIsEmpty("TZ")) qputenv("TZ", "Asia/Shanghai");
  tzset();
  ::testing::UnitTest::GetInstance()->listeners().Append(new SettleAfterEachTest);
  return RUN_ALL_TESTS();
}
