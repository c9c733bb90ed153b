/*
 * Passes plain text to and from the application's clipboard, which needs a running
 * QGuiApplication.
 */
#include "widgets/clipboard_text.h"

#include <QClipboard>
#include <QGuiApplication>

namespace q7::ui {

void ClipboardText::setText(const QString &text) { QGuiApplication::clipboard()->setText(text); }

QString ClipboardText::text() const { return QGuiApplication::clipboard()->text(); }

}  // namespace q7::ui
