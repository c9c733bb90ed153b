/*
 * Turns what the system clipboard offers into a reply map and puts plain text on it; both
 * directions first pass one check for a GUI application, without which they raise an error.
 */
#include "services/platform/linux_desktop/clipboard_bridge.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

#include "core/desktop/desktop_channel.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

QClipboard *systemClipboard() {
  if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
    throw ChannelPlatformError(u"no_clipboard"_s, u"这个进程没有图形界面，碰不到系统剪贴板。"_s);
  return QGuiApplication::clipboard();
}

}  // namespace

QVariantMap clipboardReply(const QMimeData *data) {
  QVariantMap reply;
  if (!data) return reply;
  bool text = false;
  // A type with parameters, such as text/plain;charset=utf-8, counts as text too; text/html alone
  // does not.
  for (const QString &format : data->formats())
    text = text || format == u"text/plain" || format.startsWith(u"text/plain;");
  if (text) reply.insert(u"text"_s, data->text());
  QVariantList files;
  if (data->hasUrls())
    for (const QUrl &url : data->urls())
      if (url.isLocalFile()) files.append(url.toLocalFile());
  // A list of remote addresses only leaves the key out.
  if (!files.isEmpty()) reply.insert(u"files"_s, files);
  return reply;
}

QVariantMap readSystemClipboard() { return clipboardReply(systemClipboard()->mimeData(QClipboard::Clipboard)); }

void writeSystemClipboard(const QString &text) { systemClipboard()->setText(text, QClipboard::Clipboard); }

}  // namespace q7
