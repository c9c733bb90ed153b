/*
 * Turns JSON tool calls into work on media files, the effect catalogue and draft folders, and
 * turns the results into text. The builder at the bottom assembles one constant Context, and
 * tools() hands a shared pointer to it to the handlers that need one. A call passes the NUL check
 * first, then its handler checks the arguments, awaits the work and wraps the lines through
 * answer(). Failures leave in two ways: as an answer flagged as an error, or as an exception that
 * passes out of the handler. A draft folder made by build_draft can be named again to verify_draft
 * and install_draft, which both find it through resolveDraftDir.
 */
#include "core/video/jianying/jianying_mcp_server.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <limits>

#include "core/util/file_names.h"
#include "core/util/file_worker.h"
#include "core/util/text.h"
#include "core/video/jianying/draft_build_context.h"
#include "core/video/jianying/draft_verifier.h"
#include "core/video/jianying/draft_writer.h"
#include "core/video/jianying/media_probe.h"
#include "core/video/jianying/numbers.h"
#include "core/video/jianying/storyboard.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// What the seven handlers share; made once per server.
struct Context {
  std::shared_ptr<const EffectCatalog> catalog;
  // Where build_draft writes when no output_dir is given, and the base for draft names that are
  // not folders by themselves.
  QString draftsFolder;
  // The editor's own library, which install, uninstall and list work on; it is separate from
  // draftsFolder, where drafts are built.
  JianyingDrafts drafts;
  JianyingDraftWriter writer;
};

using Shared = std::shared_ptr<const Context>;

// Filters folder scans only. A file named directly skips this list and is judged by the probe
// itself, which also accepts 3gp and bmp.
const QStringList kMediaExtensions{u"mp4"_s, u"mov"_s, u"m4v"_s, u"mp3"_s, u"wav"_s, u"m4a"_s,
                                   u"jpg"_s, u"jpeg"_s, u"png"_s, u"webp"_s, u"gif"_s};
constexpr qint64 kDefaultEffectLimit = 40;

// Microseconds as plain seconds without a unit, so callers add the "s": 2100000 with 2 decimals
// gives "2.10".
QString seconds(qint64 us, int decimals) { return QString::number(double(us) / 1e6, 'f', decimals); }

// Trailing white space is cut here, so handlers may end their lines with blanks.
McpToolOutcome answer(const QString &text, bool isError = false) { return {trimRight(text), isError}; }

// A folder's name even when the path ends with a separator.
QString baseName(const QString &path) { return QFileInfo(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).fileName(); }

// An argument that must be a text when given; null counts as not given.
std::optional<QString> optionalText(const Json &arguments, const char *key) {
  const auto it = arguments.find(key);
  // An empty text is still returned as a value; only a missing key or a null gives nothing.
  if (it == arguments.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    // A wrong type is thrown rather than ignored, so the caller learns which argument to correct
    // instead of getting a result for a default.
    throw ArgumentError(u"参数 "_s + QString::fromUtf8(key) + u" 应该是文本，收到的是 "_s + jsonText(*it));
  }
  return fromStd(it->get<std::string>());
}

// ---- schemas ----

Json property(const char *type, const QString &description) {
  return Json{{"type", type}, {"description", toStd(description)}};
}

// "required" is left out altogether when the list is empty, as for list_effects and list_drafts.
Json objectSchema(Json properties, std::initializer_list<const char *> required) {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  if (required.size() > 0) {
    Json names = Json::array();
    for (const char *name : required) names.push_back(name);
    schema["required"] = std::move(names);
  }
  return schema;
}

// ---- probe_media ----

QString kindText(const MediaInfo &info) {
  switch (info.kind) {
    case MediaKind::image:
      return u"图片"_s;
    case MediaKind::audio:
      return u"音频"_s;
    case MediaKind::video:
      break;
  }
  return info.hasAudio ? u"视频（带声音）"_s : u"视频（没声音）"_s;
}

// One line of the listing for one file. A MediaProbeException becomes a "✗" line, so an unreadable
// file does not hide the results of the others; other exceptions pass on to the caller. The path
// is taken by value because the coroutine still uses it after suspending.
QCoro::Task<QString> probeLine(QString path) {
  const QString name = QFileInfo(path).fileName();
  QString failure;
  try {
    const MediaInfo info = co_await probeMedia(path);
    const QString length = info.kind == MediaKind::image ? u"无固有长度"_s : seconds(info.durationUs, 2) + u's';
    co_return u"- "_s + name + u"  "_s + kindText(info) + u"  "_s + length + u"  "_s + info.sizeText();
  } catch (const MediaProbeException &error) {
    failure = error.message();
  }
  co_return u"- "_s + name + u"  ✗ "_s + failure;
}

// The media files directly inside a folder, by full path; none when the
// path is no folder.
std::optional<QStringList> mediaInFolder(const QString &path) {
  if (!QFileInfo(path).isDir()) return std::nullopt;
  QStringList files;
  // The System filter can also list entries that are no regular files, such as pipes or broken
  // links; the isFile() test below drops them.
  const QFileInfoList entries = QDir(path).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QFileInfo &entry : entries) {
    if (!entry.isFile()) continue;
    if (kMediaExtensions.contains(entry.suffix().remove(u'.').toLower())) files.append(entry.filePath());
  }
  // A fixed order by code units keeps the listing the same from call to call, whatever the locale.
  std::sort(files.begin(), files.end(), codeUnitLess);
  return files;
}

// Takes files and folders mixed and answers in the order given. A folder is replaced by the media
// directly inside it, without descending into subfolders. The answer is not flagged as an error
// when single files fail, since their lines say so.
QCoro::Task<McpToolOutcome> probeMediaTool(Json arguments) {
  QStringList paths;
  const auto given = arguments.find("paths");
  if (given != arguments.end() && given->is_array()) {
    // Elements that are not texts are skipped: ["a.mp4", 5] probes a.mp4 alone. If nothing is
    // left, the empty check below answers with an error.
    for (const Json &element : *given)
      if (std::optional<QString> text = jsonString(element)) paths.append(*text);
  } else if (given != arguments.end() && given->is_string()) {
    paths.append(fromStd(given->get<std::string>()));
  }
  if (paths.isEmpty()) co_return answer(u"要给至少一个素材路径"_s, true);
  QStringList lines;
  for (const QString &path : paths) {
    // Looking at the disk may block, so it runs on a worker. The lambda copies the path and does
    // not refer to this coroutine's loop variable.
    const std::optional<QStringList> files = co_await onWorker([path] { return mediaInFolder(path); });
    // No list means the path is no folder, which includes a path that does not exist; probeLine
    // then reports that one as missing.
    if (!files) {
      const QString line = co_await probeLine(path);
      lines.append(line);
      continue;
    }
    if (files->isEmpty()) lines.append(baseName(path) + u"/：里面没有能用的素材"_s);
    for (const QString &file : *files) {
      const QString line = co_await probeLine(file);
      lines.append(line);
    }
  }
  co_return answer(lines.join(u'\n'));
}

// ---- list_effects ----

QCoro::Task<McpToolOutcome> listEffectsTool(Shared context, Json arguments) {
  // Absent, null and blank queries all end as an empty text, which asks for everything.
  const QString query = trim(optionalText(arguments, "query").value_or(QString()));
  const std::optional<QString> category = optionalText(arguments, "category");
  qint64 limit = kDefaultEffectLimit;
  if (const auto it = arguments.find("limit"); it != arguments.end() && !it->is_null()) {
    // The full qint64 range is accepted, so the only values refused here are those that are not
    // whole numbers; what a zero or negative limit means is left to the search.
    const std::optional<qint64> whole =
        jsonWholeNumber(*it, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    if (!whole) throw ArgumentError(u"参数 limit 应该是数字，收到的是 "_s + jsonText(*it));
    limit = *whole;
  }
  const QList<EffectHit> found = context->catalog->search(query, category, limit);
  // Finding nothing is an ordinary answer, not an error; it advises another wording or no effect
  // at all.
  if (found.isEmpty()) {
    co_return answer(u"没找到"_s + (query.isEmpty() ? QString() : u"「"_s + query + u"」相关的"_s) +
                     u"免费特效。换个说法再查，或者干脆不加——堆特效是新手最容易露馅的地方。"_s);
  }
  QStringList lines;
  for (const EffectHit &hit : found) {
    QString line = u"- "_s + hit.entry.name;
    // The category is named only when the caller did not pick one, since the hits may then come
    // from different categories.
    if (!category) line += u"（"_s + effectCategoryLabel(hit.category) + u"）"_s;
    lines.append(line + u"  默认 "_s + seconds(hit.entry.defaultDurationUs, 2) + u's');
  }
  lines.append(QString());
  lines.append(u"一共 "_s + QString::number(found.size()) + u" 条，都免费。"_s);
  co_return answer(lines.join(u'\n'));
}

// ---- build_draft and verify_draft ----

QCoro::Task<McpToolOutcome> buildDraftTool(Shared context, Json arguments) {
  const auto given = arguments.find("storyboard");
  if (given == arguments.end() || !given->is_object()) co_return answer(u"storyboard 必须是一个对象"_s, true);
  // Parsing comes before any media is opened or folder written, so a malformed storyboard that
  // makes it throw leaves nothing behind.
  Storyboard storyboard = Storyboard::parse(*given);
  const auto output = arguments.find("output_dir");
  // An output_dir that is missing or not a text falls back to the default folder without an error,
  // unlike the arguments read through optionalText.
  const QString outputDir =
      output != arguments.end() && output->is_string() ? fromStd(output->get<std::string>()) : context->draftsFolder;
  // The media are read before the turn is taken; the check takes the
  // build's turn: a build of another server (a reconnect while this one ran
  // on) must not rewrite the folder under it.
  QCoro::Task<SourcesInTurn> opening = JianyingDraftWriter::openSourcesInTurn(storyboard, outputDir);
  // `ready` must live to the end of the coroutine. Only its sources are moved out below; the rest
  // of it stays until the verification is done, which keeps the check inside the build's turn.
  SourcesInTurn ready = co_await opening;
  // The storyboard may be moved away only now, after the opening step that reads it has finished.
  QCoro::Task<DraftBuildResult> building =
      context->writer.buildInTurn(std::move(storyboard), outputDir, std::move(ready.sources));
  const DraftBuildResult built = co_await building;
  QCoro::Task<DraftReport> verifying = verifyDraft(built.draftDir);
  const DraftReport report = co_await verifying;

  QStringList lines{u"✓ 草稿已生成："_s + built.draftDir,
                    u"  "_s + seconds(built.durationUs, 2) + u"s · "_s + QString::number(built.videoCount) +
                        u" 个镜头 · "_s + QString::number(built.textCount) + u" 条字幕 · "_s +
                        QString::number(built.audioCount) + u" 条音轨"_s};
  if (!built.copied.isEmpty()) lines.append(u"  素材拷了 "_s + QString::number(built.copied.size()) + u" 条进草稿目录"_s);
  for (const QString &warning : built.warnings) lines.append(u"! "_s + warning);
  lines.append(QString());
  lines.append(report.toText());
  // The flag reflects the verification, not the build: with errors in the report the draft still
  // exists at built.draftDir, and nothing here removes it.
  co_return answer(lines.join(u'\n'), report.hasErrors());
}

QCoro::Task<McpToolOutcome> verifyDraftTool(Shared context, Json arguments) {
  // The folder may be given as a path or as the bare name of a draft in the default folder;
  // resolveDraftDir throws when neither leads to a folder.
  const QString folder = co_await resolveDraftDir(optionalText(arguments, "draft_dir").value_or(QString()),
                                                  context->draftsFolder);
  const DraftReport report = co_await verifyDraft(folder);
  co_return answer(report.toText(), report.hasErrors());
}

// ---- the library ----

QCoro::Task<McpToolOutcome> listDraftsTool(Shared context, Json) {
  const std::optional<QString> root = co_await context->drafts.root();
  // The root is asked for before the list so that an unknown library location is an error, while a
  // known but empty library is a normal answer.
  if (!root) co_return answer(u"读不出zu的草稿库路径。先启动一次zu再关掉试试。"_s, true);
  const QList<DraftEntry> entries = co_await context->drafts.list();
  if (entries.isEmpty()) co_return answer(u"草稿库："_s + *root + u"\n（里面还没有草稿）"_s);
  QStringList lines{u"草稿库："_s + *root};
  for (const DraftEntry &entry : entries) {
    // Durations are in microseconds: 12340000 is shown as "12.3s". A value of zero or less leaves
    // only the name.
    lines.append(u"- "_s + entry.draftName + u"  "_s +
                 (entry.tmDuration > 0 ? seconds(entry.tmDuration, 1) + u's' : QString()));
  }
  co_return answer(lines.join(u'\n'));
}

QCoro::Task<McpToolOutcome> installDraftTool(Shared context, Json arguments) {
  const QString folder = co_await resolveDraftDir(optionalText(arguments, "draft_dir").value_or(QString()),
                                                  context->draftsFolder);
  const QString given = trim(stringMember(arguments, "name").value_or(QString()));
  // Without a usable name the draft is called after its folder: "/d/drafts/trip" is installed as
  // "trip".
  const QString name = given.isEmpty() ? baseName(folder) : given;
  const InstallResult result = co_await context->drafts.install(name, folder);
  // The answer uses the name and root that install() returned, not the requested ones, so the user
  // is told what to look for in the list.
  QStringList lines{u"✓ 已装进zu："_s + result.draftName, u"  草稿库："_s + result.draftRoot,
                    u"  索引现在有 "_s + QString::number(result.indexEntries) + u" 条"_s};
  if (result.rewrittenPaths > 0) {
    lines.append(u"  素材路径已改指到草稿库（"_s + QString::number(result.rewrittenPaths) + u" 处）"_s);
  }
  lines.append(QString());
  lines.append(u"打开zu → 草稿列表里应该能看到「"_s + result.draftName +
               u"」。看不到就等一下，或者点一下「本地草稿」。"_s);
  co_return answer(lines.join(u'\n'));
}

QCoro::Task<McpToolOutcome> uninstallDraftTool(Shared context, Json arguments) {
  const QString name = trim(optionalText(arguments, "name").value_or(QString()));
  // A blank name is refused before the library is touched, because removal must not start without
  // a definite target.
  if (name.isEmpty()) co_return answer(u"要告诉我是哪个草稿"_s, true);
  // The success text below is reached only when this returns without throwing.
  co_await context->drafts.uninstall(name);
  co_return answer(u"✓ 已从zu草稿库里删掉「"_s + name + u"」"_s);
}

// An argument as the approval shows it: a text unchanged, anything else as JSON.
QString shown(const Json &arguments, const char *key) {
  const auto it = arguments.find(key);
  // A missing argument gives an empty text, so the approval question can still be put together
  // from incomplete arguments.
  if (it == arguments.end()) return {};
  return jsonString(*it).value_or(jsonText(*it));
}

// Whether any text in the arguments, at any depth, holds U+0000.
bool holdsNul(const Json &value) {
  if (value.is_string()) return value.get_ref<const std::string &>().find('\0') != std::string::npos;
  if (value.is_array() || value.is_object()) {
    // Iterating a Json object yields its member values, so one call serves arrays and objects
    // alike. A material path deep in a storyboard is reached by recursion: object, "video" array,
    // segment object, text.
    return std::any_of(value.begin(), value.end(), [](const Json &item) { return holdsNul(item); });
  }
  return false;
}

// Wraps a fixed text as a task, so that the plain lambda in refusingNul can return the same type
// as a real handler. The text is a by-value parameter and therefore lives in the coroutine's own
// frame.
QCoro::Task<McpToolOutcome> refused(QString text) { co_return answer(text, true); }

// Every argument here may become a path (materials, folders, draft names):
// a NUL would cut it short into another file's name, so no tool runs with one.
McpServerTool refusingNul(McpServerTool tool) {
  // The original handler is moved into the capture before the new lambda is assigned over it, so
  // the wrapper owns the handler it calls.
  tool.handler = [run = std::move(tool.handler)](Json arguments) -> QCoro::Task<McpToolOutcome> {
    // The explicit length of 1 matters: a view made from the bare literal would end at the NUL and
    // be empty. The result is dereferenced unchecked, which relies on nulInPath giving a message
    // for a text that consists of a NUL.
    if (holdsNul(arguments)) return refused(*nulInPath(QStringView(u"\0", 1)));
    return run(std::move(arguments));
  };
  return tool;
}

// The handlers are plain lambdas that call coroutine functions, not coroutines themselves. A
// coroutine lambda would keep its captures in the closure and lose them if the tool were destroyed
// during a suspension; here context and arguments are passed by value into the coroutine's frame.
// The last member of each entry words the approval question and is filled in only for
// install_draft and uninstall_draft, which change the editor's library.
QList<McpServerTool> tools(Shared context) {
  QList<McpServerTool> list;
  list.append({u"probe_media"_s,
               u"读素材的时长、分辨率、有没有声音。**剪片第一步，先清点素材**——不知道每条素材多长就写分镜，写出来的入点出点全是猜的。传文件路径或文件夹都可以，mp4/mov/mp3/wav/jpg/png 都认。"_s,
               objectSchema(Json{{"paths", Json{{"type", "array"},
                                                {"items", Json{{"type", "string"}}},
                                                {"description", "素材文件或文件夹的路径"}}}},
                            {"paths"}),
               [](Json arguments) { return probeMediaTool(std::move(arguments)); },
               {}});
  // The allowed values come from the catalogue class, so the schema follows when its categories
  // change.
  Json categories = Json::array();
  for (const QString &category : EffectCatalog::categories()) categories.push_back(toStd(category));
  list.append({u"list_effects"_s,
               u"查zu里有哪些**免费**转场和动画，拿到准确的名字。名字必须查过再写——转场/动画有几千个中文名，猜是猜不中的，写错名字草稿会直接生成失败。表里只有免费素材，VIP 的已经剔掉了。"_s,
               objectSchema(Json{{"query", property("string", u"关键词，比如「叠化」「渐显」「放大」。空着就是全部"_s)},
                                 {"category", Json{{"type", "string"},
                                                   {"enum", categories},
                                                   {"description", "只查某一类，不传就是全查"}}},
                                 {"limit", property("integer", u"最多返回几条，默认 40"_s)}},
                            {}),
               [context](Json arguments) { return listEffectsTool(context, std::move(arguments)); },
               {}});
  list.append({u"build_draft"_s,
               u"把分镜表写成zu草稿。**先有分镜表再调这个**，不要边想边写。\n"
               u"storyboard 的结构：\n"
               u"{\"name\":\"片子名\",\"width\":1080,\"height\":1920,\"fps\":30,\n"
               u" \"video\":[{\"material\":\"绝对路径\",\"start\":0,\"duration\":2.1,\"source_start\":0,\"volume\":1,\"scale\":1,\"transform_x\":0,\"transform_y\":0,\"intro\":{\"name\":\"渐显\",\"duration\":0.4},\"outro\":null,\"transition\":{\"name\":\"叠化\",\"duration\":0.4},\"keyframes\":[[\"uniform_scale\",0,1.0],[\"uniform_scale\",2.1,1.04]]}],\n"
               u" \"text\":[{\"text\":\"字幕\",\"start\":0.3,\"duration\":2.0,\"style\":{\"size\":9,\"color\":[1,1,1],\"align\":1,\"letter_spacing\":5,\"line_spacing\":1.5},\"clip\":{\"transform_y\":-0.7},\"intro\":{\"name\":\"渐显\",\"duration\":0.3}}],\n"
               u" \"audio\":[{\"material\":\"绝对路径\",\"start\":0,\"duration\":30,\"volume\":0.08,\"fade_in\":1.5,\"fade_out\":2.0}]}\n"
               u"时间一律是**秒**。转场写在这一段的 transition 里，意思是\"和上一段之间\"。缩放到 1.0 就是原始大小。"_s,
               objectSchema(Json{{"storyboard", property("object", u"分镜表，见工具说明"_s)},
                                 {"output_dir", property("string", u"草稿输出到哪个目录，默认 Q7 自己的目录"_s)}},
                            {"storyboard"}),
               [context](Json arguments) { return buildDraftTool(context, std::move(arguments)); },
               {}});
  list.append({u"verify_draft"_s,
               u"检查一份草稿有没有硬伤：素材丢了、轨道重叠、片段比素材还长、字幕太长、镜头时长全一样、配乐压过原声。**生成完必查一次**，用户打开zu前先自己发现问题。"_s,
               objectSchema(Json{{"draft_dir", property("string", u"草稿文件夹的路径"_s)}}, {"draft_dir"}),
               [context](Json arguments) { return verifyDraftTool(context, std::move(arguments)); },
               {}});
  list.append({u"list_drafts"_s,
               u"列出zu里现有的草稿。要确认\"装进去没有\"\"草稿库在哪\"时用。"_s,
               objectSchema(Json::object(), {}),
               [context](Json arguments) { return listDraftsTool(context, std::move(arguments)); },
               {}});
  list.append({u"install_draft"_s,
               u"把生成好的草稿装进zu的草稿列表，用户打开zu就能看到。**zu必须先关掉**——它退出时会重写索引，开着装等于白装。装完要告诉用户：打开zu，草稿列表里应该出现这个名字。"_s,
               objectSchema(Json{{"draft_dir", property("string", u"生成好的草稿目录"_s)},
                                 {"name", property("string", u"在zu里显示的名字，默认跟草稿文件夹同名"_s)}},
                            {"draft_dir"}),
               [context](Json arguments) { return installDraftTool(context, std::move(arguments)); },
               [](const Json &arguments) -> std::optional<QString> {
                 // Names the draft as the caller wrote it: the given name if that key is present,
                 // otherwise the folder argument. Nothing is resolved or trimmed yet, so this can
                 // differ in form from the installed name.
                 const QString target = arguments.contains("name") ? shown(arguments, "name")
                                                                   : shown(arguments, "draft_dir");
                 return u"要把草稿装进zu（"_s + target + u"）。同名草稿会被覆盖。"_s;
               }});
  list.append({u"uninstall_draft"_s,
               u"把装进zu的草稿删掉（文件夹和索引条目一起）。用户说\"删了它\"时用。"_s,
               objectSchema(Json{{"name", property("string", u"草稿在zu里显示的名字"_s)}}, {"name"}),
               [context](Json arguments) { return uninstallDraftTool(context, std::move(arguments)); },
               [](const Json &arguments) -> std::optional<QString> {
                 return u"要从zu里删掉草稿「"_s + shown(arguments, "name") + u"」，删了就找不回来了。"_s;
               }});
  // Wrapping the finished list, rather than each entry, means that a tool added above gets the NUL
  // check without further work.
  for (McpServerTool &tool : list) tool = refusingNul(std::move(tool));
  return list;
}

}  // namespace

// Both parameters are taken by value because they are used across a suspension, and the worker
// gets copies of its own.
QCoro::Task<QString> resolveDraftDir(QString path, QString draftsFolder) {
  std::optional<QString> found = co_await onWorker([path, draftsFolder]() -> std::optional<QString> {
    // The order decides when both exist. With "trip" and the drafts folder "/d/drafts", a "trip"
    // under the process's working directory wins over "/d/drafts/trip". An absolute path stays as
    // it is under filePath, so both candidates are then the same.
    for (const QString &candidate : {path, QDir(draftsFolder).filePath(path)}) {
      const QFileInfo info(candidate);
      if (info.isDir()) return QDir::cleanPath(info.absoluteFilePath());
    }
    return std::nullopt;
  });
  // The worker reports absence as an empty optional, and the exception is raised here in the
  // awaiting coroutine, with the path as the caller gave it.
  if (!found) throw StoryboardException(u"找不到草稿目录："_s + path);
  co_return *found;
}

McpServer buildJianyingMcpServer(std::shared_ptr<const EffectCatalog> catalog, QString draftsFolder) {
  return buildJianyingMcpServer(std::move(catalog), std::move(draftsFolder), JianyingDrafts(processEnvironment()));
}

McpServer buildJianyingMcpServer(std::shared_ptr<const EffectCatalog> catalog, QString draftsFolder,
                                 JianyingDrafts drafts) {
  auto random = std::make_shared<QRandomGenerator>(QRandomGenerator::securelySeeded());
  // The writer takes its copy of the catalogue pointer here, before the line below moves the
  // pointer away; swapping the two would hand it a null catalogue.
  JianyingDraftWriter writer(catalog, std::move(random));
  // The Context is const because calls may overlap while suspended: handlers can use only its
  // const methods and cannot replace its members.
  auto context = std::make_shared<const Context>(
      Context{std::move(catalog), std::move(draftsFolder), std::move(drafts), std::move(writer)});
  // The local pointer ends here, but the copies captured by the handlers keep the Context alive,
  // and a running call holds one more in its frame.
  return McpServer(tools(context));
}

}  // namespace q7
