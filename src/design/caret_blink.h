#pragma once
// When the caret of a text field shows (view::caretShown on the process
// Clock, with the desktop's blinking): the field's caret item draws only
// this, so a focused field left alone stops drawing frames once the blink
// time-out has passed, and a desktop that does not blink gets a steady one.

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
