/*
 * Keeps the preferences as a JSON map in memory and writes it out whole on a worker thread. `open`
 * reads and decodes the file on a worker, renames it if it is unusable, and builds the store from
 * the result. `write` changes the map, takes a version number and waits in `flushUpTo`, where a
 * one-slot gate lets a single flush run at a time. The worker functions take plain job structs and
 * return plain results, so the map and the version counters stay with the coroutines.
 */
#include "services/storage/file_preferences_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstdio>

#include <QCoro/QCoroFuture>

#include "core/util/clock.h"
#include "core/util/errno_clause.h"
#include "core/util/debug_log.h"
#include "core/util/text.h"
#include "core/platform/atomic_file.h"
#include "services/storage/private_data.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr auto kTag = u"[storage]";

struct FileRead {
  bool exists = false;
  QByteArray bytes;
  std::optional<QString> error;
};

FileRead readWhole(const QString &path) {
  FileRead read;
  const QFileInfo info(path);
  // `exists()` follows links, so a link whose target is gone reports false. Counting it as present
  // makes the open below fail with a reason, instead of passing for a file never written.
  if (!info.exists() && !info.isSymLink()) return read;
  read.exists = true;
  if (info.isDir()) {
    read.error = u"这是一个文件夹"_s;
    return read;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    read.error = withSystemText(u"打不开"_s, file.errorString());
    return read;
  }
  read.bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) read.error = withSystemText(u"读不下去了"_s, file.errorString());
  return read;
}

// Why the bytes are no preferences object, or nothing with the object.
std::optional<QString> decodeObject(const QByteArray &bytes, Json &object) {
  if (!isValidUtf8(bytes)) return u"不是有效的 UTF-8 文本"_s;
  std::optional<Json> parsed = parseJson(QByteArrayView(bytes));
  if (!parsed) return u"不是有效的 JSON"_s;
  if (!parsed->is_object()) return u"内容不是一个 JSON 对象"_s;
  object = std::move(*parsed);
  return std::nullopt;
}

// Renames the unusable file at path to a free name after stem; the new
// name, or why it could not be moved (a Chinese clause).
struct SetAside {
  QString target;
  std::optional<QString> failure;
};

// Tries the stem itself, then stem-2, stem-3 and so on until a name is free. The search matters
// because `rename` silently replaces an existing file, which would destroy one kept earlier, for
// instance within the same second. A dangling link counts as taken too.
SetAside setAside(const QString &path, const QString &stem) {
  SetAside aside;
  QString target = stem;
  for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
    target = stem + u'-' + QString::number(n);
  if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0)
    aside.failure = errnoClause(errno);
  else
    aside.target = target;
  return aside;
}

QString asideStemOf(const QString &path) {
  return path + u".unreadable-"_s + Clock::instance().nowLocal().toString(u"yyyyMMdd-HHmmss"_s);
}

struct FlushJob {
  QString path;
  QByteArray bytes;
  std::optional<QString> asideStem;  // set while an unreadable file must move first
};

struct FlushOutcome {
  std::optional<QString> error;  // the sentence for the user
  QString reason;
  bool movedAside = false;
  QString asidePath;
};

// The order protects the old file: the folder must exist, then the unreadable file must be out of
// the way, and only then are the new bytes written.
FlushOutcome runFlush(const FlushJob &job) {
  FlushOutcome outcome;
  const QString folder = QFileInfo(job.path).absolutePath();
  if (!makePrivateFolder(folder)) {
    outcome.reason = u"建不了文件夹 "_s + folder;
    outcome.error = u"设置文件 "_s + job.path + u" 写不进去：它所在的文件夹建不起来"_s;
    return outcome;
  }
  if (job.asideStem) {
    const QFileInfo info(job.path);
    if (info.exists() || info.isSymLink()) {
      const SetAside aside = setAside(job.path, *job.asideStem);
      if (aside.failure) {
        outcome.reason = u"读不出来的旧文件挪不开："_s + *aside.failure;
        outcome.error = u"设置文件 "_s + job.path + u" 读不出来，也没法挪到一边保留（"_s + *aside.failure +
                        u"），为了不覆盖它，设置先不写入"_s;
        return outcome;
      }
      outcome.asidePath = aside.target;
    }
    // Also set when nothing lay at the path any more; `asidePath` then stays empty. It is reported
    // even if the write below fails, so the next flush does not try the move again.
    outcome.movedAside = true;
  }
  if (std::optional<QString> failed = writeFileAtomically(job.path, job.bytes, FileMode::ownerOnly)) {
    outcome.reason = *failed;
    outcome.error = u"设置文件 "_s + job.path + u" 写不进去："_s + *failed;
  }
  return outcome;
}

struct Opened {
  FileRead read;
  Json values = Json::object();
  std::optional<QString> unreadable;
  std::optional<SetAside> aside;  // tried when the file was unusable
};

}  // namespace

FilePreferencesStore::FilePreferencesStore(Private, QString filePath, Json values, std::optional<QString> unreadable)
    : filePath_(std::move(filePath)), values_(std::move(values)), unreadable_(std::move(unreadable)) {}

QCoro::Task<std::shared_ptr<FilePreferencesStore>> FilePreferencesStore::open(QString folder) {
  QString path = QDir(folder).filePath(QString::fromUtf16(kFileName));
  const QString stem = asideStemOf(path);
  QFuture<Opened> future = QtConcurrent::run([folder, path, stem] {
    // Narrowed before anything is read: an older build left them readable
    // by every local user.
    tightenPrivateFile(folder);
    tightenPrivateFile(path);
    Opened opened;
    opened.read = readWhole(path);
    opened.unreadable = opened.read.error;
    // `decodeObject` assigns the values only on success, so an unusable file leaves them the empty
    // object they start as. A missing file ends the same way, but without a reason.
    if (opened.read.exists && !opened.unreadable) opened.unreadable = decodeObject(opened.read.bytes, opened.values);
    // Moved aside at once, so that the notice can name the file kept and
    // no later write has to.
    if (opened.unreadable) opened.aside = setAside(path, stem);
    return opened;
  });
  Opened opened = co_await future;

  std::optional<QString> unreadable = opened.unreadable;
  std::optional<QString> problem;
  if (unreadable) {
    debugLine(kTag, u"设置文件读不出来，当空的用："_s + path + u" — "_s + *unreadable);
    problem = u"设置文件 "_s + path + u" 读不出来（"_s + *unreadable + u"），这次从默认设置开始。"_s;
    if (!opened.aside->failure) {
      debugLine(kTag, u"读不出来的设置文件留在了 "_s + opened.aside->target);
      *problem += u"原来的文件没有删：启动时已改名为 "_s + opened.aside->target + u"，留在同一个文件夹里。"_s;
      // Nothing is in the way of the first write any more.
      unreadable.reset();
    } else {
      *problem += u"原来的文件也没法挪到一边保留（"_s + *opened.aside->failure +
                  u"）：为了不覆盖它，这次改的设置不会存下来。"_s;
    }
  }
  auto store = std::make_shared<FilePreferencesStore>(Private{}, std::move(path), std::move(opened.values),
                                                      std::move(unreadable));
  store->loadProblem_ = std::move(problem);
  co_return store;
}

QCoro::Task<std::optional<QString>> FilePreferencesStore::write(QString prefixedKey, Json value) {
  values_[toStd(prefixedKey)] = std::move(value);
  const quint64 version = ++version_;
  // Held in the coroutine frame, so the store outlives the flush even if the caller drops its last
  // reference meanwhile.
  auto self = shared_from_this();
  std::optional<QString> result = co_await self->flushUpTo(version);
  co_return result;
}

QCoro::Task<std::optional<QString>> FilePreferencesStore::flushUpTo(quint64 version) {
  co_await gate_.acquire();
  struct Release {
    AsyncSemaphore &gate;
    ~Release() { gate.release(); }
  } release{gate_};
  // A later write already carried this value out.
  if (written_ >= version) {
    std::optional<QString> covered = lastResult_;
    co_return covered;
  }

  FlushJob job{filePath_, QByteArray::fromStdString(dumpJson(values_)), std::nullopt};
  if (unreadable_) job.asideStem = asideStemOf(filePath_);
  // Taken with no suspension since the map was dumped, so the number matches the bytes. Example:
  // version 1 is being flushed when writes 2 and 3 arrive; if 2 gets the gate next, its flush
  // dumps both and records 3, and the call for 3 then finds 3 >= 3 and returns that flush's
  // result.
  const quint64 snapshot = version_;
  QFuture<FlushOutcome> future = QtConcurrent::run([job = std::move(job)] { return runFlush(job); });
  const FlushOutcome outcome = co_await future;

  if (outcome.movedAside) {
    unreadable_.reset();
    if (!outcome.asidePath.isEmpty()) debugLine(kTag, u"读不出来的设置文件留在了 "_s + outcome.asidePath);
  }
  if (outcome.error) debugLine(kTag, u"设置写不进去："_s + filePath_ + u" — "_s + outcome.reason);
  // Advances on failure as well: the queued writes this flush covered get the same error instead
  // of each trying again. Their values stay in the map and go out with the next write.
  written_ = snapshot;
  lastResult_ = outcome.error;
  std::optional<QString> result = outcome.error;
  co_return result;
}

// Keys keep their prefix here; members without it stay in the map, and so in the file, but are not
// handed out.
Json FilePreferencesStore::readAll() const {
  Json ours = Json::object();
  const std::string prefix = toStd(QString::fromUtf16(kPreferencesKeyPrefix));
  for (const auto &[key, value] : values_.items())
    if (key.starts_with(prefix)) ours[key] = value;
  return ours;
}

}  // namespace q7
