#pragma once
// The preferences as one compact JSON object in a file. Writes go out one at
// a time, each carrying the whole map as it stands when it starts, so the
// last one to land is always the newest. A file that cannot be read is moved
// aside when the store opens, never overwritten unread.
//
// `FilePreferencesStore` keeps "preferences.json", one compact JSON object;
// members without the prefix are kept untouched. Writes run one at a time on a
// worker through `writeFileAtomically`, each with the whole map as it stands
// when it starts (so the last to land is the newest; writes queued behind one
// are answered by it). A file that cannot be read or is no object loads as
// empty and is renamed to "preferences.json.unreadable-<time>" as the store
// opens; when it cannot be moved, writes fail rather than overwrite it (each
// tries the move again). Its `loadProblem()` keeps, for the whole run, the
// sentence the settings home shows (`SettingsProvider::preferencesNotice`),
// naming the file it was renamed to, or why it could not be moved.

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "core/util/async.h"
#include "services/storage/preferences_store.h"

namespace q7 {

class FilePreferencesStore : public PreferencesStore, public std::enable_shared_from_this<FilePreferencesStore> {
  struct Private {};

 public:
  static constexpr char16_t kFileName[] = u"preferences.json";

  // Never fails: a missing file is empty preferences, an unreadable one too
  // (renamed to "preferences.json.unreadable-<time>" at once; when it cannot
  // be moved it stays, and writes fail rather than overwrite it).
  static QCoro::Task<std::shared_ptr<FilePreferencesStore>> open(QString folder);

  FilePreferencesStore(Private, QString filePath, Json values, std::optional<QString> unreadable);

  QCoro::Task<std::optional<QString>> write(QString prefixedKey, Json value) override;
  Json readAll() const override;

  const QString &filePath() const { return filePath_; }
  // Why the file found at opening could not be used, while it still lies
  // in the way (it could not be moved aside).
  const std::optional<QString> &unreadableReason() const { return unreadable_; }
  // The file found at opening could not be used: the run started from the
  // defaults, and the file is kept.
  std::optional<QString> loadProblem() const override { return loadProblem_; }

 private:
  QCoro::Task<std::optional<QString>> flushUpTo(quint64 version);

  QString filePath_;
  Json values_;  // every member of the file, foreign ones included
  std::optional<QString> unreadable_;
  std::optional<QString> loadProblem_;
  quint64 version_ = 0;
  quint64 written_ = 0;
  std::optional<QString> lastResult_;
  AsyncSemaphore gate_{1};
};

}  // namespace q7
