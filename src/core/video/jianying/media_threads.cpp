/*
 * Counts threads that wait on media by the mounts they touch, and refuses a new one when a mount
 * or the whole process is full. take() turns paths into mount points through the kernel's mount
 * table, then checks and raises the counts under one lock. The Room it hands out shares ownership
 * of the State, and its release() lowers the same counts when it is destroyed or overwritten.
 */
#include "core/video/jianying/media_threads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace q7 {

using namespace Qt::StringLiterals;

struct MediaThreads::State {
  std::mutex mutex;
  QHash<QString, int> perMount;
  int inAll = 0;
};

namespace {

// The mount points of /proc/self/mountinfo (its fifth field, with the
// kernel's octal escapes of blanks and backslashes undone).
QStringList readMountPoints() {
  QFile table(u"/proc/self/mountinfo"_s);
  QStringList points;
  if (!table.open(QIODevice::ReadOnly)) return points;
  const QList<QByteArray> lines = table.readAll().split('\n');
  for (const QByteArray &line : lines) {
    const QList<QByteArray> fields = line.split(' ');
    // Splitting at '\n' leaves an empty last piece, which ends here too.
    if (fields.size() < 5) continue;
    const QByteArray &escaped = fields[4];
    QByteArray point;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
      if (escaped[i] == '\\' && i + 3 < escaped.size()) {
        bool ok = false;
        // Three octal digits after the backslash make one byte: "/mnt/my\040disk" becomes "/mnt/my
        // disk".
        const int code = escaped.mid(i + 1, 3).toInt(&ok, 8);
        if (ok) {
          point.append(char(code));
          i += 3;
          continue;
        }
      }
      point.append(escaped[i]);
    }
    points << QFile::decodeName(point);
  }
  return points;
}

}  // namespace

QString mountPointOf(const QString &path) {
  const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  QString best = u"/"_s;
  for (const QString &point : readMountPoints()) {
    if (point.size() <= best.size()) continue;
    // The character after the prefix must be a slash, so "/mnt/a" does not claim "/mnt/ab/x".
    // Testing equality first keeps at() inside the string. The longest match wins, as the deepest
    // mount holds the file.
    if (clean == point || (clean.startsWith(point) && clean.at(point.size()) == u'/')) best = point;
  }
  return best;
}

MediaThreads::MediaThreads() : state_(std::make_shared<State>()) {}

MediaThreads::Room::Room(Room &&other) noexcept
    : state_(std::move(other.state_)), mounts_(std::move(other.mounts_)) {
  other.state_.reset();
}

MediaThreads::Room &MediaThreads::Room::operator=(Room &&other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    mounts_ = std::move(other.mounts_);
    other.state_.reset();
  }
  return *this;
}

void MediaThreads::Room::release() {
  if (!state_) return;
  {
    const std::lock_guard<std::mutex> hold(state_->mutex);
    for (const QString &mount : std::as_const(mounts_)) {
      if (--state_->perMount[mount] <= 0) state_->perMount.remove(mount);
    }
    // The lock ends with this block, before state_ is reset: this Room may be the last owner, and
    // the mutex must not be destroyed while held.
    --state_->inAll;
  }
  state_.reset();
  mounts_.clear();
}

MediaThreads::Taken MediaThreads::take(const QStringList &places) {
  QStringList mounts;
  for (const QString &place : places) {
    if (place.isEmpty()) continue;
    const QString mount = mountPointOf(place);
    // Two places on one mount count once, since one thread waits there.
    if (!mounts.contains(mount)) mounts << mount;
  }
  Taken taken;
  const QString closing = u"这次没建草稿，也没再开线程跟着等；别的草稿不受影响。等那个位置恢复了再试。"_s;
  const std::lock_guard<std::mutex> hold(state_->mutex);
  for (const QString &mount : std::as_const(mounts)) {
    if (state_->perMount.value(mount) < kPerMount) continue;
    taken.refusal = u"在 "_s + mount + u" 上读写素材的线程已经有 "_s + QString::number(kPerMount) +
                    u" 个在等着没有返回（那个网络位置或挂载的盘可能没有响应），"_s + closing;
    return taken;
  }
  if (state_->inAll >= kInAll) {
    taken.refusal = u"读写素材的线程已经有 "_s + QString::number(kInAll) +
                    u" 个在等着没有返回（有网络位置或挂载的盘可能没有响应），"_s + closing;
    return taken;
  }
  // Counts rise only after every mount has passed, so a refusal leaves nothing to undo.
  for (const QString &mount : std::as_const(mounts)) ++state_->perMount[mount];
  ++state_->inAll;
  taken.room.state_ = state_;
  taken.room.mounts_ = std::move(mounts);
  return taken;
}

int MediaThreads::held() const {
  const std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->inAll;
}

MediaThreads &mediaThreads() {
  // Never deleted, so threads still waiting at exit can use it.
  static MediaThreads *const threads = new MediaThreads;
  return *threads;
}

}  // namespace q7
