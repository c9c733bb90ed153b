#pragma once
// The JianYing editor's draft library: its drafts are folders under one
// draft root, listed by the index file "root_meta_info.json", which the
// editor rewrites when it exits. Installing copies a draft folder under the
// root, points its material paths at the copy and adds an index entry; it
// runs only while the editor is closed, or the editor's exit would drop the
// new entry.

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "core/files/file_policy.h"
#include "core/util/environment.h"
#include "core/util/path_style.h"
#include "core/platform/process_lookup.h"
#include "core/util/clock.h"
#include "core/util/errors.h"
#include "core/util/json.h"

namespace q7 {

// One Chinese sentence for the model.
Q7_DECLARE_ERROR(InstallException);

struct DraftEntry {
  QString draftName;
  qint64 tmDuration = 0;  // microseconds

  friend bool operator==(const DraftEntry &, const DraftEntry &) = default;
};

struct InstallResult {
  QString draftName;
  QString draftRoot;  // as found
  qsizetype indexEntries = 0;
  qsizetype rewrittenPaths = 0;  // text values of the draft pointed at the copy
};

class JianyingDrafts {
 public:
  // Copies a folder's files and folders into a target made with its
  // parents; throws on any failure, and on a link or special file.
  using CopyDirectory = std::function<void(const QString &source, const QString &target)>;

  struct Options {
    std::shared_ptr<ProcessLookup> processes;  // the platform's when none
    PathStyle style = nativePathStyle();
    Clock *clock = nullptr;  // the process clock when none
    CopyDirectory copyDirectory;  // copyDraftDirectory when none
    // Where a library may be written (its root comes from the editor's
    // files); the standard policy when none.
    std::shared_ptr<const FilePolicy> policy;
  };

  explicit JianyingDrafts(Environment environment);
  JianyingDrafts(Environment environment, Options options);

  // "LOCALAPPDATA"; none when unset or empty.
  std::optional<QString> localAppData() const;
  std::optional<QString> indexFile() const;
  std::optional<QString> settingsFile() const;

  // The draft root: the first one the index names, else the one the
  // settings file names. Only an absolute path of this system counts.
  QCoro::Task<std::optional<QString>> root() const;
  // At most 30 entries, by name.
  QCoro::Task<QList<DraftEntry>> list() const;
  // Both throw InstallException with the sentence for the model; both take
  // turns with draft builds (draftFolderLock) and, across processes, with
  // each other (a lock on the draft root). Both act on draft folders only:
  // a name that is a file of the root or one of the library's own is
  // refused, and so is a draft holding a link or a special file, and a
  // removal of a name that has neither entry nor folder. What installs
  // that died left is finished first (and by list()).
  QCoro::Task<InstallResult> install(QString name, QString draftFolder) const;
  QCoro::Task<> uninstall(QString name) const;
  QCoro::Task<bool> isRunning() const;

  // Points every text value of the draft file that names `oldFolder` at
  // `newFolder`; gives how many values changed.
  static QCoro::Task<qsizetype> rewriteMaterialPaths(QString file, QString oldFolder, QString newFolder,
                                                     PathStyle style = nativePathStyle());
  static qsizetype rewriteMaterialPathsNow(const QString &file, const QString &oldFolder, const QString &newFolder,
                                           PathStyle style);

  // The index entry a new draft starts from when the index has none.
  static Json fallbackEntry();
  // A draft id from two readings of the clock, in the layout of an
  // upper-case dashed UUID.
  static QString upperUuid(qint64 nowMicros, qint64 nowMillis);
  // Not empty, "." or "..", and without a slash, backslash, colon or NUL.
  static bool isPlainFolderName(const QString &name);
  static void copyDraftDirectory(const QString &source, const QString &target);

  struct State;

 private:
  std::shared_ptr<const State> state_;
};

}  // namespace q7
