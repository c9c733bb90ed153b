#pragma once
// The desktop's appearance preferences the screens follow: a dark colour
// scheme, reduced motion, the text size and how a text caret blinks.
//
// The desktop's preferences come through the `DesktopAppearance` seam
// (`core/platform/desktop_appearance.h`): GNOME's org.gnome.desktop.interface
// "color-scheme" (prefer-dark) and "enable-animations" through GIO, followed
// through GSettings' changed signal; an absent schema or key reads as light
// with animations on. The caret's blinking comes the same way ("cursor-blink",
// "cursor-blink-time", "cursor-blink-timeout"; GTK's 10 s time-out and Qt's own
// cycle where the desktop says nothing). `FixedDesktopAppearance` is the test
// double.

#include <QObject>

#include <memory>
#include <optional>

namespace q7 {

// How the desktop blinks a text caret (GNOME's cursor-blink,
// cursor-blink-time and cursor-blink-timeout; GTK's convention where the
// desktop says nothing): whether it blinks at all, one shown and one hidden
// phase together, and how long without typing it blinks before it stays.
struct CaretBlinking {
  bool blinks = true;
  std::optional<int> cycleMs;  // none: the toolkit's own
  qint64 timeoutMs = 10'000;
  bool operator==(const CaretBlinking &) const = default;
};

class DesktopAppearance : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  virtual bool prefersDark() const = 0;
  virtual bool animationsEnabled() const = 0;
  // The desktop's text size factor (1: as designed).
  virtual double textScale() const { return 1.0; }
  virtual CaretBlinking caretBlinking() const { return {}; }

 Q_SIGNALS:
  // A preference changed while the program runs.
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
  CaretBlinking caretBlinking() const override { return caret_; }
  void setCaretBlinking(const CaretBlinking &caret) {
    if (caret == caret_) return;
    caret_ = caret;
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
  CaretBlinking caret_;
};

}  // namespace q7
