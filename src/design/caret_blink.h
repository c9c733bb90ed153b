#pragma once
// When the caret of a text field shows (view::caretShown on the process
// Clock, with the desktop's blinking): the field's caret item draws only
// this, so a focused field left alone stops drawing frames once the blink
// time-out has passed, and a desktop that does not blink gets a steady one.
//
// The caret: every editable field (`Q7TextField`, `Q7TextArea`, the composer)
// draws it through `Q7Caret` (its `cursorDelegate`: the line Qt draws for its
// own caret, the field's text colour, as wide and high as its cursor
// rectangle), shown when `CaretBlink` (C++, on `Clock`) says: half a cycle
// shown, half hidden, from the field's last change (focus, typing, a move of
// the caret, `view::caretShown`/`caretChangeIn`), then, once the desktop's
// time-out has passed without one, shown for good with nothing waiting, so a
// focused field at rest draws no frame; a desktop that does not blink gets a
// steady caret. The first `CaretBlink` reads Qt's cycle and sets Qt's own
// (`QStyleHints::cursorFlashTime`) to 0: Qt's blinking redrew the whole window
// twice a cycle for as long as a field had focus (about 55 ms of llvmpipe a
// frame), and had no time-out.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QtQml/qqml.h>

#include "core/view/caret_blink.h"
#include "design/clock_timer.h"

namespace q7::ui {

class CaretBlink : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The TextInput or TextEdit whose caret this is: its focus (its
  // cursorVisible), typing and caret moves start the blinking anew.
  Q_PROPERTY(QObject *field READ field WRITE setField NOTIFY changed)
  Q_PROPERTY(bool shown READ shown NOTIFY changed)

 public:
  explicit CaretBlink(QObject *parent = nullptr);

  QObject *field() const { return field_; }
  void setField(QObject *field);
  bool shown() const { return shown_; }

  // Shows the caret and starts its blinking and time-out over.
  Q_INVOKABLE void restart();

  // The toolkit's own blink cycle, read once; Qt's blinking of every field
  // stops from then on, since each of its phases redraws the whole window
  // and it never ends while a field has focus.
  static int toolkitCycleMs();

 Q_SIGNALS:
  void changed();

 private Q_SLOTS:
  void onFieldChanged();
  void onDesktopChanged();

 private:
  bool fieldShowsCaret() const;
  void update();

  QPointer<QObject> field_;
  QList<QMetaObject::Connection> connections_;
  view::CaretTiming timing_;
  qint64 changedAtMs_ = 0;
  bool shown_ = false;
  ClockTimer nextChange_;
};

}  // namespace q7::ui
