// Main of the screen checks: a real window system (run under Xvfb by
// run_under_xvfb.sh), the program's fonts, and a theme over fixed desktop
// preferences that each check sets.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickStyle>

#include "app/ui_engine.h"
#include "design/theme.h"
#include "screen.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing needs no window system: CTest lists the suites where none runs.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // Drawn as the program draws, text included.
  q7::ui::applyRenderingDefaults();
  QGuiApplication application(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  q7::ui::registerInterfaceFonts();
  auto *appearance = new q7::FixedDesktopAppearance(&application);
  q7::ui::Theme::install(new q7::ui::Theme(appearance, &application));
  q7::test::screenAppearance = appearance;
  return RUN_ALL_TESTS();
}
