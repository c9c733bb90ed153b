#pragma once
// The X clipboard read as a requestor of our own, on a worker: QClipboard
// converts on the GUI thread and holds the event loop until the owner
// answers, and an owner that never does reads as an empty clipboard.
//
// Clipboard writes through the application's `QClipboard` (`clipboard_bridge`);
// reads on X (the application's own clipboard too, which Qt serves from the
// event loop meanwhile) as a requestor of our own on a worker (`x11_clipboard`:
// TARGETS, then UTF-8 text and "text/uri-list", large data in INCR pieces), so
// an owner that does not answer within 3 s is a platform error and never holds
// the event loop. "text" only for a real text target, "files" the local paths
// of "text/uri-list".

#include <QVariantMap>

#include "services/platform/linux_desktop/x11_connection.h"

namespace q7::x11 {

// How long the program that owns the clipboard has to answer each request.
inline constexpr int kClipboardAnswerMs = 3000;

// The channel's "readClipboard" reply (see clipboardReply). An owner that
// does not answer in time raises ChannelPlatformError "clipboard_timeout".
QVariantMap readClipboard(Connection &connection, int answerMs = kClipboardAnswerMs);

}  // namespace q7::x11
