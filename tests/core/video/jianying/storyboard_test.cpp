/*
 * Checks how storyboard JSON becomes shots with times in microseconds, and which sentence each
 * kind of fault produces. Parsing is lenient about single values and strict about structure: an
 * unreadable number takes its field's default, while a missing name, a list of the wrong type or
 * an unknown keyframe word throws StoryboardException. The helpers wrap one value in the smallest
 * storyboard that parses, so a case shows just the part it is about. Shots are compared as whole
 * structs, which means that a field not set in the expected shot must have kept its default.
 */
#include "core/video/jianying/storyboard.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/mcp/mcp_exception.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

Storyboard parseText(const char *json) { return Storyboard::parse(Json::parse(json)); }

// Gives the marker "(parsed)" when nothing is thrown, so a fault that slipped through is visible
// in the comparison. Exceptions of other types leave the helper and fail the test.
QString failureOf(const char *json) {
  try {
    parseText(json);
  } catch (const StoryboardException &e) {
    return e.message();
  }
  return u"(parsed)"_s;
}

// One video shot whose key `key` holds `value`.
VideoShot videoWith(const std::string &key, const std::string &value) {
  // The value is pasted in as raw JSON, so a string needs its own quotes: key duration with 2.1
  // ends in "duration":2.1, while R"("2.1")" passes the text. The material is there because a
  // video shot without one is refused.
  const std::string json = R"({"name":"n","video":[{"material":"/m.mp4",")" + key + "\":" + value + "}]}";
  return Storyboard::parse(Json::parse(json)).video.at(0);
}

TextShot textWithStyle(const std::string &style) {
  // The duration is needed, since a subtitle without a positive one is refused before its style
  // could be looked at.
  const std::string json = R"({"name":"n","text":[{"text":"t","duration":1,"style":)" + style + "}]}";
  return Storyboard::parse(Json::parse(json)).text.at(0);
}

TEST(Storyboard, ParsesAWholeStoryboard) {
  const Storyboard board = parseText(R"({
    "name": "  旅行 ", "width": 1920, "height": 1080, "fps": 25, "extra": true,
    "video": [{"material": " /media/a.mp4 ", "start": 0, "duration": 2.1, "source_start": "1.5",
               "volume": 0.5, "scale": 1.2, "transform_x": 0.1, "transform_y": -0.2,
               "intro": {"name": " 渐显 ", "duration": 0.4}, "outro": null, "transition": "叠化 ",
               "keyframes": [["uniform_scale", 0, 1.0], ["uniform_scale", 2.1, 1.04], [0, 0.5]]}],
    "text": [{"text": " 字幕 ", "start": 0.3, "duration": 2.0,
              "style": {"size": 9, "color": [1, 0.5, 0], "align": 0, "letter_spacing": 5, "line_spacing": 1.5,
                        "bold": true, "italic": true, "underline": true, "alpha": 0.8, "max_line_width": 0.6},
              "clip": {"transform_x": 0.2, "transform_y": -0.5},
              "intro": {"name": "渐显", "duration": 0.3}, "outro": "渐隐", "loop": "跳动"}],
    "audio": [{"material": "/media/b.mp3", "start": 1, "duration": 30, "source_start": 2, "volume": 0.08,
               "fade_in": 1.5, "fade_out": 2.0, "keyframes": [[1, 0.2], ["volume", 2, 0.4]]}]
  })");
  // Spaces around the name are dropped, and the unknown key "extra" is passed over without an
  // error. The same trimming applies to the material path and the subtitle text further down.
  EXPECT_EQ(board.name, u"旅行"_s);
  EXPECT_EQ(board.width, 1920);
  EXPECT_EQ(board.height, 1080);
  EXPECT_EQ(board.fps, 25);

  VideoShot video;
  video.material = u"/media/a.mp4"_s;
  video.duration = 2100000;
  video.sourceStart = 1500000;
  video.volume = 0.5;
  video.scale = 1.2;
  video.transformX = 0.1;
  video.transformY = -0.2;
  // The category comes from the slot, not from the name: the same 渐显 is "video_in" here and
  // "text_in" in the subtitle. The null outro leaves that field at its default.
  video.intro = ShotAnimation{u"渐显"_s, u"video_in"_s, 400000};
  video.transition = ShotAnimation{u"叠化 "_s, u"transitions"_s, 0};  // a bare name is taken as written
  // A keyframe of three items names its property first. One of two items is time and value for the
  // volume, so [0, 0.5] becomes KFTypeVolume at 0 with 0.5.
  video.keyframes = {{u"KFTypeScaleX"_s, 0, 1.0}, {u"KFTypeScaleX"_s, 2100000, 1.04}, {u"KFTypeVolume"_s, 0, 0.5}};
  EXPECT_EQ(board.video, QList<VideoShot>{video});

  TextShot text;
  text.text = u"字幕"_s;
  text.start = 300000;
  text.duration = 2000000;
  text.size = 9;
  text.color = {1, 0.5, 0};
  text.bold = text.italic = text.underline = true;
  text.alpha = 0.8;
  text.align = 0;
  text.letterSpacing = 5;
  text.lineSpacing = 1.5;
  text.maxLineWidth = 0.6;
  text.transformX = 0.2;
  text.transformY = -0.5;
  text.intro = ShotAnimation{u"渐显"_s, u"text_in"_s, 300000};
  text.outro = ShotAnimation{u"渐隐"_s, u"text_out"_s, 0};
  text.loop = ShotAnimation{u"跳动"_s, u"text_loop"_s, 0};
  EXPECT_EQ(board.text, QList<TextShot>{text});

  AudioShot audio;
  audio.material = u"/media/b.mp3"_s;
  audio.start = 1000000;
  audio.duration = 30000000;
  audio.sourceStart = 2000000;
  audio.volume = 0.08;
  audio.fadeIn = 1500000;
  audio.fadeOut = 2000000;
  audio.keyframes = {{u"KFTypeVolume"_s, 1000000, 0.2}, {u"KFTypeVolume"_s, 2000000, 0.4}};
  EXPECT_EQ(board.audio, QList<AudioShot>{audio});
}

TEST(Storyboard, DefaultsOfAMinimalStoryboard) {
  // A list that is null counts as absent, and one subtitle is enough for the storyboard not to be
  // empty.
  const Storyboard board = parseText(R"({"name":"n","video":null,"text":[{"text":"只有字幕","duration":1}]})");
  EXPECT_EQ(board.width, 1080);
  EXPECT_EQ(board.height, 1920);
  EXPECT_EQ(board.fps, 30);
  EXPECT_TRUE(board.video.isEmpty());
  EXPECT_TRUE(board.audio.isEmpty());
  EXPECT_EQ(board.text.at(0), (TextShot{.text = u"只有字幕"_s, .duration = 1000000}));

  // Unlike subtitles, video and audio shots may leave out the duration; it then keeps the struct's
  // default.
  const VideoShot video = parseText(R"({"name":"n","video":[{"material":"m"}]})").video.at(0);
  EXPECT_EQ(video, VideoShot{.material = u"m"_s});
  const AudioShot audio = parseText(R"({"name":"n","audio":[{"material":"m"}]})").audio.at(0);
  EXPECT_EQ(audio, AudioShot{.material = u"m"_s});
}

TEST(Storyboard, ReadsSecondsAsDecimalNumbersOnly) {
  struct Case {
    std::string value;
    qint64 micros;
  };
  const Case cases[] = {
      {"2.1", 2100000},
      {R"("2.1")", 2100000},
      {"4.1", 4100000},
      {"8.2", 8200000},
      {"16.4", 16400000},
      {R"("16.4")", 16400000},
      {"-1.5", -1500000},
      {R"(" +2 ")", 2000000},
      {R"("\u30002.5\u00a0")", 2500000},
      {R"(".5")", 500000},
      {R"("5.")", 5000000},
      {R"("1e1")", 10000000},
      {R"("-2E-1")", -200000},
      {"0.0000005", 1},
      {R"("abc")", 0},
      {R"("")", 0},
      {R"("nan")", 0},
      {R"("NaN")", 0},
      {R"("inf")", 0},
      {R"("-Infinity")", 0},
      {R"("1e400")", 0},
      {"1e300", 0},
      {R"("0x10")", 0},
      {R"("1,5")", 0},
      {R"("1.5s")", 0},
      {R"("e5")", 0},
      {R"("1e")", 0},
      {R"("２")", 0},
      {"9007199255", 0},
      {"true", 0},
      {"[1]", 0},
      {"null", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(videoWith("duration", c.value).duration, c.micros) << c.value;
  // The fallback is the field's own default and not a general 0: an unreadable volume stays at 1.
  EXPECT_EQ(videoWith("volume", R"("1e400")").volume, 1);
  EXPECT_EQ(videoWith("scale", R"(" 0.25 ")").scale, 0.25);
  EXPECT_EQ(videoWith("start", "-3").start, -3000000);
}

TEST(Storyboard, WholeNumbersTruncateAndSaturate) {
  struct Case {
    std::string value;
    int width;
  };
  const int maxInt = std::numeric_limits<int>::max();
  // Stricter than seconds: a number in quotes is not read, so "720" as text leaves the default
  // 1080. Real numbers lose their fraction toward zero, and those outside int stop at its limits
  // instead of wrapping.
  const Case cases[] = {
      {"720", 720},
      {"720.9", 720},
      {"-720.9", -720},
      {R"("720")", 1080},
      {"null", 1080},
      {"false", 1080},
      {"1e300", maxInt},
      {"-1e300", std::numeric_limits<int>::min()},
      {"18446744073709551615", maxInt},
  };
  for (const Case &c : cases) {
    const std::string json = R"({"name":"n","width":)" + c.value + R"(,"text":[{"text":"t","duration":1}]})";
    EXPECT_EQ(Storyboard::parse(Json::parse(json)).width, c.width) << c.value;
  }
}

TEST(Storyboard, SubtitleStyleIsClampedAndDefaulted) {
  using Rgb = std::array<double, 3>;
  // The first three components are read one by one and kept within 0 to 1; an unreadable one
  // becomes 1 and a fourth is ignored. With fewer than three, or no list, the colour is white.
  EXPECT_EQ(textWithStyle(R"({"color":[2,-1,"0.5"]})").color, (Rgb{1, 0, 0.5}));
  EXPECT_EQ(textWithStyle(R"({"color":[0.2,"x",null,0]})").color, (Rgb{0.2, 1, 1}));
  EXPECT_EQ(textWithStyle(R"({"color":[1,1]})").color, (Rgb{1, 1, 1}));
  EXPECT_EQ(textWithStyle(R"({"color":"red"})").color, (Rgb{1, 1, 1}));

  struct AlignCase {
    std::string value;
    int align;
  };
  // The number is truncated first and then held within 0 to 2, so 1.9 gives 1 and 7 gives 2. Text
  // is not accepted, and "2" in quotes falls back to 1.
  for (const AlignCase &c : std::initializer_list<AlignCase>{
           {"7", 2}, {"-1", 0}, {"1.9", 1}, {"2", 2}, {R"("2")", 1}, {"1e300", 2}, {"18446744073709551615", 2}}) {
    EXPECT_EQ(textWithStyle(R"({"align":)" + c.value + "}").align, c.align) << c.value;
  }

  EXPECT_EQ(textWithStyle(R"({"max_line_width":0})").maxLineWidth, 0.1);
  EXPECT_EQ(textWithStyle(R"({"max_line_width":3})").maxLineWidth, 1.0);
  EXPECT_EQ(textWithStyle(R"({"alpha":1.5})").alpha, 1);
  EXPECT_EQ(textWithStyle(R"({"alpha":"-0.5"})").alpha, 0);
  EXPECT_EQ(textWithStyle(R"({"size":"12"})").size, 12);
  // The switches turn on for the JSON value true and nothing else tried here: neither the word in
  // quotes nor 1 counts.
  for (const char *notTrue : {R"("true")", "1", "null"}) {
    const TextShot t = textWithStyle(std::string(R"({"bold":)") + notTrue + R"(,"italic":)" + notTrue +
                                     R"(,"underline":)" + notTrue + "}");
    EXPECT_FALSE(t.bold || t.italic || t.underline) << notTrue;
  }

  // A style or clip that is not an object reads as an empty one.
  const Storyboard board = parseText(R"({"name":"n","text":[{"text":"t","duration":1,"style":5,"clip":[1]}]})");
  EXPECT_EQ(board.text.at(0), (TextShot{.text = u"t"_s, .duration = 1000000}));
}

TEST(Storyboard, KeyframePropertyWords) {
  // Three words share KFTypeScaleX, while scale_y has a property of its own. The fourth item in
  // the test keyframe must be ignored, and its time "0.5" in quotes must read as 500000.
  const std::pair<const char *, QString> words[] = {
      {"uniform_scale", u"KFTypeScaleX"_s}, {"scale_x", u"KFTypeScaleX"_s},
      {"scale", u"KFTypeScaleX"_s},         {"scale_y", u"KFTypeScaleY"_s},
      {"position_x", u"KFTypePositionX"_s}, {"position_y", u"KFTypePositionY"_s},
      {"rotation", u"KFTypeRotation"_s},    {"alpha", u"KFTypeAlpha"_s},
      {"volume", u"KFTypeVolume"_s},        {"brightness", u"KFTypeBrightness"_s},
      {"contrast", u"KFTypeContrast"_s},    {"saturation", u"KFTypeSaturation"_s},
  };
  for (const auto &[word, property] : words) {
    const VideoShot shot = videoWith("keyframes", std::string(R"([[")") + word + R"(", "0.5", 2, "ignored"]])");
    EXPECT_EQ(shot.keyframes, QList<Keyframe>({{property, 500000, 2}})) << word;
  }
  // Unreadable times and values take 0.
  EXPECT_EQ(videoWith("keyframes", R"([["alpha", "soon", "much"], ["x", 1]])").keyframes,
            QList<Keyframe>({{u"KFTypeAlpha"_s, 0, 0}, {u"KFTypeVolume"_s, 0, 1}}));
}

TEST(Storyboard, EveryFailureHasItsSentence) {
  struct Case {
    const char *json;
    QString message;
  };
  const QString empty = u"分镜表是空的：至少要有一段视频、一条字幕或一段音频。"_s;
  const QString keyframeForm = u"第 1 段视频 的关键帧格式不对，应该像 [\"uniform_scale\", 0, 1.0]"_s;
  // The order of checks shows in the cases: a bad name is reported before a bad list, and a bad
  // list before an empty storyboard. Positions in the sentences count from 1. Subtitle lengths are
  // judged after rounding, so 0.0000004 seconds becomes 0 and counts as not written. Property
  // words must match exactly, including case and spaces.
  const Case cases[] = {
      {R"({})", u"缺少必填字段 `name`"_s},
      {R"({"name":" \u3000 ","text":[{"text":"t","duration":1}]})", u"缺少必填字段 `name`"_s},
      {R"({"name":5,"video":{}})", u"缺少必填字段 `name`"_s},
      {R"({"name":"n","video":{}})", u"`video` 要是数组"_s},
      {R"({"name":"n","video":[],"text":"t"})", u"`text` 要是数组"_s},
      {R"({"name":"n","audio":5})", u"`audio` 要是数组"_s},
      {R"({"name":"n"})", empty},
      {R"({"name":"n","video":null,"text":[],"audio":[]})", empty},
      {R"({"name":"n","video":[5]})", u"第 1 段视频 格式不对，应该是一个对象"_s},
      {R"({"name":"n","text":[{"text":"t","duration":1},"s"]})", u"第 2 条字幕 格式不对，应该是一个对象"_s},
      {R"({"name":"n","audio":[null]})", u"第 1 段音频 格式不对，应该是一个对象"_s},
      {R"({"name":"n","video":[{"material":"a"},{"material":"b"},{"start":1}]})", u"缺少必填字段 `material`"_s},
      {R"({"name":"n","audio":[{"material":"  "}]})", u"缺少必填字段 `material`"_s},
      {R"({"name":"n","text":[{"duration":1}]})", u"缺少必填字段 `text`"_s},
      {R"({"name":"n","text":[{"text":" 你好 "}]})", u"第 1 条字幕（你好）没写 duration，字幕必须有长度。"_s},
      {R"({"name":"n","text":[{"text":"a","duration":1},{"text":"b","duration":0}]})",
       u"第 2 条字幕（b）没写 duration，字幕必须有长度。"_s},
      {R"({"name":"n","text":[{"text":"a","duration":-1}]})", u"第 1 条字幕（a）没写 duration，字幕必须有长度。"_s},
      {R"({"name":"n","text":[{"text":"a","duration":"abc"}]})", u"第 1 条字幕（a）没写 duration，字幕必须有长度。"_s},
      {R"({"name":"n","text":[{"text":"a","duration":1e300}]})", u"第 1 条字幕（a）没写 duration，字幕必须有长度。"_s},
      {R"({"name":"n","text":[{"text":"a","duration":"inf"}]})", u"第 1 条字幕（a）没写 duration，字幕必须有长度。"_s},
      {R"({"name":"n","text":[{"text":"a","duration":0.0000004}]})",
       u"第 1 条字幕（a）没写 duration，字幕必须有长度。"_s},
      {R"({"name":"n","video":[{"material":"m","intro":{"duration":0.3}}]})", u"缺少必填字段 `name`"_s},
      {R"({"name":"n","text":[{"text":"t","duration":1,"loop":{"name":""}}]})", u"缺少必填字段 `name`"_s},
      {R"({"name":"n","video":[{"material":"m","intro":5}]})", u"动画 格式不对，应该是一个对象"_s},
      {R"({"name":"n","video":[{"material":"m","transition":[]}]})", u"动画 格式不对，应该是一个对象"_s},
      {R"({"name":"n","video":[{"material":"m","keyframes":{}}]})", u"第 1 段视频 的 keyframes 要是数组"_s},
      {R"({"name":"n","audio":[{"material":"m","keyframes":"x"}]})", u"第 1 段音频 的 keyframes 要是数组"_s},
      {R"({"name":"n","video":[{"material":"m","keyframes":[[0]]}]})", keyframeForm},
      {R"({"name":"n","video":[{"material":"m","keyframes":[{"t":0}]}]})", keyframeForm},
      {R"({"name":"n","video":[{"material":"m","keyframes":[[0,1],"x"]}]})", keyframeForm},
      {R"({"name":"n","video":[{"material":"m","keyframes":[["zoom",0,1]]}]})", u"不认识的关键帧属性：zoom"_s},
      {R"({"name":"n","video":[{"material":"m","keyframes":[["Scale",0,1]]}]})", u"不认识的关键帧属性：Scale"_s},
      {R"({"name":"n","video":[{"material":"m","keyframes":[[" scale",0,1]]}]})", u"不认识的关键帧属性： scale"_s},
      {R"({"name":"n","video":[{"material":"m","keyframes":[[5,0,1]]}]})", u"不认识的关键帧属性：5"_s},
      // The first fault wins: shots are read video, then text, then audio.
      {R"({"name":"n","video":[{"material":"m","keyframes":[["zoom",0,1]]}],"text":[7]})",
       u"不认识的关键帧属性：zoom"_s},
      {R"({"name":"n","audio":[7],"text":[{"text":"t"}]})", u"第 1 条字幕（t）没写 duration，字幕必须有长度。"_s},
  };
  for (const Case &c : cases) EXPECT_EQ(failureOf(c.json), c.message) << c.json;
}

TEST(Storyboard, FailureTextIsTheSentenceAlone) {
  try {
    parseText(R"({"name":"n"})");
    FAIL() << "parsed";
  } catch (const StoryboardException &) {
    // The text passed on must equal the sentence, with no type name or prefix. It is read inside
    // the handler, where std::current_exception() still has the exception.
    EXPECT_EQ(mcpErrorText(std::current_exception()), u"分镜表是空的：至少要有一段视频、一条字幕或一段音频。"_s);
  }
}

}  // namespace
}  // namespace q7
