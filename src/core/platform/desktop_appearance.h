#pragma once
// The desktop's appearance preferences the screens follow: a dark colour
// scheme and reduced motion.

#include <QObject>

#include <memory>

namespace q7 {

class DesktopAppearance : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  virtual bool prefersDark() const = 0;
  virtual bool animationsEnabled() const = 0;
  // The desktop's text size factor (1: as designed).
  virtual double textScale() const { return 1.0; }

 Q_SIGNALS:
  // Either preference changed while the program runs.
  void changed();
};

// The desktop's own settings (GNOME's interface settings here); absent
// settings read as light with animations on.
std::unique_ptr<DesktopAppearance> makeDesktopAppearance(QObject *parent = nullptr);

// Fixed preferences that tests and headless runs set by hand.
class FixedDesktopAppearance : public DesktopAppearance {
  Q_OBJECT

 public:
  using DesktopAppearance::DesktopAppearance;
  bool prefersDark() const override { return dark_; }
  bool animationsEnabled() const override { return animations_; }
  double textScale() const override { return textScale_; }
  void setTextScale(double scale) {
    if (scale == textScale_) return;
    textScale_ = scale;
    Q_EMIT changed();
  }
  Q_INVOKABLE void set(bool dark, bool animations) {
    if (dark == dark_ && animations == animations_) return;
    dark_ = dark;
    animations_ = animations;
    Q_EMIT changed();
  }

 private:
  bool dark_ = false;
  bool animations_ = true;
  double textScale_ = 1.0;
};

}  // namespace q7
