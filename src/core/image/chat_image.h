#pragma once
// Pictures the user gives the assistant, made small enough for the model's
// context: an upright JPEG, its longer side at most 1024 pixels, without
// metadata.

#include <QByteArray>

#include <QCoro/QCoroTask>

#include "core/util/errors.h"

namespace q7 {

// The picture cannot be used; the sentence is for the user.
Q7_DECLARE_ERROR(ImagePrepException);

inline constexpr int kChatImageLongestSide = 1024;

// Decodes whatever format the bytes hold, turns the picture upright by its
// EXIF orientation, brings its longer side down to 1024 (nearest
// neighbour), lays it over white and encodes it as JPEG of quality 85.
// Throws ImagePrepException. Pure but heavy: callers on the event loop use
// the background form.
QByteArray downscaleForChat(const QByteArray &bytes);

// downscaleForChat on a worker that owns its copy of the bytes.
QCoro::Task<QByteArray> downscaleForChatInBackground(QByteArray bytes);

}  // namespace q7
