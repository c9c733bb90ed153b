#pragma once
// The objects of one draft build: segments, the materials they show or
// play, and the extra materials they refer to (speed, animations, audio
// fade, transition). One context per build; nothing is shared between
// builds but the catalogue and the id generator.

#include <QFile>
#include <QList>
#include <QMap>
#include <QRandomGenerator>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <utility>

#include "core/platform/held_folder.h"
#include "core/util/path_style.h"
#include "core/util/json.h"
#include "core/video/jianying/effect_catalog.h"
#include "core/video/jianying/media_info.h"
#include "core/video/jianying/storyboard.h"

namespace q7 {

// The label of an effect category in messages; the key itself when it has
// none.
QString effectCategoryLabel(const QString &category);

// The media a storyboard names, each opened once (openMediaFile) and probed
// before the build takes its turn with the drafts folder: whatever a read
// of the user's files costs, it never holds that turn. The copy later reads
// the same descriptor, so what was probed is what is copied, and no more
// than the size it had when opened. A source that
// could not be opened or probed keeps its failure, thrown when the build
// reaches it, so failures still come in storyboard order.
class DraftSources {
 public:
  // What an opening in progress has done, read by whoever waits for it on
  // another thread: a stalled medium (a dead network or FUSE mount) shows
  // as steps that stop advancing. An opening steps once per medium opened
  // and probed, a copy once per byte it reads: a medium that keeps
  // delivering, however slowly, never looks stalled.
  // A read that stalls is given up (`abandoned`), and the copy that made it
  // ends as soon as the read returns, whenever that is.
  struct Progress {
    std::atomic<quint64> steps{0};
    mutable std::mutex mutex;
    QString current;       // the source being opened, probed or read
    qint64 bytes = 0;      // what it has given so far
    bool reading = false;  // a copy's read is under way
    bool abandoned = false;

    void begin(const QString &source) {
      const std::lock_guard<std::mutex> hold(mutex);
      current = source;
      bytes = 0;
    }
    QString now() const {
      const std::lock_guard<std::mutex> hold(mutex);
      return current;
    }
    qint64 bytesNow() const {
      const std::lock_guard<std::mutex> hold(mutex);
      return bytes;
    }
    // A piece the probe read of the current source.
    void delivered(qint64 count) {
      const std::lock_guard<std::mutex> hold(mutex);
      bytes += count;
      steps += quint64(std::max<qint64>(count, 1));
    }
    void startRead(const QString &source) {
      const std::lock_guard<std::mutex> hold(mutex);
      if (current != source) bytes = 0;
      current = source;
      reading = true;
    }
    // False when the read was given up meanwhile. A read that ends with
    // nothing (the end of the file, a failure) still counts as one step.
    bool endRead(qint64 count) {
      const std::lock_guard<std::mutex> hold(mutex);
      reading = false;
      bytes += std::max<qint64>(count, 0);
      steps += quint64(std::max<qint64>(count, 1));
      return !abandoned;
    }
    // Gives up a read that is still the one under way after `seen` steps;
    // false when it has ended since, or none is under way.
    bool abandonStalledRead(quint64 seen) {
      const std::lock_guard<std::mutex> hold(mutex);
      if (!reading || steps.load() != seen) return false;
      abandoned = true;
      return true;
    }
    bool isAbandoned() const {
      const std::lock_guard<std::mutex> hold(mutex);
      return abandoned;
    }
  };

  // Blocking: on a worker thread. Each source opened and probed is one step
  // of `progress`, when given.
  static std::shared_ptr<const DraftSources> open(const Storyboard &board, Progress *progress = nullptr);

  // Called with each source just before it is opened, on the opening's
  // thread; for tests that stand in for a medium that stalls. Empty to
  // clear.
  static void setOpenHookForTests(std::function<void(const QString &)> hook);
  // The same before each read of a copy, with the bytes it asks for.
  static void setCopyReadHookForTests(std::function<void(const QString &, qint64)> hook);

  // The probe, or the failure it met.
  MediaInfo probe(const QString &source) const;
  // The file opened for the source; nothing for one that was not opened.
  std::shared_ptr<QFile> file(const QString &source) const;
  // What the source was when it was opened and probed: a copy takes no
  // more than its size, and is refused once any of the rest moves.
  struct Judged {
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    // Its first bytes (up to kFirstBlock), for a file system whose times
    // never move (a FUSE file that reports fixed ones).
    QByteArray firstBlock;
  };
  static constexpr qint64 kFirstBlock = 4096;
  Judged judged(const QString &source) const;

 private:
  struct Source {
    std::shared_ptr<QFile> file;
    Judged judged;
    std::optional<MediaInfo> info;
    std::exception_ptr failure;
  };
  std::map<QString, Source> sources_;
};

class DraftBuildContext {
 public:
  // The copies are made inside `materialFolder`, held since it was made;
  // `materialDir` is its path as the draft names it.
  // `copying`, when given, keeps the progress of the copies' reads.
  DraftBuildContext(const EffectCatalog &catalog, QRandomGenerator &random, PathStyle style, QString materialDir,
                    std::shared_ptr<const HeldFolder> materialFolder, std::shared_ptr<const DraftSources> sources,
                    DraftSources::Progress *copying = nullptr);

  // 32 lower-case hexadecimal digits.
  QString hex();
  // hex() as 8-4-4-4-12.
  QString uuidDashed();
  QString native(const QString &path) const;

  // The source's probe, made once per build however many shots use it.
  MediaInfo probe(const QString &source) const;
  // Copies a source into the material folder once per build, under a name
  // no other copy of the build has (compared case-folded); gives the copy.
  QString materialFor(const QString &source);
  const QMap<QString, QString> &copied() const { return copied_; }

  QString videoMaterialId(const QString &copyPath, const MediaInfo &info);
  QString audioMaterialId(const QString &copyPath, const MediaInfo &info);
  QString addSpeed();
  QString addAudioFade(qint64 fadeIn, qint64 fadeOut);
  // Animations in the order in, out, loop; nothing for an empty list.
  std::optional<QString> addAnimations(const QList<std::pair<ShotAnimation, QString>> &animations, bool video,
                                       qint64 segmentLength);
  QString addTransition(const EffectEntry &entry, qint64 length);
  // Throws StoryboardException naming the category and near names.
  EffectEntry resolveEffect(const ShotAnimation &animation, const QString &category) const;

  Json videoSegment(qint64 length, const QList<Keyframe> &keyframes, const QString &materialId,
                    const QStringList &references, qint64 sourceStart, double scale, double x, double y,
                    double volume, qint64 start);
  Json textSegment(const TextShot &shot, const QStringList &references);
  Json audioSegment(qint64 length, const QList<Keyframe> &keyframes, const QString &materialId,
                    const QStringList &references, qint64 sourceStart, double volume, qint64 start);
  Json track(const QString &type, const QString &name, int renderIndex, Json segments);
  Json keyframeJson(const QList<Keyframe> &keyframes);

  // The document's "materials" object.
  Json materials() const;
  qint64 totalEnd() const { return totalEnd_; }

 private:
  Json baseSegment(const QString &materialId, qint64 start, qint64 length, const QList<Keyframe> &keyframes);
  void trackEnd(qint64 end);

  const EffectCatalog &catalog_;
  QRandomGenerator &random_;
  PathStyle style_;
  QString materialDir_;
  std::shared_ptr<const HeldFolder> materialFolder_;
  std::shared_ptr<const DraftSources> sources_;
  DraftSources::Progress *copying_;
  QMap<QString, QString> copied_;
  QSet<QString> usedNames_;  // case-folded
  Json videos_ = Json::array();
  Json audios_ = Json::array();
  Json texts_ = Json::array();
  Json speeds_ = Json::array();
  Json transitions_ = Json::array();
  Json materialAnimations_ = Json::array();
  Json audioFades_ = Json::array();
  qint64 totalEnd_ = 0;
};

}  // namespace q7
