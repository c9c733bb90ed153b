// Qt Quick Test main: every engine is prepared like the program's, the
// fonts are loaded and the theme follows fixed desktop preferences, so the
// QML files test the module and not this machine's settings.
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQuickTest>

#include "app/ui_engine.h"
#include "design/theme.h"

class Setup : public QObject {
  Q_OBJECT

 public Q_SLOTS:
  void applicationAvailable() {
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    q7::ui::registerInterfaceFonts();
    auto *appearance = new q7::FixedDesktopAppearance(qApp);
    q7::ui::Theme::install(new q7::ui::Theme(appearance, qApp));
  }
  void qmlEngineAvailable(QQmlEngine *engine) { q7::ui::prepareEngine(*engine); }
};

QUICK_TEST_MAIN_WITH_SETUP(q7_quick, Setup)

#include "quick_test_main.moc"
