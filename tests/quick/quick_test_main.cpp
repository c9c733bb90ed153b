// Qt Quick Test main: every engine is prepared like the program's, the
// fonts are loaded and the theme follows fixed desktop preferences, so the
// QML files test the module and not this machine's settings.
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQuickTest>

#include "app/ui_engine.h"
#include "core/util/clock.h"
#include "design/theme.h"

// Behaviour timers run on the process Clock; tests move it by hand.
class TestClock : public QObject {
  Q_OBJECT

 public:
  explicit TestClock(QObject *parent) : QObject(parent) { q7::Clock::setInstance(&clock_); }
  ~TestClock() override { q7::Clock::setInstance(nullptr); }
  Q_INVOKABLE void advance(int ms) { clock_.advance(ms); }
  Q_INVOKABLE double nowMillis() const { return static_cast<double>(clock_.nowMillis()); }

 private:
  q7::ManualClock clock_;
};

class Setup : public QObject {
  Q_OBJECT

 public Q_SLOTS:
  void applicationAvailable() {
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    q7::ui::registerInterfaceFonts();
    appearance_ = new q7::FixedDesktopAppearance(qApp);
    q7::ui::Theme::install(new q7::ui::Theme(appearance_, qApp));
    clock_ = new TestClock(qApp);
  }
  void qmlEngineAvailable(QQmlEngine *engine) {
    q7::ui::prepareEngine(*engine);
    // Tests switch the desktop's preferences (reduced motion) through it.
    engine->rootContext()->setContextProperty(QStringLiteral("desktop"), appearance_);
    engine->rootContext()->setContextProperty(QStringLiteral("testClock"), clock_);
  }

 private:
  q7::FixedDesktopAppearance *appearance_ = nullptr;
  TestClock *clock_ = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(q7_quick, Setup)

#include "quick_test_main.moc"
