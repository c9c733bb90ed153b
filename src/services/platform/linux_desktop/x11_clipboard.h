#pragma once
// The X clipboard read as a requestor of our own, on a worker: QClipboard
// converts on the GUI thread and holds the event loop until the owner
// answers, and an owner that never does reads as an empty clipboard.

#include <QVariantMap>

#include "services/platform/linux_desktop/x11_connection.h"

namespace q7::x11 {

// How long the program that owns the clipboard has to answer each request.
inline constexpr int kClipboardAnswerMs = 3000;

// The channel's "readClipboard" reply (see clipboardReply). An owner that
// does not answer in time raises ChannelPlatformError "clipboard_timeout".
QVariantMap readClipboard(Connection &connection, int answerMs = kClipboardAnswerMs);

}  // namespace q7::x11
