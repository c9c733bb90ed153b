#pragma once
// The short message at the bottom of the window that every screen uses for
// outcomes (a pick, an install, a copied path). A new message takes the
// place of the one shown, so the latest outcome is never queued behind
// older ones; each stays for its duration of Clock time.
//
// Transient messages: `TransientMessages.show(text[, ms])` (C++ singleton,
// default 4 s of `Clock` time; a new message replaces the shown one;
// `dismiss()`); the shell's `TransientMessageHost` draws it at the bottom of
// the window. Behaviour timers in QML use `ClockTimer` (`interval`, `repeat`,
// `running`, `triggered`) on the process `Clock`, never `Timer`; the Quick Test
// main puts a `ManualClock` in place and gives the tests
// `testClock.advance(ms)`.

#include <QObject>
#include <QString>
#include <QtQml/qqml.h>

#include <memory>

#include "core/util/stop_token.h"

namespace q7::ui {

class TransientMessages : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  // Counts shown messages, so a view can restart its entrance when one
  // message replaces another with the same text.
  Q_PROPERTY(int serial READ serial NOTIFY changed)

 public:
  static constexpr int kDefaultDurationMs = 4000;

  explicit TransientMessages(QObject *parent = nullptr);
  ~TransientMessages() override;

  QString text() const { return text_; }
  bool shown() const { return shown_; }
  int serial() const { return serial_; }

  // Blank text shows nothing; a duration of 0 or less takes the default.
  Q_INVOKABLE void show(const QString &text, int durationMs = kDefaultDurationMs);
  Q_INVOKABLE void dismiss();

 Q_SIGNALS:
  void changed();

 private:
  void expire(int serial);

  QString text_;
  bool shown_ = false;
  int serial_ = 0;
  std::shared_ptr<StopSource> wait_;
};

}  // namespace q7::ui
