/*
 * Checks verifyDraft by writing a draft_content.json into a temporary folder, running the check
 * and comparing its report with the exact texts expected. Small builders make ranges, segments,
 * tracks and whole documents as Json; DraftFolder puts them on disk and waits for the report, and
 * messages flattens the issues to lines of level and text. Times are in microseconds. An absent or
 * broken file comes back as an issue in the report, while members of the wrong type and an
 * oversized file throw. The last test has the real writer build a draft and expects no issues.
 */
#include "core/video/jianying/draft_verifier.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "core/video/jianying/draft_writer.h"
#include "media_fixtures.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Draft documents are written here by hand from the format's description.
class DraftFolder {
 public:
  // The folder has to exist before a test puts anything in it. Its last name, 片子, is the title the
  // expected report texts begin with.
  DraftFolder() { EXPECT_TRUE(QDir().mkpath(path())); }
  QString path() const { return dir_.path() + u"/片子"_s; }
  void write(const Json &document) const { writeText(QString::fromStdString(document.dump())); }
  void writeText(const QString &text) const {
    test::writeBytes(path() + u"/draft_content.json"_s, text.toUtf8());
  }
  // Waits for the coroutine to end and lets its exception through, which the EXPECT_THROW checks
  // rely on.
  DraftReport verify() const { return test::await(verifyDraft(path())); }

 private:
  // Removes the folder when the test's object goes, so each case starts from an empty one.
  QTemporaryDir dir_;
};

Json range(qint64 start, qint64 duration) { return Json{{"start", start}, {"duration", duration}}; }

Json segment(qint64 start, qint64 duration) { return Json{{"target_timerange", range(start, duration)}}; }

Json track(const char *type, const char *name, Json segments) {
  return Json{{"type", type}, {"name", name}, {"segments", std::move(segments)}};
}

// A braced list of one Json passed as a Json would be that element itself.
Json track(const char *type, const char *name, std::initializer_list<Json> segments) {
  return track(type, name, Json(std::vector<Json>(segments)));
}

// The duration is fixed at 12.5 s whatever the tracks hold, so a test can tell the document's own
// figure from one summed over segments.
Json document(Json tracks, Json materials = Json::object()) {
  return Json{{"canvas_config", {{"width", 1080}, {"height", 1920}}},
              {"duration", 12500000},
              {"materials", std::move(materials)},
              {"tracks", std::move(tracks)}};
}

Json document(std::initializer_list<Json> tracks, Json materials = Json::object()) {
  return document(Json(std::vector<Json>(tracks)), std::move(materials));
}

// Keeps the report's order, so comparing the list also checks the order in which issues are
// raised.
QStringList messages(const DraftReport &report) {
  QStringList list;
  for (const DraftIssue &issue : report.issues) list.append(issue.level + u": "_s + issue.message);
  return list;
}

TEST(DraftVerifier, FoldersThatAreNoReadableDraft) {
  struct Case {
    const char *content;  // none: no file at all
    QString message;  // the start of it for the reader's own description
  };
  // The first case, with no file, must stay first: the dangling link below takes its message from
  // cases[0].
  const Case cases[] = {
      {nullptr, u"这里没有 draft_content.json，不是一份草稿"_s},
      {"[1, 2]", u"draft_content.json 坏了，读不出来：顶层不是对象"_s},
      {"{\"tracks\": [", u"draft_content.json 坏了，读不出来：parse error at line 1, column "_s},
      {"\xff", u"draft_content.json 坏了，读不出来：parse error at line 1, column "_s},
  };
  // What stands in the file's place that no reader may wait on or follow
  // without end.
  const QString notAFile = u"这里的 draft_content.json 不是普通文件，不是一份草稿"_s;
  // Each maker is a void function because ASSERT_EQ returns without a value; a failed one leaves
  // only the maker, and the checks after it still run.
  const std::pair<const char *, std::function<void(const QByteArray &)>> impostors[] = {
      {"fifo", [](const QByteArray &path) { ASSERT_EQ(::mkfifo(path.constData(), 0600), 0); }},
      {"folder", [](const QByteArray &path) { ASSERT_EQ(::mkdir(path.constData(), 0700), 0); }},
      {"device", [](const QByteArray &path) { ASSERT_EQ(::symlink("/dev/zero", path.constData()), 0); }},
      {"dangling link", [](const QByteArray &path) { ASSERT_EQ(::symlink("/nowhere/x.json", path.constData()), 0); }},
  };
  for (const auto &[what, make] : impostors) {
    DraftFolder folder;
    // The system calls take bytes, and the folder's name is not ASCII, so the path is encoded as
    // Qt encodes file names.
    make(QFile::encodeName(folder.path() + u"/draft_content.json"_s));
    const DraftReport report = folder.verify();
    ASSERT_EQ(report.issues.size(), 1) << what;
    // A link to nowhere counts as no file at all, the other three as something that is not a
    // regular file. The name is compared as a string_view because == on two char pointers would
    // compare addresses.
    EXPECT_EQ(report.issues[0].message,
              what == std::string_view("dangling link") ? cases[0].message : notAFile) << what;
    EXPECT_TRUE(report.summary.empty()) << what;
  }

  for (const Case &c : cases) {
    DraftFolder folder;
    if (c.content) test::writeBytes(folder.path() + u"/draft_content.json"_s, QByteArray(c.content));
    const DraftReport report = folder.verify();
    EXPECT_EQ(report.path, folder.path());
    ASSERT_EQ(report.issues.size(), 1);
    EXPECT_EQ(report.issues[0].level, u"error"_s);
    // Only the start is compared: for broken JSON the parser's own column and wording follow it.
    EXPECT_TRUE(report.issues[0].message.startsWith(c.message)) << report.issues[0].message.toStdString();
    EXPECT_TRUE(report.summary.empty());
    EXPECT_TRUE(report.hasErrors());
    EXPECT_EQ(report.toText(), u"草稿：片子\n✗ "_s + report.issues[0].message);
  }
}

// A document that parses but holds a wrong type where a container or a number is needed throws
// DraftFormatError instead of giving a report.
TEST(DraftVerifier, MembersOfTheWrongTypeFailTheCall) {
  const Json cases[] = {
      Json{{"materials", Json::array()}},
      Json{{"tracks", Json::object()}},
      Json{{"tracks", Json::array({Json{{"type", "video"}, {"segments", 5}}})}},
      Json{{"tracks", Json::array({track("audio", "音轨1", {Json{{"target_timerange", range(0, 5)}, {"volume", "loud"}}})})}},
  };
  for (const Json &c : cases) {
    DraftFolder folder;
    folder.write(c);
    EXPECT_THROW(folder.verify(), DraftFormatError) << c.dump();
  }
  // Larger than any draft the editor writes: sparse, so it costs no disk.
  DraftFolder huge;
  QFile content(huge.path() + u"/draft_content.json"_s);
  // One byte past the limit, the smallest size that must be refused.
  ASSERT_TRUE(content.open(QIODevice::WriteOnly) && content.resize(kDraftFileLimit + 1));
  content.close();
  EXPECT_THROW(huge.verify(), DraftFileError);
}

TEST(DraftVerifier, SummaryAndTextOfACleanDraft) {
  DraftFolder folder;
  folder.write(document({track("video", "主画面", {segment(0, 2000000), segment(2000000, 3000000)}),
                         track("text", "字幕", {segment(0, 1000000)})}));
  const DraftReport report = folder.verify();
  EXPECT_TRUE(report.issues.isEmpty());
  EXPECT_FALSE(report.hasErrors());
  // The duration is the document's 12500000, not the 5 s where the last segment ends. All three
  // segments are counted, and shorts matches the two on the video track.
  EXPECT_EQ(report.summary.dump(),
            R"({"canvas":"1080×1920","duration":"12.50s","tracks":2,"segments":3,"shorts":2,"duration_us":12500000})");
  EXPECT_EQ(report.toText(), u"草稿：片子   1080×1920   12.50s   2 条轨道\n✓ 没发现问题。"_s);

  DraftFolder bare;
  // Missing or odd values in the head of the document are no fault: the width prints as written,
  // 720.0, the absent height as a question mark, and a duration that is text counts as 0.
  bare.write(Json{{"canvas_config", {{"width", 720.0}}}, {"duration", "long"}});
  EXPECT_EQ(bare.verify().toText(), u"草稿：片子   720.0×?   0.00s   0 条轨道\n✓ 没发现问题。"_s);
}

// Neighbours may be off by up to 1000 us either way. A start at 999000 after an end at 1000000
// passes and 998999 is an overlap; a gap of 1000 passes and one of 1001 (1500000 to 1501001) is a
// hole. Holes are reported for video only, and time before the first segment is not one. Both
// times in a message can look equal, as they are rounded to hundredths.
TEST(DraftVerifier, OverlapsAndHoles) {
  struct Case {
    const char *type;
    Json segments;
    QStringList expected;
  };
  const Case cases[] = {
      {"video", {segment(0, 1000000), segment(999000, 1000000)}, {}},
      // Listed out of order: the position is the one in start order.
      {"video",
       {segment(998999, 1000000), segment(0, 1000000)},
       {u"error: 「轨」第 2 个片段和上一个重叠了（1.00s < 1.00s）"_s}},
      {"audio",
       {segment(0, 2000000), segment(3000000, 1000000), segment(1500000, 1000000)},
       {u"error: 「轨」第 2 个片段和上一个重叠了（1.50s < 2.00s）"_s}},
      {"video", {segment(0, 1000000), segment(1001000, 1000000)}, {}},
      {"video",
       {segment(500000, 1000000), segment(1501001, 1000000)},
       {u"warn: 主画面在 1.50s 到 1.50s 之间是空的，会黑屏"_s}},
      {"audio", {segment(0, 1000000), segment(5000000, 1000000)}, {}},
      {"text", {segment(0, 1000000), segment(5000000, 1000000)}, {}},
      // No time range: an error, counted, and left out of the overlap check.
      {"video",
       {segment(0, 2000000), Json{{"material_id", "m"}}, segment(2000000, 0)},
       {u"error: 「轨」里有片段没有时间范围"_s, u"error: 「轨」里有片段长度为 0"_s}},
      {"video", Json::array(), {u"warn: 「轨」这条轨道是空的"_s}},
  };
  for (const Case &c : cases) {
    DraftFolder folder;
    folder.write(Json{{"tracks", {track(c.type, "轨", c.segments)}}});
    const DraftReport report = folder.verify();
    EXPECT_EQ(messages(report), c.expected) << c.segments.dump();
    // Segments with a fault are counted too, the one without a time range included.
    EXPECT_EQ(report.summary["segments"], c.segments.size());
  }
}

// A cut may end up to 1000 us past its material: 2000000 + 1001000 passes against 3000000, and
// 1001001 does not. A material with a zero or absent duration, or an id that is not in the list,
// gives nothing to compare with and raises no issue here.
TEST(DraftVerifier, SegmentsThatReadPastTheirMaterial) {
  const Json materials{{"videos",
                        {{{"id", "long"}, {"duration", 3000000}},
                         {{"id", "none"}, {"duration", 0}},
                         {{"id", "absent"}}}}};
  auto cut = [](const char *id, qint64 start, qint64 duration) {
    Json s = segment(0, 1000000);
    s["material_id"] = id;
    s["source_timerange"] = range(start, duration);
    return s;
  };
  DraftFolder folder;
  folder.write(document({track("video", "主画面",
                               {cut("long", 2000000, 1001000), cut("none", 0, 9000000), cut("absent", 0, 9000000),
                                cut("long", 2000000, 1001001), cut("missing", 0, 9000000)})},
                        materials));
  // The five segments start together: only their source ranges matter here.
  const QStringList found = messages(folder.verify()).filter(u"素材"_s);
  EXPECT_EQ(found, QStringList{u"error: 「主画面」里的片段取了素材 3.00s 的位置，但素材只有 3.00s——zu会截断或报错"_s});
}

// Twenty characters fit and twenty-one do not. The emoji takes two UTF-16 units, so twenty of them
// are 40 units long and still pass, which a count by QString size would refuse. The warning quotes
// the first eight characters.
TEST(DraftVerifier, SubtitleLengthsInCodePoints) {
  // A text material holds its content as a string that is itself JSON, hence the second encoding.
  auto content = [](const QString &text) { return toStd(jsonText(Json{{"text", toStd(text)}})); };
  const QString twenty = u"一二三四五六七八九十一二三四五六七八九十"_s;
  const Json materials{{"texts",
                        {{{"id", "a"}, {"content", content(twenty)}},
                         {{"id", "b"}, {"content", content(twenty + u"多"_s)}},
                         {{"id", "c"}, {"content", content(u"😀"_s.repeated(20))}},
                         {{"id", "d"}, {"content", "{not json"}},
                         {{"id", "e"}, {"content", content(u"😀"_s.repeated(21))}},
                         {{"id", "f"}, {"content", "[\"no object\"]"}}}}};
  Json segments = Json::array();
  qint64 start = 0;
  for (const char *id : {"a", "b", "c", "d", "e", "f"}) {
    Json s = segment(start, 1000000);
    s["material_id"] = id;
    segments.push_back(s);
    // Back to back, so no overlap adds issues to the expected list.
    start += 1000000;
  }
  DraftFolder folder;
  folder.write(Json{{"materials", materials}, {"tracks", {track("text", "字幕", segments)}}});
  EXPECT_EQ(messages(folder.verify()), (QStringList{u"warn: 字幕「一二三四五六七八…」有 21 个字，一屏放不下会被折行"_s,
                                u"error: 有一条字幕的内容不是合法 JSON"_s,
                                u"warn: 字幕「😀😀😀😀😀😀😀😀…」有 21 个字，一屏放不下会被折行"_s}));
}

// Shots count as alike only from three on: 2.0, 2.1 and 2.05 s are warned about, two equal ones
// are not, and 2.0, 2.4 and 2.0 s are far enough apart. The volume warning needs a video track
// beside the audio; 50% passes and 80% does not.
TEST(DraftVerifier, ShotLengthsAndMusicVolume) {
  struct Case {
    std::vector<Json> tracks;
    QStringList expected;
  };
  const QString same = u"warn: 所有镜头时长一模一样，观众会觉得像 PPT——挑两三个改长短"_s;
  const Json threeAlike = track("video", "主画面", {segment(0, 2000000), segment(2000000, 2100000), segment(4100000, 2050000)});
  const Json twoAlike = track("video", "主画面", {segment(0, 2000000), segment(2000000, 2000000)});
  const Json threeApart = track("video", "主画面", {segment(0, 2000000), segment(2000000, 2400000), segment(4400000, 2000000)});
  // No volume is set, which the check reads as 100%.
  const Json music = track("audio", "音轨1", {segment(0, 4000000)});
  Json quiet = music;
  quiet["segments"][0]["volume"] = 0.5;
  Json loud = music;
  loud["segments"][0]["volume"] = 0.8;
  Json huge = music;
  // Far beyond any real volume: the percentage, 1e300 * 100, must still print, as 1e+302.
  huge["segments"][0]["volume"] = 1e300;
  const Case cases[] = {
      {{threeAlike}, {same}},
      {{twoAlike}, {}},
      {{threeApart}, {}},
      {{twoAlike, music}, {u"warn: 音轨音量到了 100%，压不住人声的话把配乐降到 8%–15%"_s}},
      {{music}, {}},
      {{twoAlike, quiet}, {}},
      {{twoAlike, quiet, loud}, {u"warn: 音轨音量到了 80%，压不住人声的话把配乐降到 8%–15%"_s}},
      {{threeAlike, loud}, {same, u"warn: 音轨音量到了 80%，压不住人声的话把配乐降到 8%–15%"_s}},
      {{twoAlike, huge}, {u"warn: 音轨音量到了 1e+302%，压不住人声的话把配乐降到 8%–15%"_s}},
  };
  for (const Case &c : cases) {
    DraftFolder folder;
    const Json tracks(c.tracks);
    folder.write(Json{{"tracks", tracks}});
    EXPECT_EQ(messages(folder.verify()), c.expected) << tracks.dump();
  }
}

// At most three missing files are named, with 等 after them when there are more, while the count
// covers all of them. Videos are named first, then audios, then images, whatever the document's
// order. The label is material_name, then name, then the file name of the path.
TEST(DraftVerifier, MissingMaterialFiles) {
  QTemporaryDir present;
  const QString here = present.path() + u"/here.mp4"_s;
  test::writeBytes(here, "x");
  // Two entries that must not be counted come first: a file that exists and one with an empty
  // path.
  auto videos = [&](int missing) {
    Json list = Json::array();
    list.push_back({{"material_name", "在"}, {"path", toStd(here)}});
    list.push_back({{"material_name", "空"}, {"path", ""}});
    for (int i = 1; i <= missing; ++i) {
      list.push_back({{"material_name", "v" + std::to_string(i)}, {"path", "/nowhere/v" + std::to_string(i) + ".mp4"}});
    }
    return list;
  };
  struct Case {
    Json materials;
    QString expected;
  };
  const Case cases[] = {
      {{{"videos", videos(3)}},
       u"error: 3 个素材文件找不到了，zu里会显示黑屏/静音：v1（/nowhere/v1.mp4）、v2（/nowhere/v2.mp4）、v3（/nowhere/v3.mp4）"_s},
      {{{"videos", videos(6)}},
       u"error: 6 个素材文件找不到了，zu里会显示黑屏/静音：v1（/nowhere/v1.mp4）、v2（/nowhere/v2.mp4）、v3（/nowhere/v3.mp4） 等"_s},
      {{{"audios", {{{"name", "配乐"}, {"path", "/nowhere/a.mp3"}}}},
        {"images", {{{"path", "/nowhere/p.png"}}}},
        {"videos", {{{"material_name", "v"}, {"name", "n"}, {"path", "/nowhere/v.mp4"}}}}},
       u"error: 3 个素材文件找不到了，zu里会显示黑屏/静音：v（/nowhere/v.mp4）、配乐（/nowhere/a.mp3）、p.png（/nowhere/p.png）"_s},
  };
  for (const Case &c : cases) {
    DraftFolder folder;
    folder.write(Json{{"materials", c.materials}});
    EXPECT_EQ(messages(folder.verify()), QStringList{c.expected});
  }
}

// Missing files come first, then each track's issues in track order, then subtitles, then music
// volume. Within the main track, the empty segment at 1 s sorts second and overlaps the first,
// which ends at 2 s; the hole is measured from that empty segment's end, so it runs from 1.00s to
// 3.00s.
TEST(DraftVerifier, IssuesComeInTheirOrder) {
  Json subtitle = segment(0, 1000000);
  subtitle["material_id"] = "t";
  Json music = segment(0, 6000000);
  music["volume"] = 0.9;
  DraftFolder folder;
  folder.write(document(
      {track("video", "主画面", {segment(0, 2000000), segment(3000000, 2000000), segment(5000000, 2000000), segment(1000000, 0)}),
       track("audio", "音轨1", {music}), track("text", "字幕", {subtitle}), track("video", "空", Json::array())},
      {{"texts", {{{"id", "t"}, {"content", "oops"}}}}, {"audios", {{{"name", "丢"}, {"path", "/nowhere/x.mp3"}}}}}));
  EXPECT_EQ(messages(folder.verify()),
            (QStringList{u"error: 1 个素材文件找不到了，zu里会显示黑屏/静音：丢（/nowhere/x.mp3）"_s,
                         u"error: 「主画面」里有片段长度为 0"_s,
                         u"error: 「主画面」第 2 个片段和上一个重叠了（1.00s < 2.00s）"_s,
                         u"warn: 主画面在 1.00s 到 3.00s 之间是空的，会黑屏"_s,
                         u"warn: 「空」这条轨道是空的"_s,
                         u"error: 有一条字幕的内容不是合法 JSON"_s,
                         u"warn: 音轨音量到了 90%，压不住人声的话把配乐降到 8%–15%"_s}));
}

// Numbers from a draft of unknown origin: sums must neither overflow nor be
// cast out of range (the sanitizers watch this test).
TEST(DraftVerifier, HugeNumbersSaturate) {
  Json big = segment(0, 0);
  big["target_timerange"] = Json{{"start", 1e300}, {"duration", 9223372036854775807LL}};
  big["source_timerange"] = Json{{"start", 1e300}, {"duration", 18446744073709551615ULL}};
  big["material_id"] = "m";
  DraftFolder folder;
  folder.write(Json{{"duration", 1e300},
                    {"materials", {{"videos", {{{"id", "m"}, {"duration", 1e300}}}}}},
                    {"tracks", {track("video", "主画面", {big, Json{{"target_timerange", {{"start", -9223372036854775807LL}, {"duration", 1e300}}}}})}}});
  const DraftReport report = folder.verify();
  EXPECT_EQ(report.summary["duration_us"], qint64(1) << 53);
  // Each value is held within 2^53 before it is added. The source start and duration give 2^53 +
  // 2^53 = 18014398509481984 us, against a material of 2^53 us, or 9007199254.74s. The second
  // segment starts at -2^53 and lasts 2^53, so it ends at 0, and the hole runs from there to the
  // first segment's start at 2^53.
  EXPECT_EQ(messages(report),
            (QStringList{u"error: 「主画面」里的片段取了素材 18014398509.48s 的位置，但素材只有 9007199254.74s——zu会截断或报错"_s,
                         u"warn: 主画面在 0.00s 到 9007199254.74s 之间是空的，会黑屏"_s}));
}

// What the writer makes passes: the two agree on the format.
TEST(DraftVerifier, ADraftFromTheWriterIsClean) {
  QTemporaryDir out;
  // An empty catalogue is enough because the board names no effect; the fixed seed makes the ids
  // the same on each run.
  const JianyingDraftWriter writer(std::make_shared<const EffectCatalog>(), std::make_shared<QRandomGenerator>(7));
  // Chosen to raise no warning: the second shot starts where the first ends, there are only two
  // shots, and the music is at 10%.
  const Json board{{"name", "成片"},
                   {"video",
                    {{{"material", toStd(test::mediaPath(u"clip.mp4"_s))}, {"duration", 1.5}},
                     {{"material", toStd(test::mediaPath(u"image.png"_s))}, {"start", 1.5}, {"duration", 2.2}}}},
                   {"text", {{{"text", "你好"}, {"start", 0}, {"duration", 1}}}},
                   {"audio", {{{"material", toStd(test::mediaPath(u"sound.wav"_s))}, {"volume", 0.1}}}}};
  const DraftBuildResult built = test::await(writer.build(Storyboard::parse(board), out.path()));
  const DraftReport report = test::await(verifyDraft(built.draftDir));
  EXPECT_EQ(messages(report), QStringList{});
  // Two shots, one subtitle and one sound.
  EXPECT_EQ(report.summary["segments"], 4);
  EXPECT_EQ(report.summary["shorts"], 2);
  EXPECT_EQ(report.summary["duration_us"], built.durationUs);
}

}  // namespace
}  // namespace q7
