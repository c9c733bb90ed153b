/*
 * Looks up a decoded picture by id, reports its unscaled size, then scales it, proportions kept,
 * to fit a valid requested size.
 */
#include "widgets/decoded_image_provider.h"

#include "providers/file_pane_state.h"

namespace q7::ui {

QImage DecodedImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize) {
  QImage image = DecodedImages::get(id);
  if (size) *size = image.size();
  if (requestedSize.isValid() && !image.isNull())
    image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}

}  // namespace q7::ui
