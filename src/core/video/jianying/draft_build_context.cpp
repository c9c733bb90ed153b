/*
 * Opens and judges the media of a storyboard, copies them into the draft's material folder and
 * builds the draft's JSON. DraftSources::open keeps, for each distinct source, the open file, what
 * the probe found or the exception it ended with, and the size, times and first block to hold a
 * later copy against. DraftBuildContext::materialFor copies from that same descriptor, and the
 * material and segment builders fill member lists as they hand out ids. materials() gathers those
 * lists, so it has to come after the last builder call whose entry the draft needs.
 */
#include "core/video/jianying/draft_build_context.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "core/platform/atomic_file.h"
#include "core/util/errno_clause.h"
#include "core/util/errors.h"
#include "core/util/text.h"
#include "core/video/jianying/draft_files.h"
#include "core/video/jianying/media_probe.h"

// "line_spacing" must come out as the editor's own arithmetic gives it
// (1.5 × 0.05 + 0.02 is 0.09500000000000001); a fused multiply-add would
// round once and give 0.095.
#pragma STDC FP_CONTRACT OFF

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kPhotoDurationUs = 10800000000;  // three hours

QString baseName(const QString &path) { return QFileInfo(path).fileName(); }

Json jsonStrings(const QStringList &texts) {
  Json array = Json::array();
  for (const QString &t : texts) array.push_back(toStd(t));
  return array;
}

Json flip() { return Json{{"horizontal", false}, {"vertical", false}}; }

std::mutex &openHookMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(const QString &)> &openHook() {
  static std::function<void(const QString &)> hook;
  return hook;
}

std::function<void(const QString &, qint64)> &copyReadHook() {
  static std::function<void(const QString &, qint64)> hook;
  return hook;
}

// The hook is copied while the lock is held and run after it is released, so a hook may block, or
// set a hook itself, without a deadlock.
template <typename... Args>
void reachHook(std::function<void(Args...)> &(*which)(), Args... arguments) {
  std::function<void(Args...)> hook;
  {
    const std::lock_guard<std::mutex> hold(openHookMutex());
    hook = which();
  }
  if (hook) hook(arguments...);
}

void reachOpenHook(const QString &source) { reachHook<const QString &>(openHook, source); }
void reachCopyReadHook(const QString &source, qint64 length) {
  reachHook<const QString &, qint64>(copyReadHook, source, length);
}

// The first bytes of a medium, read through its descriptor, for the copy
// to compare with; empty when they cannot all be read (the copy then meets
// the failure itself).
QByteArray firstBlockOf(QFile &file, qint64 size, const std::function<void(qint64)> &delivered) {
  // A medium shorter than the block is taken whole. An empty result makes copyExclusively skip its
  // comparison with the probe's bytes; it still compares the copy's first bytes with a second read
  // of the source.
  QByteArray block(std::min(size, DraftSources::kFirstBlock), Qt::Uninitialized);
  PacedReader reader(file.handle());
  qint64 got = 0;
  while (got < block.size()) {
    const qint64 n = reader.readSome(block.data() + got, block.size() - got, got);
    if (n <= 0) break;
    got += n;
    if (delivered) delivered(n);
  }
  if (got < block.size()) return {};
  return block;
}

// What became of a medium since it was judged, by what fstat says of the
// descriptor the copy reads.
enum class Change { none, grew, shrank, rewritten, touchedBack, firstBlock, unknown };
// The size is compared before the times, so a file judged at 1000 bytes that now has 1200 counts
// as grown even though its times moved too. It asks the descriptor, so it speaks of the file being
// copied even when the path now names another. firstBlock never comes from here: copyExclusively
// finds that out by comparing bytes.
Change changeOf(int descriptor, const DraftSources::Judged &judged) {
  struct stat now {};
  if (::fstat(descriptor, &now) != 0) return Change::unknown;
  if (qint64(now.st_size) > judged.size) return Change::grew;
  if (qint64(now.st_size) < judged.size) return Change::shrank;
  const qint64 modified = qint64(now.st_mtim.tv_sec) * 1000000000 + now.st_mtim.tv_nsec;
  if (modified != judged.modifiedNs) return Change::rewritten;
  const qint64 changed = qint64(now.st_ctim.tv_sec) * 1000000000 + now.st_ctim.tv_nsec;
  return changed == judged.changedNs ? Change::none : Change::touchedBack;
}

// The most one read of a copy asks for; how much it asks for is paced by
// the medium (PacedReader), so a medium that is slow but live delivers a
// piece well within the stall bound, and progress is counted in bytes as
// they come.
constexpr qint64 kCopyRead = PacedReader::kLargePiece;

// Copies into the material folder held since it was made, without ever
// replacing a file or following a link: the name must not exist yet.
// Reads the source through the descriptor it was probed by, and no more
// than the size it had then: a source that grows meanwhile (still being
// written, or a file whose reads never end), shrinks, or is rewritten in
// place (its modification or change time moved, or its first bytes
// differ, before, during or after the copy) is refused, and its copy
// goes, so a medium cannot fill the disk and no copy is half one version
// and half another. Gives false when the name is taken; throws when the
// copy fails.
bool copyExclusively(QFile &in, const DraftSources::Judged &judgedSource, const QString &source,
                     const HeldFolder &folder, const QString &name, const QString &shown,
                     DraftSources::Progress *copying) {
  const qint64 judged = judgedSource.size;
  const int from = in.handle();
  if (from < 0) throw DraftFileError(withSystemText(u"读不了素材 "_s + source, in.errorString()));
  // A copy is no more open than the draft folder it lands in.
  const bool ownerOnly = fileModeWithin(folder) == FileMode::ownerOnly;
  int error = 0;
  // A taken name ends the call with false before discard exists, so a file that was already there
  // is left alone and materialFor goes on to its next candidate.
  const std::unique_ptr<QFile> out = folder.createFile(name, ownerOnly ? 0600 : 0666, error);
  if (!out) {
    if (error == EEXIST) return false;
    throw DraftFileError(u"素材拷不进草稿目录 "_s + shown + u"："_s + errnoClause(error));
  }
  // From here on the entry under this name is the one just created, so it may be removed. The
  // checks below go through this before they throw; a new way out that fails must do so too, or a
  // partial copy stays in the draft.
  const auto discard = [&] {
    out->close();
    folder.removeEntry(name);
  };
  // Callers pass errorString() or an errno text, which is built before discard closes the file, so
  // the message tells of the failed step and not of the clean-up.
  auto fail = [&](const QString &reason) {
    discard();
    throw DraftFileError(withSystemText(u"素材拷不进草稿目录 "_s + shown, reason));
  };
  const QString judgedText = QString::number(judged);
  qint64 copied = 0;
  // Returns for Change::none and throws for the rest. The loops below rely on that: after a read
  // of 0 bytes they call it with shrank and have no break of their own, so were it to return they
  // would spin on the same offset.
  const auto refuseChange = [&](Change change) {
    if (change == Change::none) return;
    discard();
    if (change == Change::grew) {
      throw MediaReadError(u"素材 "_s + source + u" 在拷的时候还在变大（打开时是 "_s + judgedText +
                           u" 字节），像是还没写完，或者怎么读都读不到头，没有拷进草稿。等它写完再试。"_s);
    }
    if (change == Change::shrank) {
      throw MediaReadError(u"素材 "_s + source + u" 在拷的时候变小了（打开时是 "_s + judgedText + u" 字节，只读到 "_s +
                           QString::number(copied) + u" 字节），没有拷进草稿。等它写完再试。"_s);
    }
    const QString how = change == Change::rewritten ? u"大小没变，修改时间变了"_s
                        : change == Change::touchedBack
                            ? u"大小和修改时间都没变，可文件的状态改变时间变了，像是改写以后把修改时间调了回去"_s
                        : change == Change::firstBlock ? u"大小和时间都没变，可开头的内容变了"_s
                                                       : u"它的状态读不出来了"_s;
    throw MediaReadError(u"素材 "_s + source + u" 在拷的时候被改写了（"_s + how +
                         u"），拷下来的会是新旧两半拼起来的，没有拷进草稿。等它写完再试。"_s);
  };
  // A change time that moved alone is judged once the copy is made.
  if (const Change change = changeOf(from, judgedSource); change != Change::touchedBack) refuseChange(change);
  // A read given up as stalled ends the copy the moment it returns.
  QByteArray buffer(kCopyRead, Qt::Uninitialized);
  PacedReader reader(from);
  // Puts at most one piece at the start of buffer, whatever the offset, so the bytes must be used
  // before the next call overwrites them. The piece never exceeds kLargePiece, which is the
  // buffer's size. startRead and endRead bracket the read, and a failed read is reported to
  // endRead as 0 bytes. The count returned may be short, and 0 means the end; errors throw.
  const auto readAt = [&](qint64 offset, qint64 length) {
    if (copying) copying->startRead(source);
    length = std::min(length, reader.piece());
    reachCopyReadHook(source, length);
    errno = 0;
    const qint64 got = reader.readSome(buffer.data(), length, offset);
    // endRead could change errno, so it is kept before that call.
    const int readError = errno;
    if (copying && !copying->endRead(got > 0 ? got : 0)) {
      discard();
      throw MediaReadError(u"素材 "_s + source + u" 拷进草稿的时候读不动了，已经放弃。"_s);
    }
    if (got < 0) fail(errnoClause(readError, u"read"_s));
    return qint64(got);
  };
  // The first bytes as the copy read them, as the probe read them and as
  // they are once the copy is done must be one: where the file system's
  // times never move, that is all that tells a rewrite.
  const qint64 firstSize = std::min(judged, DraftSources::kFirstBlock);
  QByteArray firstCopied;
  // A quick source of 20 KiB with no short reads takes 8 KiB and then 12 KiB: the piece has grown
  // to 16 KiB, but the judged size caps the request.
  while (copied < judged) {
    const qint64 got = readAt(copied, std::min(kCopyRead, judged - copied));
    if (got == 0) refuseChange(Change::shrank);
    if (out->write(buffer.constData(), got) != got) fail(out->errorString());
    if (firstCopied.size() < firstSize)
      firstCopied.append(buffer.constData(), std::min(got, firstSize - firstCopied.size()));
    copied += got;
  }
  // One byte past the size judged tells a source still growing.
  if (readAt(copied, 1) > 0) refuseChange(Change::grew);
  // Only the change time moved: a rename, a link or a chmod moves it too,
  // so the copy is held against the source as it is now. Equal, it is one
  // whole version, unless a rewrite ran while they were compared, which
  // moves the modification time until it is put back at its end.
  if (const Change change = changeOf(from, judgedSource); change == Change::touchedBack) {
    // The copy is opened a second time by name for reading, so what out still buffers must reach
    // the file first or the comparison would find it short.
    if (!out->flush()) fail(out->errorString());
    OpenedFile written = folder.openFile(name);
    // A copy that cannot be read back cannot be shown equal, so the moved change time is then
    // reason enough to refuse.
    if (written.problem != OpenedFile::Problem::none || !written.file) refuseChange(change);
    QByteArray mine(kCopyRead, Qt::Uninitialized);
    for (qint64 at = 0; at < judged;) {
      // The source is read first and sets the length, then exactly that many bytes are taken from
      // the copy. That keeps the two in step however short the source's reads are, for the copy is
      // read in sequence while the source goes by offset.
      const qint64 got = readAt(at, judged - at);
      if (got == 0) refuseChange(Change::shrank);
      if (written.file->read(mine.data(), got) != got ||
          QByteArrayView(mine.constData(), got) != QByteArrayView(buffer.constData(), got))
        refuseChange(change);
      at += got;
    }
    // touchedBack is the expected answer here, as the change time still differs from the judged
    // one. Growth, shrinking, a new modification time or a failed fstat during the comparison is
    // refused.
    if (const Change now = changeOf(from, judgedSource); now != Change::touchedBack) refuseChange(now);
  } else {
    refuseChange(change);
  }
  if (firstSize > 0) {
    qint64 again = 0;
    while (again < firstSize) {
      const qint64 got = readAt(again, firstSize - again);
      if (got == 0) refuseChange(Change::shrank);
      if (QByteArrayView(buffer.constData(), got) != QByteArrayView(firstCopied).sliced(again, got))
        refuseChange(Change::firstBlock);
      again += got;
    }
    // This ties the copy to what the probe saw, as the loop above only ties it to the source's
    // present state. It is left out when the probe's block could not be read in full.
    if (!judgedSource.firstBlock.isEmpty() && judgedSource.firstBlock != firstCopied) refuseChange(Change::firstBlock);
  }
  // Written bytes may still sit in the buffer, so a full disk can show only at the flush or the
  // close; the copy counts as made after both went well.
  if (!out->flush()) fail(out->errorString());
  out->close();
  if (out->error() != QFileDevice::NoError) fail(out->errorString());
  return true;
}

}  // namespace

void DraftSources::setOpenHookForTests(std::function<void(const QString &)> hook) {
  const std::lock_guard<std::mutex> hold(openHookMutex());
  openHook() = std::move(hook);
}

void DraftSources::setCopyReadHookForTests(std::function<void(const QString &, qint64)> hook) {
  const std::lock_guard<std::mutex> hold(openHookMutex());
  copyReadHook() = std::move(hook);
}

// Takes the materials of the video shots, then of the audio shots, and opens a repeated one once.
// A medium that fails does not end the loop: its exception is stored and thrown again by probe()
// when that source is asked for, so the others are still usable.
std::shared_ptr<const DraftSources> DraftSources::open(const Storyboard &board, Progress *progress) {
  auto sources = std::make_shared<DraftSources>();
  QStringList names;
  for (const VideoShot &shot : board.video) names.append(shot.material);
  for (const AudioShot &shot : board.audio) names.append(shot.material);
  for (const QString &name : std::as_const(names)) {
    if (sources->sources_.count(name) != 0) continue;
    Source &source = sources->sources_[name];
    if (progress) progress->begin(name);
    try {
      reachOpenHook(name);
      const OpenedMedia media = openMediaFile(name);
      source.file = media.file;
      source.judged = {media.size, media.modifiedNs, media.changedNs, {}};
      std::function<void(qint64)> delivered;
      if (progress) delivered = [progress](qint64 count) { progress->delivered(count); };
      source.info = probeOpenedMedia(name, media, delivered);
      source.judged.firstBlock = firstBlockOf(*media.file, media.size, delivered);
    } catch (...) {
      source.failure = std::current_exception();
    }
    if (progress) ++progress->steps;
  }
  return sources;
}

// Without a stored failure the try block in open ran to its end, so info is set and may be
// dereferenced. A stored exception keeps the type it was first thrown with.
MediaInfo DraftSources::probe(const QString &source) const {
  const auto it = sources_.find(source);
  if (it == sources_.end()) throw MediaProbeException(u"找不到素材："_s + source);
  if (it->second.failure) std::rethrow_exception(it->second.failure);
  return *it->second.info;
}

// Null both for a name that was not in the storyboard and for one whose opening threw. A source
// that opened but failed its probe still has its file here, so callers go by probe() for the
// verdict.
std::shared_ptr<QFile> DraftSources::file(const QString &source) const {
  const auto it = sources_.find(source);
  return it == sources_.end() ? nullptr : it->second.file;
}

DraftSources::Judged DraftSources::judged(const QString &source) const {
  const auto it = sources_.find(source);
  return it == sources_.end() ? Judged{} : it->second.judged;
}

QString effectCategoryLabel(const QString &category) {
  static const QMap<QString, QString> kLabels{
      {u"transitions"_s, u"转场"_s},       {u"video_in"_s, u"视频入场动画"_s}, {u"video_out"_s, u"视频出场动画"_s},
      {u"video_group"_s, u"视频组合动画"_s}, {u"text_in"_s, u"文字入场动画"_s},  {u"text_out"_s, u"文字出场动画"_s},
      {u"text_loop"_s, u"文字循环动画"_s},
  };
  return kLabels.value(category, category);
}

// copying may be null, and copyExclusively tests for it. sources and materialFolder are
// dereferenced without a test, so a context that probes or copies needs both.
DraftBuildContext::DraftBuildContext(const EffectCatalog &catalog, QRandomGenerator &random, PathStyle style,
                                     QString materialDir, std::shared_ptr<const HeldFolder> materialFolder,
                                     std::shared_ptr<const DraftSources> sources, DraftSources::Progress *copying)
    : catalog_(catalog),
      random_(random),
      style_(style),
      materialDir_(std::move(materialDir)),
      materialFolder_(std::move(materialFolder)),
      sources_(std::move(sources)),
      copying_(copying) {}

// Each of the 32 digits is a draw from 0 to 15. The lock is shared by all contexts but covers just
// the draws made here; other code using the same generator at the same time would need a lock in
// common with it.
QString DraftBuildContext::hex() {
  static const char16_t kDigits[] = u"0123456789abcdef";
  QString id(32, Qt::Uninitialized);
  // Builds of other drafts run at once and draw from the one generator.
  static std::mutex drawing;
  const std::lock_guard<std::mutex> hold(drawing);
  for (QChar &c : id) c = kDigits[random_.bounded(16)];
  return id;
}

QString DraftBuildContext::uuidDashed() {
  const QString h = hex();
  return h.mid(0, 8) + u'-' + h.mid(8, 4) + u'-' + h.mid(12, 4) + u'-' + h.mid(16, 4) + u'-' + h.mid(20, 12);
}

QString DraftBuildContext::native(const QString &path) const { return draftNativePath(path, style_); }

MediaInfo DraftBuildContext::probe(const QString &source) const { return sources_->probe(source); }

// Gives one copy for each source path as spelled, and answers repeats from copied_. Two different
// sources both called clip.mp4 become clip.mp4 and clip_2.mp4. A name taken on disk is found out
// by the exclusive creation itself and not by a test beforehand, so nothing can slip in between.
// copied_ is filled only after a whole copy, so one that threw is tried again on the next call,
// under a new name.
QString DraftBuildContext::materialFor(const QString &source) {
  if (auto it = copied_.constFind(source); it != copied_.constEnd()) return *it;
  // Every source was probed before it is copied: one without a file
  // failed its probe first.
  const std::shared_ptr<QFile> file = sources_->file(source);
  if (!file) throw StoryboardException(u"素材不存在："_s + source);
  const QString name = baseName(source);
  // The last dot counts, but not one at the start: a.b.mp4 gives a.b_2.mp4, while .clip has no
  // extension and gives .clip_2.
  const qsizetype dot = name.lastIndexOf(u'.');
  const QString stem = dot > 0 ? name.first(dot) : name;
  const QString extension = dot > 0 ? name.sliced(dot) : QString();
  for (int n = 1;; ++n) {
    const QString candidate = n == 1 ? name : stem + u'_' + QString::number(n) + extension;
    // exFAT and NTFS ignore case: "Clip.mp4" and "clip.mp4" would be one file.
    const QString folded = candidate.toCaseFolded();
    if (usedNames_.contains(folded)) continue;
    usedNames_.insert(folded);
    const QString target = materialDir_ + u'/' + candidate;
    if (!copyExclusively(*file, sources_->judged(source), source, *materialFolder_, candidate, target, copying_))
      continue;
    copied_.insert(source, target);
    return target;
  }
}

// The native path is the key: several segments cut from one copy share one entry and one id, and
// info counts just on the first call.
QString DraftBuildContext::videoMaterialId(const QString &copyPath, const MediaInfo &info) {
  const std::string path = toStd(native(copyPath));
  for (const Json &m : videos_) {
    if (m["path"] == path) return fromStd(m["id"].get<std::string>());
  }
  const std::string id = toStd(hex());
  const bool photo = info.kind == MediaKind::image;
  Json m;
  m["audio_fade"] = nullptr;
  m["category_id"] = "";
  m["category_name"] = "local";
  m["check_flag"] = 63487;
  m["crop"] = Json{{"upper_left_x", 0.0},  {"upper_left_y", 0.0},  {"upper_right_x", 1.0}, {"upper_right_y", 0.0},
                   {"lower_left_x", 0.0},  {"lower_left_y", 1.0},  {"lower_right_x", 1.0}, {"lower_right_y", 1.0}};
  m["crop_ratio"] = "free";
  m["crop_scale"] = 1.0;
  m["duration"] = photo ? kPhotoDurationUs : info.durationUs;
  m["height"] = info.height;
  m["id"] = id;
  m["local_material_id"] = "";
  m["material_id"] = id;
  m["material_name"] = toStd(baseName(copyPath));
  m["path"] = path;
  m["type"] = photo ? "photo" : "video";
  m["width"] = info.width;
  videos_.push_back(std::move(m));
  return fromStd(id);
}

// Same reuse by path as for video, but in a list of its own: a file used for picture and sound has
// one entry and one id in each.
QString DraftBuildContext::audioMaterialId(const QString &copyPath, const MediaInfo &info) {
  const std::string path = toStd(native(copyPath));
  for (const Json &m : audios_) {
    if (m["path"] == path) return fromStd(m["id"].get<std::string>());
  }
  const std::string id = toStd(hex());
  Json m;
  m["app_id"] = 0;
  m["category_id"] = "";
  m["category_name"] = "local";
  m["check_flag"] = 3;
  m["copyright_limit_type"] = "none";
  m["duration"] = info.durationUs;
  m["effect_id"] = "";
  m["formula_id"] = "";
  m["id"] = id;
  m["local_material_id"] = id;
  m["music_id"] = id;
  m["name"] = toStd(baseName(copyPath));
  m["path"] = path;
  m["source_platform"] = 0;
  m["type"] = "extract_music";
  m["wave_points"] = Json::array();
  audios_.push_back(std::move(m));
  return fromStd(id);
}

// Makes a new entry at each call, without reuse. Nothing here ties it to a segment: the caller has
// to pass the id among the segment's references.
QString DraftBuildContext::addSpeed() {
  const QString id = hex();
  speeds_.push_back(Json{{"curve_speed", nullptr}, {"id", toStd(id)}, {"mode", 0}, {"speed", 1.0}, {"type", "speed"}});
  return id;
}

QString DraftBuildContext::addAudioFade(qint64 fadeIn, qint64 fadeOut) {
  const QString id = hex();
  audioFades_.push_back(Json{{"id", toStd(id)},
                             {"fade_in_duration", fadeIn},
                             {"fade_out_duration", fadeOut},
                             {"fade_type", 0},
                             {"type", "audio_fade"}});
  return id;
}

EffectEntry DraftBuildContext::resolveEffect(const ShotAnimation &animation, const QString &category) const {
  EffectLookup found = catalog_.lookup(category, animation.name);
  if (found.entry) return *found.entry;
  QString message = u"zu里没有叫「"_s + animation.name + u"」的"_s + effectCategoryLabel(category);
  if (!found.suggestions.isEmpty()) message += u"。相近的有："_s + found.suggestions.join(u"、"_s);
  throw StoryboardException(message);
}

std::optional<QString> DraftBuildContext::addAnimations(const QList<std::pair<ShotAnimation, QString>> &animations,
                                                        bool video, qint64 segmentLength) {
  if (animations.isEmpty()) return std::nullopt;
  qint64 inLength = 0;
  qint64 outLength = 0;
  Json entries = Json::array();
  for (const auto &[animation, type] : animations) {
    // An unknown name throws here, before the list is pushed, so no half-filled material is left
    // behind.
    const EffectEntry entry = resolveEffect(animation, animation.category);
    // A duration of 0 or less asks for the effect's default.
    qint64 length = animation.duration > 0 ? animation.duration : entry.defaultDurationUs;
    qint64 start = 0;
    if (type == u"in") {
      // The upper bound is raised to at least 1 because std::clamp is undefined when it lies below
      // the lower one. An entrance of 2000000 in a segment of 1500000 is cut to 1500000.
      length = std::clamp<qint64>(length, 1, std::max<qint64>(segmentLength, 1));
      inLength = length;
    } else if (type == u"out") {
      length = std::clamp<qint64>(length, 1, std::max<qint64>(segmentLength, 1));
      // The exit ends with the segment: 700000 in a segment of 3000000 starts at 2300000.
      start = segmentLength - length;
      outLength = length;
    } else {
      // Fills what entrance and exit leave: with 500000 and 700000 in 3000000 it starts at 500000
      // and lasts 1800000. Both lengths are gathered as the list is walked, so such an animation
      // has to follow them in it.
      length = segmentLength - inLength - outLength;
      if (length <= 0) length = segmentLength;
      start = inLength;
    }
    entries.push_back(Json{{"anim_adjust_params", nullptr},
                           {"platform", "all"},
                           {"panel", video ? "video" : ""},
                           {"material_type", video ? "video" : "sticker"},
                           {"name", toStd(entry.name)},
                           {"id", toStd(entry.effectId)},
                           {"type", toStd(type)},
                           {"resource_id", toStd(entry.resourceId)},
                           {"start", start},
                           {"duration", length}});
  }
  const QString id = hex();
  materialAnimations_.push_back(Json{{"id", toStd(id)},
                                     {"type", "sticker_animation"},
                                     {"multi_language_current", "none"},
                                     {"animations", std::move(entries)}});
  return id;
}

QString DraftBuildContext::addTransition(const EffectEntry &entry, qint64 length) {
  const QString id = hex();
  transitions_.push_back(Json{{"category_id", ""},
                              {"category_name", ""},
                              {"duration", length},
                              {"effect_id", toStd(entry.effectId)},
                              {"id", toStd(id)},
                              {"is_overlap", entry.isOverlap},
                              {"name", toStd(entry.name)},
                              {"platform", "all"},
                              {"resource_id", toStd(entry.resourceId)},
                              {"type", "transition"}});
  return id;
}

// Groups keyframes by property. QMap would give the properties in sorted order, so order keeps
// that of their first appearance: y, x, y gives a group y with two frames and then x with one.
// Within a group the frames stay in the order given and are not sorted by time. No keyframes give
// an empty array.
Json DraftBuildContext::keyframeJson(const QList<Keyframe> &keyframes) {
  Json groups = Json::array();
  QStringList order;
  QMap<QString, Json> lists;
  for (const Keyframe &k : keyframes) {
    if (!lists.contains(k.property)) {
      order.append(k.property);
      lists.insert(k.property, Json::array());
    }
    lists[k.property].push_back(Json{{"curveType", "Line"},
                                     {"graphID", ""},
                                     {"left_control", Json{{"x", 0.0}, {"y", 0.0}}},
                                     {"right_control", Json{{"x", 0.0}, {"y", 0.0}}},
                                     {"id", toStd(hex())},
                                     {"time_offset", k.timeOffset},
                                     {"values", Json::array({k.value})}});
  }
  for (const QString &property : order) {
    groups.push_back(Json{{"id", toStd(hex())},
                          {"keyframe_list", lists.value(property)},
                          {"material_id", ""},
                          {"property_type", toStd(property)}});
  }
  return groups;
}

// Keeps the furthest end seen, so segments may be built in any order and overlap.
void DraftBuildContext::trackEnd(qint64 end) { totalEnd_ = std::max(totalEnd_, end); }

// The part that video, text and audio segments share. It does not call trackEnd, so each builder
// does that itself, and it leaves out render_index, which track() sets.
Json DraftBuildContext::baseSegment(const QString &materialId, qint64 start, qint64 length,
                                    const QList<Keyframe> &keyframes) {
  Json s;
  s["enable_adjust"] = true;
  s["enable_color_correct_adjust"] = false;
  s["enable_color_curves"] = true;
  s["enable_color_match_adjust"] = false;
  s["enable_color_wheels"] = true;
  s["enable_lut"] = true;
  s["enable_smart_color_adjust"] = false;
  s["last_nonzero_volume"] = 1.0;
  s["reverse"] = false;
  s["track_attribute"] = 0;
  s["track_render_index"] = 0;
  s["visible"] = true;
  s["id"] = toStd(hex());
  s["material_id"] = toStd(materialId);
  s["target_timerange"] = Json{{"start", start}, {"duration", length}};
  s["common_keyframes"] = keyframeJson(keyframes);
  s["keyframe_refs"] = Json::array();
  return s;
}

Json DraftBuildContext::videoSegment(qint64 length, const QList<Keyframe> &keyframes, const QString &materialId,
                                     const QStringList &references, qint64 sourceStart, double scale, double x,
                                     double y, double volume, qint64 start) {
  trackEnd(start + length);
  Json s = baseSegment(materialId, start, length, keyframes);
  // The stretch taken from the source is as long as the one on the track because the speed is
  // fixed at 1.0; another speed would need the two lengths to differ.
  s["source_timerange"] = Json{{"start", sourceStart}, {"duration", length}};
  s["speed"] = 1.0;
  s["volume"] = std::clamp(volume, 0.0, 1.0);
  s["extra_material_refs"] = jsonStrings(references);
  s["is_tone_modify"] = false;
  s["clip"] = Json{{"alpha", 1.0},
                   {"flip", flip()},
                   {"rotation", 0.0},
                   {"scale", Json{{"x", scale}, {"y", scale}}},
                   {"transform", Json{{"x", x}, {"y", y}}}};
  s["uniform_scale"] = Json{{"on", true}, {"value", 1.0}};
  s["hdr_settings"] = Json{{"intensity", 1.0}, {"mode", 1}, {"nits", 1000}};
  return s;
}

Json DraftBuildContext::textSegment(const TextShot &shot, const QStringList &references) {
  trackEnd(shot.start + shot.duration);
  const Json fill{{"alpha", 1.0},
                  {"content", Json{{"render_type", "solid"},
                                   {"solid", Json{{"alpha", 1.0},
                                                  {"color", Json::array({shot.color[0], shot.color[1],
                                                                         shot.color[2]})}}}}}};
  // The range counts code points: a letter and an emoji give 0 to 2, though QString holds 3 units.
  // One style covers the whole text.
  const Json style{{"fill", fill},
                   {"range", Json::array({0, codePointCount(shot.text)})},
                   {"size", shot.size},
                   {"bold", shot.bold},
                   {"italic", shot.italic},
                   {"underline", shot.underline},
                   {"strokes", Json::array()}};
  const Json content{{"styles", Json::array({style})}, {"text", toStd(shot.text)}};
  const QString materialId = hex();
  // content is JSON written out as a string inside the JSON, so it is dumped here rather than
  // nested. The segment refers to this entry by materialId, and each call makes a new one even for
  // equal texts.
  texts_.push_back(Json{{"id", toStd(materialId)},
                        {"content", dumpJson(content)},
                        {"typesetting", 0},
                        {"alignment", shot.align},
                        {"letter_spacing", shot.letterSpacing * 0.05},
                        {"line_spacing", shot.lineSpacing * 0.05 + 0.02},
                        {"line_feed", 1},
                        {"line_max_width", shot.maxLineWidth},
                        {"force_apply_line_max_width", false},
                        {"check_flag", 7},
                        {"type", "text"},
                        {"global_alpha", shot.alpha}});
  Json s = baseSegment(materialId, shot.start, shot.duration, {});
  s["source_timerange"] = nullptr;
  s["speed"] = 1.0;
  s["volume"] = 1.0;
  s["extra_material_refs"] = jsonStrings(references);
  s["is_tone_modify"] = false;
  s["clip"] = Json{{"alpha", 1.0},
                   {"flip", flip()},
                   {"rotation", 0.0},
                   {"scale", Json{{"x", 1.0}, {"y", 1.0}}},
                   {"transform", Json{{"x", shot.transformX}, {"y", shot.transformY}}}};
  s["uniform_scale"] = Json{{"on", true}, {"value", 1.0}};
  return s;
}

Json DraftBuildContext::audioSegment(qint64 length, const QList<Keyframe> &keyframes, const QString &materialId,
                                     const QStringList &references, qint64 sourceStart, double volume, qint64 start) {
  trackEnd(start + length);
  Json s = baseSegment(materialId, start, length, keyframes);
  s["source_timerange"] = Json{{"start", sourceStart}, {"duration", length}};
  s["speed"] = 1.0;
  s["volume"] = std::clamp(volume, 0.0, 1.0);
  s["extra_material_refs"] = jsonStrings(references);
  s["is_tone_modify"] = false;
  // Sound has no place on the picture, so the keys stay but hold null.
  s["clip"] = nullptr;
  s["hdr_settings"] = nullptr;
  return s;
}

Json DraftBuildContext::track(const QString &type, const QString &name, int renderIndex, Json segments) {
  // segments is taken by value, so the index is set without touching an array the caller keeps;
  // one already there is overwritten.
  for (Json &segment : segments) segment["render_index"] = renderIndex;
  return Json{{"attribute", 0},
              {"flag", 0},
              {"id", toStd(hex())},
              {"is_default_name", false},
              {"name", toStd(name)},
              {"segments", std::move(segments)},
              {"type", toStd(type)}};
}

// The keys in kEmpty are present with empty arrays; the seven after them carry what the builders
// gathered. The lists are copied and not emptied, so the call can be repeated, and each result is
// a snapshot.
Json DraftBuildContext::materials() const {
  static const char *const kEmpty[] = {
      "ai_translates", "audio_balances", "audio_effects", "audio_track_indexes", "beats", "canvases", "chromas",
      "color_curves", "digital_humans", "drafts", "effects", "flowers", "green_screens", "handwrites", "hsl",
      "images", "log_color_wheels", "loudnesses", "manual_deformations", "masks", "material_colors",
      "multi_language_refs", "placeholders", "plugin_effects", "primary_color_wheels", "realtime_denoises",
      "shapes", "smart_crops", "smart_relights", "sound_channel_mappings", "stickers", "tail_leaders",
      "text_templates", "time_marks", "video_effects", "video_trackings", "vocal_beautifys", "vocal_separations",
  };
  Json m = Json::object();
  for (const char *key : kEmpty) m[key] = Json::array();
  m["videos"] = videos_;
  m["audios"] = audios_;
  m["texts"] = texts_;
  m["speeds"] = speeds_;
  m["transitions"] = transitions_;
  m["material_animations"] = materialAnimations_;
  m["audio_fades"] = audioFades_;
  return m;
}

}  // namespace q7
