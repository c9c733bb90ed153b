/*
 * Turns clipboard reads and writes into calls over the desktop channel and picks the text and file
 * names out of a loosely typed reply.
 */
#include "services/clipboard/windows_clipboard.h"

#include "core/desktop/desktop_values.h"

namespace q7 {

using namespace Qt::StringLiterals;
namespace dv = desktop_value;

QCoro::Task<ClipboardContent> WindowsClipboard::read() {
  auto call = channel_->invoke(u"readClipboard"_s);
  const QVariant reply = co_await call;
  ClipboardContent content;
  // A null reply gives empty content, not an error.
  if (dv::isNull(reply)) co_return content;
  const QVariantMap map = dv::toMap(reply, u"readClipboard");
  const QVariant text = map.value(u"text"_s);
  // A missing entry or one of another type is skipped; the files below are still read.
  if (text.metaType().id() == QMetaType::QString) content.text = text.toString();
  if (const auto files = dv::asList(map.value(u"files"_s)))
    for (const QVariant &file : *files)
      if (file.metaType().id() == QMetaType::QString) content.files << file.toString();
  co_return content;
}

QCoro::Task<> WindowsClipboard::writeText(QString text) {
  auto call = channel_->invoke(u"writeClipboard"_s, QVariantMap{{u"text"_s, text}});
  co_await call;
}

}  // namespace q7
