/*
 * Reads a folder's draft_content.json and reports what would look or sound wrong in the draft. A
 * missing, irregular or unparsable file becomes a report with a single error, while a file that
 * cannot be read for another reason, or whose materials, tracks, segments or volumes have the
 * wrong type, throws. Otherwise one Checker goes over the materials and then twice over the
 * tracks, gathering issues, segment counts, shot lengths and the loudest volume. Its last step
 * judges those gathered values, so it must run after the tracks.
 */
#include "core/video/jianying/draft_verifier.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

#include "core/util/file_worker.h"
#include "core/util/text.h"
#include "core/video/jianying/draft_writer.h"
#include "core/video/jianying/numbers.h"
#include "core/platform/bounded_text_file.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// What the editor forgives between neighbouring segments, and how much of a
// material a segment may read past its end.
constexpr qint64 kSlackUs = 1000;
// Shots within the same 0.3 s look equally long.
constexpr double kLengthUnitUs = 300000;
// Counted in code points; a subtitle of exactly 20 still passes.
constexpr qsizetype kSubtitleLine = 20;
constexpr qsizetype kPreview = 8;

// Null for an absent key or a non-object. A key that holds JSON null still gives a pointer, so
// callers test is_null themselves. The pointer leads into `object` and lives no longer than it.
const Json *member(const Json &object, const char *key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A number of the draft, held to ±2^53 so sums of a few never overflow;
// anything that is no number counts as 0.
qint64 micros(const Json &object, const char *key) {
  const Json *value = member(object, key);
  if (!value) return 0;
  return jsonWholeNumber(*value, -kMaxMicros, kMaxMicros).value_or(0);
}

QString seconds(qint64 us) { return QString::number(double(us) / 1e6, 'f', 2) + u's'; }

// Strings come out bare and other values as JSON text, so a width of 1080 and one of "1080" read
// the same.
QString valueText(const Json *value) {
  if (!value) return u"?"_s;
  if (std::optional<QString> text = jsonString(*value)) return *text;
  return jsonText(*value);
}

QString textOr(const Json &object, const char *key, const QString &fallback) {
  const Json *value = member(object, key);
  if (!value || value->is_null()) return fallback;
  return valueText(value);
}

// Looks through every list in `materials`, whatever its kind, because a segment gives only an id;
// the first match wins.
const Json *findMaterial(const Json &materials, const Json *id) {
  if (!id || !id->is_string()) return nullptr;
  for (const auto &[key, list] : materials.items()) {
    if (!list.is_array()) continue;
    for (const Json &material : list) {
      // The contains test has to come first: operator[] on a const object is undefined for a key
      // that is not there.
      if (material.is_object() && material.contains("id") && material["id"] == *id) return &material;
    }
  }
  return nullptr;
}

// nlohmann's messages begin with their internal code: "[json.exception.…] ".
QString readerMessage(const QString &what) {
  QString text = what;
  if (text.startsWith(u'[')) {
    const qsizetype close = text.indexOf(u"] ");
    if (close > 0) text = text.mid(close + 2);
  }
  return text;
}

// Leaves the summary unfilled; toText prints the canvas, duration and track count only when there
// is one.
DraftReport single(const QString &folder, const QString &message) {
  DraftReport report;
  report.path = folder;
  report.issues.append({u"error"_s, message});
  return report;
}

struct Range {
  qint64 start = 0;
  qint64 end = 0;
};

// Collects the findings of one draft. It keeps a reference to the materials, which must outlive
// it, and its public results are read once all checks have run.
class Checker {
 public:
  explicit Checker(const Json &materials) : materials_(materials) {}

  // All missing files share one error that gives the full count but names only the first three. A
  // material without a path, or with an empty one, is passed over.
  void missingFiles() {
    QStringList notes;
    for (const char *kind : {"videos", "audios", "images"}) {
      const Json *list = member(materials_, kind);
      if (!list || !list->is_array()) continue;
      for (const Json &material : *list) {
        if (!material.is_object()) continue;
        const std::optional<QString> path = stringMember(material, "path");
        if (!path || path->isEmpty() || QFileInfo::exists(*path)) continue;
        notes.append(materialName(material, *path) + u"（"_s + *path + u"）"_s);
      }
    }
    if (notes.isEmpty()) return;
    error(QString::number(notes.size()) + u" 个素材文件找不到了，zu里会显示黑屏/静音："_s +
          notes.mid(0, 3).join(u"、"_s) + (notes.size() > 3 ? u" 等"_s : QString()));
  }

  // Absent, null or empty segments earn a warning; segments of any other type than a list throw
  // and end the whole check. An entry without a target range is still counted, but takes no part
  // in the checks below.
  void track(const Json &track) {
    const std::optional<QString> type = stringMember(track, "type");
    const QString name = textOr(track, "name", QString());
    const Json *segmentsValue = member(track, "segments");
    if (segmentsValue && !segmentsValue->is_null() && !segmentsValue->is_array()) {
      throw DraftFormatError(u"「"_s + name + u"」的 segments 不是列表"_s);
    }
    if (!segmentsValue || segmentsValue->is_null() || segmentsValue->empty()) {
      warn(u"「"_s + name + u"」这条轨道是空的"_s);
      return;
    }
    QList<Range> ranges;
    for (const Json &segment : *segmentsValue) {
      if (!segment.is_object()) continue;
      ++segmentCount;
      const Json *target = member(segment, "target_timerange");
      if (!target || !target->is_object()) {
        error(u"「"_s + name + u"」里有片段没有时间范围"_s);
        continue;
      }
      const qint64 start = micros(*target, "start");
      const qint64 duration = micros(*target, "duration");
      if (duration < 1) error(u"「"_s + name + u"」里有片段长度为 0"_s);
      // A range of no length is kept too, so its position still counts for overlaps and gaps. The
      // sum cannot overflow, since micros bounds both parts.
      ranges.append({start, start + duration});
      if (type == u"video") shotLengths.append(duration);
      if (type == u"audio") audioVolume(segment, name);
      sourceRange(segment, name);
    }
    // File order need not be time order, so neighbours are found by start. The number in the
    // overlap message therefore counts from one in time order.
    std::stable_sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) { return a.start < b.start; });
    for (qsizetype k = 1; k < ranges.size(); ++k) {
      // With the previous end at 3,000,000, a start of 2,999,000 passes and 2,998,999 is reported.
      if (ranges[k].start < ranges[k - 1].end - kSlackUs) {
        error(u"「"_s + name + u"」第 "_s + QString::number(k + 1) + u" 个片段和上一个重叠了（"_s +
              seconds(ranges[k].start) + u" < "_s + seconds(ranges[k - 1].end) + u"）"_s);
      }
    }
    // Gaps matter only for pictures; music or text may pause.
    if (type != u"video") return;
    for (qsizetype k = 1; k < ranges.size(); ++k) {
      if (ranges[k].start > ranges[k - 1].end + kSlackUs) {
        warn(u"主画面在 "_s + seconds(ranges[k - 1].end) + u" 到 "_s + seconds(ranges[k].start) +
             u" 之间是空的，会黑屏"_s);
      }
    }
  }

  // Follows each text segment to its material, whose `content` is a string holding JSON of its own
  // and so is parsed a second time. Only content that fails to parse is an error; a missing link
  // on the way skips the segment.
  void subtitles(const Json &track) {
    if (stringMember(track, "type") != u"text") return;
    const Json *segments = member(track, "segments");
    if (!segments || !segments->is_array()) return;
    for (const Json &segment : *segments) {
      if (!segment.is_object()) continue;
      const Json *material = findMaterial(materials_, member(segment, "material_id"));
      if (!material) continue;
      const std::optional<QString> content = stringMember(*material, "content");
      if (!content) continue;
      const std::optional<Json> decoded = parseJson(*content);
      if (!decoded) {
        error(u"有一条字幕的内容不是合法 JSON"_s);
        continue;
      }
      const std::optional<QString> text = stringMember(*decoded, "text");
      if (!text) continue;
      // Code points rather than QString's UTF-16 units, so a character stored as a surrogate pair
      // counts once.
      const qsizetype count = codePointCount(*text);
      if (count <= kSubtitleLine) continue;
      const QString preview = count > kPreview ? clipAtCodePoint(*text, kPreview) + u"…"_s : *text;
      warn(u"字幕「"_s + preview + u"」有 "_s + QString::number(count) + u" 个字，一屏放不下会被折行"_s);
    }
  }

  void lengthsAndMusic() {
    if (shotLengths.size() >= 3) {
      // Lengths are compared after rounding to whole units: 2.9 s, 3.0 s and 3.1 s all give 10 and
      // count as the same, while 3.2 s gives 11. Fewer than three shots are never judged.
      const double first = std::round(double(shotLengths.front()) / kLengthUnitUs);
      const bool same = std::all_of(shotLengths.begin(), shotLengths.end(), [first](qint64 length) {
        return std::round(double(length) / kLengthUnitUs) == first;
      });
      if (same) warn(u"所有镜头时长一模一样，观众会觉得像 PPT——挑两三个改长短"_s);
    }
    // Needs at least one shot as well as audio; a volume of exactly 0.5 passes, and 0.8 is shown
    // as 80%.
    if (hasAudio_ && !shotLengths.isEmpty() && loudest_ > 0.5) {
      // 'g' keeps every digit of any sane volume and writes a wild one short.
      warn(u"音轨音量到了 "_s + QString::number(std::round(loudest_ * 100), 'g', 15) +
           u"%，压不住人声的话把配乐降到 8%–15%"_s);
    }
  }

  QList<DraftIssue> issues;
  qsizetype segmentCount = 0;
  QList<qint64> shotLengths;

 private:
  // A null `material_name` falls through to `name`, and then to the file name from the path.
  static QString materialName(const Json &material, const QString &path) {
    for (const char *key : {"material_name", "name"}) {
      const Json *name = member(material, key);
      if (name && !name->is_null()) return valueText(name);
    }
    return QFileInfo(path).fileName();
  }

  void audioVolume(const Json &segment, const QString &name) {
    // A segment that gives no volume plays at full, so it counts as 1.0 and is enough for the
    // loudness warning.
    double volume = 1.0;
    if (const Json *value = member(segment, "volume"); value && !value->is_null()) {
      if (!value->is_number()) throw DraftFormatError(u"「"_s + name + u"」里有片段的 volume 不是数字"_s);
      volume = value->get<double>();
    }
    loudest_ = hasAudio_ ? std::max(loudest_, volume) : volume;
    hasAudio_ = true;
  }

  void sourceRange(const Json &segment, const QString &name) {
    const Json *source = member(segment, "source_timerange");
    if (!source || !source->is_object()) return;
    const Json *material = findMaterial(materials_, member(segment, "material_id"));
    if (!material) return;
    // A length of 0 also stands for one that is absent or no number, so the check is then left
    // out. For a material of 5,000,000, reading up to 5,001,000 passes and 5,001,001 is an error.
    const qint64 length = micros(*material, "duration");
    const qint64 end = micros(*source, "start") + micros(*source, "duration");
    if (length > 0 && end > length + kSlackUs) {
      error(u"「"_s + name + u"」里的片段取了素材 "_s + seconds(end) + u" 的位置，但素材只有 "_s + seconds(length) +
            u"——zu会截断或报错"_s);
    }
  }

  void error(const QString &message) { issues.append({u"error"_s, message}); }
  void warn(const QString &message) { issues.append({u"warn"_s, message}); }

  const Json &materials_;
  bool hasAudio_ = false;
  double loudest_ = 0;
};

}  // namespace

// Warnings alone leave this false.
bool DraftReport::hasErrors() const {
  return std::any_of(issues.begin(), issues.end(), [](const DraftIssue &issue) { return issue.level == u"error"; });
}

QString DraftReport::toText() const {
  // cleanPath drops a trailing slash, which would otherwise make the file name empty; a root
  // folder still has none, hence the fallback to the path.
  QString base = QFileInfo(QDir::cleanPath(path)).fileName();
  if (base.isEmpty()) base = path;
  QString text = u"草稿："_s + base;
  if (!summary.empty()) {
    text += u"   "_s + valueText(member(summary, "canvas")) + u"   "_s + valueText(member(summary, "duration")) +
            u"   "_s + valueText(member(summary, "tracks")) + u" 条轨道"_s;
  }
  text += u'\n';
  if (issues.isEmpty()) text += u"✓ 没发现问题。\n"_s;
  for (const DraftIssue &issue : issues) {
    text += (issue.level == u"error" ? u"✗ "_s : u"! "_s) + issue.message + u'\n';
  }
  return trimRight(text);
}

DraftReport verifyDraftFolder(const QString &folder) {
  const QString file = QDir(folder).filePath(u"draft_content.json"_s);
  // A FIFO or a device in its place would hold the worker for good.
  const BoundedFileRead read = readBoundedFile(file, kDraftFileLimit);
  using Failure = BoundedFileRead::Failure;
  if (read.failure == Failure::missing) return single(folder, u"这里没有 draft_content.json，不是一份草稿"_s);
  if (read.failure == Failure::notRegular) {
    return single(folder, u"这里的 draft_content.json 不是普通文件，不是一份草稿"_s);
  }
  // The failures handled above say something about the draft and become reports; what remains is a
  // failed read, which says nothing about it, so it throws.
  if (!read.bytes) throw DraftFileError(u"读不了 "_s + file + u"："_s + read.error);
  const QByteArray &bytes = *read.bytes;
  JsonRefusal refusal;
  std::optional<Json> parsed = parseJson(QByteArrayView(bytes), &refusal);
  if (!parsed) return single(folder, u"draft_content.json 坏了，读不出来："_s + readerMessage(refusal.reason));
  const Json document = std::move(*parsed);
  if (!document.is_object()) return single(folder, u"draft_content.json 坏了，读不出来：顶层不是对象"_s);

  // Absent or null materials and tracks count as empty, so the checks below need no special case.
  Json materials = Json::object();
  if (const Json *value = member(document, "materials"); value && !value->is_null()) {
    if (!value->is_object()) throw DraftFormatError(u"draft_content.json 的 materials 不是对象"_s);
    materials = *value;
  }
  Json tracks = Json::array();
  if (const Json *value = member(document, "tracks"); value && !value->is_null()) {
    if (!value->is_array()) throw DraftFormatError(u"draft_content.json 的 tracks 不是列表"_s);
    tracks = *value;
  }

  Checker checker(materials);
  checker.missingFiles();
  for (const Json &track : tracks) {
    if (track.is_object()) checker.track(track);
  }
  // A pass of its own, so subtitle findings come after those of all tracks. Any segments of a
  // wrong type have already thrown in the first pass.
  for (const Json &track : tracks) {
    if (track.is_object()) checker.subtitles(track);
  }
  checker.lengthsAndMusic();

  DraftReport report;
  report.path = folder;
  report.issues = std::move(checker.issues);
  // The draft's own stated duration, not one worked out from its segments.
  const qint64 duration = micros(document, "duration");
  const Json *canvas = member(document, "canvas_config");
  Json &summary = report.summary;
  summary["canvas"] = toStd(canvas && canvas->is_object()
                                ? valueText(member(*canvas, "width")) + u"×"_s + valueText(member(*canvas, "height"))
                                : u"—"_s);
  summary["duration"] = toStd(seconds(duration));
  // Counts every entry of the list, including any that is no object and was skipped above.
  summary["tracks"] = tracks.size();
  summary["segments"] = checker.segmentCount;
  summary["shorts"] = checker.shotLengths.size();
  summary["duration_us"] = duration;
  return report;
}

QCoro::Task<DraftReport> verifyDraft(QString folder) {
  // The folder is copied into the lambda, so the work on the worker does not depend on the
  // coroutine's own parameter.
  DraftReport report = co_await onWorker([folder] { return verifyDraftFolder(folder); });
  co_return report;
}

}  // namespace q7
