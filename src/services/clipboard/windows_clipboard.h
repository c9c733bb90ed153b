#pragma once
// The clipboard over the desktop channel. Nothing is mapped: channel errors
// and malformed replies reach the caller as they are.

#include <memory>

#include "core/clipboard/clipboard_access.h"
#include "core/desktop/desktop_channel.h"

namespace q7 {

class WindowsClipboard final : public ClipboardAccess {
 public:
  explicit WindowsClipboard(std::shared_ptr<DesktopChannel> channel) : channel_(std::move(channel)) {}

  QCoro::Task<ClipboardContent> read() override;
  QCoro::Task<> writeText(QString text) override;

 private:
  std::shared_ptr<DesktopChannel> channel_;
};

}  // namespace q7
