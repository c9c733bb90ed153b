#pragma once
// The system clipboard through the application's QClipboard, on the GUI
// thread (X11 and Wayland alike). Only with a QGuiApplication.

#include <QMimeData>
#include <QVariant>

namespace q7 {

// The channel's "readClipboard" reply for what the clipboard offers: "text"
// only for a real text target (QMimeData::text() would also give the
// address list of a plain "text/uri-list"), "files" the local paths of
// "text/uri-list", percent-decoded.
QVariantMap clipboardReply(const QMimeData *data);

// Raise ChannelPlatformError when the process has no GUI application.
QVariantMap readSystemClipboard();
void writeSystemClipboard(const QString &text);

}  // namespace q7
