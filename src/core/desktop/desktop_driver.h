#pragma once
// The native desktop as the desktop session uses it, in screen pixels
// throughout. Every failure is an error whose message is one complete
// sentence the tools show to the model (DesktopOperationError), or a
// malformed reply (DesktopReplyError).
//
// `DesktopDriver` (`core/desktop/desktop_driver.h`) is the desktop in screen
// pixels; `WindowsDesktopDriver` (`services/desktop/`) speaks the channel's
// Windows-shaped wire (UI Automation control types, `INPUT` records), which the
// Linux host answers too. One wrapper maps every call: a not-implemented answer
// marks the driver unavailable for good, platform errors and null replies
// become sentences, anything else passes through. Captures (raw BGRA) are
// wrapped, scaled to a longer side of 1600 and encoded as JPEG on the event
// loop (tens of milliseconds for a 4K frame).

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "core/desktop/desktop_records.h"

namespace q7 {

class DesktopDriver {
 public:
  virtual ~DesktopDriver() = default;

  // True until a call has found the native module missing.
  virtual bool available() const = 0;
  virtual std::optional<QString> unavailableReason() const = 0;

  virtual QCoro::Task<ScreenRect> screenRect() = 0;
  virtual QCoro::Task<QList<DesktopWindow>> listWindows() = 0;
  virtual QCoro::Task<DesktopScreenshot> capture() = 0;
  // The control tree of the foreground window.
  virtual QCoro::Task<DesktopTreeResult> subtree() = 0;
  // The element under the point first, then its ancestors outward.
  virtual QCoro::Task<QList<DesktopElement>> elementPathAt(qint64 x, qint64 y, qint64 depth) = 0;
  virtual QCoro::Task<QList<OcrLine>> ocrRegion(ScreenRect rect) = 0;
  virtual QCoro::Task<> setCursor(qint64 x, qint64 y) = 0;
  // Input records as built by InputBytes, injected as one batch.
  virtual QCoro::Task<qint64> send(QByteArray records) = 0;
  // Acts on the control at the point without moving the mouse or taking
  // the focus; with fallback the host may use window messages.
  virtual QCoro::Task<DesktopActionResult> invokeAt(qint64 x, qint64 y, bool fallback) = 0;
  virtual QCoro::Task<DesktopActionResult> typeAt(qint64 x, qint64 y, QString text, bool fallback) = 0;
};

}  // namespace q7
