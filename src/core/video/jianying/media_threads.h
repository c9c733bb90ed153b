#pragma once
// The threads that wait on media and draft folders, counted by the mount
// each waits on. A dead network or FUSE mount keeps every thread that
// touches it until it answers, and each build on it would add one: past a
// bound per mount (and one in all), a build on that mount fails at once
// instead, and the threads already waiting are not multiplied. Builds on
// other mounts are not counted against it.

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

namespace q7 {

class MediaThreads {
 public:
  static constexpr int kPerMount = 64;
  static constexpr int kInAll = 256;

  struct State;

  // Room for one thread on the mounts it touches, given back when it goes.
  class Room {
   public:
    Room() = default;
    ~Room() { release(); }
    Room(Room &&other) noexcept;
    Room &operator=(Room &&other) noexcept;
    Room(const Room &) = delete;
    Room &operator=(const Room &) = delete;
    explicit operator bool() const { return state_ != nullptr; }

   private:
    friend class MediaThreads;
    void release();
    std::shared_ptr<State> state_;
    QStringList mounts_;
  };

  struct Taken {
    Room room;
    std::optional<QString> refusal;  // why there is no room
  };

  MediaThreads();
  // Room for a thread that reads or writes `places` (paths, looked at by
  // name only: nothing on a disk that may hang is touched).
  Taken take(const QStringList &places);
  // How many threads hold room now.
  int held() const;

 private:
  std::shared_ptr<State> state_;
};

// The one count of the process.
MediaThreads &mediaThreads();

// The mount point `path` lies on, by the system's table of mounts and the
// path's name alone (its links are not followed).
QString mountPointOf(const QString &path);

}  // namespace q7
