#pragma once
// The desktop driver over the desktop channel. It speaks the Windows-shaped
// wire (UI Automation control types, Win32 input records); on Linux the
// native host answers the same wire. Every call goes through one wrapper
// that turns channel errors and null replies into sentences for the model.

#include <memory>

#include "core/desktop/desktop_channel.h"
#include "core/desktop/desktop_driver.h"

namespace q7 {

class WindowsDesktopDriver : public DesktopDriver {
 public:
  explicit WindowsDesktopDriver(std::shared_ptr<DesktopChannel> channel);

  bool available() const override { return !missing_; }
  std::optional<QString> unavailableReason() const override;

  QCoro::Task<ScreenRect> screenRect() override;
  QCoro::Task<QList<DesktopWindow>> listWindows() override;
  QCoro::Task<DesktopScreenshot> capture() override;
  QCoro::Task<DesktopTreeResult> subtree() override;
  QCoro::Task<QList<DesktopElement>> elementPathAt(qint64 x, qint64 y, qint64 depth) override;
  QCoro::Task<QList<OcrLine>> ocrRegion(ScreenRect rect) override;
  QCoro::Task<> setCursor(qint64 x, qint64 y) override;
  QCoro::Task<qint64> send(QByteArray records) override;
  QCoro::Task<DesktopActionResult> invokeAt(qint64 x, qint64 y, bool fallback) override;
  QCoro::Task<DesktopActionResult> typeAt(qint64 x, qint64 y, QString text, bool fallback) override;

 private:
  QCoro::Task<QVariant> invoke(QString method, QVariant argument = {});

  std::shared_ptr<DesktopChannel> channel_;
  bool missing_ = false;
};

// The sentence of a driver whose native module is missing.
QString desktopModuleMissingText();

// A capture reply (its rectangle and raw BGRA bytes) as a JPEG screenshot
// whose longer side is at most 1600 pixels.
DesktopScreenshot screenshotOfCapture(const QVariantMap &reply);

}  // namespace q7
