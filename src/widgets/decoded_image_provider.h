#pragma once
// Hands the file pane's decoded pictures to Image items ("image://decoded/…").

#include <QQuickImageProvider>

namespace q7::ui {

class DecodedImageProvider : public QQuickImageProvider {
 public:
  DecodedImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

}  // namespace q7::ui
