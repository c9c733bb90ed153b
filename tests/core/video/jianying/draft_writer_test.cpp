#include "core/video/jianying/draft_writer.h"

#include <QDir>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <thread>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/magic.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "core/platform/held_folder.h"

#include "core/util/detached.h"
#include "core/util/regex.h"
#include "core/video/jianying/byte_source.h"
#include "core/video/jianying/draft_build_context.h"
#include "core/video/jianying/media_probe.h"
#include "core/video/jianying/media_threads.h"
#include "media_fixtures.h"
#include "support/wait.h"
#include "support/paths.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Made-up effects: the catalogue's form matters here, not its content.
const char *const kEffects = R"json({
  "transitions": [{"n": "Soft Blend", "e": "t-soft", "r": "rt-soft", "d": 600000, "o": true},
                  {"n": "Hard Cut", "e": "t-hard", "r": "rt-hard"}],
  "video_in": [{"n": "Rise Up", "e": "vi-rise", "r": "rvi-rise", "d": 400000}],
  "video_out": [{"n": "Sink Down", "e": "vo-sink", "r": "rvo-sink"}],
  "text_in": [{"n": "Type On", "e": "ti-type", "r": "rti-type"},
              {"n": "Type Slow", "e": "ti-slow", "r": "rti-slow"}],
  "text_out": [{"n": "Fade Off", "e": "to-fade", "r": "rto-fade"}],
  "text_loop": [{"n": "Wobble", "e": "tl-wobble", "r": "rtl-wobble"}]
})json";

std::shared_ptr<const EffectCatalog> catalog() {
  static const auto shared =
      std::make_shared<const EffectCatalog>(EffectCatalog::fromJsonString(QString::fromUtf8(kEffects)));
  return shared;
}

JianyingDraftWriter writerWithSeed(quint32 seed) {
  return JianyingDraftWriter(catalog(), std::make_shared<QRandomGenerator>(seed));
}

QString media(const QString &name) { return test::mediaPath(name); }
std::string mediaStd(const char *name) { return toStd(media(QString::fromUtf8(name))); }

DraftBuildResult build(const JianyingDraftWriter &writer, const Json &storyboard, const QString &outputDir) {
  return test::await(writer.build(Storyboard::parse(storyboard), outputDir));
}

QString failureOf(const JianyingDraftWriter &writer, const Json &storyboard, const QString &outputDir) {
  try {
    build(writer, storyboard, outputDir);
  } catch (const Q7Error &e) {
    return e.message();
  }
  return u"(built)"_s;
}

Json readJson(const QString &path) { return Json::parse(test::readBytes(path).toStdString()); }

// Whether `path` is on a file system of the given magic number.
bool onFileSystem(const QString &path, long magic) {
  struct statfs info {};
  return ::statfs(QFile::encodeName(path).constData(), &info) == 0 && long(info.f_type) == magic;
}

// A WAV file of silence, 16-bit mono at 8 kHz, with `dataBytes` of samples.
QByteArray silentWav(quint32 dataBytes);

constexpr long kFuseMagic = 0x65735546;

// A FUSE mount of the tests' own (tests/support/hosts/plain_fuse.c) over a
// folder of its own, for as long as it lives: renameat2 with flags is
// refused there, as on sshfs, and files named "trickle-*", "cached-*",
// "frozen-*" and "hung-*" are slow, frozen or never open.
class PlainFuse {
 public:
  PlainFuse() {
    if (!QDir().mkdir(backing) || !QDir().mkdir(mount)) return;
    program_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program_.start(test::helperProgram(u"plain_fuse"_s), {backing, mount});
    mounted_ = program_.waitForStarted(30'000) &&
               test::pumpUntil([&] { return onFileSystem(mount, kFuseMagic); }, 30'000);
  }
  ~PlainFuse() {
    // Terminated, it unmounts itself; whatever waits on it is let go.
    program_.terminate();
    if (!program_.waitForFinished(30'000)) {
      program_.kill();
      program_.waitForFinished(30'000);
    }
    // A server that died without unmounting leaves a mount statfs cannot
    // read any more: let go of it whatever it answers.
    ::umount2(QFile::encodeName(mount).constData(), MNT_DETACH);
  }
  PlainFuse(const PlainFuse &) = delete;
  PlainFuse &operator=(const PlainFuse &) = delete;
  bool mounted() const { return mounted_; }

  QTemporaryDir base;
  const QString backing = base.filePath(u"backing"_s);
  const QString mount = base.filePath(u"mount"_s);

 private:
  QProcess program_;
  bool mounted_ = false;
};


Json videoShot(const std::string &material, double duration, Json extra = Json::object()) {
  Json shot{{"material", material}, {"duration", duration}};
  for (auto it = extra.begin(); it != extra.end(); ++it) shot[it.key()] = it.value();
  return shot;
}

struct Built {
  DraftBuildResult result;
  Json document;
  Json card;
};

Built buildAndRead(const JianyingDraftWriter &writer, const Json &storyboard, const QString &outputDir) {
  Built b{build(writer, storyboard, outputDir), {}, {}};
  b.document = readJson(b.result.draftDir + u"/draft_content.json"_s);
  b.card = readJson(b.result.draftDir + u"/draft_meta_info.json"_s);
  return b;
}

const Json &materialById(const Json &list, const Json &id) {
  for (const Json &m : list) {
    if (m["id"] == id) return m;
  }
  throw std::runtime_error("no material " + id.dump());
}

// Every "id" the writer drew from the generator: the document's own, the
// card's, and those of all materials, segments, tracks and keyframes.
void collectIds(const Json &value, QStringList &ids, bool insideAnimations = false) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if ((it.key() == "id" || it.key() == "draft_id") && it->is_string() && !insideAnimations) {
        ids.append(fromStd(it->get<std::string>()).toLower());
      }
      collectIds(*it, ids, insideAnimations || it.key() == "animations");
    }
  } else if (value.is_array()) {
    for (const Json &element : value) collectIds(element, ids, insideAnimations);
  }
}

QStringList idsOf(const Built &b) {
  QStringList ids;
  collectIds(b.document, ids);
  collectIds(b.card, ids);
  return ids;
}

TEST(DraftWriter, SafeNamesAndEditorPaths) {
  const std::pair<QString, QString> names[] = {
      {u"a/b:c"_s, u"a_b_c"_s},
      {u"旅行 vlog"_s, u"旅行 vlog"_s},
      {u"x*?\"<>|\\y"_s, u"x_______y"_s},
      {u"  ..hidden  "_s, u"hidden"_s},
      {u". ."_s, u"未命名草稿"_s},
      {u"..."_s, u"未命名草稿"_s},
      {u".\u3000. .x"_s, u"x"_s},
      {u"  "_s, u"未命名草稿"_s},
      {u"a.b."_s, u"a.b."_s},
  };
  for (const auto &[name, safe] : names) EXPECT_EQ(JianyingDraftWriter::safeName(name), safe) << name.toStdString();

  EXPECT_EQ(JianyingDraftWriter::nativePath(u"C:/Users/me/drafts/a b"_s, PathStyle::windows),
            u"C:\\Users\\me\\drafts\\a b"_s);
  EXPECT_EQ(JianyingDraftWriter::nativePath(u"/home/me/drafts/a b"_s, PathStyle::posix), u"/home/me/drafts/a b"_s);
}

// A draft folder's name must show as what it is: one that would pass for
// another name (something that shows as nothing at an end, a control, a
// line break or a direction override anywhere) is refused before anything
// is made; names of any script are built as named.
TEST(DraftWriter, ADraftNameMustBeTheNameTheUserSees) {
  QTemporaryDir out;
  const JianyingDraftWriter writer = writerWithSeed(7);
  const QString hidden = u"开头或结尾有看不见的字符"_s;
  const QString control = u"带换行、制表符之类的控制字符"_s;
  const QString direction = u"带改变文字方向的控制字符（会把后面的字倒过来显示）"_s;
  const struct {
    QString name;
    QString fault;    // empty: built
    QString visible;  // what the refusal offers instead
  } cases[] = {
      {u"样片\u3164"_s, hidden, u"样片"_s},
      {u"\u115F样片"_s, hidden, u"样片"_s},
      {u"trail\uFFA0"_s, hidden, u"trail"_s},
      {u"trail\u2800"_s, hidden, u"trail"_s},
      {u"trail\uFE0F"_s, hidden, u"trail"_s},
      {u"trail\u200B"_s, hidden, u"trail"_s},
      {u"trail\uFFFC"_s, hidden, u"trail"_s},
      {u"in\u0085side"_s, control, QString()},
      {u"two\u2028lines"_s, control, QString()},
      {u"invoice\u202Etxt.exe"_s, direction, QString()},
      {u"季度样片"_s, QString(), QString()},
      {u"旅行😀"_s, QString(), QString()},
      {u"café naïve"_s, QString(), QString()},
      {u"心\uFE0F"_s, QString(), QString()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const Json storyboard{{"name", toStd(c.name)}, {"video", {videoShot(mediaStd("image.png"), 1)}}};
    const QString outcome = failureOf(writer, storyboard, out.path());
    if (c.fault.isEmpty()) {
      EXPECT_EQ(outcome, u"(built)"_s);
      EXPECT_TRUE(QFileInfo(out.filePath(c.name + u"/draft_content.json"_s)).isFile());
      continue;
    }
    QString refusal = u"草稿名「"_s + c.name + u"」"_s + c.fault + u"，这样的文件夹名在文件管理器里和别的名字分不出来，没有建。"_s;
    if (!c.visible.isEmpty()) refusal += u"要的是「"_s + c.visible + u"」的话，就用这个名字再试。"_s;
    EXPECT_EQ(outcome, refusal);
    EXPECT_FALSE(QFileInfo::exists(out.filePath(c.name)));
  }
  QStringList built = QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  built.sort();
  QStringList expected{u"季度样片"_s, u"旅行😀"_s, u"café naïve"_s, u"心\uFE0F"_s};
  expected.sort();
  EXPECT_EQ(built, expected);
}

TEST(DraftWriter, WritesTheDraftFolder) {
  QTemporaryDir out;
  QTemporaryDir other;
  // Another file whose name differs only in case: one file on exFAT.
  ASSERT_TRUE(QFile::copy(media(u"faststart.mp4"_s), other.filePath(u"Clip.MP4"_s)));
  const Json storyboard{
      {"name", "a/b:c"},
      {"width", 1920},
      {"height", 1080},
      {"video",
       {videoShot(mediaStd("clip.mp4"), 0.8, {{"intro", "Rise Up"}, {"volume", 1.5}}),
        videoShot(mediaStd("clip.mp4"), 1.0, {{"start", 0.8}, {"transition", {{"name", "soft blend"}, {"duration", 0.5}}}}),
        videoShot(toStd(other.filePath(u"Clip.MP4"_s)), 1.0, {{"start", 1.8}, {"transition", "Hard Cut"}}),
        {{"material", mediaStd("image.png")}, {"start", 2.8}},
        videoShot(mediaStd("clip.mp4"), 0.5, {{"start", 5.8}})}},
      {"text", {{{"text", "你好😀"}, {"start", 0.5}, {"duration", 2.0}, {"style", {{"letter_spacing", 5}, {"line_spacing", 1.5}}}}}},
      {"audio",
       {{{"material", mediaStd("sound.wav")}, {"duration", 30}, {"volume", -1}, {"fade_in", 1.5}},
        {{"material", mediaStd("clip.mp4")}, {"start", 1}}}},
  };
  const Built b = buildAndRead(writerWithSeed(1), storyboard, out.path());

  EXPECT_EQ(b.result.draftDir, out.path() + u"/a_b_c"_s);
  EXPECT_EQ(b.result.videoCount, 5);
  EXPECT_EQ(b.result.textCount, 1);
  EXPECT_EQ(b.result.audioCount, 2);
  EXPECT_EQ(b.result.copied.size(), 4);
  EXPECT_EQ(QDir(b.result.draftDir + u"/material"_s).entryList(QDir::Files, QDir::Name),
            QStringList({u"Clip_2.MP4"_s, u"clip.mp4"_s, u"image.png"_s, u"sound.wav"_s}));
  EXPECT_EQ(b.result.copied.value(other.filePath(u"Clip.MP4"_s)), b.result.draftDir + u"/material/Clip_2.MP4"_s);
  EXPECT_EQ(b.result.warnings,
            QStringList({u"第 4 段（image.png）是图片且没写时长，按 3 秒处理。"_s,
                         u"第 1 个转场（Soft Blend）比前一段的一半还长，已压到 0.40s。"_s,
                         u"第 1 段音频要 30.00s，素材只剩 2.50s，已截短。"_s}));
  // The latest end: the last video shot at 5.8 s for 0.5 s.
  EXPECT_EQ(b.result.durationUs, 6300000);
  EXPECT_EQ(b.document["duration"], 6300000);
  EXPECT_EQ(b.card["tm_duration"], 6300000);

  const Json &tracks = b.document["tracks"];
  ASSERT_EQ(tracks.size(), 4u);
  EXPECT_EQ(tracks[0]["type"], "video");
  EXPECT_EQ(tracks[0]["name"], "主画面");
  EXPECT_EQ(tracks[1]["name"], "字幕");
  EXPECT_EQ(tracks[1]["segments"][0]["render_index"], 15000);
  EXPECT_EQ(tracks[2]["name"], "音轨1");
  EXPECT_EQ(tracks[3]["name"], "音轨2");
  EXPECT_EQ(tracks[3]["type"], "audio");

  const Json &materials = b.document["materials"];
  const Json &video = tracks[0]["segments"];
  // One file, one material, however many shots use it.
  EXPECT_EQ(materials["videos"].size(), 3u);
  EXPECT_EQ(video[0]["material_id"], video[1]["material_id"]);
  EXPECT_EQ(video[0]["material_id"], video[4]["material_id"]);
  EXPECT_EQ(video[0]["volume"], 1.0);
  const Json &photo = materialById(materials["videos"], video[3]["material_id"]);
  EXPECT_EQ(photo["type"], "photo");
  EXPECT_EQ(photo["duration"], 10800000000);
  EXPECT_EQ(video[3]["target_timerange"]["duration"], 3000000);
  // The same file as picture and as sound: one material of each, one path.
  const Json &clipVideo = materialById(materials["videos"], video[0]["material_id"]);
  const Json &clipAudio = materialById(materials["audios"], tracks[3]["segments"][0]["material_id"]);
  EXPECT_EQ(clipVideo["path"], clipAudio["path"]);
  EXPECT_EQ(clipVideo["path"], toStd(b.result.draftDir + u"/material/clip.mp4"_s));
  EXPECT_EQ(tracks[2]["segments"][0]["volume"], 0.0);

  // Transitions belong to the segment before their cut, after its other
  // references.
  const Json &transitions = materials["transitions"];
  ASSERT_EQ(transitions.size(), 2u);
  EXPECT_EQ(transitions[0]["duration"], 400000);
  EXPECT_EQ(transitions[0]["is_overlap"], true);
  EXPECT_EQ(video[0]["extra_material_refs"].size(), 3u);
  EXPECT_EQ(video[0]["extra_material_refs"][2], transitions[0]["id"]);
  EXPECT_EQ(video[1]["extra_material_refs"].back(), transitions[1]["id"]);
  EXPECT_EQ(transitions[1]["duration"], 500000);  // the default, half of the 1 s before it
  EXPECT_EQ(video[2]["extra_material_refs"].size(), 1u);

  const Json &text = materials["texts"][0];
  EXPECT_EQ(text["letter_spacing"], 0.25);
  EXPECT_EQ(text["line_spacing"].get<double>(), 0.09500000000000001);
  EXPECT_TRUE(test::readBytes(b.result.draftDir + u"/draft_content.json"_s).contains("0.09500000000000001"));
  EXPECT_EQ(Json::parse(text["content"].get<std::string>())["styles"][0]["range"], Json::array({0, 3}));
  EXPECT_EQ(materials["audio_fades"][0]["fade_in_duration"], 1500000);
  EXPECT_EQ(materials["audio_fades"][0]["fade_out_duration"], 0);

  EXPECT_EQ(b.card["draft_name"], "a/b:c");
  EXPECT_EQ(b.card["draft_fold_path"], toStd(b.result.draftDir));
  EXPECT_EQ(b.card["draft_root_path"], toStd(out.path()));
  const QString draftId = fromStd(b.card["draft_id"].get<std::string>());
  EXPECT_TRUE(EcmaRegex(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s).test(draftId));
  EXPECT_NE(draftId.toLower(), fromStd(b.document["id"].get<std::string>()));
}

TEST(DraftWriter, PythonReadsAndRewritesBothFilesTheSame) {
  QTemporaryDir out;
  const Json storyboard{
      {"name", "对照"},
      {"video",
       {videoShot(mediaStd("clip.mp4"), 1.2,
                  {{"intro", {{"name", "Rise Up"}, {"duration", 0.3}}},
                   {"outro", "Sink Down"},
                   {"scale", 1.1},
                   {"transform_y", -0.25},
                   {"keyframes", {{"uniform_scale", 0, 1.0}, {"alpha", 0, 0.5}, {"uniform_scale", 1.2, 1.04}}}}),
        videoShot(mediaStd("image.png"), 2, {{"start", 1.2}, {"transition", "Soft Blend"}})}},
      {"text",
       {{{"text", "字幕\n第二行"},
         {"duration", 2},
         {"style", {{"size", 9}, {"color", {1, 0.5, 0}}, {"bold", true}, {"line_spacing", 1.5}}},
         {"intro", "Type On"},
         {"outro", "Fade Off"},
         {"loop", "Wobble"}}}},
      {"audio",
       {{{"material", mediaStd("xing.mp3")}, {"volume", 0.08}, {"fade_in", 0.5}, {"fade_out", 1},
         {"keyframes", {{0, 1.0}, {1, 2.0}}}}}},
  };
  const Built b = buildAndRead(writerWithSeed(2), storyboard, out.path());
  const QByteArray problems = test::runTool(
      u"/usr/bin/python3"_s, {test::fixturePath(u"video/check_draft.py"_s), b.result.draftDir});
  EXPECT_EQ(problems.trimmed(), QByteArray());

  const Json &segment = b.document["tracks"][0]["segments"][0];
  const Json &groups = segment["common_keyframes"];
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0]["property_type"], "KFTypeScaleX");
  EXPECT_EQ(groups[0]["keyframe_list"].size(), 2u);
  EXPECT_EQ(groups[0]["keyframe_list"][1]["time_offset"], 1200000);
  EXPECT_EQ(groups[1]["property_type"], "KFTypeAlpha");
  const Json &audioKeyframes = b.document["tracks"][2]["segments"][0]["common_keyframes"];
  EXPECT_EQ(audioKeyframes[0]["keyframe_list"][1]["values"], Json::array({2.0}));
}

// The animations of one segment as (type, start, duration).
std::vector<std::tuple<std::string, qint64, qint64>> animationsOf(const Json &document, const Json &segment) {
  std::vector<std::tuple<std::string, qint64, qint64>> out;
  for (const Json &ref : segment["extra_material_refs"]) {
    for (const Json &m : document["materials"]["material_animations"]) {
      if (m["id"] != ref) continue;
      for (const Json &a : m["animations"]) out.emplace_back(a["type"], a["start"], a["duration"]);
    }
  }
  return out;
}

TEST(DraftWriter, AnimationTiming) {
  using Timing = std::vector<std::tuple<std::string, qint64, qint64>>;
  struct Case {
    Json animations;
    Timing timing;
  };
  const Case cases[] = {
      {{{"intro", {{"name", "Type On"}, {"duration", 5}}}}, {{"in", 0, 2000000}}},
      {{{"outro", {{"name", "Fade Off"}, {"duration", 0.3}}}}, {{"out", 1700000, 300000}}},
      {{{"intro", {{"name", "Type On"}, {"duration", 0.3}}},
        {"outro", {{"name", "Fade Off"}, {"duration", 0.3}}},
        {"loop", "Wobble"}},
       {{"in", 0, 300000}, {"out", 1700000, 300000}, {"loop", 300000, 1400000}}},
      {{{"intro", {{"name", "Type On"}, {"duration", 1.5}}},
        {"outro", {{"name", "Fade Off"}, {"duration", 1}}},
        {"loop", "Wobble"}},
       {{"in", 0, 1500000}, {"out", 1000000, 1000000}, {"loop", 1500000, 2000000}}},
      {{{"loop", "Wobble"}}, {{"loop", 0, 2000000}}},
      {{{"intro", "Type On"}}, {{"in", 0, 500000}}},  // the catalogue's default
  };
  QTemporaryDir out;
  for (const Case &c : cases) {
    Json subtitle{{"text", "t"}, {"duration", 2}};
    for (auto it = c.animations.begin(); it != c.animations.end(); ++it) subtitle[it.key()] = it.value();
    const Built b = buildAndRead(writerWithSeed(3), Json{{"name", "anim"}, {"text", {subtitle}}}, out.path());
    EXPECT_EQ(animationsOf(b.document, b.document["tracks"][0]["segments"][0]), c.timing) << c.animations.dump();
    EXPECT_FALSE(QFileInfo::exists(b.result.draftDir + u"/material"_s));
    EXPECT_EQ(b.result.durationUs, 2000000);
  }
  // A video segment's animations speak of video.
  const Built b = buildAndRead(writerWithSeed(3),
                               Json{{"name", "anim"}, {"video", {videoShot(mediaStd("clip.mp4"), 2, {{"intro", "Rise Up"}})}}},
                               out.path());
  const Json &entry = b.document["materials"]["material_animations"][0]["animations"][0];
  EXPECT_EQ(entry["panel"], "video");
  EXPECT_EQ(entry["material_type"], "video");
  EXPECT_EQ(entry["duration"], 400000);
}

TEST(DraftWriter, ShotsItCannotBuildOrMustShorten) {
  const std::string still = mediaStd("image.png");
  const std::string twoSeconds = mediaStd("faststart.mp4");
  const QString twoSecondsPath = media(u"faststart.mp4"_s);
  struct Case {
    Json storyboard;
    QString outcome;  // a failure, or the one warning
  };
  const Case cases[] = {
      {{{"video", {videoShot(twoSeconds, 1, {{"source_start", 1.5}})}}},
       u"第 1 段要 1.00s，但素材从入点起只剩 0.50s，已截短。"_s},
      {{{"video", {videoShot(twoSeconds, 1, {{"source_start", 2}})}}},
       u"第 1 段的入点（2.0s）超过了素材本身的长度（2.00s）："_s + twoSecondsPath},
      {{{"video", {videoShot(twoSeconds, 1, {{"source_start", 2.25}})}}},
       u"第 1 段的入点（2.25s）超过了素材本身的长度（2.00s）："_s + twoSecondsPath},
      {{{"video", {videoShot(twoSeconds, 0.09)}}}, u"第 1 段只有 0.09s，太短了（少于 0.1 秒的片段zu会出问题）。"_s},
      {{{"video", {videoShot(twoSeconds, 1), videoShot(twoSeconds, 1, {{"source_start", 1.95}})}}},
       u"第 2 段只有 0.05s，太短了（少于 0.1 秒的片段zu会出问题）。"_s},
      {{{"video", {videoShot(twoSeconds, 0.1)}}}, u""_s},
      {{{"video", {videoShot(still, 10)}}}, u""_s},  // images have no length of their own
      {{{"video", {videoShot(mediaStd("sound.wav"), 1)}}}, u"第 1 段视频指向的是音频文件："_s + media(u"sound.wav"_s)},
      {{{"audio", {{{"material", still}}}}}, u"第 1 段音频的入点超过了素材长度："_s + media(u"image.png"_s)},
      {{{"audio", {{{"material", mediaStd("sound.wav")}, {"source_start", 2.5}}}}},
       u"第 1 段音频的入点超过了素材长度："_s + media(u"sound.wav"_s)},
      {{{"audio", {{{"material", mediaStd("sound.wav")}, {"source_start", 2}, {"duration", 1}}}}},
       u"第 1 段音频要 1.00s，素材只剩 0.50s，已截短。"_s},
      {{{"video", {videoShot(twoSeconds, 1, {{"transition", "No Such"}}), videoShot(twoSeconds, 0.8)}}}, u""_s},
      {{{"video", {videoShot(twoSeconds, 0.8), videoShot(twoSeconds, 1, {{"transition", "Hard Cut"}})}}},
       u"第 1 个转场（Hard Cut）比前一段的一半还长，已压到 0.40s。"_s},
      {{{"video", {videoShot(twoSeconds, 1), videoShot(twoSeconds, 1, {{"transition", "Blend Hard"}})}}},
       u"zu里没有叫「Blend Hard」的转场。相近的有：Soft Blend、Hard Cut"_s},
      {{{"text", {{{"text", "t"}, {"duration", 1}, {"intro", "Type"}}}}},
       u"zu里没有叫「Type」的文字入场动画。相近的有：Type On、Type Slow"_s},
      {{{"video", {videoShot(twoSeconds, 1, {{"outro", "zzz"}})}}}, u"zu里没有叫「zzz」的视频出场动画。相近的有：Sink Down"_s},
      {{{"video", {videoShot("/no/such/clip.mp4", 1)}}}, u"找不到素材：/no/such/clip.mp4"_s},
  };
  QTemporaryDir out;
  for (const Case &c : cases) {
    Json storyboard = c.storyboard;
    storyboard["name"] = "edge";
    const JianyingDraftWriter writer = writerWithSeed(4);
    QString outcome;
    try {
      const DraftBuildResult result = build(writer, storyboard, out.path());
      outcome = result.warnings.join(u'\n');
    } catch (const Q7Error &e) {
      outcome = e.message();
    }
    EXPECT_EQ(outcome, c.outcome) << storyboard.dump();
  }
}

TEST(DraftWriter, IdsNeverRepeat) {
  QTemporaryDir out;
  Json shots = Json::array();
  for (int i = 0; i < 500; ++i) {
    shots.push_back(videoShot(mediaStd(i % 2 ? "clip.mp4" : "image.png"), 0.5,
                              {{"start", i * 0.5}, {"transition", i ? Json("Hard Cut") : Json()}, {"intro", "Rise Up"},
                               {"keyframes", {{"alpha", 0, 1}, {"scale", 0.5, 1.1}}}}));
  }
  const Json storyboard{{"name", "long"}, {"video", shots}, {"text", {{{"text", "t"}, {"duration", 1}, {"loop", "Wobble"}}}}};
  const JianyingDraftWriter writer = writerWithSeed(5);
  const Built first = buildAndRead(writer, storyboard, out.path());
  QStringList ids = idsOf(first);
  EXPECT_GT(ids.size(), 3500);
  EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(first.result.copied.size(), 2);

  const Built second = buildAndRead(writer, storyboard, out.path());
  const QStringList again = idsOf(second);
  const QSet<QString> firstSet(ids.begin(), ids.end());
  for (const QString &id : again) EXPECT_FALSE(firstSet.contains(id)) << id.toStdString();
}

TEST(DraftWriter, ReplacesOnlyItsOwnDrafts) {
  QTemporaryDir out;
  const JianyingDraftWriter writer = writerWithSeed(6);
  const Json storyboard{{"name", "mine"}, {"video", {videoShot(mediaStd("clip.mp4"), 1)}}};
  const QString draft = out.filePath(u"mine"_s);

  // A failed build leaves nothing of itself; a rebuild removes every file
  // of the old draft, also those the new one does not write.
  Json failing = storyboard;
  failing["video"][0]["intro"] = "No Such Intro";
  EXPECT_EQ(failureOf(writer, failing, out.path()), u"zu里没有叫「No Such Intro」的视频入场动画。相近的有：Rise Up"_s);
  EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
  build(writer, storyboard, out.path());
  test::writeBytes(draft + u"/material/old.mp4"_s, "old");
  build(writer, storyboard, out.path());
  EXPECT_EQ(QDir(draft + u"/material"_s).entryList(QDir::Files), QStringList{u"clip.mp4"_s});
  build(writer, storyboard, out.path());
  EXPECT_TRUE(QFileInfo::exists(draft + u"/draft_content.json"_s));

  // What a write cut short by a crash left of the writer's own files goes
  // with the old draft; a name only like it is someone else's.
  test::writeBytes(draft + u"/draft_content.json.q7tmp-00000001x9z0k"_s, "{\"cut");
  test::writeBytes(draft + u"/draft_meta_info.json.q7tmp-000000000000q"_s, "");
  build(writer, storyboard, out.path());
  EXPECT_EQ(QDir(draft).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{u"draft_content.json"_s, u"draft_meta_info.json"_s, u"material"_s}));
  for (const QString &foreign : {u"draft_content.json.q7tmp-"_s, u"draft_content.json.q7tmp-00000000000AB"_s,
                                 u"draft_content.json.q7tmp-0000000000a.b"_s, u"notes.json.q7tmp-0000000000abc"_s,
                                 u"draft_content.json.tmp-1x9z0k"_s, u"draft_content.json.tmp-backup"_s}) {
    test::writeBytes(draft + u'/' + foreign, "x");
    EXPECT_EQ(failureOf(writer, storyboard, out.path()),
              u"草稿目录已经有别的东西，没有动它："_s + draft + u"。换个草稿名或 output_dir 再试。"_s)
        << foreign.toStdString();
    ASSERT_TRUE(QFile::remove(draft + u'/' + foreign));
  }

  // A folder holding anything else is never deleted.
  test::writeBytes(draft + u"/notes.txt"_s, "mine, not the writer's");
  EXPECT_EQ(failureOf(writer, storyboard, out.path()),
            u"草稿目录已经有别的东西，没有动它："_s + draft + u"。换个草稿名或 output_dir 再试。"_s);
  EXPECT_TRUE(QFileInfo::exists(draft + u"/notes.txt"_s));
  EXPECT_TRUE(QFileInfo::exists(draft + u"/draft_content.json"_s));

  // Nor is a link followed: its target keeps every file.
  QTemporaryDir footage;
  test::writeBytes(footage.filePath(u"draft_content.json"_s), "{}");
  const QString linked = out.filePath(u"linked"_s);
  ASSERT_TRUE(QFile::link(footage.path(), linked));
  Json viaLink = storyboard;
  viaLink["name"] = "linked";
  EXPECT_EQ(failureOf(writer, viaLink, out.path()),
            u"草稿目录已经有别的东西，没有动它："_s + linked + u"。换个草稿名或 output_dir 再试。"_s);
  EXPECT_TRUE(QFileInfo::exists(footage.filePath(u"draft_content.json"_s)));

  // A material folder holding a link is not the writer's either.
  const QString withLink = out.filePath(u"withlink"_s);
  ASSERT_TRUE(QDir().mkpath(withLink + u"/material"_s));
  ASSERT_TRUE(QFile::link(footage.filePath(u"draft_content.json"_s), withLink + u"/material/x.mp4"_s));
  Json linkInside = storyboard;
  linkInside["name"] = "withlink";
  EXPECT_NE(failureOf(writer, linkInside, out.path()), u"(built)"_s);
  EXPECT_TRUE(QFileInfo::exists(footage.filePath(u"draft_content.json"_s)));
}

TEST(DraftWriter, RelativeOutputBecomesAbsolute) {
  QTemporaryDir out;
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(out.path()));
  const Json storyboard{{"name", "rel"}, {"video", {videoShot(mediaStd("clip.mp4"), 1)}}};
  Built b;
  try {
    b = buildAndRead(writerWithSeed(7), storyboard, u"."_s);
  } catch (...) {
    QDir::setCurrent(previous);
    throw;
  }
  QDir::setCurrent(previous);
  EXPECT_EQ(b.result.draftDir, out.path() + u"/rel"_s);
  EXPECT_EQ(b.card["draft_root_path"], toStd(out.path()));
  EXPECT_EQ(b.document["materials"]["videos"][0]["path"], toStd(out.path() + u"/rel/material/clip.mp4"_s));
}

TEST(DraftWriter, BuildsStartedTogetherTakeTurns) {
  QTemporaryDir out;
  const Json storyboard{{"name", "twice"},
                        {"video", {videoShot(mediaStd("clip.mp4"), 1), videoShot(mediaStd("image.png"), 1)}},
                        {"audio", {{{"material", mediaStd("sound.wav")}}}}};
  const JianyingDraftWriter first = writerWithSeed(8);
  const JianyingDraftWriter second = writerWithSeed(9);
  QCoro::Task<DraftBuildResult> a = first.build(Storyboard::parse(storyboard), out.path());
  QCoro::Task<DraftBuildResult> b = second.build(Storyboard::parse(storyboard), out.path());
  const DraftBuildResult ra = test::await(std::move(a));
  const DraftBuildResult rb = test::await(std::move(b));
  EXPECT_EQ(ra.draftDir, rb.draftDir);
  const Json document = readJson(rb.draftDir + u"/draft_content.json"_s);
  for (const Json &m : document["materials"]["videos"]) {
    EXPECT_TRUE(QFileInfo::exists(fromStd(m["path"].get<std::string>()))) << m["path"];
  }
  EXPECT_EQ(QDir(rb.draftDir + u"/material"_s).entryList(QDir::Files).size(), 3);
}

}  // namespace
}  // namespace q7

namespace q7 {
namespace {

// A small storyboard with a fixed seed, byte for byte. Q7_UPDATE_GOLDEN=1
// rewrites the golden files after a deliberate change of the format.
TEST(DraftWriter, GoldenDocument) {
  QTemporaryDir out;
  const Json storyboard{
      {"name", "样片"},
      {"fps", 25},
      {"video",
       {videoShot(mediaStd("clip.mp4"), 1.5, {{"intro", "Rise Up"}, {"keyframes", {{"uniform_scale", 0, 1.0}, {"uniform_scale", 1.5, 1.04}}}}),
        videoShot(mediaStd("image.png"), 2, {{"start", 1.5}, {"transition", "Soft Blend"}, {"scale", 1.2}})}},
      {"text", {{{"text", "第一句"}, {"start", 0.2}, {"duration", 1.2}, {"style", {{"size", 9}, {"line_spacing", 1.5}}}, {"intro", "Type On"}}}},
      {"audio", {{{"material", mediaStd("sound.wav")}, {"volume", 0.3}, {"fade_out", 1}}}},
  };
  const DraftBuildResult result = build(writerWithSeed(20260101), storyboard, out.path());
  for (const QString &name : {u"draft_content.json"_s, u"draft_meta_info.json"_s}) {
    QByteArray written = test::readBytes(result.draftDir + u'/' + name);
    written.replace(out.path().toUtf8(), "@OUT@");
    const QString golden = test::fixturePath(u"video/golden/"_s + name);
    if (qEnvironmentVariableIsSet("Q7_UPDATE_GOLDEN")) test::writeBytes(golden, written);
    EXPECT_EQ(written, test::readBytes(golden)) << name.toStdString();
  }
}

}  // namespace
}  // namespace q7

namespace q7 {
namespace {

// Every entry below `folder` with its bytes ("<folder>" for a folder, the
// target for a link), hidden ones too, sorted.
QStringList treeOf(const QString &folder) {
  QStringList tree;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    const QString what = info.isSymLink() ? u"-> "_s + info.symLinkTarget()
                         : info.isDir()   ? u"<folder>"_s
                                          : QString::fromLatin1(
                                                QCryptographicHash::hash(test::readBytes(path), QCryptographicHash::Sha256)
                                                    .toHex());
    tree << path.sliced(folder.size()) + u'=' + what;
  }
  tree.sort();
  return tree;
}

void exchange(const QString &a, const QString &b) {
  EXPECT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD, QFile::encodeName(b).constData(),
                        RENAME_EXCHANGE),
            0)
      << a.toStdString() << " <-> " << b.toStdString();
}

ino_t inodeOf(const QString &path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Clears the moment hook however the test ends.
struct MomentHook {
  explicit MomentHook(std::function<void(WriteMoment)> hook) { setWriteMomentHook(std::move(hook)); }
  ~MomentHook() { setWriteMomentHook({}); }
};

// A second thread exchanging two names at random moments until stopped
// (also when a failed assertion leaves the test early).
class Exchanger {
 public:
  Exchanger(const QString &a, const QString &b, unsigned seed)
      : a_(QFile::encodeName(a)), b_(QFile::encodeName(b)), thread_([this, seed] {
          std::mt19937 random(seed);
          while (!stop_) {
            if (::renameat2(AT_FDCWD, a_.constData(), AT_FDCWD, b_.constData(), RENAME_EXCHANGE) == 0) ++swaps_;
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
          }
        }) {}
  ~Exchanger() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int swaps() const { return swaps_; }

 private:
  const QByteArray a_, b_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> swaps_ = 0;
  std::thread thread_;
};

QString taken(const QString &draft) {
  return u"草稿目录已经有别的东西，没有动它："_s + draft + u"。换个草稿名或 output_dir 再试。"_s;
}

Json rebuildBoard() {
  return Json{{"name", "mine"},
              {"video", {videoShot(mediaStd("clip.mp4"), 1), videoShot(mediaStd("image.png"), 1, {{"start", 1}})}},
              {"audio", {{{"material", mediaStd("sound.wav")}}}}};
}

// A folder of the user's: footage, notes and a file named like the
// writer's own, so only its other files tell it from a draft.
void makeUserFolder(const QString &folder) {
  ASSERT_TRUE(QDir().mkpath(folder + u"/footage"_s));
  test::writeBytes(folder + u"/footage/clip.mp4"_s, test::readBytes(media(u"clip.mp4"_s)));
  test::writeBytes(folder + u"/notes.txt"_s, "the user's own");
  test::writeBytes(folder + u"/draft_content.json"_s, "{}");
}

// An output folder with the draft "mine" built in it, and a folder of the
// user's beside it, as it was.
struct DraftBesideUserFolder {
  explicit DraftBesideUserFolder(const JianyingDraftWriter &writer, const QString &under = QDir::tempPath())
      : base(under + u"/q7-draft-XXXXXX"_s) {
    makeUserFolder(user);
    userTree = treeOf(user);
    userInode = inodeOf(user);
    build(writer, rebuildBoard(), out);
  }
  QTemporaryDir base;
  const QString out = base.filePath(u"out"_s);
  const QString draft = out + u"/mine"_s;
  const QString user = base.filePath(u"user"_s);
  QStringList userTree;
  ino_t userInode = 0;
};

TEST(DraftWriter, ARebuildThatFailsLeavesTheOldDraftByteForByte) {
  QTemporaryDir out;
  QTemporaryDir scratch;
  const JianyingDraftWriter writer = writerWithSeed(30);
  build(writer, rebuildBoard(), out.path());
  const QStringList before = treeOf(out.path());
  ASSERT_EQ(before.filter(u"/mine/material/"_s).size(), 3);
  const QString pipe = scratch.filePath(u"pipe.mp4"_s);
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

  struct Case {
    Json video;
    Json audio;
    QString failure;
  };
  const std::string clip = mediaStd("clip.mp4");
  const Case cases[] = {
      // Each fails after the first copy is made.
      {Json::array({videoShot(clip, 1), videoShot(clip, 0.09, {{"start", 1}})}), Json::array(),
       u"第 2 段只有 0.09s，太短了（少于 0.1 秒的片段zu会出问题）。"_s},
      {Json::array({videoShot(clip, 1), videoShot(clip, 1, {{"outro", "zzz"}})}), Json::array(),
       u"zu里没有叫「zzz」的视频出场动画。相近的有：Sink Down"_s},
      {Json::array({videoShot(clip, 1), videoShot("/no/such/clip.mp4", 1)}), Json::array(),
       u"找不到素材：/no/such/clip.mp4"_s},
      {Json::array({videoShot(clip, 1)}), Json::array({{{"material", toStd(pipe)}}}), u"找不到素材："_s + pipe},
      {Json::array({videoShot(clip, 1)}), Json::array({{{"material", mediaStd("sound.wav")}, {"source_start", 9}}}),
       u"第 1 段音频的入点超过了素材长度："_s + media(u"sound.wav"_s)},
  };
  for (const Case &c : cases) {
    const Json storyboard{{"name", "mine"}, {"video", c.video}, {"audio", c.audio}};
    EXPECT_EQ(failureOf(writer, storyboard, out.path()), c.failure);
    EXPECT_EQ(treeOf(out.path()), before) << c.failure.toStdString();
  }
}

// Another program swaps a folder of the user's with the draft's folder, or
// with the whole output folder, at each moment of a rebuild where the
// build lets go: the user's folder keeps every byte wherever it went.
TEST(DraftWriter, ARebuildRacedByAFolderExchangeAtEachMomentNeverTouchesTheUsersFolder) {
  const JianyingDraftWriter writer = writerWithSeed(31);
  const DraftBesideUserFolder p(writer);

  int moments = 0;
  {
    const MomentHook hook([&](WriteMoment) { ++moments; });
    build(writer, rebuildBoard(), p.out);
  }
  ASSERT_GE(moments, 6);

  for (const QString &swapped : {p.draft, p.out}) {
    QSet<QString> outcomes;
    for (int k = 0; k < moments; ++k) {
      std::atomic<int> seen = 0;
      QString outcome;
      {
        const MomentHook hook([&](WriteMoment) {
          if (seen++ == k) exchange(p.user, swapped);
        });
        outcome = failureOf(writer, rebuildBoard(), p.out);
      }
      outcomes << outcome;
      // Wherever the user's folder is now, it is as it was.
      QStringList places{p.user, p.out, p.draft};
      for (const QString &name : QDir(p.out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        places << p.out + u'/' + name;
      QString where;
      for (const QString &place : places)
        if (inodeOf(place) == p.userInode) where = place;
      // Only the other program moved it.
      ASSERT_TRUE(where == p.user || where == swapped) << k << ": " << where.toStdString();
      QStringList tree = treeOf(where);
      // Held as the output folder (swapped in before the build looked), it
      // gains the draft and nothing else changes.
      if (swapped == p.out) {
        tree.removeIf([](const QString &entry) { return entry.startsWith(u"/mine"_s); });
        QDir(where + u"/mine"_s).removeRecursively();
      }
      EXPECT_EQ(tree, p.userTree) << "moment " << k << ": " << outcome.toStdString();
      // The next round starts from the same places.
      if (where != p.user) exchange(where, p.user);
      ASSERT_EQ(inodeOf(p.user), p.userInode);
      ASSERT_TRUE(QDir(p.out).removeRecursively());
      build(writer, rebuildBoard(), p.out);
    }
    // Both a refusal and a swap the build never noticed came up.
    EXPECT_GE(outcomes.size(), 2) << swapped.toStdString();
    EXPECT_TRUE(outcomes.contains(u"(built)"_s)) << swapped.toStdString();
    if (swapped == p.draft) EXPECT_TRUE(outcomes.contains(taken(p.draft)));
  }
}

// The same exchange from a second thread, at random moments, through many
// rebuilds: each is built, refused as taken, or (swapped the moment the
// draft went in) refused with where the new draft and the folder under its
// name are; the user's folder keeps every byte.
TEST(DraftWriter, RebuildsRacedByAFolderExchangeFromAnotherThreadNeverTouchTheUsersFolder) {
  const JianyingDraftWriter writer = writerWithSeed(32);
  const DraftBesideUserFolder p(writer);

  int built = 0;
  int refused = 0;
  Exchanger racer(p.user, p.draft, 32);
  for (int i = 0; i < 150; ++i) {
    const QString outcome = failureOf(writer, rebuildBoard(), p.out);
    if (outcome == u"(built)"_s) {
      ++built;
    } else {
      if (!outcome.startsWith(u"新草稿放进 "_s + p.draft + u" 的那一刻，"_s)) EXPECT_EQ(outcome, taken(p.draft));
      ++refused;
    }
  }
  racer.stop();
  EXPECT_GT(racer.swaps(), 0);
  EXPECT_GT(built, 0);
  // Only the other program moved it.
  const QString where = inodeOf(p.user) == p.userInode ? p.user : p.draft;
  ASSERT_EQ(inodeOf(where), p.userInode);
  EXPECT_EQ(treeOf(where), p.userTree) << built << " built, " << refused << " refused";
}

// Another program swaps a folder of the user's with the rebuild's folder
// under its temporary name (the new draft's, or the old draft's once it is
// swapped out), at every moment the build lets go, a thousand times over:
// an ok answer always leaves the user's folder where it was, and an answer
// that leaves it moved says where it is. It keeps every byte either way.
TEST(DraftWriter, AFolderSwappedUnderTheTemporaryNameIsNeverAnsweredOk) {
  const JianyingDraftWriter writer = writerWithSeed(48);
  const DraftBesideUserFolder p(writer);
  int moments = 0;
  {
    const MomentHook hook([&](WriteMoment) { ++moments; });
    build(writer, rebuildBoard(), p.out);
  }
  ASSERT_GE(moments, 6);

  int swaps = 0;
  int answeredOk = 0;
  for (int i = 0; swaps < 1000 && i < 400 * moments; ++i) {
    const int k = i % moments;
    bool swapped = false;
    QString outcome;
    {
      int seen = 0;
      const MomentHook hook([&](WriteMoment) {
        if (seen++ != k || swapped) return;
        for (const QString &name : QDir(p.out).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
          if (!name.startsWith(u".mine.q7draft-"_s)) continue;
          swapped = ::renameat2(AT_FDCWD, QFile::encodeName(p.user).constData(), AT_FDCWD,
                                QFile::encodeName(p.out + u'/' + name).constData(), RENAME_EXCHANGE) == 0;
          return;
        }
      });
      outcome = failureOf(writer, rebuildBoard(), p.out);
    }
    if (!swapped) continue;
    ++swaps;
    QString where;
    for (const QString &name : QDir(p.out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
      if (inodeOf(p.out + u'/' + name) == p.userInode) where = p.out + u'/' + name;
    if (inodeOf(p.user) == p.userInode) where = p.user;
    ASSERT_FALSE(where.isEmpty()) << "moment " << k;
    EXPECT_EQ(treeOf(where), p.userTree) << "moment " << k << ": " << outcome.toStdString();
    if (outcome == u"(built)"_s) {
      ++answeredOk;
      EXPECT_EQ(where, p.user) << "moment " << k;
    } else if (where != p.user) {
      EXPECT_TRUE(outcome.contains(u"要是那是你的文件夹，它现在就在 "_s + where + u"，请把它挪回原处"_s))
          << "moment " << k << ": " << outcome.toStdString();
    }
    // Back as it was for the next round: the user's folder in its place,
    // a draft of the writer's under its name.
    if (where != p.user) {
      ASSERT_TRUE(QDir(p.user).removeRecursively());
      ASSERT_EQ(::rename(QFile::encodeName(where).constData(), QFile::encodeName(p.user).constData()), 0);
    }
    if (!QFileInfo(p.draft + u"/draft_content.json"_s).isFile()) {
      ASSERT_TRUE(QDir(p.out).removeRecursively());
      build(writer, rebuildBoard(), p.out);
    }
    ASSERT_EQ(QDir(p.out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{u"mine"_s})
        << "moment " << k << ": " << outcome.toStdString();
  }
  EXPECT_EQ(swaps, 1000);
  EXPECT_EQ(answeredOk, 0);
}

// From now on, in every thread of this process, renameat2 with `flag`
// among its flags answers `error`. For good; only death-test children call it.
bool failRenamesWithFlagForGood(unsigned flag, int error) {
  constexpr unsigned flagsLow = offsetof(seccomp_data, args[4])
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
                                + 4
#endif
      ;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flagsLow),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, flag, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

// A file system that cannot swap two names: RENAME_EXCHANGE answers EINVAL,
// as it does on file systems without the flag.
bool refuseFolderExchangeForGood() { return failRenamesWithFlagForGood(RENAME_EXCHANGE, EINVAL); }

// In a death-test child: each failed check is told on stderr and fails the
// child's exit.
struct ChildChecks {
  int failed = 0;
  void check(bool ok, const std::string &what) {
    if (ok) return;
    ++failed;
    std::fprintf(stderr, "%s\n", what.c_str());
  }
};

void rebuildWithoutFolderExchange() {
  ChildChecks c;
  const JianyingDraftWriter writer = writerWithSeed(33);
  const DraftBesideUserFolder p(writer);
  if (!refuseFolderExchangeForGood()) {
    std::fprintf(stderr, "no seccomp filter: %s\n", std::strerror(errno));
    std::_Exit(2);
  }
  const QByteArray user = QFile::encodeName(p.user);
  const QByteArray draft = QFile::encodeName(p.draft);
  errno = 0;
  c.check(::renameat2(AT_FDCWD, user.constData(), AT_FDCWD, draft.constData(), RENAME_EXCHANGE) != 0 && errno == EINVAL,
          "the exchange was not refused");

  // A rebuild moves the old draft aside, puts the new one in its place and
  // leaves nothing else behind.
  const ino_t oldDraft = inodeOf(p.draft);
  const QString first = failureOf(writer, rebuildBoard(), p.out);
  c.check(first == u"(built)"_s, "the rebuild failed: " + first.toStdString());
  c.check(inodeOf(p.draft) != oldDraft, "the old draft is still in place");
  const QStringList left = QDir(p.out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  c.check(left == QStringList{u"mine"_s}, "left in the output folder: " + left.join(u' ').toStdString());

  int moments = 0;
  {
    const MomentHook hook([&](WriteMoment) { ++moments; });
    failureOf(writer, rebuildBoard(), p.out);
  }
  c.check(moments >= 6, "too few moments");

  // At each moment the build lets go, another program moves the draft away
  // and the user's folder under its name, with plain renames as such a file
  // system allows: the user's folder keeps every byte, wherever it is.
  const QString kept = p.out + u"/mine.kept"_s;
  QSet<QString> outcomes;
  for (int k = 0; k < moments; ++k) {
    std::atomic<int> seen = 0;
    QString outcome;
    {
      const MomentHook hook([&](WriteMoment) {
        if (seen++ != k) return;
        ::rename(draft.constData(), QFile::encodeName(kept).constData());
        ::rename(user.constData(), draft.constData());
      });
      outcome = failureOf(writer, rebuildBoard(), p.out);
    }
    outcomes << outcome;
    QString where;
    for (const QString &place : {p.user, p.draft})
      if (inodeOf(place) == p.userInode) where = place;
    c.check(!where.isEmpty(), "moment " + std::to_string(k) + ": the user's folder left both names");
    if (where.isEmpty()) break;
    c.check(treeOf(where) == p.userTree, "moment " + std::to_string(k) + ": the user's folder changed (" +
                                             outcome.toStdString() + ")");
    if (where != p.user) ::rename(QFile::encodeName(where).constData(), user.constData());
    QDir(p.out).removeRecursively();
    build(writer, rebuildBoard(), p.out);
  }
  c.check(outcomes.contains(taken(p.draft)), "no moment was refused as taken");
  std::fflush(stderr);
  std::_Exit(c.failed == 0 ? 0 : 1);
}

// Where the file system cannot swap two names, a rebuild moves the old
// draft aside first; a folder moved under the draft's name meanwhile is
// put back untouched and the build refused.
TEST(DraftWriter, WithoutFolderExchangeTheOldDraftIsMovedAsideFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(rebuildWithoutFolderExchange(), ::testing::ExitedWithCode(0), "");
}

// A file system without rename flags (FUSE as sshfs mounts it): renameat2
// with RENAME_EXCHANGE or RENAME_NOREPLACE answers EINVAL. Another program
// there swaps a folder of the user's with the build's folders under the
// temporary form the only way it can, with plain renames (so the name
// stands empty in between), from a thread of its own at a random moment of
// each rebuild, `wanted` times: no ok answer leaves the user's folder
// elsewhere, every answer that does names where it is, and it keeps every
// byte.
int swapAtTheTemporaryNameWithoutRenameFlags(const QString &under, int wanted) {
  ChildChecks c;
  const JianyingDraftWriter writer = writerWithSeed(51);
  const DraftBesideUserFolder p(writer, under);
  errno = 0;
  c.check(::renameat2(AT_FDCWD, QFile::encodeName(p.user).constData(), AT_FDCWD,
                      QFile::encodeName(p.draft).constData(), RENAME_EXCHANGE) != 0 &&
              errno == EINVAL,
          "the exchange was not refused");
  const QByteArray user = QFile::encodeName(p.user);
  const QByteArray hold = QFile::encodeName(p.base.filePath(u"hold"_s));
  // A draft of one picture: the old one is replaced all the same, sooner.
  const Json board{{"name", "mine"}, {"video", {videoShot(mediaStd("image.png"), 1)}}};
  // How long a rebuild takes here, to spread the swaps over all of it.
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) failureOf(writer, board, p.out);
  const auto spread = std::max<qint64>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count() / 5, 1);
  std::mt19937 random(51);
  int swaps = 0;
  int answeredOk = 0;
  int round = 0;
  for (; swaps < wanted && round < 40 * wanted; ++round) {
    std::atomic<bool> done = false;
    std::atomic<bool> answered = false;
    bool late = false;
    bool swapped = false;
    QString at;
    const auto delay = std::chrono::microseconds(random() % spread);
    std::thread racer([&] {
      std::this_thread::sleep_for(delay);
      while (!done && !swapped) {
        // Looked for often, not constantly: a listing is a round trip on
        // a network mount, and the build needs the mount too.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        for (const QString &name : QDir(p.out).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
          if (!name.startsWith(u".mine.q7draft-"_s)) continue;
          const QByteArray entry = QFile::encodeName(p.out + u'/' + name);
          if (::rename(entry.constData(), hold.constData()) != 0) continue;
          late = answered.load();
          if (::rename(user.constData(), entry.constData()) != 0) {
            ::rename(hold.constData(), entry.constData());
            continue;
          }
          ::rename(hold.constData(), user.constData());
          swapped = true;
          at = p.out + u'/' + name;
          break;
        }
      }
    });
    const QString outcome = failureOf(writer, board, p.out);
    answered = true;
    done = true;
    racer.join();
    if (!swapped) {
      // A build no one raced leaves its draft and nothing else.
      const QStringList left = QDir(p.out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
      c.check(outcome == u"(built)"_s && left == QStringList{u"mine"_s},
              "unraced: " + outcome.toStdString() + ", left " + left.join(u' ').toStdString());
      continue;
    }
    ++swaps;
    const std::string trace = "swap " + std::to_string(swaps) + " at " + at.toStdString() + ": " + outcome.toStdString();
    QString where;
    for (const QString &name : QDir(p.out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
      if (inodeOf(p.out + u'/' + name) == p.userInode) where = p.out + u'/' + name;
    if (inodeOf(p.user) == p.userInode) where = p.user;
    c.check(!where.isEmpty(), trace + ": the user's folder is nowhere");
    if (where.isEmpty()) break;
    c.check(treeOf(where) == p.userTree, trace + ": the user's folder changed");
    if (outcome == u"(built)"_s) {
      ++answeredOk;
      c.check(where == p.user, trace + ": answered ok with the user's folder at " + where.toStdString() +
                                   (late ? " (late)" : " (during)") + " moved out: " + treeOf(p.user).join(u' ').toStdString());
    } else if (where != p.user) {
      c.check(outcome.contains(where), trace + ": the answer does not say the user's folder is at " + where.toStdString());
    }
    // Back as it was for the next round.
    if (where != p.user) {
      QDir(p.user).removeRecursively();
      ::rename(QFile::encodeName(where).constData(), user.constData());
    }
    // Nothing of the builds is left beside the draft.
    const QStringList left = QDir(p.out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    c.check(left.filter(u".q7draft-"_s).isEmpty(), trace + ": left " + left.join(u' ').toStdString());
    if (!QFileInfo(p.draft + u"/draft_content.json"_s).isFile() || left != QStringList{u"mine"_s}) {
      QDir(p.out).removeRecursively();
      build(writer, board, p.out);
    }
  }
  c.check(swaps == wanted, "only " + std::to_string(swaps) + " swaps");
  std::fprintf(stderr, "%d swaps in %d rounds, %d answered ok\n", swaps, round, answeredOk);
  std::fflush(stderr);
  return c.failed;
}

// On a FUSE mount without rename flags, as sshfs mounts one: 500 swaps.
TEST(DraftsWithoutRenameFlags, AFolderSwappedUnderTheTemporaryNameIsNeverAnsweredOk) {
  const PlainFuse fuse;
  ASSERT_TRUE(fuse.mounted());
  EXPECT_EQ(swapAtTheTemporaryNameWithoutRenameFlags(fuse.mount, 500), 0);
}

// The same where the system refuses the flags to this process alone, on
// the local disk.
TEST(DraftsWithoutRenameFlags, OnTheLocalDiskAFolderSwappedUnderTheTemporaryNameIsNeverAnsweredOk) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!failRenamesWithFlagForGood(RENAME_EXCHANGE | RENAME_NOREPLACE, EINVAL)) std::_Exit(2);
        std::_Exit(swapAtTheTemporaryNameWithoutRenameFlags(QDir::tempPath(), 200) == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A file system that shows what this process makes as another user's (a
// FUSE mount without id mapping, as sshfs has): here the process makes
// its files as another fsuid. The folder a build makes is proven its own
// another way, the draft is built, and nothing else is left.
void buildWhereNewFoldersAreAnotherUsers() {
  ChildChecks c;
  if (::geteuid() != 0) {
    std::fprintf(stderr, "needs root to make files as another fsuid\n");
    std::_Exit(2);
  }
  QTemporaryDir base;
  const QString out = base.filePath(u"out"_s);
  const QString picture = base.filePath(u"image.png"_s);
  test::writeBytes(picture, test::readBytes(media(u"image.png"_s)));
  c.check(::chmod(QFile::encodeName(base.path()).constData(), 0777) == 0, "chmod base");
  c.check(::chmod(QFile::encodeName(picture).constData(), 0644) == 0, "chmod picture");
  c.check(QDir().mkdir(out) && ::chmod(QFile::encodeName(out).constData(), 0777) == 0, "make out");
  // Before any thread is made: those made later take this fsuid.
  constexpr uid_t kOther = 4321;
  ::setfsuid(kOther);
  c.check(int(::setfsuid(uid_t(-1))) == int(kOther), "the fsuid did not change");
  const JianyingDraftWriter writer = writerWithSeed(49);
  const Json storyboard{{"name", "mine"}, {"video", {videoShot(toStd(picture), 1)}}};
  for (int round = 0; round < 3; ++round) {
    const QString outcome = failureOf(writer, storyboard, out);
    c.check(outcome == u"(built)"_s, "the build failed: " + outcome.toStdString());
    struct stat info {};
    c.check(::stat(QFile::encodeName(out + u"/mine"_s).constData(), &info) == 0 && info.st_uid == kOther,
            "the draft is not the other user's");
    const QStringList left = QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    c.check(left == QStringList{u"mine"_s}, "left in the output folder: " + left.join(u' ').toStdString());
  }
  ::setfsuid(0);
  base.remove();
  std::fflush(stderr);
  std::_Exit(c.failed == 0 ? 0 : 1);
}

TEST(DraftWriter, WhereNewFoldersShowAsAnotherUsersTheDraftIsBuilt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(buildWhereNewFoldersAreAnotherUsers(), ::testing::ExitedWithCode(0), "");
}

// The output folder moves while the draft is built: the answer, the card
// and the copies' paths name where the draft is, and every copy is there.
TEST(DraftWriter, TheDraftNamesTheFolderItIsReallyIn) {
  QTemporaryDir base;
  const QString out = base.filePath(u"out"_s);
  const JianyingDraftWriter writer = writerWithSeed(33);
  int moments = 0;
  {
    const MomentHook hook([&](WriteMoment) { ++moments; });
    build(writer, rebuildBoard(), out);
  }
  int elsewhere = 0;
  for (int k = 0; k < moments; ++k) {
    const QString moved = base.filePath(u"moved-"_s + QString::number(k));
    std::atomic<int> seen = 0;
    DraftBuildResult result;
    {
      const MomentHook hook([&](WriteMoment) {
        if (seen++ == k) EXPECT_EQ(::rename(QFile::encodeName(out).constData(), QFile::encodeName(moved).constData()), 0);
      });
      try {
        result = build(writer, rebuildBoard(), out);
      } catch (const DraftFileError &) {
        continue;  // moved between the look and the hold: refused, checked elsewhere
      }
    }
    if (result.draftDir == moved + u"/mine"_s) ++elsewhere;
    const Json card = readJson(result.draftDir + u"/draft_meta_info.json"_s);
    EXPECT_EQ(card["draft_fold_path"], toStd(result.draftDir)) << k;
    EXPECT_EQ(card["draft_root_path"], toStd(QFileInfo(result.draftDir).path())) << k;
    const Json document = readJson(result.draftDir + u"/draft_content.json"_s);
    for (const char *kind : {"videos", "audios"}) {
      for (const Json &m : document["materials"][kind]) {
        const QString path = fromStd(m["path"].get<std::string>());
        EXPECT_TRUE(path.startsWith(result.draftDir + u"/material/"_s) && QFileInfo(path).isFile()) << k << m["path"];
      }
    }
    for (const QString &copy : result.copied) EXPECT_TRUE(copy.startsWith(result.draftDir + u'/')) << k;
  }
  EXPECT_GT(elsewhere, 0);
}

// What a killed build leaves beside the draft goes with the next build of
// that draft: a folder of the temporary form, unlocked, holding the marker
// its build made long enough ago and only the writer's files. A folder only
// like it stays, and is named when it is none of Q7's; one a live build
// holds, or one marked only just now, stays unnamed.
TEST(DraftWriter, WhatAKilledBuildLeftGoesWithTheNextBuild) {
  QTemporaryDir out;
  const JianyingDraftWriter writer = writerWithSeed(34);
  enum class Marker { none, old, young, foreign };
  const auto leave = [&](const QString &name, bool userFile, Marker marker = Marker::old) {
    const QString folder = out.filePath(name);
    EXPECT_TRUE(QDir().mkpath(folder + u"/material"_s));
    test::writeBytes(folder + u"/material/clip.mp4"_s, "partly copied");
    test::writeBytes(folder + u"/draft_content.json.q7tmp-00000001x9z0k"_s, "{\"cut");
    if (userFile) test::writeBytes(folder + u"/notes.txt"_s, "the user's own");
    if (marker != Marker::none) {
      const QString file = folder + u"/.q7draft-build"_s;
      test::writeBytes(file, marker == Marker::foreign ? "someone else's\n" : "Q7 is building a draft here.\n");
      if (marker != Marker::young) {
        timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
      }
    }
    return folder;
  };
  leave(u".mine.q7draft-0123456789abc"_s, false);
  leave(u".mine.q7draft-zzzzzzzzzzzzz"_s, false);
  const QStringList named{leave(u".mine.q7draft-1111111111111"_s, true),
                          leave(u".mine.q7draft-nomarker00000"_s, false, Marker::none),
                          leave(u".mine.q7draft-foreign000000"_s, false, Marker::foreign)};
  const QStringList kept{leave(u".mine.q7draft-young00000000"_s, false, Marker::young),
                         leave(u".mine.q7draft-0123456789ABC"_s, false), leave(u".mine.q7draft-0123456789ab"_s, false),
                         leave(u".other.q7draft-0123456789abc"_s, false), leave(u"mine.q7draft-0123456789abc"_s, false),
                         leave(u".mine.q7draft-0123456789abc.x"_s, false)};
  // A build of another process, still writing, holds its folder locked.
  const QString live = leave(u".mine.q7draft-livelivelivel"_s, false);
  const int held = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  QStringList before;
  for (const QString &folder : named + kept + QStringList{live}) before << treeOf(folder);

  const DraftBuildResult result = build(writer, rebuildBoard(), out.path());
  QStringList after;
  for (const QString &folder : named + kept + QStringList{live}) after << treeOf(folder);
  ::close(held);
  EXPECT_EQ(after, before);
  const QStringList entries = QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  EXPECT_FALSE(entries.contains(u".mine.q7draft-0123456789abc"_s));
  EXPECT_FALSE(entries.contains(u".mine.q7draft-zzzzzzzzzzzzz"_s));
  EXPECT_EQ(entries.size(), named.size() + kept.size() + 2);  // and the live one and the draft
  QStringList warned;
  for (const QString &folder : named)
    warned << u"草稿旁边的 "_s + folder + u" 名字像是建草稿用的临时文件夹，但不是 Q7 留下的，没有动它。"_s;
  QStringList warnings = result.warnings;
  warnings.sort();
  warned.sort();
  EXPECT_EQ(warnings, warned);
  // The draft in place carries no marker of its build.
  EXPECT_FALSE(QFileInfo::exists(result.draftDir + u"/.q7draft-build"_s));
}

// Media are opened once, without waiting, and only a regular file of the
// user's is read: a pipe, a device or the system's own files, named or
// reached through a link, are no media; the next build goes on.
TEST(DraftWriter, APipeOrADeviceForAMediumIsRefusedNotWaitedOn) {
  QTemporaryDir out;
  QTemporaryDir scratch;
  const JianyingDraftWriter writer = writerWithSeed(35);
  const QString pipe = scratch.filePath(u"pipe.mp4"_s);
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  const auto linkTo = [&](const QString &target, const QString &name) {
    const QString link = scratch.filePath(name);
    EXPECT_TRUE(QFile::link(target, link));
    return link;
  };
  const QStringList refused{pipe,
                            u"/dev/zero"_s,
                            linkTo(u"/dev/zero"_s, u"zero.mp4"_s),
                            u"/proc/self/environ"_s,
                            linkTo(u"/proc/self/environ"_s, u"environ.wav"_s),
                            linkTo(u"/proc/self/mem"_s, u"mem.mp4"_s),
                            linkTo(u"/sys/kernel/notes"_s, u"notes.png"_s)};
  for (const QString &path : refused) {
    const Json storyboard{{"name", "m"}, {"audio", {{{"material", toStd(path)}}}}};
    EXPECT_EQ(failureOf(writer, storyboard, out.path()), u"找不到素材："_s + path);
  }

  // Swapped in and out from another thread while builds read it: each is
  // built from the clip or refused, none waits.
  const QString clip = scratch.filePath(u"clip.mp4"_s);
  test::writeBytes(clip, test::readBytes(media(u"clip.mp4"_s)));
  const Json storyboard{{"name", "m"}, {"video", {videoShot(toStd(clip), 1)}}};
  for (const QString &other : {pipe, scratch.filePath(u"zero.mp4"_s)}) {
    Exchanger racer(clip, other, 35);
    for (int i = 0; i < 80; ++i) {
      const QString outcome = failureOf(writer, storyboard, out.path());
      if (outcome != u"(built)"_s) {
        EXPECT_EQ(outcome, u"找不到素材："_s + clip);
      }
    }
    racer.stop();
    if (!QFileInfo(clip).isFile() || QFileInfo(clip).isSymLink()) exchange(clip, other);
    EXPECT_GT(racer.swaps(), 0);
  }
  EXPECT_EQ(failureOf(writer, storyboard, out.path()), u"(built)"_s);
  EXPECT_EQ(test::readBytes(out.filePath(u"m/material/clip.mp4"_s)), test::readBytes(clip));
}

// A medium that changes between the open that judged it and the copy: one
// that a writer keeps appending to (as a file whose reads never end) and
// one cut short. Neither is copied past the size judged, both are refused
// with their own sentence, and the build leaves nothing behind.
TEST(DraftWriter, AMediumThatGrowsOrShrinksWhileCopiedIsRefused) {
  QTemporaryDir out;
  QTemporaryDir scratch;
  const JianyingDraftWriter writer = writerWithSeed(36);
  const QString sound = scratch.filePath(u"sound.wav"_s);
  const QByteArray original = test::readBytes(media(u"sound.wav"_s));
  const Json storyboard{{"name", "m"}, {"audio", {{{"material", toStd(sound)}}}}};

  struct Case {
    const char *what;
    bool grows;
    QString sentence;
  };
  const Case cases[] = {
      {"grows", true, u"素材 "_s + sound + u" 在拷的时候还在变大（打开时是 "_s},
      {"shrinks", false, u"素材 "_s + sound + u" 在拷的时候变小了（打开时是 "_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::writeBytes(sound, original);
    std::atomic<bool> stop = false;
    std::thread appender;
    if (c.grows) {
      appender = std::thread([&] {
        QFile file(sound);
        if (!file.open(QIODevice::Append)) return;
        const QByteArray chunk(4096, 'z');
        while (!stop) {
          file.write(chunk);
          file.flush();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
    }
    QString outcome;
    {
      // The first moment comes after the media were opened and judged:
      // the file has changed size by the time it is copied.
      std::atomic<int> seen = 0;
      const MomentHook hook([&](WriteMoment) {
        if (seen++ != 0) return;
        const qint64 at = QFileInfo(sound).size();
        if (!c.grows) {
          QFile::resize(sound, at / 2);
          return;
        }
        for (int wait = 0; wait < 5000 && QFileInfo(sound).size() <= at; ++wait)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
      outcome = failureOf(writer, storyboard, out.path());
    }
    stop = true;
    if (appender.joinable()) appender.join();
    EXPECT_TRUE(outcome.startsWith(c.sentence)) << outcome.toStdString();
    EXPECT_TRUE(outcome.endsWith(u"没有拷进草稿。等它写完再试。"_s)) << outcome.toStdString();
    EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
  }
  // A file that holds still is copied whole.
  test::writeBytes(sound, original);
  EXPECT_EQ(failureOf(writer, storyboard, out.path()), u"(built)"_s);
  EXPECT_EQ(test::readBytes(out.filePath(u"m/material/sound.wav"_s)), original);
}

// Media that stall where a hook of the writer's is called (their open, or
// a read of their copy) until let go, each the first time it gets there;
// the stall ends however the test ends, before what the stalled threads
// reach goes.
class StalledSource {
 public:
  using Hook = std::function<void(const QString &)>;
  using Install = std::function<void(Hook)>;
  static void onOpen(Hook hook) { DraftSources::setOpenHookForTests(std::move(hook)); }
  static void onCopyRead(Hook hook) {
    if (!hook) return DraftSources::setCopyReadHookForTests({});
    DraftSources::setCopyReadHookForTests([hook = std::move(hook)](const QString &source, qint64) { hook(source); });
  }

  StalledSource(QString source, Install install) : StalledSource(QStringList{std::move(source)}, std::move(install)) {}
  StalledSource(QStringList sources, Install install) : sources_(std::move(sources)), install_(std::move(install)) {
    install_([this](const QString &source) { stall(source); });
  }
  ~StalledSource() { letGo(); }
  StalledSource(const StalledSource &) = delete;
  StalledSource &operator=(const StalledSource &) = delete;

  bool entered() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return !entered_.isEmpty();
  }
  bool left() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return left_ > 0;
  }
  qsizetype enteredCount() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return entered_.size();
  }
  // Waits for `count` stalls to begin on the writer's own threads.
  bool waitEntered(std::chrono::milliseconds limit, qsizetype count = 1) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, limit, [&] { return entered_.size() >= count; });
  }
  void letGo() {
    std::unique_lock<std::mutex> hold(mutex_);
    released_ = true;
    changed_.notify_all();
    changed_.wait_for(hold, std::chrono::seconds(60), [&] { return left_ == entered_.size(); });
    hold.unlock();
    install_({});
  }

 private:
  void stall(const QString &source) {
    if (!sources_.contains(source)) return;
    std::unique_lock<std::mutex> hold(mutex_);
    if (entered_.contains(source)) return;
    entered_ << source;
    changed_.notify_all();
    changed_.wait_for(hold, std::chrono::seconds(60), [&] { return released_; });
    ++left_;
    changed_.notify_all();
  }

  const QStringList sources_;
  const Install install_;
  std::mutex mutex_;
  std::condition_variable changed_;
  QStringList entered_;
  bool released_ = false;
  qsizetype left_ = 0;
};

// Draft A's medium stalls on its open (as on a dead network or FUSE
// mount): draft B, with a medium of its own, is built meanwhile, and A
// fails with its sentence once the stall passes its bound.
TEST(DraftWriter, AStalledMediumHoldsUpNoOtherDraft) {
  QTemporaryDir out;
  QTemporaryDir scratch;
  const QString stalled = scratch.filePath(u"stalled.mp4"_s);
  test::writeBytes(stalled, test::readBytes(media(u"clip.mp4"_s)));
  StalledSource stall(stalled, &StalledSource::onOpen);

  JianyingDraftWriter a = writerWithSeed(37);
  a.setSourceStallMs(400);
  const JianyingDraftWriter b = writerWithSeed(38);
  QCoro::Task<DraftBuildResult> building =
      a.build(Storyboard::parse(Json{{"name", "a"}, {"video", {videoShot(toStd(stalled), 1)}}}), out.path());
  ASSERT_TRUE(stall.waitEntered(std::chrono::seconds(30)));
  // A generous bound for "B is not held up": A's medium stays stalled
  // for up to a minute.
  const DraftBuildResult built =
      test::await(b.build(Storyboard::parse(Json{{"name", "b"}, {"video", {videoShot(mediaStd("clip.mp4"), 1)}}}),
                          out.path()),
                  20'000);
  EXPECT_EQ(built.draftDir, out.filePath(u"b"_s));
  EXPECT_FALSE(stall.left());
  QString failure;
  try {
    test::await(std::move(building), 20'000);
  } catch (const MediaReadError &e) {
    failure = e.message();
  }
  EXPECT_EQ(failure, u"素材 "_s + stalled +
                         u" 打开或读取卡住了，0.4 秒没有动静（它所在的网络位置或挂载的盘可能没有响应），这次没建草稿，"
                         u"别的草稿不受影响。等那个位置恢复了再试。"_s);
  EXPECT_FALSE(QFileInfo::exists(out.filePath(u"a"_s)));
}

// The first empty folder of the temporary form in `out`: the one a build
// has just made.
QString justMade(const QString &out) {
  for (const QString &name : QDir(out).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
    if (name.startsWith(u".mine.q7draft-"_s) && QDir(out + u'/' + name).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
      return out + u'/' + name;
  }
  return {};
}

// Right after the build makes its folder, another program moves a folder of
// the user's under that folder's name (and the build's folder where the
// user's was): the build uses nothing by that name, refuses, and names it;
// the next build leaves it there and names it again.
TEST(DraftWriter, AFolderMovedUnderTheNewFoldersNameIsNeverUsed) {
  const JianyingDraftWriter writer = writerWithSeed(39);
  const DraftBesideUserFolder p(writer);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const QStringList draftTree = treeOf(p.draft);
    QString swapped;
    QString outcome;
    {
      const MomentHook hook([&](WriteMoment moment) {
        if (moment != WriteMoment::folderMade || !swapped.isEmpty()) return;
        swapped = justMade(p.out);
        if (!swapped.isEmpty()) exchange(p.user, swapped);
      });
      outcome = failureOf(writer, rebuildBoard(), p.out);
    }
    ASSERT_FALSE(swapped.isEmpty());
    EXPECT_EQ(outcome, u"建不了草稿目录 "_s + p.draft + u"：刚建的临时文件夹 "_s + swapped +
                           u" 被换成了别的东西，没有动它。要是那是你的文件夹，它现在就在 "_s + swapped +
                           u"，请把它挪回原处。"_s);
    EXPECT_EQ(inodeOf(swapped), p.userInode);
    EXPECT_EQ(treeOf(swapped), p.userTree);
    // The old draft is as it was.
    EXPECT_EQ(treeOf(p.draft), draftTree);
    // The next build neither uses nor removes it, and names it.
    const DraftBuildResult next = build(writer, rebuildBoard(), p.out);
    EXPECT_EQ(next.warnings, QStringList{u"草稿旁边的 "_s + swapped +
                                         u" 名字像是建草稿用的临时文件夹，但不是 Q7 留下的，没有动它。"_s});
    EXPECT_EQ(treeOf(swapped), p.userTree);
    // Back where it was, for the next round.
    ASSERT_TRUE(QDir(p.user).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    ASSERT_TRUE(QDir().rmdir(p.user));
    ASSERT_EQ(::rename(QFile::encodeName(swapped).constData(), QFile::encodeName(p.user).constData()), 0);
    ASSERT_EQ(inodeOf(p.user), p.userInode);
  }
}

// Right after the build makes its folder, another program moves it away
// and makes a fresh, empty folder under its name for a third user: born
// just now and empty as the build's own, it is still not this process's,
// and the build refuses it.
TEST(DraftWriter, AFreshFolderOfAThirdUserUnderTheNewFoldersNameIsNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  QTemporaryDir out;
  const JianyingDraftWriter writer = writerWithSeed(50);
  const QString moved = out.filePath(u"moved"_s);
  QString swapped;
  QString outcome;
  {
    const MomentHook hook([&](WriteMoment moment) {
      if (moment != WriteMoment::folderMade || !swapped.isEmpty()) return;
      swapped = justMade(out.path());
      if (swapped.isEmpty()) return;
      const QByteArray name = QFile::encodeName(swapped);
      if (::rename(name.constData(), QFile::encodeName(moved).constData()) != 0 || ::mkdir(name.constData(), 0755) != 0 ||
          ::chown(name.constData(), 5555, 5555) != 0)
        swapped = u"(not swapped)"_s;
    });
    outcome = failureOf(writer, rebuildBoard(), out.path());
  }
  ASSERT_TRUE(swapped.startsWith(u'/')) << swapped.toStdString();
  EXPECT_EQ(outcome, u"建不了草稿目录 "_s + out.filePath(u"mine"_s) + u"：刚建的临时文件夹 "_s + swapped +
                         u" 被换成了别的东西，没有动它。要是那是你的文件夹，它现在就在 "_s + swapped +
                         u"，请把它挪回原处。"_s);
  EXPECT_FALSE(QFileInfo::exists(out.filePath(u"mine"_s)));
}

// Another program's build of the same draft holds the output folder's lock
// (flock on the folder, taken through a description of its own, as another
// process takes it): this build makes and removes nothing and answers that
// the folder is busy; once the lock is let go while it waits, it builds.
TEST(DraftWriter, ABuildOfAnotherProgramInTheSameFolderIsWaitedForNeverCleanedAway) {
  QTemporaryDir out;
  JianyingDraftWriter writer = writerWithSeed(40);
  build(writer, rebuildBoard(), out.path());
  const QString draft = out.filePath(u"mine"_s);
  const QStringList before = treeOf(out.path());
  // The other build's folder, just made and not yet locked by it.
  const QString theirs = out.filePath(u".mine.q7draft-0theirs000000"_s);
  ASSERT_TRUE(QDir().mkdir(theirs));
  const int other = ::open(QFile::encodeName(out.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

  writer.setPlaceLockWaitMs(300);
  EXPECT_EQ(failureOf(writer, rebuildBoard(), out.path()),
            u"另一个程序正在同一个文件夹里建草稿，这次没有动它："_s + draft + u"。等它建完再试。"_s);
  EXPECT_TRUE(QFileInfo(theirs).isDir());
  QStringList now = treeOf(out.path());
  now.removeAll(u"/.mine.q7draft-0theirs000000=<folder>"_s);
  EXPECT_EQ(now, before);

  // Let go while this build waits: it goes on.
  writer.setPlaceLockWaitMs(30'000);
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::flock(other, LOCK_UN);
  });
  const QString outcome = failureOf(writer, rebuildBoard(), out.path());
  release.join();
  ::close(other);
  EXPECT_EQ(outcome, u"(built)"_s);
}

// Draft A's medium stalls in the middle of its copy, while A holds the
// drafts' turn: A is given up after its bound, draft B (in the same output
// folder) is built, and A's build, once its read returns, leaves nothing.
TEST(DraftWriter, AReadThatStallsInTheCopyHoldsUpNoOtherDraft) {
  QTemporaryDir out;
  QTemporaryDir scratch;
  const QString stalled = scratch.filePath(u"stalled.wav"_s);
  test::writeBytes(stalled, test::readBytes(media(u"sound.wav"_s)));
  StalledSource stall(stalled, &StalledSource::onCopyRead);

  JianyingDraftWriter a = writerWithSeed(42);
  a.setSourceStallMs(400);
  const JianyingDraftWriter b = writerWithSeed(43);
  QCoro::Task<DraftBuildResult> building =
      a.build(Storyboard::parse(Json{{"name", "a"}, {"audio", {{{"material", toStd(stalled)}}}}}), out.path());
  // A reaches its copy through the event loop.
  ASSERT_TRUE(test::pumpUntil([&] { return stall.entered(); }, 30'000));
  const DraftBuildResult built =
      test::await(b.build(Storyboard::parse(Json{{"name", "b"}, {"video", {videoShot(mediaStd("clip.mp4"), 1)}}}),
                          out.path()),
                  20'000);
  EXPECT_EQ(built.draftDir, out.filePath(u"b"_s));
  QString failure;
  try {
    test::await(std::move(building), 20'000);
  } catch (const MediaReadError &e) {
    failure = e.message();
  }
  EXPECT_EQ(failure, u"素材 "_s + stalled +
                         u" 拷进草稿的时候读不动了，0.4 秒没有动静（它所在的网络位置或挂载的盘可能没有响应），这次没建草稿，"
                         u"别的草稿不受影响。等那个位置恢复了再试。"_s);
  EXPECT_FALSE(stall.left());
  // Let go, A's build ends on its own and takes its folder with it.
  stall.letGo();
  QStringList entries;
  for (int wait = 0; wait < 400; ++wait) {
    entries = QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (entries == QStringList{u"b"_s}) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(entries, QStringList{u"b"_s});
}

// Sixteen drafts whose media stall (a dead mount), each on its open or in
// its copy: a draft of a local medium built meanwhile is not held up, and
// every stalled build fails naming its own medium. Once the stalls end,
// the stalled builds leave nothing.
TEST(DraftWriter, SixteenStalledMediaHoldUpNoOtherDraft) {
  const struct {
    const char *what;
    StalledSource::Install install;
    QString sentence;
  } cases[] = {
      {"opens", &StalledSource::onOpen, u" 打开或读取卡住了，"_s},
      {"copy reads", &StalledSource::onCopyRead, u" 拷进草稿的时候读不动了，"_s},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir out;
    QTemporaryDir scratch;
    QStringList stalled;
    for (int i = 0; i < 16; ++i) {
      stalled << scratch.filePath(u"stalled"_s + QString::number(i) + u".wav"_s);
      test::writeBytes(stalled.last(), test::readBytes(media(u"sound.wav"_s)));
    }
    StalledSource stall(stalled, c.install);
    JianyingDraftWriter slow = writerWithSeed(44);
    slow.setSourceStallMs(600);
    std::vector<QCoro::Task<DraftBuildResult>> builds;
    for (int i = 0; i < 16; ++i) {
      const Json board{{"name", "stalled" + std::to_string(i)}, {"audio", {{{"material", toStd(stalled[i])}}}}};
      builds.push_back(slow.build(Storyboard::parse(board), out.path()));
    }
    ASSERT_TRUE(test::pumpUntil([&] { return stall.enteredCount() == 16; }, 30'000));
    // A generous bound for "not held up": the stalls last up to a minute.
    const DraftBuildResult built = test::await(
        writerWithSeed(45).build(
            Storyboard::parse(Json{{"name", "local"}, {"video", {videoShot(mediaStd("image.png"), 1)}}}), out.path()),
        20'000);
    EXPECT_EQ(built.draftDir, out.filePath(u"local"_s));
    for (int i = 0; i < 16; ++i) {
      QString failure;
      try {
        test::await(std::move(builds[size_t(i)]), 20'000);
      } catch (const MediaReadError &e) {
        failure = e.message();
      }
      EXPECT_EQ(failure, u"素材 "_s + stalled[i] + c.sentence +
                             u"0.6 秒没有动静（它所在的网络位置或挂载的盘可能没有响应），这次没建草稿，"
                             u"别的草稿不受影响。等那个位置恢复了再试。"_s);
    }
    stall.letGo();
    QStringList entries;
    for (int wait = 0; wait < 400; ++wait) {
      entries = QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
      if (entries == QStringList{u"local"_s}) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(entries, QStringList{u"local"_s});
  }
}

// The threads of this process, as the system counts them.
int threadCount() {
  QFile status(u"/proc/self/status"_s);
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
  return -1;
}

QCoro::Task<> noteOutcome(QCoro::Task<DraftBuildResult> building, std::shared_ptr<QString> outcome) {
  try {
    co_await building;
    *outcome = u"(built)"_s;
  } catch (const Q7Error &e) {
    *outcome = e.message();
  }
}

// A thousand drafts whose media hang on one mount (a FUSE mount whose
// opens never answer, as a dead network mount's) at once: the threads
// waiting on it stay within the bound, the builds past it fail at once
// saying why, and a draft of a medium on another mount is built meanwhile.
// Once the mount is gone, the waiting builds end and give their room back.
TEST(DraftWriter, AThousandHungMediaKeepTheirThreadsWithinTheBound) {
  QTemporaryDir out;
  constexpr int kHung = 1000;
  std::vector<std::shared_ptr<QString>> outcomes;
  // Outlives the builds, which end only once the mount is gone.
  JianyingDraftWriter writer = writerWithSeed(54);
  writer.setSourceStallMs(600'000);
  {
    const PlainFuse fuse;
    ASSERT_TRUE(fuse.mounted());
    ASSERT_NE(mountPointOf(fuse.mount), mountPointOf(media(u"image.png"_s)));
    QStringList hung;
    for (int i = 0; i < kHung; ++i) {
      const QString name = u"hung-"_s + QString::number(i) + u".wav"_s;
      test::writeBytes(fuse.backing + u'/' + name, QByteArray());
      hung << fuse.mount + u'/' + name;
    }
    const int before = threadCount();
    for (int i = 0; i < kHung; ++i) {
      outcomes.push_back(std::make_shared<QString>());
      const Json board{{"name", "hung" + std::to_string(i)}, {"audio", {{{"material", toStd(hung[i])}}}}};
      runDetached(noteOutcome(writer.build(Storyboard::parse(board), out.path()), outcomes.back()));
    }
    const QString refusal = u"在 "_s + fuse.mount + u" 上读写素材的线程已经有 "_s +
                            QString::number(MediaThreads::kPerMount) +
                            u" 个在等着没有返回（那个网络位置或挂载的盘可能没有响应），这次没建草稿，也没再开线程跟着等；"
                            u"别的草稿不受影响。等那个位置恢复了再试。"_s;
    const auto refused = [&] {
      return std::count_if(outcomes.begin(), outcomes.end(), [&](const auto &o) { return *o == refusal; });
    };
    ASSERT_TRUE(test::pumpUntil([&] { return refused() == kHung - MediaThreads::kPerMount; }, 30'000)) << refused();
    EXPECT_EQ(mediaThreads().held(), MediaThreads::kPerMount);
    EXPECT_LT(threadCount() - before, MediaThreads::kPerMount + 8);
    // A generous bound for "not held up": the hung media stay so until the
    // mount goes.
    const DraftBuildResult built = test::await(
        writerWithSeed(55).build(
            Storyboard::parse(Json{{"name", "local"}, {"video", {videoShot(mediaStd("image.png"), 1)}}}), out.path()),
        20'000);
    EXPECT_EQ(built.draftDir, out.filePath(u"local"_s));
    EXPECT_LT(threadCount() - before, MediaThreads::kPerMount + 8);
  }
  ASSERT_TRUE(test::pumpUntil(
      [&] { return std::none_of(outcomes.begin(), outcomes.end(), [](const auto &o) { return o->isEmpty(); }); },
      60'000));
  EXPECT_TRUE(test::pumpUntil([] { return mediaThreads().held() == 0; }, 30'000));
  EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{u"local"_s});
}

// On a FUSE mount, a medium that gives 400 bytes every 100 ms in short
// reads (4,000 B/s), and one read through the page cache at 5,000 B/s, are
// built; one whose open never answers is refused once the bound passes,
// saying so. The bounds are shortened as far as each medium allows: a read
// of a whole window (64 KiB, or the page cache's read-ahead) would look
// silent past them.
TEST(DraftWriter, OnAFuseMountSlowMediaAreCopiedAndHungOnesRefused) {
  const PlainFuse fuse;
  ASSERT_TRUE(fuse.mounted());
  QTemporaryDir out;
  const struct {
    const char *name;
    quint32 dataBytes;
    qint64 stallMs;
    QString outcome;
  } cases[] = {
      {"trickle-sound.wav", 8'000, 1'000, u"(built)"_s},
      {"cached-sound.wav", 30'000, 3'000, u"(built)"_s},
      {"hung-sound.wav", 8'000, 1'000,
       u" 打开或读取卡住了，1 秒没有动静（它所在的网络位置或挂载的盘可能没有响应），这次没建草稿，别的草稿不受影响。"
       u"等那个位置恢复了再试。"_s},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = QString::fromUtf8(c.name);
    const QByteArray bytes = silentWav(c.dataBytes);
    test::writeBytes(fuse.backing + u'/' + name, bytes);
    const QString medium = fuse.mount + u'/' + name;
    JianyingDraftWriter writer = writerWithSeed(56);
    writer.setSourceStallMs(c.stallMs);
    const QString draft = name.section(u'-', 0, 0);
    const QString outcome =
        failureOf(writer, Json{{"name", toStd(draft)}, {"audio", {{{"material", toStd(medium)}}}}}, out.path());
    if (c.outcome == u"(built)"_s) {
      EXPECT_EQ(outcome, c.outcome);
      EXPECT_EQ(test::readBytes(out.filePath(draft + u"/material/"_s + name)), bytes);
    } else {
      EXPECT_EQ(outcome, u"素材 "_s + medium + c.outcome);
    }
  }
}

QByteArray silentWav(quint32 dataBytes) {
  QByteArray wav;
  const auto add32 = [&wav](quint32 v) { for (int i = 0; i < 4; ++i) wav.append(char((v >> (8 * i)) & 0xFF)); };
  const auto add16 = [&wav](quint16 v) { for (int i = 0; i < 2; ++i) wav.append(char((v >> (8 * i)) & 0xFF)); };
  wav += "RIFF";
  add32(36 + dataBytes);
  wav += "WAVEfmt ";
  add32(16);
  add16(1);      // PCM
  add16(1);      // mono
  add32(8000);   // samples a second
  add32(16000);  // bytes a second
  add16(2);      // bytes a frame
  add16(16);     // bits a sample
  wav += "data";
  add32(dataBytes);
  wav += QByteArray(qsizetype(dataBytes), '\0');
  return wav;
}

// A medium that keeps delivering, however slowly, is copied: a stall is
// no byte for the whole bound, not a read that takes long. Here it gives
// 200,000 bytes a second against a bound of 1.5 s (as 20,000 against 15 s).
TEST(DraftWriter, ASlowButLiveMediumIsCopied) {
  QTemporaryDir out;
  QTemporaryDir scratch;
  const QString slowMedium = scratch.filePath(u"slow.wav"_s);
  const QByteArray bytes = silentWav(400'000);
  test::writeBytes(slowMedium, bytes);
  std::atomic<qint64> asked = 0;
  DraftSources::setCopyReadHookForTests([&](const QString &source, qint64 length) {
    if (source != slowMedium) return;
    asked += length;
    std::this_thread::sleep_for(std::chrono::microseconds(length * 1'000'000 / 200'000));
  });
  const auto clear = qScopeGuard([] { DraftSources::setCopyReadHookForTests({}); });
  JianyingDraftWriter writer = writerWithSeed(46);
  writer.setSourceStallMs(1500);
  const Json storyboard{{"name", "slow"}, {"audio", {{{"material", toStd(slowMedium)}}}}};
  const QString outcome = failureOf(writer, storyboard, out.path());
  EXPECT_EQ(outcome, u"(built)"_s);
  EXPECT_GE(asked.load(), bytes.size());
  EXPECT_EQ(test::readBytes(out.filePath(u"slow/material/slow.wav"_s)), bytes);
}

// The path a descriptor of this process has open.
QString pathOfDescriptor(int descriptor) {
  return QFile::symLinkTarget(u"/proc/self/fd/"_s + QString::number(descriptor));
}

// A medium that delivers slowly but never stops, in short reads, is probed
// and copied: its progress is seen within a window of the probe and within
// a read of the copy. Here 400 bytes come every 10 ms against a bound of
// 1.5 s (as 400 every 100 ms, 4,000 B/s, against 15 s), so a window of
// 64 KiB read whole would look silent for 1.6 s. One that goes silent after
// its first bytes is refused with a sentence that says how far it got.
TEST(DraftWriter, AMediumThatKeepsDeliveringIsCopiedHoweverSlowly) {
  QTemporaryDir out;
  QTemporaryDir scratch;
  const QString slow = scratch.filePath(u"slow.wav"_s);
  const QString silent = scratch.filePath(u"silent.wav"_s);
  const QByteArray bytes = silentWav(100'000);
  test::writeBytes(slow, bytes);
  test::writeBytes(silent, bytes);
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int inside = 0;
  qint64 silentGave = 0;
  PacedReader::setReadHookForTests([&](int descriptor, qint64 length) -> qint64 {
    const QString path = pathOfDescriptor(descriptor);
    if (path == silent) {
      std::unique_lock<std::mutex> hold(mutex);
      if (silentGave >= 20'000) {
        ++inside;
        changed.wait(hold, [&] { return released; });
        --inside;
        changed.notify_all();
      }
      silentGave += std::min<qint64>(length, 400);
    } else if (path != slow) {
      return length;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 400;
  });
  const auto clear = qScopeGuard([&] {
    std::unique_lock<std::mutex> hold(mutex);
    released = true;
    changed.notify_all();
    changed.wait_for(hold, std::chrono::seconds(60), [&] { return inside == 0; });
    hold.unlock();
    PacedReader::setReadHookForTests({});
  });
  JianyingDraftWriter writer = writerWithSeed(53);
  writer.setSourceStallMs(1500);
  EXPECT_EQ(failureOf(writer, Json{{"name", "slow"}, {"audio", {{{"material", toStd(slow)}}}}}, out.path()),
            u"(built)"_s);
  EXPECT_EQ(test::readBytes(out.filePath(u"slow/material/slow.wav"_s)), bytes);
  EXPECT_EQ(failureOf(writer, Json{{"name", "silent"}, {"audio", {{{"material", toStd(silent)}}}}}, out.path()),
            u"素材 "_s + silent +
                u" 读了 20000 字节以后卡住了，1.5 秒里一个字节也没再读到（它所在的网络位置或挂载的盘可能没有响应），"
                u"这次没建草稿，别的草稿不受影响。等那个位置恢复了再试。"_s);
}

// What a build of `sound` answers when the medium is rewritten in place
// (at the same size) during its copy, its times put back after when
// `timesPutBack`; and how many reads of the copy came.
std::pair<QString, int> buildRewrittenDuringCopy(const QString &sound, bool timesPutBack) {
  const QByteArray original = silentWav(300'000);
  QTemporaryDir out;
  test::writeBytes(sound, original);
  // Long ago: any write since moves the modification time.
  const timespec times[2] = {{946684800, 0}, {946684800, 0}};
  ::utimensat(AT_FDCWD, QFile::encodeName(sound).constData(), times, 0);
  int reads = 0;
  DraftSources::setCopyReadHookForTests([&](const QString &source, qint64) {
    if (source != sound || ++reads != 2) return;
    {
      QFile file(sound);
      if (!file.open(QIODevice::ReadWrite)) return;
      file.write(QByteArray(original.size(), 'n'));
    }
    if (timesPutBack) ::utimensat(AT_FDCWD, QFile::encodeName(sound).constData(), times, 0);
  });
  const auto clear = qScopeGuard([] { DraftSources::setCopyReadHookForTests({}); });
  const JianyingDraftWriter writer = writerWithSeed(47);
  const QString outcome = failureOf(writer, Json{{"name", "m"}, {"audio", {{{"material", toStd(sound)}}}}}, out.path());
  if (!QDir(out.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) return {u"(left a draft)"_s, reads};
  return {outcome, reads};
}

QString rewrittenText(const QString &sound, const QString &how) {
  return u"素材 "_s + sound + u" 在拷的时候被改写了（"_s + how +
         u"），拷下来的会是新旧两半拼起来的，没有拷进草稿。等它写完再试。"_s;
}

const QString kTimeMoved = u"大小没变，修改时间变了"_s;
const QString kTimePutBack = u"大小和修改时间都没变，可文件的状态改变时间变了，像是改写以后把修改时间调了回去"_s;

// A medium rewritten in place while it is copied, at the same size, is
// refused: the copy would be half one version and half the other. So is
// one whose modification time is put back after (touch -r, cp -p,
// rsync -t), on ext4 and on tmpfs alike, and one on a FUSE mount whose
// times never move, by its first bytes.
TEST(DraftWriter, AMediumRewrittenInPlaceWhileCopiedIsRefused) {
  QTemporaryDir onExt4;
  if (!onFileSystem(onExt4.path(), EXT4_SUPER_MAGIC)) GTEST_SKIP() << "the temporary folder is not on ext4";
  const PlainFuse fuse;
  ASSERT_TRUE(fuse.mounted());
  const struct {
    const char *what;
    QString medium;
    bool timesPutBack;
    QString how;
  } cases[] = {
      {"ext4", onExt4.filePath(u"sound.wav"_s), false, kTimeMoved},
      {"ext4, touch -r", onExt4.filePath(u"sound.wav"_s), true, kTimePutBack},
      {"FUSE, frozen times", fuse.mount + u"/frozen-sound.wav"_s, false, u"大小和时间都没变，可开头的内容变了"_s},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const auto [outcome, reads] = buildRewrittenDuringCopy(c.medium, c.timesPutBack);
    EXPECT_EQ(outcome, rewrittenText(c.medium, c.how));
    EXPECT_GE(reads, 2);
  }
}

// The same on a tmpfs of its own, mounted in a mount namespace of the
// child's.
void rewriteOnTmpfs() {
  ChildChecks c;
  QTemporaryDir where;
  if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", QFile::encodeName(where.path()).constData(), "tmpfs", 0, "size=16m") != 0) {
    std::fprintf(stderr, "no tmpfs of its own: %s\n", std::strerror(errno));
    std::_Exit(2);
  }
  c.check(onFileSystem(where.path(), TMPFS_MAGIC), "not a tmpfs");
  const QString sound = where.filePath(u"sound.wav"_s);
  for (const bool timesPutBack : {false, true}) {
    const auto [outcome, reads] = buildRewrittenDuringCopy(sound, timesPutBack);
    c.check(outcome == rewrittenText(sound, timesPutBack ? kTimePutBack : kTimeMoved), outcome.toStdString());
    c.check(reads >= 2, "too few reads");
  }
  ::umount2(QFile::encodeName(where.path()).constData(), MNT_DETACH);
  std::fflush(stderr);
  std::_Exit(c.failed == 0 ? 0 : 1);
}

TEST(DraftWriter, AMediumRewrittenInPlaceOnTmpfsIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(rewriteOnTmpfs(), ::testing::ExitedWithCode(0), "");
}

// Two programs build the same draft in `out`, 300 times each: they take
// turns, each build replacing the other's draft, and none is refused as if
// the name were taken by something else. The draft left is whole, and
// nothing else is; no build warns of a folder it took for another's.
void twoProgramsBuildOneDraft(const QString &out) {
  QTemporaryDir scratch;
  const QString board = scratch.filePath(u"board.json"_s);
  test::writeBytes(board, QByteArray::fromStdString(rebuildBoard().dump()));
  constexpr int kBuilds = 300;
  QProcess programs[2];
  for (QProcess &program : programs) {
    program.start(test::helperProgram(u"draft_build_host"_s), {board, out, QString::number(kBuilds)});
    ASSERT_TRUE(program.waitForStarted(30'000));
  }
  QStringList failures;
  QStringList warnings;
  int built = 0;
  for (QProcess &program : programs) {
    ASSERT_TRUE(program.waitForFinished(600'000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(program.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
      if (line == u"ok"_s) {
        ++built;
      } else if (line.startsWith(u"warning: "_s)) {
        warnings << line;
      } else {
        failures << line;
      }
    }
  }
  EXPECT_EQ(failures, QStringList()) << failures.size() << " refused";
  EXPECT_EQ(warnings, QStringList());
  EXPECT_EQ(built, 2 * kBuilds);
  EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{u"mine"_s});
  const Json document = readJson(out + u"/mine/draft_content.json"_s);
  for (const char *kind : {"videos", "audios"}) {
    for (const Json &m : document["materials"][kind])
      EXPECT_TRUE(QFileInfo(fromStd(m["path"].get<std::string>())).isFile()) << m["path"];
  }
  EXPECT_EQ(QDir(out + u"/mine/material"_s).entryList(QDir::Files).size(), 3);
  EXPECT_TRUE(QFileInfo(out + u"/mine/draft_meta_info.json"_s).isFile());
}

TEST(DraftWriter, TwoProgramsBuildingOneDraftTakeTurns) {
  QTemporaryDir out;
  twoProgramsBuildOneDraft(out.path());
}

// The same on a FUSE mount without rename flags, where each old draft is
// moved aside before the new one goes in.
TEST(DraftsWithoutRenameFlags, TwoProgramsBuildingOneDraftOnAFuseMountTakeTurns) {
  const PlainFuse fuse;
  ASSERT_TRUE(fuse.mounted());
  QTemporaryDir out(fuse.mount + u"/out-XXXXXX"_s);
  twoProgramsBuildOneDraft(out.path());
}

bool writeProcFile(const char *path, const std::string &text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ::close(fd);
  return ok;
}

// In a death-test child: a user and mount namespace of its own, and an
// overlay mounted without privilege over base's "lower", which `prepare`
// fills first in a process of its own (a namespace is made only by a
// process with one thread, and builds start threads). Gives the merged
// folder. Every thread of the child starts after this, with what it has.
QString overlayInNamespace(ChildChecks &c, const QTemporaryDir &base, const std::function<void(const QString &)> &prepare) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const QString lower = base.filePath(u"lower"_s);
  const QString merged = base.filePath(u"merged"_s);
  for (const QString &folder : {lower, base.filePath(u"upper"_s), base.filePath(u"work"_s), merged})
    QDir().mkpath(folder);
  const pid_t preparing = ::fork();
  if (preparing == 0) {
    prepare(lower);
    std::fflush(stderr);
    std::_Exit(0);
  }
  int status = 0;
  c.check(preparing > 0 && ::waitpid(preparing, &status, 0) == preparing && WIFEXITED(status) &&
              WEXITSTATUS(status) == 0,
          "the lower layer was not made");
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    std::fprintf(stderr, "no namespace: %s\n", std::strerror(errno));
    std::_Exit(2);
  }
  c.check(writeProcFile("/proc/self/setgroups", "deny") &&
              writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
              writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"),
          "no identity in the namespace");
  c.check(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "mounts not private");
  // userxattr: the overlay's own marks in user.* attributes, as one
  // mounted without privilege must.
  const QByteArray options = QFile::encodeName(u"userxattr,lowerdir="_s + lower + u",upperdir="_s + base.filePath(u"upper"_s) +
                                               u",workdir="_s + base.filePath(u"work"_s));
  if (::mount("overlay", QFile::encodeName(merged).constData(), "overlay", 0, options.constData()) != 0) {
    std::fprintf(stderr, "no overlay: %s\n", std::strerror(errno));
    std::_Exit(3);
  }
  const QString draft = merged + u"/out/mine"_s;
  errno = 0;
  c.check(::rename(QFile::encodeName(draft).constData(), QFile::encodeName(merged + u"/out/aside"_s).constData()) != 0 &&
              errno == EXDEV,
          "the overlay moved a folder of its lower layer");
  return merged;
}

bool useCapabilities(bool use);

// Ends a death-test child of an overlay: its exit skips every destructor,
// so the overlay is let go of and the layers removed first (whatever the
// test made read-only made writable again).
[[noreturn]] void endOverlayChild(const ChildChecks &c, QTemporaryDir &base) {
  useCapabilities(true);
  ::umount2(QFile::encodeName(base.filePath(u"merged"_s)).constData(), MNT_DETACH);
  QDirIterator folders(base.path(), QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
  while (folders.hasNext()) ::chmod(QFile::encodeName(folders.next()).constData(), 0755);
  base.remove();
  std::fflush(stderr);
  std::_Exit(c.failed == 0 ? 0 : 1);
}

// In a death-test child: an overlay over an output folder whose draft lies
// in the lower layer, which such an overlay will not rename (EXDEV).
void rebuildOnAnOverlay() {
  ChildChecks c;
  QTemporaryDir base;
  const JianyingDraftWriter writer = writerWithSeed(41);
  const QString out = overlayInNamespace(c, base, [&](const QString &lower) { build(writer, rebuildBoard(), lower + u"/out"_s); }) +
                      u"/out"_s;
  const QString draft = out + u"/mine"_s;
  const QByteArray oldContent = test::readBytes(draft + u"/draft_content.json"_s);
  // Rebuilt twice: over the lower layer's draft, then over its own.
  for (int round = 0; round < 2; ++round) {
    const QString outcome = failureOf(writer, rebuildBoard(), out);
    c.check(outcome == u"(built)"_s, "round " + std::to_string(round) + ": " + outcome.toStdString());
    // The copy kept while the old draft was emptied went with it.
    const QStringList left = QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    c.check(left == QStringList{u"mine"_s}, "left in the output folder: " + left.join(u' ').toStdString());
    const QStringList copies = QDir(draft + u"/material"_s).entryList(QDir::Files);
    c.check(copies.size() == 3, "copies: " + copies.join(u' ').toStdString());
  }
  c.check(test::readBytes(draft + u"/draft_content.json"_s) != oldContent, "the old draft is still in place");
  endOverlayChild(c, base);
}

// Sets this thread's effective capabilities (those a check looks at) to
// none or back to all it is permitted: while none, the permission bits of
// the overlay's files bind it, and every thread started then, as they bind
// any user's.
bool useCapabilities(bool use) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (__user_cap_data_struct &part : data) part.effective = use ? part.permitted : 0;
  return ::syscall(SYS_capset, &header, data) == 0;
}

// In a death-test child: the lower layer's old draft holds, besides its own
// copies, 2,000 empty files in a "material" folder no one may change, so a
// rebuild's removal of it fails partway (the draft's own files go, the
// copies cannot). Nothing of the old draft is lost: first a budget that the
// many small files pass is refused before anything is copied, then the
// removal that fails puts back what it took from the whole copy it kept.
void rebuildOnAnOverlayWhoseOldDraftGoesOnlyPartway() {
  ChildChecks c;
  QTemporaryDir base;
  JianyingDraftWriter writer = writerWithSeed(43);
  const QString merged = overlayInNamespace(c, base, [&](const QString &lower) {
    build(writer, rebuildBoard(), lower + u"/out"_s);
    const QString material = lower + u"/out/mine/material"_s;
    for (int k = 0; k < 2000; ++k) test::writeBytes(material + u"/pad-"_s + QString::number(k), QByteArray());
    if (::chmod(QFile::encodeName(material).constData(), 0555) != 0) std::_Exit(4);
  });
  c.check(useCapabilities(false), "capabilities kept");
  const QString out = merged + u"/out"_s;
  const QString draft = out + u"/mine"_s;
  qint64 bytes = 0;
  QDirIterator files(draft, QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext()) bytes += QFileInfo(files.next()).size();
  const QStringList before = treeOf(draft);
  c.check(before.size() == 2 + 1 + 3 + 2000, "the old draft: " + std::to_string(before.size()));
  const auto unchanged = [&](const std::string &round) {
    c.check(treeOf(draft) == before, round + ": the old draft changed");
    const QStringList left = QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    c.check(left == QStringList{u"mine"_s}, round + ": left in the output folder: " + left.join(u' ').toStdString());
  };

  // Its bytes fit the budget; its 2,000 files, a block each, do not.
  writer.setKeepAsideBudget(bytes + 100 * 4096);
  QString outcome = failureOf(writer, rebuildBoard(), out);
  c.check(outcome.startsWith(u"旧草稿 "_s + draft + u" 在改不了名字的底层里（比如 overlay 的下层），要换掉只能先在旁边整份留底再删；它有 "_s) &&
              outcome.contains(u" MB，超过了留底的上限 "_s) &&
              outcome.endsWith(u" MB，这次没动它，新草稿也没放进去。把旧草稿挪走，或者换个 output_dir 再试。"_s),
          "over the budget: " + outcome.toStdString());
  unchanged("over the budget");

  writer.setKeepAsideBudget(JianyingDraftWriter::kKeepAsideBudget);
  outcome = failureOf(writer, rebuildBoard(), out);
  c.check(outcome.startsWith(u"旧草稿 "_s + draft + u" 删不掉（"_s) &&
              outcome.endsWith(u"），新草稿没放进去；删掉的那部分已经从留底放了回去，旧草稿和原来一样。"_s),
          "removal partway: " + outcome.toStdString());
  unchanged("removal partway");

  // The old draft's folder takes nothing back: the copy kept stays whole
  // beside it, and the answer names it.
  {
    std::atomic<bool> once = false;
    const MomentHook hook([&](WriteMoment moment) {
      if (moment != WriteMoment::puttingBack || once.exchange(true)) return;
      c.check(::chmod(QFile::encodeName(draft).constData(), 0555) == 0, "the old draft not made read-only");
    });
    outcome = failureOf(writer, rebuildBoard(), out);
    c.check(once, "nothing was put back");
  }
  ::chmod(QFile::encodeName(draft).constData(), 0755);
  const QStringList kept = QDir(out).entryList({u".mine.q7kept-*"_s}, QDir::Dirs | QDir::Hidden);
  c.check(kept.size() == 1, "kept: " + kept.join(u' ').toStdString());
  if (kept.size() == 1) {
    const QString keptPath = out + u'/' + kept[0];
    c.check(outcome.startsWith(u"旧草稿 "_s + draft + u" 只删掉了一部分（"_s) && outcome.contains(u"），放回去也没成（"_s) &&
                outcome.endsWith(u"；它完整的一份留在 "_s + keptPath +
                                 u"，新草稿没放进去。告诉用户：把那个文件夹改回原来的名字，就是原来的草稿。"_s),
            "put back refused: " + outcome.toStdString());
    c.check(treeOf(keptPath) == before, "the copy kept is not the whole old draft");
    const QStringList left = QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    c.check(left == (QStringList{kept[0], u"mine"_s}), "left in the output folder: " + left.join(u' ').toStdString());
  }
  endOverlayChild(c, base);
}

// From now on, in every thread, a move to a free name fails as a broken
// disk makes it fail.
bool failMovesToAFreeNameForGood() { return failRenamesWithFlagForGood(RENAME_NOREPLACE, EIO); }

// In a death-test child: the lower layer's old draft is emptied, and then
// neither the new draft nor the copy kept can take the freed name (the
// disk fails every such move from the moment the removal begins). The copy
// kept is the whole old draft, and the answer names it.
void rebuildOnAnOverlayWhereNothingTakesTheFreedName() {
  ChildChecks c;
  QTemporaryDir base;
  const JianyingDraftWriter writer = writerWithSeed(46);
  const QString out = overlayInNamespace(c, base, [&](const QString &lower) { build(writer, rebuildBoard(), lower + u"/out"_s); }) +
                      u"/out"_s;
  const QString draft = out + u"/mine"_s;
  const QStringList before = treeOf(draft);
  QString outcome;
  {
    std::atomic<bool> once = false;
    const MomentHook hook([&](WriteMoment moment) {
      if (moment != WriteMoment::descending || once.exchange(true)) return;
      c.check(failMovesToAFreeNameForGood(), "no seccomp filter");
    });
    outcome = failureOf(writer, rebuildBoard(), out);
    c.check(once, "the old draft was never removed");
  }
  const QStringList left = QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  c.check(left.size() == 1 && left[0].startsWith(u".mine.q7kept-"_s), "left: " + left.join(u' ').toStdString());
  if (left.size() == 1) {
    const QString kept = out + u'/' + left[0];
    c.check(treeOf(kept) == before, "the copy kept is not the whole old draft");
    c.check(outcome.startsWith(u"旧草稿 "_s + draft + u" 已经删了，可新草稿放不进去（"_s) &&
                outcome.endsWith(u"）；它完整的一份留在 "_s + kept +
                                 u"，新草稿没放进去。告诉用户：把那个文件夹改回原来的名字，就是原来的草稿。"_s),
            "answer: " + outcome.toStdString());
  }
  endOverlayChild(c, base);
}

// An old draft in an overlay's lower layer, which the overlay will not
// move or swap: the rebuild removes it through what was held and puts the
// new one in its place.
TEST(DraftWriter, AnOldDraftInAnOverlaysLowerLayerIsReplaced) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(rebuildOnAnOverlay(), ::testing::ExitedWithCode(0), "");
}

// An old draft in an overlay's lower layer whose removal fails partway:
// nothing of it is lost, and a keep-aside over its budget is refused
// before anything is copied.
TEST(DraftWriter, AnOldDraftThatGoesOnlyPartwayIsPutBackWhole) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(rebuildOnAnOverlayWhoseOldDraftGoesOnlyPartway(), ::testing::ExitedWithCode(0), "");
}

// Old drafts a removal would walk for ever or without bound: a tree
// deeper than a path may be long, and links that lead back into it. Neither is the writer's own: each is refused at once and
// left as it was.
TEST(DraftWriter, ADeepOrLoopedFolderUnderTheDraftsNameIsLeftAsItIs) {
  const JianyingDraftWriter writer = writerWithSeed(44);
  const Json storyboard{{"name", "mine"}, {"video", {videoShot(mediaStd("clip.mp4"), 1)}}};
  struct Case {
    const char *what;
    std::function<void(const QString &draft)> spoil;
  };
  const Case cases[] = {
      {"3,000 folders deep",
       [](const QString &draft) {
         int at = ::open(QFile::encodeName(draft + u"/material"_s).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         ASSERT_GE(at, 0);
         for (int level = 0; level < 3'000; ++level) {
           ASSERT_EQ(::mkdirat(at, "d", 0755), 0);
           const int below = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
           ::close(at);
           ASSERT_GE(below, 0);
           at = below;
         }
         ::close(at);
       }},
      {"links in a loop",
       [](const QString &draft) {
         ASSERT_TRUE(QFile::link(u"."_s, draft + u"/material/self"_s));
         ASSERT_TRUE(QFile::link(u".."_s, draft + u"/up"_s));
       }},
  };
  for (const Case &c : cases) {
    QTemporaryDir out;
    const QString draft = out.filePath(u"mine"_s);
    build(writer, storyboard, out.path());
    c.spoil(draft);
    const QByteArray content = test::readBytes(draft + u"/draft_content.json"_s);
    EXPECT_EQ(failureOf(writer, storyboard, out.path()), taken(draft)) << c.what;
    EXPECT_EQ(test::readBytes(draft + u"/draft_content.json"_s), content) << c.what;
    EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{u"mine"_s})
        << c.what;
    // Past PATH_MAX for QDir: removed through held folders.
    EXPECT_EQ(removeTree(draft), std::nullopt) << c.what;
  }
}

// A whole copy an old draft was kept in by a replacement that did not end
// (a kill while the old one was emptied) is never a build's leftover: it
// stays, and the next build of that draft names it.
TEST(DraftWriter, ACopyKeptByAReplacementThatDidNotEndIsLeftAndNamed) {
  QTemporaryDir out;
  const JianyingDraftWriter writer = writerWithSeed(45);
  const Json storyboard{{"name", "mine"}, {"video", {videoShot(mediaStd("clip.mp4"), 1)}}};
  build(writer, storyboard, out.path());
  const QString kept = out.filePath(u".mine.q7kept-0a1b2c3d4e5f6"_s);
  ASSERT_TRUE(QDir().mkpath(kept + u"/material"_s));
  test::writeBytes(kept + u"/draft_content.json"_s, "the old draft");
  const DraftBuildResult result = build(writer, storyboard, out.path());
  EXPECT_TRUE(result.warnings.contains(u"草稿旁边的 "_s + kept +
                                       u" 是以前换掉旧草稿时整份留的底（那次没换完），没有动它；不需要的话可以手动删掉。"_s))
      << result.warnings.join(u'\n').toStdString();
  EXPECT_EQ(test::readBytes(kept + u"/draft_content.json"_s), "the old draft");
}

// The old draft emptied, and nothing can take its freed name: the copy
// kept is whole and named.
TEST(DraftWriter, AnOldDraftWhoseNameNothingCanTakeIsKeptWholeAndNamed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(rebuildOnAnOverlayWhereNothingTakesTheFreedName(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace q7
