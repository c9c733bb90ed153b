#pragma once
// Makes what QML builds asynchronously (the application page behind the
// splash) in slices of a few milliseconds, one per pass of the event loop.
// Qt Quick's own pacing gives it a third of a frame once per frame; the
// splash's frames are drawn by the render thread while this thread waits
// for it, so most of each frame went unused and the page was not finished
// when the intro ended.
#include <QObject>
#include <QQmlIncubationController>
#include <QTimer>

namespace q7::ui {

class IncubationPacer : public QObject, public QQmlIncubationController {
 public:
  // Short enough that the splash still gets a frame every 16 ms while the
  // render thread draws the previous one.
  static constexpr int kSliceMs = 10;

  explicit IncubationPacer(QObject *parent = nullptr);

 protected:
  void incubatingObjectCountChanged(int count) override;

 private:
  void slice();

  QTimer timer_;
};

}  // namespace q7::ui
