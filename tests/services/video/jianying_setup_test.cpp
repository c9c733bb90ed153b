// The video-draft server as the model meets it: through an MCP client over
// the in-process transport, with media made by ffmpeg, a made-up effect
// catalogue and an editor library written from the format's description.

#include "services/video/jianying_setup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/util/file_names.h"
#include "core/mcp/in_process_mcp_transport.h"
#include "core/mcp/mcp_peers.h"
#include "core/video/jianying/draft_writer.h"
#include "core/video/jianying/jianying_mcp_server.h"
#include "core/video/jianying/media_fixtures.h"
#include "core/video/jianying/media_probe.h"
#include "support/wait.h"
#include "support/paths.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Answers from a flag instead of asking the system, so a test can play the editor being open or
// closed at will.
class StubProcesses final : public ProcessLookup {
 public:
  bool running = false;
  QCoro::Task<ProcessLook> look(qint64) override { co_return ProcessLook{}; }
  QCoro::Task<bool> isImageRunning(QString) override { co_return running; }
};

// Made-up effects: 45 transitions and a few animations.
std::shared_ptr<const EffectCatalog> fixtureCatalog() {
  // 45 transitions are more than the 40 that list_effects returns by default, so the default cut
  // can be seen. The durations are in microseconds: 300001 is listed as 0.30s.
  Json transitions = Json::array();
  for (int i = 1; i <= 45; ++i) {
    const std::string n = std::to_string(i);
    transitions.push_back({{"n", "Blend " + n}, {"e", "t" + n}, {"r", "rt" + n}, {"d", 300000 + i}});
  }
  // "Rise" stands in two categories and "Rise Text" in a third, so one query has to gather matches
  // across categories. The two text effects carry no duration and are listed with 0.50s.
  const Json catalog{{"transitions", transitions},
                     {"video_in", {{{"n", "Rise"}, {"e", "vi"}, {"r", "rvi"}, {"d", 400000}}}},
                     {"text_in", {{{"n", "Rise Text"}, {"e", "ti"}, {"r", "rti"}}}},
                     {"text_loop", {{{"n", "Rise"}, {"e", "tl"}, {"r", "rtl"}}}}};
  return std::make_shared<const EffectCatalog>(EffectCatalog::fromJsonString(fromStd(catalog.dump())));
}

// A data folder, an editor library and a connected client.
class Rig {
 public:
  // The members are initialised before this body runs, so the folder and the process stub are
  // ready when library() uses them. The index file is not written here: a test that needs an
  // editor library calls writeIndex itself.
  explicit Rig(std::shared_ptr<const EffectCatalog> catalog = fixtureCatalog()) {
    QDir().mkpath(indexFolder());
    QDir().mkpath(root());
    const QString drafts = draftsFolder();
    QDir().mkpath(drafts);
    auto server = std::make_shared<const McpServer>(buildJianyingMcpServer(std::move(catalog), drafts, library()));
    client = std::make_shared<McpClient>(std::make_shared<InProcessMcpTransport>(server));
    // Waits for the connection, so a test can call tools as soon as it has a Rig.
    test::await(client->connect(u"jianying"_s));
  }
  // Closes the client while the temporary folder, a member, still exists.
  ~Rig() { test::await(client->close()); }

  QString data() const { return dir_.path() + u"/data"_s; }
  QString draftsFolder() const { return data() + u"/jianying/drafts"_s; }
  QString localAppData() const { return dir_.path() + u"/Local"_s; }
  QString indexFolder() const { return localAppData() + u"/JianyingPro/User Data/Projects/com.lveditor.draft"_s; }
  QString indexPath() const { return indexFolder() + u"/root_meta_info.json"_s; }
  // Lies outside the LocalAppData tree, so the server can learn of it only from draft_root_path in
  // the index. The name is not ASCII, which takes the path handling through such names as well.
  QString root() const { return dir_.path() + u"/库"_s; }
  QString scratch() const { return dir_.path(); }

  // The environment holds nothing but LOCALAPPDATA, pointed into the temporary folder, so an
  // editor installed on the machine plays no part. The options share the processes pointer with
  // the rig: a flag set in a test reaches the library that the server already holds.
  JianyingDrafts library() const {
    JianyingDrafts::Options options;
    options.processes = processes;
    return JianyingDrafts(Environment{{u"LOCALAPPDATA"_s, localAppData()}}, options);
  }
  void writeIndex(const Json &index) const { test::writeBytes(indexPath(), QByteArray::fromStdString(index.dump())); }

  McpCallResult call(const QString &tool, Json arguments = Json::object()) const {
    return test::await(client->callTool(tool, std::move(arguments)));
  }

  std::shared_ptr<StubProcesses> processes = std::make_shared<StubProcesses>();
  std::shared_ptr<McpClient> client;

 private:
  QTemporaryDir dir_;
};

QString media(const QString &name) { return test::mediaPath(name); }

void expectAnswer(const McpCallResult &result, const QString &text, bool isError) {
  EXPECT_EQ(result.text, text);
  EXPECT_EQ(result.isError, isError) << result.text.toStdString();
}

TEST(JianyingServer, ConnectsWithItsToolsSchemasAndApprovals) {
  QTemporaryDir data;
  // The environment is empty, so connecting has to work on a machine that has no editor library at
  // all.
  const McpServerConnection connection =
      test::await(connectJianying(data.path(), JianyingDrafts(Environment{}), McpClient::Options{}));
  EXPECT_EQ(connection.config, McpServerConfig::builtinJianying());
  EXPECT_EQ(connection.client->label(), u"jianying"_s);
  EXPECT_TRUE(QFileInfo(data.path() + u"/jianying/drafts"_s).isDir());
  // Q7's own data: for its user alone, whatever the umask.
  EXPECT_EQ(QFileInfo(data.path() + u"/jianying/drafts"_s).permissions() &
                (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther),
            QFile::Permissions());
  QStringList names;
  for (const McpToolInfo &tool : connection.tools) names.append(tool.name);
  // The order matters below: the schemas and the descriptions are picked by index, with 2 for
  // build_draft and 4 for list_drafts.
  EXPECT_EQ(names, (QStringList{u"probe_media"_s, u"list_effects"_s, u"build_draft"_s, u"verify_draft"_s,
                                u"list_drafts"_s, u"install_draft"_s, u"uninstall_draft"_s}));
  // One schema for each tool, in the order of the names above. They are compared as dumped text,
  // so the order of the keys counts too, not just their values.
  const char *const schemas[] = {
      R"({"type":"object","properties":{"paths":{"type":"array","items":{"type":"string"},"description":"素材文件或文件夹的路径"}},"required":["paths"]})",
      R"({"type":"object","properties":{"query":{"type":"string","description":"关键词，比如「叠化」「渐显」「放大」。空着就是全部"},)"
      R"("category":{"type":"string","enum":["transitions","video_in","video_out","video_group","text_in","text_out","text_loop"],)"
      R"("description":"只查某一类，不传就是全查"},"limit":{"type":"integer","description":"最多返回几条，默认 40"}}})",
      R"({"type":"object","properties":{"storyboard":{"type":"object","description":"分镜表，见工具说明"},)"
      R"("output_dir":{"type":"string","description":"草稿输出到哪个目录，默认 Q7 自己的目录"}},"required":["storyboard"]})",
      R"({"type":"object","properties":{"draft_dir":{"type":"string","description":"草稿文件夹的路径"}},"required":["draft_dir"]})",
      R"({"type":"object","properties":{}})",
      R"({"type":"object","properties":{"draft_dir":{"type":"string","description":"生成好的草稿目录"},)"
      R"("name":{"type":"string","description":"在zu里显示的名字，默认跟草稿文件夹同名"}},"required":["draft_dir"]})",
      R"({"type":"object","properties":{"name":{"type":"string","description":"草稿在zu里显示的名字"}},"required":["name"]})",
  };
  ASSERT_EQ(connection.tools.size(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(connection.tools[i].inputSchema.dump(), schemas[i]) << i;
  EXPECT_EQ(connection.tools[4].description, u"列出zu里现有的草稿。要确认\"装进去没有\"\"草稿库在哪\"时用。"_s);
  EXPECT_EQ(connection.tools[2].description.count(u'\n'), 6);
  EXPECT_TRUE(connection.tools[2].description.endsWith(u"意思是\"和上一段之间\"。缩放到 1.0 就是原始大小。"_s));

  // Gives the question to put to the user before a tool runs, or nullopt when the tool needs none.
  // Of the names tried here, only install_draft and uninstall_draft ask. The function takes the
  // server's own tool names: with the mcp_jianying_ prefix, even install_draft gives nullopt.
  const auto &approval = connection.client->approvalReasonFor();
  // Without a name the question shows draft_dir. A given name is quoted as it came, spaces
  // included.
  EXPECT_EQ(approval(u"install_draft"_s, Json{{"draft_dir", "/x/片子"}}), u"要把草稿装进zu（/x/片子）。同名草稿会被覆盖。"_s);
  EXPECT_EQ(approval(u"install_draft"_s, Json{{"draft_dir", "/x/片子"}, {"name", "  "}}),
            u"要把草稿装进zu（  ）。同名草稿会被覆盖。"_s);
  EXPECT_EQ(approval(u"uninstall_draft"_s, Json{{"name", " 片子"}}), u"要从zu里删掉草稿「 片子」，删了就找不回来了。"_s);
  EXPECT_EQ(approval(u"probe_media"_s, Json::object()), std::nullopt);
  EXPECT_EQ(approval(u"mcp_jianying_install_draft"_s, Json::object()), std::nullopt);

  // The shipped catalogue is empty: nothing is found, and a named
  // transition fails in the writer.
  const McpCallResult none = test::await(connection.client->callTool(u"list_effects"_s, Json{{"query", " 叠化 "}}));
  // The query was sent with spaces around it and is quoted back without them. Finding nothing is
  // an ordinary answer, not an error.
  expectAnswer(none, u"没找到「叠化」相关的免费特效。换个说法再查，或者干脆不加——堆特效是新手最容易露馅的地方。"_s, false);
  // The second shot starts at 1, where the first one ends, and carries the transition that joins
  // them. The media are real, so the effect's name is the one thing here that can fail.
  const Json board{{"name", "转场"},
                   {"video",
                    {{{"material", toStd(media(u"clip.mp4"_s))}, {"duration", 1}},
                     {{"material", toStd(media(u"clip.mp4"_s))}, {"start", 1}, {"duration", 1},
                      {"transition", {{"name", "叠化"}}}}}}};
  const McpCallResult refused = test::await(connection.client->callTool(u"build_draft"_s, Json{{"storyboard", board}}));
  EXPECT_TRUE(refused.isError);
  EXPECT_TRUE(refused.text.startsWith(u"工具执行出错：zu里没有叫「叠化」"_s)) << refused.text.toStdString();
  test::await(connection.client->close());
}

TEST(JianyingServer, EffectsLoadOnceAndABrokenAssetGivesTheEmptyCatalogue) {
  QTemporaryDir assets;
  QDir().mkpath(assets.path() + u"/assets/jianying"_s);
  test::writeBytes(assets.path() + u"/assets/jianying/effects.json"_s,
                   R"({"transitions":[{"n":"Blend","e":"t","r":"r"}]})");
  JianyingEffectsLoader loader(std::make_shared<FolderAssetBundle>(assets.path()));
  const auto first = test::await(loader.load());
  // The file now holds no effects. A second read would count 0, so the count of 1 below shows that
  // the loader kept its first result.
  test::writeBytes(assets.path() + u"/assets/jianying/effects.json"_s, "{}");
  const auto second = test::await(loader.load());
  // first is still held, so an equal address means one shared catalogue and not freed memory used
  // again.
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(second->totalCount(), 1);

  // Static because the handler must be a plain function pointer, and a lambda that captures cannot
  // become one. Cleared because a static outlives one run of the test.
  static QStringList lines;
  lines.clear();
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext &, const QString &message) { lines.append(message); });
  // The byte 0xff occurs in no valid UTF-8 text, so this load fails at decoding, while the loader
  // for the folder that does not exist fails at finding the file.
  test::writeBytes(assets.path() + u"/assets/jianying/effects.json"_s, "\xff");
  JianyingEffectsLoader broken(std::make_shared<FolderAssetBundle>(assets.path()));
  JianyingEffectsLoader missing(std::make_shared<FolderAssetBundle>(assets.path() + u"/none"_s));
  const auto empty = test::await(broken.load());
  const auto gone = test::await(missing.load());
  qInstallMessageHandler(previous);
  // Neither failure throws: the caller gets an empty catalogue, and the log holds the cause
  // followed by the warning that the table is empty.
  EXPECT_EQ(empty->totalCount(), 0);
  EXPECT_EQ(gone->totalCount(), 0);
  EXPECT_EQ(lines, (QStringList{u"[jianying] 读特效表失败：资源 assets/jianying/effects.json 不是有效的 UTF-8 文本"_s,
                                u"[jianying] 特效表是空的，转场/动画会写不进去"_s,
                                u"[jianying] 读特效表失败：找不到资源 assets/jianying/effects.json"_s,
                                u"[jianying] 特效表是空的，转场/动画会写不进去"_s}));

  // The shipped asset parses: its seven categories, all empty.
  const QByteArray shipped = test::readBytes(test::sourcePath(u"assets/jianying/effects.json"_s));
  const std::optional<Json> parsed = parseJson(QByteArrayView(shipped));
  ASSERT_TRUE(parsed && parsed->is_object());
  QStringList keys;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    keys.append(fromStd(it.key()));
    EXPECT_EQ(*it, Json::array());
  }
  // A list comparison, so the asset must hold the categories in the same order as the code, with
  // none missing or extra.
  EXPECT_EQ(keys, EffectCatalog::categories());
  EXPECT_EQ(test::await(loadJianyingEffects()).get(), test::await(loadJianyingEffects()).get());
}

TEST(JianyingServer, ProbeMedia) {
  Rig rig;
  const QString clip = media(u"clip.mp4"_s);
  const MediaInfo info = probeMediaFile(clip);
  // The expected length comes from probing the clip itself, so the test does not depend on how
  // long the encoder made it. A durationUs of 2500000 would give "2.50s".
  const QString clipTail = QString::number(double(info.durationUs) / 1e6, 'f', 2) + u"s  320×240"_s;
  const QString clipLine = u"- clip.mp4  视频（带声音）  "_s + clipTail;
  const QString folder = rig.scratch() + u"/素材"_s;
  QDir().mkpath(folder + u"/sub"_s);
  // The upper-case extension checks that media are recognised whatever the case.
  QFile::copy(clip, folder + u"/b.MP4"_s);
  QFile::copy(media(u"sound.wav"_s), folder + u"/a.wav"_s);
  QFile::copy(media(u"image.png"_s), folder + u"/c.png"_s);
  // Absent from the expected answer below: a folder is searched for its own files, not for those
  // in its subfolders.
  QFile::copy(clip, folder + u"/sub/d.mp4"_s);
  // notes.txt is passed over in silence because of its extension. e.mp3 has a media extension but
  // no audio in it, so it gets a line with the reason.
  test::writeBytes(folder + u"/notes.txt"_s, "x");
  test::writeBytes(folder + u"/e.mp3"_s, "not audio");
  const QString texts = rig.scratch() + u"/文档"_s;
  QDir().mkpath(texts);
  test::writeBytes(texts + u"/a.txt"_s, "x");
  const QString missing = rig.scratch() + u"/nope.mp4"_s;

  struct Case {
    Json arguments;
    QString text;
    bool isError;
  };
  // A bare string counts as a list of one, and entries that are not text are dropped: {1, 2}
  // leaves no path and is an error, while the 3 in the last case just vanishes. A file that cannot
  // be read or found costs only its own line, and the call still succeeds. The NUL case gives its
  // length, 5, since a plain C string would end at the NUL.
  const Case cases[] = {
      {Json{{"paths", toStd(clip)}}, clipLine, false},
      {Json{{"paths", {1, 2}}}, u"要给至少一个素材路径"_s, true},
      // A NUL would cut a path short into another file's: no draft tool runs with one.
      {Json{{"paths", {toStd(clip) + std::string("\0.txt", 5)}}}, *nulInPath(QStringView(u"\0", 1)), true},
      {Json::object(), u"要给至少一个素材路径"_s, true},
      {Json{{"paths", {toStd(folder), 3, toStd(texts + u"/"_s), toStd(missing)}}},
       u"- a.wav  音频  2.50s  —\n"_s + u"- b.MP4  视频（带声音）  "_s + clipTail + u"\n"_s +
           u"- c.png  图片  无固有长度  320×240\n"_s + u"- e.mp3  ✗ "_s + u"(mp3)"_s + u"\n"_s +
           u"文档/：里面没有能用的素材\n"_s + u"- nope.mp4  ✗ 找不到素材："_s + missing,
       false},
  };
  for (const Case &c : cases) {
    QString expected = c.text;
    // "(mp3)" stands in for the probe's own message, whose wording this test does not fix. If the
    // probe did not throw, the mark would stay in the text and the comparison would fail.
    if (expected.contains(u"(mp3)"_s)) {
      try {
        probeMediaFile(folder + u"/e.mp3"_s);
      } catch (const MediaProbeException &e) {
        expected.replace(u"(mp3)"_s, e.message());
      }
    }
    expectAnswer(rig.call(u"probe_media"_s, c.arguments), expected, c.isError);
  }
}

TEST(JianyingServer, ListEffects) {
  Rig rig;
  auto lines = [](const McpCallResult &result) { return result.text.split(u'\n'); };
  const QStringList all = lines(rig.call(u"list_effects"_s));
  // 40 effects, an empty line and the total. The catalogue holds 48, so the total counts the lines
  // shown, not all that match.
  ASSERT_EQ(all.size(), 42);
  EXPECT_EQ(all[0], u"- Blend 1（转场）  默认 0.30s"_s);
  EXPECT_EQ(all[40], QString());
  EXPECT_EQ(all[41], u"一共 40 条，都免费。"_s);

  struct Case {
    Json arguments;
    QString text;
  };
  // Queries are trimmed, ignore case and match anywhere in the name: "Blend 4" finds 4 and 40 to
  // 45, seven in all. A valid category drops the label from each line. The unknown category
  // "stickers" drops it too, yet all categories are searched. The limit 2.9 is cut to 2, and
  // 1e300, beyond any integer type, simply leaves all seven.
  const Case cases[] = {
      {Json{{"query", " rise "}}, u"- Rise（视频入场动画）  默认 0.40s\n- Rise Text（文字入场动画）  默认 0.50s\n"
                                  u"- Rise（文字循环动画）  默认 0.50s\n\n一共 3 条，都免费。"_s},
      {Json{{"query", "rise"}, {"category", "text_in"}}, u"- Rise Text  默认 0.50s\n\n一共 1 条，都免费。"_s},
      {Json{{"query", "rise"}, {"category", "stickers"}, {"limit", 2.9}},
       u"- Rise  默认 0.40s\n- Rise Text  默认 0.50s\n\n一共 2 条，都免费。"_s},
      {Json{{"query", "Blend 4"}, {"limit", 1e300}},
       u"- Blend 4（转场）  默认 0.30s\n- Blend 40（转场）  默认 0.30s\n- Blend 41（转场）  默认 0.30s\n"
       u"- Blend 42（转场）  默认 0.30s\n- Blend 43（转场）  默认 0.30s\n- Blend 44（转场）  默认 0.30s\n"
       u"- Blend 45（转场）  默认 0.30s\n\n一共 7 条，都免费。"_s},
      {Json{{"query", "旋转"}}, u"没找到「旋转」相关的免费特效。换个说法再查，或者干脆不加——堆特效是新手最容易露馅的地方。"_s},
      {Json{{"query", 5}}, u"工具执行出错：参数 query 应该是文本，收到的是 5"_s},
  };
  for (const Case &c : cases) EXPECT_EQ(rig.call(u"list_effects"_s, c.arguments).text, c.text) << c.arguments.dump();

  // The same effect in two categories: each line names the category it is
  // listed in.
  const Json fade{{"n", "Fade"}, {"e", "f"}, {"r", "rf"}};
  // The second rig has its own server and catalogue, so nothing from fixtureCatalog gets into this
  // list.
  const Rig twice(std::make_shared<const EffectCatalog>(
      EffectCatalog::fromJsonString(fromStd(Json{{"text_in", {fade}}, {"text_out", {fade}}}.dump()))));
  EXPECT_EQ(twice.call(u"list_effects"_s).text,
            u"- Fade（文字入场动画）  默认 0.50s\n- Fade（文字出场动画）  默认 0.50s\n\n一共 2 条，都免费。"_s);
}

TEST(JianyingServer, FromStoryboardToTheLibraryAndBack) {
  Rig rig;
  // The one entry supplies the library's root and is itself listed as a draft, although its own
  // folder lies elsewhere. Its tm_duration of 0 makes the list leave out the length.
  rig.writeIndex({{"all_draft_store", {{{"draft_name", "旧"}, {"draft_fold_path", "/x/旧"},
                                        {"draft_root_path", toStd(rig.root())}, {"tm_duration", 0}}}}});
  // The shots run from 0 to 1.5 and from 1.5 to 3.5, which gives the 3.50s of the answers; with
  // text and audio there are three tracks. The transition asks for 1 s, but half of the 1.5 s shot
  // before it is 0.75 s, so it is shortened. The volume of 0.9 and the 23-character subtitle are
  // there to draw the two warnings.
  const Json board{
      {"name", "成片"},
      {"video",
       {{{"material", toStd(media(u"clip.mp4"_s))}, {"duration", 1.5}, {"intro", {{"name", "rise"}}}},
        {{"material", toStd(media(u"image.png"_s))}, {"start", 1.5}, {"duration", 2},
         {"transition", {{"name", "Blend 7"}, {"duration", 1}}}}}},
      {"text", {{{"text", "这是一条非常非常长的字幕，长到一屏放不下才对吧"}, {"start", 0}, {"duration", 1}}}},
      {"audio", {{{"material", toStd(media(u"sound.wav"_s))}, {"volume", 0.9}}}}};

  // The storyboard sent as JSON text is refused rather than parsed.
  expectAnswer(rig.call(u"build_draft"_s, Json{{"storyboard", board.dump()}}), u"storyboard 必须是一个对象"_s, true);
  const McpCallResult nameless = rig.call(u"build_draft"_s, Json{{"storyboard", {{"video", Json::array()}}}});
  EXPECT_TRUE(nameless.isError);
  EXPECT_TRUE(nameless.text.startsWith(u"工具执行出错："_s));
  EXPECT_TRUE(nameless.text.contains(u"name"_s)) << nameless.text.toStdString();

  const QString draft = rig.draftsFolder() + u"/成片"_s;
  const McpCallResult built = rig.call(u"build_draft"_s, Json{{"storyboard", board}});
  // The same report is expected three times: after the build, from verify_draft on the built
  // draft, and from verify_draft on the installed copy. Installing must therefore change nothing
  // that the report shows.
  const QString report = u"草稿：成片   1080×1920   3.50s   3 条轨道\n"_s
                         u"! 字幕「这是一条非常非常…」有 23 个字，一屏放不下会被折行\n"_s
                         u"! 音轨音量到了 90%，压不住人声的话把配乐降到 8%–15%"_s;
  expectAnswer(built,
               u"✓ 草稿已生成："_s + draft + u"\n  3.50s · 2 个镜头 · 1 条字幕 · 1 条音轨\n  素材拷了 3 条进草稿目录\n"_s +
                   u"! 第 1 个转场（Blend 7）比前一段的一半还长，已压到 0.75s。\n\n"_s + report,
               false);
  // A bare name is looked up in the default drafts folder.
  expectAnswer(rig.call(u"verify_draft"_s, Json{{"draft_dir", "成片"}}), report, false);
  expectAnswer(rig.call(u"verify_draft"_s, Json{{"draft_dir", "无此草稿"}}), u"工具执行出错：找不到草稿目录：无此草稿"_s,
               true);

  expectAnswer(rig.call(u"list_drafts"_s), u"草稿库："_s + rig.root() + u"\n- 旧"_s, false);
  // The trailing slash and the blank name both have to be seen through: the draft is still
  // installed under its folder's name.
  const McpCallResult installed = rig.call(u"install_draft"_s, Json{{"draft_dir", toStd(draft + u"/"_s)}, {"name", " "}});
  expectAnswer(installed,
               u"✓ 已装进zu：成片\n  草稿库："_s + rig.root() + u"\n  索引现在有 2 条\n  素材路径已改指到草稿库（3 处）\n\n"_s +
                   u"打开zu → 草稿列表里应该能看到「成片」。看不到就等一下，或者点一下「本地草稿」。"_s,
               false);
  // The new draft is listed ahead of the one that was there before, now with its length.
  expectAnswer(rig.call(u"list_drafts"_s), u"草稿库："_s + rig.root() + u"\n- 成片  3.5s\n- 旧"_s, false);
  expectAnswer(rig.call(u"verify_draft"_s, Json{{"draft_dir", toStd(rig.root() + u"/成片"_s)}}), report, false);

  // The flag stays set to the end of the test. It stops the install, while the uninstall further
  // down still goes through.
  rig.processes->running = true;
  expectAnswer(rig.call(u"install_draft"_s, Json{{"draft_dir", toStd(draft)}}),
               u"工具执行出错：zu还开着。先关掉它再装——它退出时会重写草稿索引，把刚装进去的冲掉。"_s, true);
  // A blank name is refused before anything is removed, as the folder check after it confirms. The
  // later " 成片 " is trimmed and finds its draft.
  expectAnswer(rig.call(u"uninstall_draft"_s, Json{{"name", "  "}}), u"要告诉我是哪个草稿"_s, true);
  EXPECT_TRUE(QFileInfo(rig.root() + u"/成片"_s).isDir());
  expectAnswer(rig.call(u"uninstall_draft"_s, Json{{"name", " 成片 "}}), u"✓ 已从zu草稿库里删掉「成片」"_s, false);
  EXPECT_FALSE(QFileInfo::exists(rig.root() + u"/成片"_s));
  expectAnswer(rig.call(u"list_drafts"_s), u"草稿库："_s + rig.root() + u"\n- 旧"_s, false);
  // Gone already: a second removal is an error and leaves the library as it was.
  const QByteArray index = test::readBytes(rig.indexPath());
  // Hidden entries are included, so a leftover dot file in the library would count as a change
  // too.
  const QStringList rootEntries = QDir(rig.root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  // One draft that was just removed and one that never existed must get the same answer.
  for (const char *name : {"成片", "从没装过"}) {
    expectAnswer(rig.call(u"uninstall_draft"_s, Json{{"name", name}}),
                 u"工具执行出错：zu的草稿库里没有叫「"_s + QString::fromUtf8(name) + u"」的草稿，什么都没删。"_s, true);
  }
  EXPECT_EQ(test::readBytes(rig.indexPath()), index);
  EXPECT_EQ(QDir(rig.root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), rootEntries);
  expectAnswer(rig.call(u"list_drafts"_s), u"草稿库："_s + rig.root() + u"\n- 旧"_s, false);

  // Without the index there is nowhere to read the library's root from, even though the root
  // folder itself still exists.
  QFile::remove(rig.indexPath());
  expectAnswer(rig.call(u"list_drafts"_s), u"读不出zu的草稿库路径。先启动一次zu再关掉试试。"_s, true);
  // An entry without a draft_name still tells where the library is, but is not listed as a draft.
  rig.writeIndex({{"all_draft_store", {{{"draft_root_path", toStd(rig.root())}}}}});
  expectAnswer(rig.call(u"list_drafts"_s), u"草稿库："_s + rig.root() + u"\n（里面还没有草稿）"_s, false);
}

// A pipe or a device named as a medium is refused at once, and the next
// build is answered.
TEST(JianyingServer, APipeOrADeviceForAMediumIsAnsweredAndTheNextBuildToo) {
  Rig rig;
  // Opening a pipe for reading waits until someone writes to it, and nobody does here, so a build
  // that opened it would hang. The .mp4 name makes it look like a usable medium.
  const QString pipe = rig.scratch() + u"/pipe.mp4"_s;
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  const QString zero = rig.scratch() + u"/zero.wav"_s;
  // /dev/zero can be read without end. It is reached through a link with a .wav name, so neither
  // the name nor the link itself shows that it is a device.
  ASSERT_TRUE(QFile::link(u"/dev/zero"_s, zero));
  const auto board = [](const QString &video, const QString &audio) {
    return Json{{"name", "管道"},
                {"video", {{{"material", toStd(video)}, {"duration", 1}}}},
                {"audio", {{{"material", toStd(audio)}}}}};
  };
  expectAnswer(rig.call(u"build_draft"_s, Json{{"storyboard", board(pipe, media(u"sound.wav"_s))}}),
               u"工具执行出错：找不到素材："_s + pipe, true);
  expectAnswer(rig.call(u"build_draft"_s, Json{{"storyboard", board(media(u"clip.mp4"_s), zero)}}),
               u"工具执行出错：找不到素材："_s + zero, true);
  // Runs on the same rig, which shows that the two refusals left the server able to work.
  const McpCallResult built =
      rig.call(u"build_draft"_s, Json{{"storyboard", board(media(u"clip.mp4"_s), media(u"sound.wav"_s))}});
  EXPECT_TRUE(built.text.startsWith(u"✓ 草稿已生成："_s + rig.draftsFolder() + u"/管道\n"_s)) << built.text.toStdString();
  EXPECT_FALSE(built.isError) << built.text.toStdString();
}

// The parameters are taken by value because the coroutine outlives the statement that starts it:
// references to the caller's temporaries would dangle at the first suspension. The shared pointers
// keep the client and the result list alive until the call has ended.
QCoro::Task<> callInto(std::shared_ptr<McpClient> client, Json arguments, QString tag,
                       std::shared_ptr<QStringList> finished) {
  const McpCallResult result = co_await client->callTool(u"build_draft"_s, std::move(arguments));
  finished->append(tag + (result.isError ? u" failed: "_s + result.text : QString()));
}

// A reconnect builds a new server while a build of the old one still runs:
// the two builds of the same draft take turns.
TEST(JianyingServer, BuildsOfTwoServersTakeTurns) {
  // Two rigs mean two servers and two clients. Only the output folder, which lies in the first
  // rig's scratch, is common to both, so both builds write the same draft.
  Rig before;
  Rig after;
  const QString out = before.scratch() + u"/out"_s;
  Json board{{"name", "同名"}, {"video", {{{"material", toStd(media(u"clip.mp4"_s))}, {"duration", 1}}}}};
  auto finished = std::make_shared<QStringList>();
  // The library's turn holds both up until they have both come.
  DraftTurn library = test::await(draftTurns().library());
  // The arguments hold a copy of the board, so the change of duration on the next line reaches
  // only the second build.
  callInto(before.client, Json{{"storyboard", board}, {"output_dir", toStd(out)}}, u"old"_s, finished);
  board["video"][0]["duration"] = 2;
  callInto(after.client, Json{{"storyboard", board}, {"output_dir", toStd(out)}}, u"new"_s, finished);
  // Gives both calls time to get as far as the held turn. Had either finished by now, it would not
  // have waited for the library.
  test::pump(50);
  EXPECT_TRUE(finished->isEmpty());
  library.leave();
  ASSERT_TRUE(test::pumpUntil([&] { return finished->size() == 2; }));
  // Turns are granted in order of arrival, so the old server's build ends first.
  EXPECT_EQ(*finished, (QStringList{u"old"_s, u"new"_s}));
  const Json content = Json::parse(test::readBytes(out + u"/同名/draft_content.json"_s).toStdString());
  // The duration is 2 s in microseconds, the board of the second build: the later turn's draft
  // replaced the earlier one whole.
  EXPECT_EQ(content["duration"], 2000000);
}

// The reference SDK's client takes the server's answers: the schemas (an
// enum, an integer, an empty properties object) and one call of each tool.
TEST(JianyingServer, TheReferenceClientAcceptsEveryTool) {
  const QString script = test::fixturePath(u"npm/mcp/jianying_client.mjs"_s);
  test::requirePeer(test::node());
  test::requirePeer(test::helperProgram(u"mcp_stdio_host"_s));
  QTemporaryDir data;
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // The child process must not find an editor library on the machine. The answers expected below
  // from list_drafts, install_draft and uninstall_draft all rest on that.
  environment.remove(u"LOCALAPPDATA"_s);
  process.setProcessEnvironment(environment);
  process.start(test::node(), {script, test::helperProgram(u"mcp_stdio_host"_s), u"jianying"_s, data.path(),
                               media(u"clip.mp4"_s)});
  ASSERT_TRUE(process.waitForFinished(60'000));
  const QByteArray errors = process.readAllStandardError();
  // The script's error output goes into the failure message, since its own complaint is the only
  // clue to which step failed.
  ASSERT_EQ(process.exitCode(), 0) << errors.toStdString();
  const std::optional<Json> seen = parseJson(QByteArrayView(process.readAllStandardOutput().trimmed()));
  ASSERT_TRUE(seen) << errors.toStdString();
  const Json &out = *seen;
  EXPECT_EQ(out["serverVersion"].dump(), R"({"name":"zu","version":"1.0.0"})");
  ASSERT_EQ(out["tools"].size(), 7u);
  // Both helpers pick a tool's result from the script's output by name; text takes the first
  // content item only.
  auto text = [&](const char *tool) { return fromStd(out["calls"][tool]["content"][0]["text"].get<std::string>()); };
  auto failed = [&](const char *tool) { return out["calls"][tool]["isError"].get<bool>(); };
  EXPECT_TRUE(text("probe_media").startsWith(u"- clip.mp4  视频（带声音）"_s));
  EXPECT_FALSE(failed("probe_media"));
  // No query is quoted in this answer, unlike the one for a named effect that was not found.
  EXPECT_TRUE(text("list_effects").startsWith(u"没找到免费特效。"_s));
  EXPECT_TRUE(text("build_draft").startsWith(u"✓ 草稿已生成："_s + data.path() + u"/jianying/drafts/互通"_s));
  EXPECT_FALSE(failed("build_draft"));
  // The draft is found by the server in the data folder passed on the command line, where the
  // build_draft call before it has put it.
  EXPECT_TRUE(text("verify_draft").startsWith(u"草稿：互通   1080×1920   1.00s   1 条轨道"_s));
  EXPECT_EQ(text("list_drafts"), u"读不出zu的草稿库路径。先启动一次zu再关掉试试。"_s);
  EXPECT_TRUE(failed("list_drafts"));
  EXPECT_EQ(text("install_draft"),
            u"工具执行出错：找不到zu的草稿索引。请先启动一次zu再关掉——它退出时才会建这个文件。"_s);
  EXPECT_EQ(text("uninstall_draft"), u"工具执行出错：找不到zu的草稿索引。"_s);
  EXPECT_TRUE(failed("uninstall_draft"));
}

}  // namespace
}  // namespace q7
