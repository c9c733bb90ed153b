#pragma once
// The shot list the model writes for a video draft. Parsing checks form
// only (whether files and effects exist is the writer's business) and turns
// every time in seconds into microseconds.
//
// `core/video/jianying/` turns the model's storyboard into a draft folder of
// the JianYing editor. `Storyboard::parse` checks form only and turns seconds
// into microseconds; every failure is a `StoryboardException` carrying the
// sentence the model reads.
//
// Invariants: parsing checks form only and never touches the disk; every
// failure is a `StoryboardException` with the sentence the model reads; times
// are whole microseconds reached only through `numbers.h`.

#include <QList>
#include <QString>

#include <array>
#include <optional>

#include "core/util/errors.h"
#include "core/util/json.h"

namespace q7 {

// One Chinese sentence for the model, naming the shot by its position.
Q7_DECLARE_ERROR(StoryboardException);

struct ShotAnimation {
  QString name;  // as the storyboard wrote it
  QString category;  // effect category key, fixed by the slot
  qint64 duration = 0;  // 0 or less: the catalogue's default

  friend bool operator==(const ShotAnimation &, const ShotAnimation &) = default;
};

struct Keyframe {
  QString property;  // the editor's name, such as "KFTypeScaleX"
  qint64 timeOffset = 0;  // from the start of the segment
  double value = 0;

  friend bool operator==(const Keyframe &, const Keyframe &) = default;
};

struct VideoShot {
  QString material;
  qint64 start = 0;
  qint64 duration = 0;  // 0 or less: not given
  qint64 sourceStart = 0;
  double volume = 1;
  double scale = 1;
  double transformX = 0;
  double transformY = 0;
  std::optional<ShotAnimation> intro;
  std::optional<ShotAnimation> outro;
  std::optional<ShotAnimation> transition;  // from the previous video shot
  QList<Keyframe> keyframes;

  friend bool operator==(const VideoShot &, const VideoShot &) = default;
};

struct TextShot {
  QString text;
  qint64 start = 0;
  qint64 duration = 0;  // at least 1
  double size = 6;
  std::array<double, 3> color{1, 1, 1};  // red, green, blue in 0..1
  bool bold = false;
  bool italic = false;
  bool underline = false;
  double alpha = 1;
  int align = 1;  // 0, 1 or 2
  double letterSpacing = 0;
  double lineSpacing = 0;
  double maxLineWidth = 0.82;  // share of the canvas, 0.1..1
  double transformX = 0;
  double transformY = -0.7;
  std::optional<ShotAnimation> intro;
  std::optional<ShotAnimation> outro;
  std::optional<ShotAnimation> loop;

  friend bool operator==(const TextShot &, const TextShot &) = default;
};

struct AudioShot {
  QString material;
  qint64 start = 0;
  qint64 duration = 0;  // 0 or less: not given
  qint64 sourceStart = 0;
  double volume = 1;
  qint64 fadeIn = 0;  // 0 or less: none
  qint64 fadeOut = 0;
  QList<Keyframe> keyframes;

  friend bool operator==(const AudioShot &, const AudioShot &) = default;
};

struct Storyboard {
  QString name;
  int width = 1080;
  int height = 1920;
  int fps = 30;
  QList<VideoShot> video;
  QList<TextShot> text;
  QList<AudioShot> audio;

  // Throws StoryboardException at the first fault.
  static Storyboard parse(const Json &object);
};

// The storyboard's value readers, shared with the tools that take seconds.
// A JSON number, or a text in decimal notation (sign, fraction and exponent
// allowed, white space at the ends); nothing for "nan", "inf", a text that
// overflows, and every other value.
std::optional<double> storyboardNumber(const Json &value);
// storyboardNumber in microseconds; nothing beyond ±kMaxMicros.
std::optional<qint64> storyboardSeconds(const Json &value);

}  // namespace q7
