#pragma once
// Runs one step once the started window sits still: no sooner than `afterMs`
// after start(), and then only once no frame has been drawn for `quietMs`
// (each frame() starts the quiet again) and `busy` says nothing runs that
// will draw soon (an answer that pauses between pieces), on the process
// Clock.
//
// The settled start frees the renderer's cached pipelines, which the next
// frame makes again; a software renderer compiles each one anew, a fifth of
// a second or more while its shader cache is cold. Run in the middle of a
// streaming answer (a frame every few milliseconds), that stalled the
// window; after the stream, or between a caret's blinks (half a second
// apart), the frame it delays is one nobody waits on.

#include <QObject>

#include <functional>
#include <memory>

#include "core/util/stop_token.h"

namespace q7::ui {

class QuietSettle : public QObject {
  Q_OBJECT

 public:
  QuietSettle(int afterMs, int quietMs, std::function<void()> step, std::function<bool()> busy = {},
              QObject *parent = nullptr);
  ~QuietSettle() override;

  // Starts the wait; later calls do nothing.
  void start();
  // A frame is being drawn now.
  void frame();
  bool done() const { return done_; }

 private:
  // The wait from now on: until afterMs has passed, then until quiet.
  void wait(qint64 ms);
  void check();

  int afterMs_;
  int quietMs_;
  std::function<void()> step_;
  std::function<bool()> busy_;
  bool started_ = false;
  bool done_ = false;
  qint64 lastFrameMs_ = -1;
  std::shared_ptr<StopSource> wait_;
};

}  // namespace q7::ui
