#pragma once
// A number that rides a spring, for the liquid components: it keeps its
// velocity when retargeted, so a release mid-press springs from where the
// press left it. Stepped by Qt's animation clock (frame-synchronised in a
// window); settled springs stop ticking.

#include <QAbstractAnimation>
#include <QObject>
#include <QtQml/qqml.h>

#include "core/view/motion.h"

namespace q7::ui {

class SpringValue : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // Writing the value jumps there and stops any motion.
  Q_PROPERTY(double value READ value WRITE jumpTo NOTIFY valueChanged)
  Q_PROPERTY(double velocity READ velocity NOTIFY valueChanged)
  Q_PROPERTY(double target READ target NOTIFY valueChanged)
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)
  Q_PROPERTY(double mass READ mass WRITE setMass NOTIFY parametersChanged)
  Q_PROPERTY(double stiffness READ stiffness WRITE setStiffness NOTIFY parametersChanged)
  Q_PROPERTY(double damping READ damping WRITE setDamping NOTIFY parametersChanged)

 public:
  explicit SpringValue(QObject *parent = nullptr);
  ~SpringValue() override;

  double value() const { return spring_.value; }
  double velocity() const { return spring_.velocity; }
  double target() const { return spring_.target; }
  bool running() const;
  double mass() const { return spring_.mass; }
  void setMass(double mass);
  double stiffness() const { return spring_.stiffness; }
  void setStiffness(double stiffness);
  double damping() const { return spring_.damping; }
  void setDamping(double damping);

  Q_INVOKABLE void springTo(double target);
  Q_INVOKABLE void jumpTo(double value);
  // Advances by hand (tests); the clock does it otherwise.
  Q_INVOKABLE void advance(double seconds);

 Q_SIGNALS:
  void valueChanged();
  void runningChanged();
  void parametersChanged();

 private:
  class Ticker;
  view::Spring spring_;
  Ticker *ticker_;
};

}  // namespace q7::ui
