#include "core/image/chat_image.h"

#include <QBuffer>
#include <QFuture>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

QString unreadable() { return u"这张图我读不了，换一张试试。"_s; }

// What a decoded picture may take, as Qt's own allocation limit.
constexpr qint64 kMostDecodedBytes = qint64{128} * 1024 * 1024;

// The size after the longer side is brought down to the limit.
QSize chatSize(QSize upright) {
  const int w = upright.width();
  const int h = upright.height();
  if (std::max(w, h) <= kChatImageLongestSide) return upright;
  if (h > w) return {std::max(1, static_cast<int>(std::lround(w * double(kChatImageLongestSide) / h))), kChatImageLongestSide};
  return {kChatImageLongestSide, std::max(1, static_cast<int>(std::lround(h * double(kChatImageLongestSide) / w)))};
}

// Colour over white: JPEG has no alpha, and Qt's writer would otherwise
// keep whatever colour lies under a transparent pixel. Drawing into a new
// image also leaves every piece of metadata behind.
QImage overWhite(const QImage &picture) {
  const QImage source = picture.convertToFormat(QImage::Format_ARGB32);
  QImage out(source.size(), QImage::Format_RGB32);
  for (int y = 0; y < source.height(); ++y) {
    const auto *in = reinterpret_cast<const QRgb *>(source.constScanLine(y));
    auto *row = reinterpret_cast<QRgb *>(out.scanLine(y));
    for (int x = 0; x < source.width(); ++x) {
      const int a = qAlpha(in[x]);
      const auto blend = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
      row[x] = qRgb(blend(qRed(in[x])), blend(qGreen(in[x])), blend(qBlue(in[x])));
    }
  }
  return out;
}

}  // namespace

QByteArray downscaleForChat(const QByteArray &bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  if (!reader.canRead()) throw ImagePrepException(unreadable());

  const QSize stored = reader.size();
  const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
  std::optional<QSize> target;
  if (stored.isValid()) {
    target = chatSize(turned ? stored.transposed() : stored);
    // A phone photo may be bigger than any decoded picture may be. JPEG can
    // decode at a half, a quarter or an eighth of its size, still no
    // smaller than the chat size; anything else that big is refused.
    const qint64 pixels = qint64(stored.width()) * stored.height();
    if (pixels * 4 > kMostDecodedBytes) {
      if (reader.format() != "jpeg") throw ImagePrepException(unreadable());
      int k = 2;
      while (k < 8 && pixels / (qint64(k) * k) * 4 > kMostDecodedBytes) k *= 2;
      if (pixels / (qint64(k) * k) * 4 > kMostDecodedBytes) throw ImagePrepException(unreadable());
      reader.setScaledSize(QSize((stored.width() + k - 1) / k, (stored.height() + k - 1) / k));
    }
  }

  QImage picture = reader.read();
  if (picture.isNull()) throw ImagePrepException(unreadable());
  const QSize size = target.value_or(chatSize(picture.size()));
  if (picture.size() != size) picture = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  const QImage flat = overWhite(picture);

  QByteArray jpeg;
  QBuffer out(&jpeg);
  out.open(QIODevice::WriteOnly);
  QImageWriter writer(&out, "jpeg");
  writer.setQuality(85);
  if (!writer.write(flat)) throw ImagePrepException(unreadable());
  return jpeg;
}

QCoro::Task<QByteArray> downscaleForChatInBackground(QByteArray bytes) {
  // Exceptions do not cross a QFuture: the worker answers none instead.
  QFuture<std::optional<QByteArray>> future = QtConcurrent::run([bytes = std::move(bytes)]() -> std::optional<QByteArray> {
    try {
      return downscaleForChat(bytes);
    } catch (...) {
      return std::nullopt;
    }
  });
  std::optional<QByteArray> prepared = co_await future;
  if (!prepared) throw ImagePrepException(unreadable());
  co_return *prepared;
}

}  // namespace q7
