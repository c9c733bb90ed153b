#include "core/video/jianying/draft_writer.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>

#include <QCoro/QCoroFuture>

#include <chrono>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "core/files/file_write.h"
#include "core/files/name_look.h"
#include "core/util/clock.h"
#include "core/util/detached.h"
#include "core/util/environment.h"
#include "core/util/errno_clause.h"
#include "core/util/file_worker.h"
#include "core/util/json.h"
#include "core/util/text.h"
#include "core/video/jianying/draft_build_context.h"
#include "core/video/jianying/draft_layout.h"
#include "core/video/jianying/draft_placement.h"
#include "core/video/jianying/media_threads.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

void writeJson(const HeldFolder &folder, const QString &draftDir, const QString &name, const Json &object,
               FileMode mode) {
  const std::string text = dumpJson(object);
  Replacement how;
  how.mode = mode;
  const WriteOutcome written = writeFileIn(folder, name, QByteArray::fromStdString(text), how);
  if (const std::optional<WriteFailure> &failed = written.failure) {
    const QString reason = failed->error == 0 ? failed->reason
                                              : errnoClause(failed->error) + u"（"_s + failed->reason + u"）"_s;
    throw DraftFileError(u"写不进 "_s + draftDir + u'/' + name + u"："_s + reason);
  }
}

// A draft as written: what the build answers and the two documents, kept
// to be written again should the folder turn out to be elsewhere.
struct WrittenDraft {
  DraftBuildResult result;
  Json document;
  Json card;
};

WrittenDraft writeDraft(const Storyboard &board, const DraftPlace &place, std::shared_ptr<const DraftSources> sources,
                        const EffectCatalog &catalog, QRandomGenerator &random, PathStyle style,
                        DraftSources::Progress *copying) {
  const QString draftDir = place.draftDir;
  const FileMode mode = place.mode;
  const QString materialDir = draftDir + u'/' + kDraftMaterialFolder;
  const HeldFolder &folder = place.built->folder;

  DraftBuildContext context(catalog, random, style, materialDir, place.material, std::move(sources), copying);
  DraftLayout layout = layOutDraft(board, context, draftDir);
  WrittenDraft written{DraftBuildResult{draftDir, layout.durationUs, board.video.size(), board.text.size(),
                                        board.audio.size(), context.copied(), std::move(layout.warnings)},
                       std::move(layout.document), std::move(layout.card)};
  writeJson(folder, draftDir, kDraftContentFile, written.document, mode);
  writeJson(folder, draftDir, kDraftMetaFile, written.card, mode);
  // rmdir takes an empty folder only.
  if (context.copied().isEmpty()) folder.removeEntry(kDraftMaterialFolder);
  return written;
}

// The draft names the folder it is in: when the output folder moved while
// the draft was built, the copies' paths and the card follow it, and the
// answer names where it is now.
void followFolder(WrittenDraft &written, const DraftPlace &place, PathStyle style) {
  for (int turn = 0; turn < 3; ++turn) {
    const QString now = place.built->folder.currentPath();
    const QString was = written.result.draftDir;
    if (now.isEmpty() || now == was) return;
    const QString wasMaterial = was + u'/' + kDraftMaterialFolder + u'/';
    const QString nowMaterial = now + u'/' + kDraftMaterialFolder + u'/';
    const std::string wasNative = toStd(JianyingDraftWriter::nativePath(wasMaterial, style));
    const std::string nowNative = toStd(JianyingDraftWriter::nativePath(nowMaterial, style));
    for (const char *kind : {"videos", "audios"}) {
      for (Json &material : written.document["materials"][kind]) {
        const std::string path = material["path"].get<std::string>();
        if (path.starts_with(wasNative)) material["path"] = nowNative + path.substr(wasNative.size());
      }
    }
    written.card["draft_fold_path"] = toStd(JianyingDraftWriter::nativePath(now, style));
    written.card["draft_root_path"] = toStd(JianyingDraftWriter::nativePath(QFileInfo(now).path(), style));
    for (QString &copy : written.result.copied)
      if (copy.startsWith(wasMaterial)) copy = nowMaterial + copy.sliced(wasMaterial.size());
    written.result.draftDir = now;
    writeJson(place.built->folder, now, kDraftContentFile, written.document, place.mode);
    writeJson(place.built->folder, now, kDraftMetaFile, written.card, place.mode);
  }
}

DraftBuildResult buildBlocking(const Storyboard &board, const QString &outputDir,
                               std::shared_ptr<const DraftSources> sources, const EffectCatalog &catalog,
                               QRandomGenerator &random, PathStyle style, const FilePolicy &policy,
                               qint64 placeLockWaitMs, qint64 keepBudget, DraftSources::Progress *copying) {
  const QString name = JianyingDraftWriter::safeName(board.name);
  if (std::optional<QString> refusal = JianyingDraftWriter::draftNameRefusal(name)) throw DraftFileError(*refusal);
  // Relative paths mean nothing to the editor, which resolves none.
  DraftPlace place = prepareDraftPlace(QDir::cleanPath(QFileInfo(outputDir).absoluteFilePath()), name, policy,
                                       placeLockWaitMs, keepBudget);
  WrittenDraft written;
  try {
    written = writeDraft(board, place, std::move(sources), catalog, random, style, copying);
    if (copying && copying->isAbandoned()) throw MediaReadError(u"这次建草稿已经放弃。"_s);
    if (!lockOutputFolder(*place.root, placeLockWaitMs)) {
      throw DraftFileError(u"另一个程序正在同一个文件夹里建草稿，这次没有动它："_s + place.givenDir +
                           u"。等它建完再试。"_s);
    }
  } catch (...) {
    // A build that fails leaves the old draft as it was and nothing of
    // itself. Where its folder was moved meanwhile, the refusal says where
    // things are, whatever else went wrong.
    if (!discardBuild(place))
      if (std::optional<QString> moved = temporaryMovedRefusal(place)) throw DraftFileError(*moved);
    throw;
  }
  installDraft(place);
  followFolder(written, place, style);
  const QString beside = QFileInfo(written.result.draftDir).path();
  for (const QString &name : std::as_const(place.notOurs)) {
    written.result.warnings.append(u"草稿旁边的 "_s + beside + u'/' + name +
                                   u" 名字像是建草稿用的临时文件夹，但不是 Q7 留下的，没有动它。"_s);
  }
  for (const QString &name : std::as_const(place.keptBefore)) {
    written.result.warnings.append(u"草稿旁边的 "_s + beside + u'/' + name +
                                   u" 是以前换掉旧草稿时整份留的底（那次没换完），没有动它；不需要的话可以手动删掉。"_s);
  }
  written.result.warnings.append(place.warnings);
  if (place.afterInstall) throw DraftFileError(*place.afterInstall);
  return written.result;
}

}  // namespace

JianyingDraftWriter::JianyingDraftWriter(std::shared_ptr<const EffectCatalog> catalog,
                                         std::shared_ptr<QRandomGenerator> random, PathStyle style,
                                         std::shared_ptr<const FilePolicy> policy)
    : catalog_(std::move(catalog)),
      random_(std::move(random)),
      style_(style),
      policy_(policy ? std::move(policy)
                     : std::make_shared<const FilePolicy>(FilePolicy::standard(processEnvironment(), style))) {}

namespace {

// How often a waiting build looks at the progress of its media's reads.
constexpr qint64 kProgressLookMs = 50;

// Runs `work` on a thread of its own, never on a pool: a thread stuck on a
// dead mount holds up no other opening or build, however many are stuck,
// and none waits for a free worker. Detached: nothing waits for it at the
// program's exit either. The work owns what it uses. The thread counts
// against each mount `places` lie on (mediaThreads()); where one has no
// room left, no thread is made and the work fails at once.
template <typename T, typename Work>
QFuture<detail::WorkerOutcome<T>> onOwnThread(const QStringList &places, Work work) {
  struct Job {
    QPromise<detail::WorkerOutcome<T>> promise;
    Work work;
    MediaThreads::Room room;
  };
  auto job = std::make_shared<Job>(Job{QPromise<detail::WorkerOutcome<T>>(), std::move(work), {}});
  QFuture<detail::WorkerOutcome<T>> future = job->promise.future();
  job->promise.start();
  const auto failAtOnce = [&job](const QString &sentence) {
    detail::WorkerOutcome<T> outcome;
    outcome.error = std::make_exception_ptr(MediaReadError(sentence));
    job->promise.addResult(std::move(outcome));
    job->promise.finish();
  };
  MediaThreads::Taken taken = mediaThreads().take(places);
  if (!taken.room) {
    failAtOnce(*taken.refusal);
    return future;
  }
  job->room = std::move(taken.room);
  try {
    std::thread([job] {
      detail::WorkerOutcome<T> outcome;
      try {
        outcome.value.emplace(job->work());
      } catch (...) {
        outcome.error = std::current_exception();
      }
      job->promise.addResult(std::move(outcome));
      job->promise.finish();
      // The room goes with the thread, not with the wait given up on it.
      job->room = {};
    }).detach();
  } catch (const std::system_error& failure) {
    // At the user's process limit no thread can be made: this build fails
    // with a sentence, and nothing else waits on it.
    job->room = {};
    failAtOnce(u"系统不让再开新的线程，这次草稿没法做（"_s + QString::fromLocal8Bit(failure.what()) + u"），稍后再试。"_s);
  }
  return future;
}

// Where a build reads and writes: its media and, for the build itself, the
// output folder; by name only, never looked at on a disk that may hang.
QStringList placesOf(const Storyboard &board, const QString &outputDir = {}) {
  QStringList places;
  for (const VideoShot &shot : board.video) places << shot.material;
  for (const AudioShot &shot : board.audio) places << shot.material;
  if (!outputDir.isEmpty()) places << outputDir;
  return places;
}

QCoro::Task<> stopAfter(qint64 ms, StopSource source, StopToken cancelled) {
  QCoro::Task<bool> sleeping = Clock::instance().sleep(ms, cancelled);
  const bool fired = co_await sleeping;
  if (fired) source.requestStop();
}

template <typename T>
QCoro::Task<> markFinished(QFuture<T> future, OneShot<bool> finished) {
  co_await future;
  finished.set(true);
}

QString stallSeconds(qint64 ms) { return QString::number(double(ms) / 1000.0, 'g', 3); }

// Waits for work that keeps `progress`. Once it makes no progress for
// `stallMs` (no medium opened or probed, no byte read; counted only while
// a copy's read is under way when `readsOnly`), the wait ends with
// MediaReadError naming the medium it is stuck on; the work, given up,
// runs on to its end on its own.
template <typename T>
QCoro::Task<T> awaitMediaWork(QFuture<detail::WorkerOutcome<T>> future,
                              std::shared_ptr<DraftSources::Progress> progress, qint64 stallMs, bool readsOnly) {
  OneShot<bool> finished;
  runDetached(markFinished(future, finished));
  quint64 steps = progress->steps.load();
  auto advanced = std::chrono::steady_clock::now();
  while (!finished.isSet()) {
    // Woken when the work ends, or to look at its progress.
    StopSource look;
    StopSource lookDone;
    runDetached(stopAfter(kProgressLookMs, look, lookDone.token()));
    auto waiting = finished.wait(look.token());
    const std::optional<bool> ended = co_await waiting;
    lookDone.requestStop();
    if (ended) break;
    const auto now = std::chrono::steady_clock::now();
    if (const quint64 done = progress->steps.load(); done != steps) {
      steps = done;
      advanced = now;
      continue;
    }
    if (now - advanced < std::chrono::milliseconds(stallMs)) continue;
    // Said as it was: how far the medium got, and that not one byte came
    // since, for the whole bound.
    const qint64 bytes = progress->bytesNow();
    const QString silent = stallSeconds(stallMs) + u" 秒里一个字节也没再读到"_s;
    const QString rest = u"（它所在的网络位置或挂载的盘可能没有响应），这次没建草稿，别的草稿不受影响。"
                         u"等那个位置恢复了再试。"_s;
    if (!readsOnly) {
      throw MediaReadError(u"素材 "_s + progress->now() +
                           (bytes == 0 ? u" 打开或读取卡住了，"_s + stallSeconds(stallMs) + u" 秒没有动静"_s
                                       : u" 读了 "_s + QString::number(bytes) + u" 字节以后卡住了，"_s + silent) +
                           rest);
    }
    if (progress->abandonStalledRead(steps)) {
      throw MediaReadError(u"素材 "_s + progress->now() + u" 拷进草稿的时候读不动了，"_s +
                           (bytes == 0 ? stallSeconds(stallMs) + u" 秒没有动静"_s
                                       : u"拷了 "_s + QString::number(bytes) + u" 字节以后，"_s + silent) +
                           rest);
    }
    advanced = now;
  }
  detail::WorkerOutcome<T> outcome = future.result();
  if (outcome.error) std::rethrow_exception(outcome.error);
  co_return std::move(*outcome.value);
}

}  // namespace

QCoro::Task<std::shared_ptr<const DraftSources>> JianyingDraftWriter::openSources(Storyboard storyboard,
                                                                                  qint64 stallMs) {
  auto progress = std::make_shared<DraftSources::Progress>();
  using Sources = std::shared_ptr<const DraftSources>;
  // The opening owns its storyboard and progress: given up on, it runs to
  // its end on its own.
  QFuture<detail::WorkerOutcome<Sources>> future =
      onOwnThread<Sources>(placesOf(storyboard), [board = storyboard, progress] {
        return DraftSources::open(board, progress.get());
      });
  QCoro::Task<Sources> waiting = awaitMediaWork<Sources>(std::move(future), std::move(progress), stallMs, false);
  Sources sources = co_await waiting;
  co_return sources;
}

QString JianyingDraftWriter::turnKey(const QString &outputDir, const QString &name) {
  return QDir::cleanPath(QFileInfo(outputDir).absoluteFilePath()) + u'/' + safeName(name);
}

QCoro::Task<SourcesInTurn> JianyingDraftWriter::openSourcesInTurn(Storyboard storyboard, QString outputDir,
                                                                  qint64 stallMs) {
  SourcesInTurn ready;
  ready.turn = draftTurns().arrive(turnKey(outputDir, storyboard.name));
  QCoro::Task<std::shared_ptr<const DraftSources>> opening = openSources(std::move(storyboard), stallMs);
  ready.sources = co_await opening;
  QCoro::Task<> taking = draftTurns().take(ready.turn);
  co_await taking;
  co_return ready;
}

QCoro::Task<DraftBuildResult> JianyingDraftWriter::build(Storyboard storyboard, QString outputDir) const {
  QCoro::Task<SourcesInTurn> opening = openSourcesInTurn(storyboard, outputDir, sourceStallMs_);
  SourcesInTurn ready = co_await opening;
  QCoro::Task<DraftBuildResult> building =
      buildInTurn(std::move(storyboard), std::move(outputDir), std::move(ready.sources));
  DraftBuildResult result = co_await building;
  co_return result;
}

QCoro::Task<DraftBuildResult> JianyingDraftWriter::buildInTurn(Storyboard storyboard, QString outputDir,
                                                               std::shared_ptr<const DraftSources> sources) const {
  // A build given up for a stalled read ends the moment that read returns,
  // before it draws from the shared generator again. The worker owns what
  // it uses: the build runs to its end even when the awaiting task has
  // gone.
  auto progress = std::make_shared<DraftSources::Progress>();
  const QStringList places = placesOf(storyboard, outputDir);
  QFuture<detail::WorkerOutcome<DraftBuildResult>> future = onOwnThread<DraftBuildResult>(
      places, [board = std::move(storyboard), outputDir, sources = std::move(sources), catalog = catalog_, random = random_,
       style = style_, policy = policy_, lockWait = placeLockWaitMs_, keepBudget = keepAsideBudget_, progress] {
        return buildBlocking(board, outputDir, sources, *catalog, *random, style, *policy, lockWait, keepBudget,
                             progress.get());
      });
  QCoro::Task<DraftBuildResult> building =
      awaitMediaWork<DraftBuildResult>(std::move(future), std::move(progress), sourceStallMs_, true);
  DraftBuildResult result = co_await building;
  co_return result;
}

QString JianyingDraftWriter::safeName(const QString &name) {
  QString safe = name;
  for (QChar &c : safe) {
    if (QStringView(u"\\/:*?\"<>|").contains(c)) c = u'_';
  }
  // Until nothing changes: ". ." must not end as ".", nor "..." as "..".
  for (QString before; before != safe;) {
    before = safe;
    qsizetype dots = 0;
    while (dots < safe.size() && safe[dots] == u'.') ++dots;
    safe = trim(QStringView(safe).sliced(dots));
  }
  return safe.isEmpty() ? u"未命名草稿"_s : safe;
}

std::optional<QString> JianyingDraftWriter::draftNameRefusal(const QString &name) {
  const NameLook look = lookOfName(name);
  if (look == NameLook::plain) return std::nullopt;
  QString out = u"草稿名「"_s + name + u"」"_s;
  if (look == NameLook::control) {
    out += u"带换行、制表符之类的控制字符"_s;
  } else if (look == NameLook::direction) {
    out += u"带改变文字方向的控制字符（会把后面的字倒过来显示）"_s;
  } else {
    out += u"开头或结尾有看不见的字符"_s;
  }
  out += u"，这样的文件夹名在文件管理器里和别的名字分不出来，没有建。"_s;
  const QString visible = visiblePartOfName(name);
  if (look == NameLook::hiddenEdge && !visible.isEmpty()) out += u"要的是「"_s + visible + u"」的话，就用这个名字再试。"_s;
  return out;
}

QString JianyingDraftWriter::nativePath(const QString &path, PathStyle style) { return draftNativePath(path, style); }

}  // namespace q7
