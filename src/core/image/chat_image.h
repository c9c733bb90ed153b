#pragma once
// Pictures the user gives the assistant, made small enough for the model's
// context: an upright JPEG, its longer side at most 1024 pixels, without
// metadata.
//
// `core/image/chat_image`: `downscaleForChat` decodes with Qt's image readers
// (`setAutoTransform` applies the EXIF orientation; WebP and more come from
// `qt6-image-formats-plugins`), resizes nearest-neighbour to a longer side of
// 1024, lays the picture over white (JPEG keeps no alpha and Qt's writer would
// keep the colour under a transparent pixel; a new image also carries no
// metadata) and writes JPEG 85. A picture whose decoded size passes Qt's 128 MB
// limit is decoded at a half, quarter or eighth when it is a JPEG (libjpeg
// scales while decoding) and refused otherwise, before anything is allocated (a
// small PNG declaring 20000×20000). `downscaleForChatInBackground` runs it on a
// worker. `pruneOldImages` keeps the pictures of the newest three messages that
// have any.
//
// Invariants: a picture is never decoded past Qt's allocation limit (scaled
// while decoding, or refused before anything is allocated); the output carries
// no metadata and no alpha; decoding runs on a worker.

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
