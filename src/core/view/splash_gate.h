#pragma once
// The start-up splash's decisions, apart from its drawing: the logo plays its
// intro while the boot runs, breathes while the boot takes longer, and flies
// out once both the intro and the boot are done; the application is built
// 0.28 of the way into that flight, once. A failed boot shows the failure
// view at once, whatever the animation was doing; a refused start (another
// one holds the data folder) likewise shows the view made for that.
//
// The view drives the four animation values and reports the intro's and the
// exit's end; the gate tells it when to start the exit (exitStarted) and
// what to draw (the frame's values, all notified by changed()). Once the
// boot has succeeded the view may make the application page unseen, so
// that at 0.28 of the exit it is only shown; it reports when the page is
// ready.
//
// Splash (`core/view/splash_gate`, `core/view/splash_curves`): the gate decides
// (intro → waiting → exiting → done, failed at any time before done; the
// application shown once, as the exit passes 0.28) and computes every drawn
// value from the four animation values the view drives (`SplashGate.qml`: a
// `FrameAnimation` writes them from the wall clock, the intro from the first
// frame on, durations 0 under reduced motion; Qt Quick's own animation clock
// steps 16.7 ms a frame however long the frame took, so behind a page being
// made the 600 ms intro took a second). The application page is made unseen by
// an asynchronous `Loader` as soon as the boot succeeded ("[app] boot
// finished"), during the intro, and reported through `gate.pageReady` (the
// log's "[app] application page ready"), so at 0.28 of the exit it is only
// shown and the flight never waits for it. Its types (`Q7App.qml` and the chat
// page's, named by file, never declared in the splash) load on QML's loader
// thread from the window's start, beside the GL set-up of the first frame.
// `AppRoot::guardWindow` gives the engine an `IncubationPacer`
// (`app/incubation_pacer`): 10 ms slices of making, one per pass of the event
// loop, in place of Qt Quick's third of a frame once per frame, since the
// event-loop thread otherwise waits for the render thread most of each frame;
// once the splash is gone the window's own pacing is back (the views make rows
// ahead while the user scrolls). The window's colour, the splash's backdrop and
// the failure screen take the palette in force (`Theme.colors.background`),
// which is the stored choice from the first frame: `prepareDataFolder` starts
// reading the preferences on a worker while it claims the folder (the boot
// later finds them loaded), `storedThemeMode` then answers at once and
// `Theme::startIn` puts that palette in place without a fade; the desktop's
// brightness counts only for "跟随系统". `BootFailure.qml` is the failure screen;
// `Q7App.qml` the application page (the shell on the theme's background).

#include <QObject>
#include <QString>

#include <functional>

#include "core/view/splash_curves.h"

namespace q7::view {

class SplashGate : public QObject {
  Q_OBJECT
  Q_PROPERTY(Phase phase READ phase NOTIFY changed)
  Q_PROPERTY(bool breathing READ breathing NOTIFY changed)
  Q_PROPERTY(bool exiting READ exiting NOTIFY changed)
  Q_PROPERTY(bool built READ built NOTIFY changed)
  Q_PROPERTY(bool hasResult READ hasResult NOTIFY changed)
  Q_PROPERTY(bool pageReady READ pageReady WRITE setPageReady NOTIFY changed)
  Q_PROPERTY(bool done READ done NOTIFY changed)
  Q_PROPERTY(bool failed READ failed NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  // A start turned away (not a failure of the program): its own screen.
  Q_PROPERTY(bool refused READ refused NOTIFY changed)
  Q_PROPERTY(QString refusalTitle READ refusalTitle NOTIFY changed)

  Q_PROPERTY(double intro READ intro WRITE setIntro NOTIFY changed)
  Q_PROPERTY(double exit READ exit WRITE setExit NOTIFY changed)
  Q_PROPERTY(double breath READ breath WRITE setBreath NOTIFY changed)
  Q_PROPERTY(double reveal READ reveal WRITE setReveal NOTIFY changed)
  Q_PROPERTY(double viewWidth READ viewWidth WRITE setViewWidth NOTIFY changed)
  Q_PROPERTY(double viewHeight READ viewHeight WRITE setViewHeight NOTIFY changed)

  Q_PROPERTY(double backdropOpacity READ backdropOpacity NOTIFY changed)
  Q_PROPERTY(double markX READ markX NOTIFY changed)  // the mark's centre
  Q_PROPERTY(double markY READ markY NOTIFY changed)
  Q_PROPERTY(double markOpacity READ markOpacity NOTIFY changed)
  Q_PROPERTY(double markOffsetY READ markOffsetY NOTIFY changed)
  Q_PROPERTY(double markScale READ markScale NOTIFY changed)
  Q_PROPERTY(double lid READ lid NOTIFY changed)
  Q_PROPERTY(double pageOpacity READ pageOpacity NOTIFY changed)
  Q_PROPERTY(double pageOffsetY READ pageOffsetY NOTIFY changed)

 public:
  enum Phase { Intro, Waiting, Exiting, Done };
  Q_ENUM(Phase)

  // build makes the application view; called once, during the exit.
  explicit SplashGate(std::function<void()> build = {}, QObject *parent = nullptr);

  Phase phase() const;
  bool breathing() const { return phase() == Waiting; }
  bool exiting() const { return exiting_; }
  bool built() const { return built_; }
  bool done() const { return done_; }
  bool failed() const { return failed_; }
  bool hasResult() const { return result_; }
  const QString &errorText() const { return error_; }
  bool refused() const { return !refusalTitle_.isEmpty(); }
  const QString &refusalTitle() const { return refusalTitle_; }
  bool pageReady() const { return pageReady_; }
  void setPageReady(bool ready);

  double intro() const { return intro_; }
  void setIntro(double value);
  double exit() const { return exit_; }
  // Builds the application as soon as the value passes 0.28.
  void setExit(double value);
  double breath() const { return breath_; }
  void setBreath(double value);
  double reveal() const { return reveal_; }
  void setReveal(double value);
  double viewWidth() const { return size_.width(); }
  void setViewWidth(double value);
  double viewHeight() const { return size_.height(); }
  void setViewHeight(double value);

  splash::Frame frame() const;
  double backdropOpacity() const { return frame().backdropOpacity; }
  double markX() const { return frame().markCentre.x(); }
  double markY() const { return frame().markCentre.y(); }
  double markOpacity() const { return frame().markOpacity; }
  double markOffsetY() const { return frame().markOffsetY; }
  double markScale() const { return frame().markScale; }
  double lid() const { return frame().lid; }
  double pageOpacity() const { return frame().pageOpacity; }
  double pageOffsetY() const { return frame().pageOffsetY; }

  // What the view and the boot report.
  Q_INVOKABLE void introCompleted();
  Q_INVOKABLE void exitCompleted();
  void succeed();
  void fail(const QString &text);
  // In place of a boot: what the start says before it ends, under a title.
  void refuse(const QString &title, const QString &text);

 Q_SIGNALS:
  void changed();
  // The view stops the breathing and plays the exit forward.
  void exitStarted();

 private:
  void maybeStartExit();
  void set(double &field, double value);

  std::function<void()> build_;
  bool introDone_ = false;
  bool result_ = false;
  bool failed_ = false;
  bool exiting_ = false;
  bool built_ = false;
  bool done_ = false;
  bool pageReady_ = false;
  QString error_;
  QString refusalTitle_;
  double intro_ = 0;
  double exit_ = 0;
  double breath_ = 0;
  double reveal_ = 0;
  QSizeF size_;
};

}  // namespace q7::view
