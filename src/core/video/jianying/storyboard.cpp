/*
 * Reads a storyboard given as JSON into typed video, text and audio shots, with times in
 * microseconds. Storyboard::parse checks the name and the three lists, then hands each element to
 * its shot reader, which pulls fields through small shared helpers. Optional numbers that are
 * missing or unreadable quietly take a default, whereas missing required text, a wrong container
 * type or an unknown keyframe property throws StoryboardException with a sentence naming the
 * problem. Numbers may be written as JSON numbers or as decimal text, and both go through
 * storyboardNumber.
 */
#include "core/video/jianying/storyboard.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/util/text.h"
#include "core/video/jianying/numbers.h"

namespace q7 {

namespace {

using namespace Qt::StringLiterals;

const QString kBackquote = u"`"_s;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Sign, digits with an optional fraction (".5" and "5." too), optional
// exponent. Nothing else: the stock parsers also take "nan", "inf" and hex.
bool isDecimalNotation(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  // The count covers both sides of the point, so ".5" and "5." pass while "." and "+" do not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++exponent;
    // An exponent mark needs digits after it: "1e" and "1e+" are refused.
    if (exponent == 0) return false;
  }
  return i == s.size();
}

std::optional<double> parseDecimal(const QString &text) {
  const QString trimmed = trim(text);
  for (QChar c : trimmed) {
    // Full-width digits and other non-ASCII characters end here, before the text is handled byte
    // by byte.
    if (c.unicode() > 0x7F) return std::nullopt;
  }
  const std::string ascii = trimmed.toStdString();
  if (!isDecimalNotation(ascii)) return std::nullopt;
  const char *first = ascii.data();
  const char *last = first + ascii.size();
  // The notation check has already refused empty text, so there is a first character to look at.
  if (*first == '+') ++first;  // from_chars takes no plus sign
  double value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // Text can be well formed and still not fit a double: "1e999" gives nothing.
  if (error != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The fallback stands in for a missing key and for a value that cannot be read; a written 0 is
// kept.
double numberOr(const Json &object, const char *key, double fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  return storyboardNumber(*it).value_or(fallback);
}

qint64 secondsOr(const Json &object, const char *key, qint64 fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  return storyboardSeconds(*it).value_or(fallback);
}

// Returns a reference into `object`, or to a shared null, so callers must not outlive the object
// with it. A missing key and a written null look the same to them, and lookups can be chained
// through a missing parent.
const Json &member(const Json &object, const char *key) {
  static const Json absent;
  if (!object.is_object()) return absent;
  auto it = object.find(key);
  return it == object.end() ? absent : *it;
}

QString missingField(const char *key) {
  return u"缺少必填字段 "_s + kBackquote + QString::fromUtf8(key) + kBackquote;
}

QString requiredText(const Json &object, const char *key) {
  const std::optional<QString> text = jsonString(member(object, key));
  if (!text) throw StoryboardException(missingField(key));
  QString trimmed = trim(*text);
  // Text of blanks alone gets the same error as a missing field.
  if (trimmed.isEmpty()) throw StoryboardException(missingField(key));
  return trimmed;
}

const Json &asMap(const Json &value, const QString &label) {
  if (!value.is_object()) throw StoryboardException(label + u" 格式不对，应该是一个对象"_s);
  return value;
}

const Json &topList(const Json &object, const char *key) {
  static const Json empty = Json::array();
  const Json &value = member(object, key);
  // A missing or null list is simply empty; any other non-array is refused, so a mistyped list is
  // not silently dropped.
  if (value.is_null()) return empty;
  if (!value.is_array()) throw StoryboardException(kBackquote + QString::fromUtf8(key) + kBackquote + u" 要是数组"_s);
  return value;
}

double clampUnit(double value, double low, double high) { return std::clamp(value, low, high); }

// Accepts a bare name, which leaves the duration at 0, or an object with a required name and an
// optional duration in seconds. Null means no animation, and anything else throws.
std::optional<ShotAnimation> animation(const Json &value, const QString &category) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return ShotAnimation{fromStd(value.get<std::string>()), category, 0};
  const Json &object = asMap(value, u"动画"_s);
  QString name = requiredText(object, "name");
  return ShotAnimation{name, category, secondsOr(object, "duration", 0)};
}

// Matches the word exactly, including case. "uniform_scale", "scale" and "scale_x" all lead to
// KFTypeScaleX; an unknown word throws instead of dropping the keyframe.
QString propertyName(const QString &word) {
  static const std::pair<const char16_t *, const char16_t *> kNames[] = {
      {u"uniform_scale", u"KFTypeScaleX"}, {u"scale_x", u"KFTypeScaleX"},
      {u"scale", u"KFTypeScaleX"},         {u"scale_y", u"KFTypeScaleY"},
      {u"position_x", u"KFTypePositionX"}, {u"position_y", u"KFTypePositionY"},
      {u"rotation", u"KFTypeRotation"},    {u"alpha", u"KFTypeAlpha"},
      {u"volume", u"KFTypeVolume"},        {u"brightness", u"KFTypeBrightness"},
      {u"contrast", u"KFTypeContrast"},    {u"saturation", u"KFTypeSaturation"},
  };
  for (const auto &[storyboardWord, editorName] : kNames) {
    if (word == QStringView(storyboardWord)) return QString::fromUtf16(editorName);
  }
  throw StoryboardException(u"不认识的关键帧属性："_s + word);
}

// The text form of a property word: a number 5 reads "5".
QString wordOf(const Json &value) {
  if (std::optional<QString> text = jsonString(value)) return *text;
  return fromStd(dumpJson(value));
}

QList<Keyframe> keyframes(const Json &value, const QString &label) {
  QList<Keyframe> frames;
  if (value.is_null()) return frames;
  if (!value.is_array()) throw StoryboardException(label + u" 的 keyframes 要是数组"_s);
  for (const Json &element : value) {
    if (!element.is_array() || element.size() < 2) {
      throw StoryboardException(label + u" 的关键帧格式不对，应该像 [\"uniform_scale\", 0, 1.0]"_s);
    }
    if (element.size() == 2) {
      // The two-element form is a time and a volume: [2, 0.8] is volume 0.8 at 2,000,000 µs.
      frames.append({u"KFTypeVolume"_s, storyboardSeconds(element[0]).value_or(0),
                     storyboardNumber(element[1]).value_or(0)});
    } else {
      // The longer form names its property first: ["alpha", 1.5, 0.5] is KFTypeAlpha 0.5 at
      // 1,500,000 µs. Elements after the third are ignored, and an unreadable time or value
      // becomes 0.
      frames.append({propertyName(wordOf(element[0])), storyboardSeconds(element[1]).value_or(0),
                     storyboardNumber(element[2]).value_or(0)});
    }
  }
  return frames;
}

// What a video and an audio shot both say, first: the file, where it sits
// on the timeline and in the file, and how loud.
template <typename Shot>
Shot mediaShot(const Json &o) {
  Shot shot;
  shot.material = requiredText(o, "material");
  shot.start = secondsOr(o, "start", 0);
  // Stays 0 when not given; unlike a subtitle, a media shot is not refused for it.
  shot.duration = secondsOr(o, "duration", 0);
  shot.sourceStart = secondsOr(o, "source_start", 0);
  shot.volume = numberOr(o, "volume", 1);
  return shot;
}

// `position` counts from 1 and serves only the wording of errors.
VideoShot videoShot(const Json &value, qsizetype position) {
  const QString label = u"第 "_s + QString::number(position) + u" 段视频"_s;
  const Json &o = asMap(value, label);
  VideoShot shot = mediaShot<VideoShot>(o);
  shot.scale = numberOr(o, "scale", 1);
  shot.transformX = numberOr(o, "transform_x", 0);
  shot.transformY = numberOr(o, "transform_y", 0);
  shot.intro = animation(member(o, "intro"), u"video_in"_s);
  shot.outro = animation(member(o, "outro"), u"video_out"_s);
  shot.transition = animation(member(o, "transition"), u"transitions"_s);
  shot.keyframes = keyframes(member(o, "keyframes"), label);
  return shot;
}

// Falls back to white unless there are at least three components. Each one is read alone: [2, 0.5,
// "x"] gives 1, 0.5, 1.
std::array<double, 3> color(const Json &value) {
  std::array<double, 3> rgb{1, 1, 1};
  if (!value.is_array() || value.size() < 3) return rgb;
  for (size_t i = 0; i < 3; ++i) rgb[i] = clampUnit(storyboardNumber(value[i]).value_or(1), 0, 1);
  return rgb;
}

TextShot textShot(const Json &value, qsizetype position) {
  const QString label = u"第 "_s + QString::number(position) + u" 条字幕"_s;
  const Json &o = asMap(value, label);
  TextShot shot;
  shot.text = requiredText(o, "text");
  shot.start = secondsOr(o, "start", 0);
  shot.duration = secondsOr(o, "duration", 0);
  // Catches a missing, unreadable, zero or negative duration alike, and also one so short that it
  // rounds to 0 µs.
  if (shot.duration <= 0) {
    throw StoryboardException(u"第 "_s + QString::number(position) + u" 条字幕（"_s + shot.text +
                              u"）没写 duration，字幕必须有长度。"_s);
  }
  const Json &style = member(o, "style");  // anything but an object reads as empty
  shot.size = numberOr(style, "size", 6);
  shot.color = color(member(style, "color"));
  // Only a JSON true turns the style on; 1 or "true" leaves it off.
  shot.bold = member(style, "bold") == Json(true);
  shot.italic = member(style, "italic") == Json(true);
  shot.underline = member(style, "underline") == Json(true);
  shot.alpha = clampUnit(numberOr(style, "alpha", 1), 0, 1);
  // Held to 0 through 2, with 1 as the default: 7 becomes 2 and -3 becomes 0. Text is not read as
  // a number here, so "2" in quotes gives 1.
  shot.align = std::clamp(jsonWholeInt(member(style, "align")).value_or(1), 0, 2);
  shot.letterSpacing = numberOr(style, "letter_spacing", 0);
  shot.lineSpacing = numberOr(style, "line_spacing", 0);
  shot.maxLineWidth = clampUnit(numberOr(style, "max_line_width", 0.82), 0.1, 1.0);
  // As with the style, a clip that is not an object leaves the defaults in place.
  const Json &clip = member(o, "clip");
  shot.transformX = numberOr(clip, "transform_x", 0);
  shot.transformY = numberOr(clip, "transform_y", -0.7);
  shot.intro = animation(member(o, "intro"), u"text_in"_s);
  shot.outro = animation(member(o, "outro"), u"text_out"_s);
  shot.loop = animation(member(o, "loop"), u"text_loop"_s);
  return shot;
}

AudioShot audioShot(const Json &value, qsizetype position) {
  const QString label = u"第 "_s + QString::number(position) + u" 段音频"_s;
  const Json &o = asMap(value, label);
  AudioShot shot = mediaShot<AudioShot>(o);
  shot.fadeIn = secondsOr(o, "fade_in", 0);
  shot.fadeOut = secondsOr(o, "fade_out", 0);
  shot.keyframes = keyframes(member(o, "keyframes"), label);
  return shot;
}

}  // namespace

// An integer or real is taken as a double, and text must be plain decimal notation. Other types
// give nothing, which lets each caller choose its own default.
std::optional<double> storyboardNumber(const Json &value) {
  if (value.is_number()) {
    const double number = value.get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
  }
  if (std::optional<QString> text = jsonString(value)) return parseDecimal(*text);
  return std::nullopt;
}

// Both 4.1 and "4.1" give 4,100,000. A time beyond the range of microsFromSeconds counts as not
// given, so the caller's default applies.
std::optional<qint64> storyboardSeconds(const Json &value) {
  const std::optional<double> seconds = storyboardNumber(value);
  if (!seconds) return std::nullopt;
  return microsFromSeconds(*seconds);
}

// Fills a board or throws at the first problem, so no half-read board reaches the caller. The name
// is checked before the lists, and the lists' types before any shot.
Storyboard Storyboard::parse(const Json &object) {
  Storyboard board;
  board.name = requiredText(object, "name");
  const Json &video = topList(object, "video");
  const Json &text = topList(object, "text");
  const Json &audio = topList(object, "audio");
  if (video.empty() && text.empty() && audio.empty()) {
    throw StoryboardException(u"分镜表是空的：至少要有一段视频、一条字幕或一段音频。"_s);
  }
  // Whole numbers only: 1080.9 is cut to 1080, while "720" as text takes the default. Zero and
  // negative sizes pass through unchanged.
  board.width = jsonWholeInt(member(object, "width")).value_or(1080);
  board.height = jsonWholeInt(member(object, "height")).value_or(1920);
  board.fps = jsonWholeInt(member(object, "fps")).value_or(30);
  // Positions start at 1, so the first element is named as number 1 in an error.
  for (size_t i = 0; i < video.size(); ++i) board.video.append(videoShot(video[i], qsizetype(i) + 1));
  for (size_t i = 0; i < text.size(); ++i) board.text.append(textShot(text[i], qsizetype(i) + 1));
  for (size_t i = 0; i < audio.size(); ++i) board.audio.append(audioShot(audio[i], qsizetype(i) + 1));
  return board;
}

}  // namespace q7
