/*
 * Builds the maps a scripted desktop host answers with; each builder supplies its own keys and
 * leaves the rectangle to withRect.
 */
#include "support/desktop_fixtures.h"

namespace q7::test {

using namespace Qt::StringLiterals;

QVariantMap captureReply(qint64 width, qint64 height, qint64 left, qint64 top) {
  QByteArray pixels;
  pixels.reserve(width * height * 4);
  // Four bytes a pixel in blue, green, red, alpha order, with alpha full: a 2 × 3 frame gives 24
  // bytes, rows packed without padding.
  for (qint64 i = 0; i < width * height; ++i) pixels.append("\x30\x60\x90\xff", 4);
  QVariantMap reply = withRect({}, left, top, width, height);
  reply.insert(u"bytes"_s, pixels);
  return reply;
}

QVariantMap elementMap(const QString &name, qint64 type, qint64 left, qint64 top, qint64 width, qint64 height,
                       bool interactive, bool offscreen) {
  return withRect({{u"name"_s, name},
                   {u"type"_s, i64(type)},
                   {u"enabled"_s, true},
                   {u"interactive"_s, interactive},
                   {u"offscreen"_s, offscreen}},
                  left, top, width, height);
}

QVariantMap lineMap(const QString &text, qint64 left, qint64 top, qint64 width, qint64 height) {
  return withRect({{u"text"_s, text}}, left, top, width, height);
}

}  // namespace q7::test
