/*
 * Limits how many screenshots a message list carries by walking it from the newest message back
 * and spending an allowance of two images, with a note left in each message that loses some.
 */
#include "core/agent/unattended_images.h"

#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kKeptImages = 2;

ChatMessage withImages(const ChatMessage &message, QList<ImagePart> images) {
  static const QString note = u"（这张截图已经从上下文里移出，为了省 token。要看的话重新截一次。）"_s;
  const QString text = trim(message.content);
  ChatMessage out = message.copyWith(text.isEmpty() ? note : text + u'\n' + note);
  out.images = std::move(images);
  return out;
}

}  // namespace

QList<ChatMessage> capUnattendedImages(const QList<ChatMessage> &messages) {
  QList<ChatMessage> out = messages;
  qsizetype allowance = kKeptImages;
  // With 1, 3 and 1 images from old to new, the newest keeps its one, the middle keeps its last
  // one and the oldest loses its own.
  for (qsizetype i = out.size() - 1; i >= 0; --i) {
    const ChatMessage &message = out[i];
    const qsizetype count = message.images.size();
    if (count == 0) continue;
    if (allowance == 0) {
      out[i] = withImages(message, {});
    } else if (count > allowance) {
      out[i] = withImages(message, message.images.mid(count - allowance));
      allowance = 0;
    } else {
      allowance -= count;
    }
  }
  return out;
}

}  // namespace q7
