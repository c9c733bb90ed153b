#include "services/storage/file_preferences_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "core/util/clock.h"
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
  if (!info.exists() && !info.isSymLink()) return read;
  read.exists = true;
  if (info.isDir()) {
    read.error = u"这是一个文件夹"_s;
    return read;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    read.error = file.errorString();
    return read;
  }
  read.bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) read.error = file.errorString();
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

FlushOutcome runFlush(const FlushJob &job) {
  FlushOutcome outcome;
  const QString folder = QFileInfo(job.path).absolutePath();
  if (!makePrivateFolder(folder)) {
    outcome.reason = u"建不了文件夹 "_s + folder;
    outcome.error = u"设置没能写进 "_s + job.path + u"："_s + outcome.reason;
    return outcome;
  }
  if (job.asideStem) {
    const QFileInfo info(job.path);
    if (info.exists() || info.isSymLink()) {
      QString target = *job.asideStem;
      for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = *job.asideStem + u'-' + QString::number(n);
      QFile file(job.path);
      if (!file.rename(target)) {
        outcome.reason = u"读不出来的旧文件挪不开："_s + file.errorString();
        outcome.error = u"设置文件 "_s + job.path + u" 读不出来，也没法挪到一边保留（"_s + file.errorString() +
                        u"），为了不覆盖它，设置先不写入。"_s;
        return outcome;
      }
      outcome.asidePath = target;
    }
    outcome.movedAside = true;
  }
  if (std::optional<QString> failed = writeFileAtomically(job.path, job.bytes, FileMode::ownerOnly)) {
    outcome.reason = *failed;
    outcome.error = u"设置没能写进 "_s + job.path + u"："_s + *failed;
  }
  return outcome;
}

}  // namespace

FilePreferencesStore::FilePreferencesStore(Private, QString filePath, Json values, std::optional<QString> unreadable)
    : filePath_(std::move(filePath)), values_(std::move(values)), unreadable_(std::move(unreadable)) {
  if (unreadable_)
    loadProblem_ = u"设置文件 "_s + filePath_ + u" 读不出来（"_s + *unreadable_ +
                   u"），这次从默认设置开始。原来的文件没有删：第一次保存设置时，它会改名为 "_s +
                   QString::fromUtf16(kFileName) + u".unreadable-<时间> 留在同一个文件夹里。"_s;
}

QCoro::Task<std::shared_ptr<FilePreferencesStore>> FilePreferencesStore::open(QString folder) {
  QString path = QDir(folder).filePath(QString::fromUtf16(kFileName));
  QFuture<FileRead> future = QtConcurrent::run([folder, path] {
    // Narrowed before anything is read: an older build left them readable
    // by every local user.
    tightenPrivateFile(folder);
    tightenPrivateFile(path);
    return readWhole(path);
  });
  const FileRead read = co_await future;

  Json values = Json::object();
  std::optional<QString> unreadable = read.error;
  if (read.exists && !unreadable) unreadable = decodeObject(read.bytes, values);
  if (unreadable) debugLine(kTag, u"设置文件读不出来，当空的用："_s + path + u" — "_s + *unreadable);
  co_return std::make_shared<FilePreferencesStore>(Private{}, std::move(path), std::move(values),
                                                   std::move(unreadable));
}

QCoro::Task<std::optional<QString>> FilePreferencesStore::write(QString prefixedKey, Json value) {
  values_[toStd(prefixedKey)] = std::move(value);
  const quint64 version = ++version_;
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
  if (unreadable_)
    job.asideStem = filePath_ + u".unreadable-"_s + Clock::instance().nowLocal().toString(u"yyyyMMdd-HHmmss"_s);
  const quint64 snapshot = version_;
  QFuture<FlushOutcome> future = QtConcurrent::run([job = std::move(job)] { return runFlush(job); });
  const FlushOutcome outcome = co_await future;

  if (outcome.movedAside) {
    unreadable_.reset();
    if (!outcome.asidePath.isEmpty()) debugLine(kTag, u"读不出来的设置文件留在了 "_s + outcome.asidePath);
  }
  if (outcome.error) debugLine(kTag, u"设置写不进去："_s + filePath_ + u" — "_s + outcome.reason);
  written_ = snapshot;
  lastResult_ = outcome.error;
  std::optional<QString> result = outcome.error;
  co_return result;
}

Json FilePreferencesStore::readAll() const {
  Json ours = Json::object();
  const std::string prefix = toStd(QString::fromUtf16(kPreferencesKeyPrefix));
  for (const auto &[key, value] : values_.items())
    if (key.starts_with(prefix)) ours[key] = value;
  return ours;
}

}  // namespace q7
