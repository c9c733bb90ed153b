#pragma once
// What the probe learns of one media file from its headers.

#include <QString>

#include "core/util/errors.h"

namespace q7 {

// A file the probe cannot make sense of; one sentence naming the path.
Q7_DECLARE_ERROR(MediaProbeException);

// A file that could not be opened or read: the file system's own message.
Q7_DECLARE_ERROR(MediaReadError);

enum class MediaKind { video, audio, image };

struct MediaInfo {
  MediaKind kind = MediaKind::video;
  qint64 durationUs = 0;  // 0 for images
  qint64 width = 0;  // 0 for audio
  qint64 height = 0;
  bool hasAudio = false;

  // "1920×1080", or "—" when either side is unknown.
  QString sizeText() const;

  friend bool operator==(const MediaInfo &, const MediaInfo &) = default;
};

}  // namespace q7
