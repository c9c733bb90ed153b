#pragma once
// Profile folders of the browser: the instance locks Chromium keeps in
// them, the throw-away folders of anonymous starts, and their removal.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/platform/process_lookup.h"

namespace q7 {

// "SingletonLock" is a symbolic link to "<host>-<pid>" naming the browser
// that holds the profile (the host may itself hold dashes).
struct SingletonLockOwner {
  QString host;
  qint64 pid = 0;
  bool operator==(const SingletonLockOwner &) const = default;
};
std::optional<SingletonLockOwner> parseSingletonLockTarget(const QString &target);

// What the folder's "SingletonLock" is, read without following it.
struct SingletonLockEntry {
  enum class Kind { none, owner, other } kind = Kind::none;
  SingletonLockOwner owner;  // for Kind::owner
};
SingletonLockEntry readSingletonLock(const QString &folder);

// "lockfile" (Windows browsers): absent, or opened for appending and closed
// again and then deleted as stale, or held when it cannot be opened.
enum class LockFileState { absent, stale, held };
LockFileState checkLockFile(const QString &folder);

// Whether another browser holds the profile in folder: a SingletonLock
// naming another host, or a live process here, or one that is no link of
// that form; or a lockfile that cannot be opened. A SingletonLock of a dead
// process here is stale: Chromium takes it over. Reads the disk off the
// event loop.
QCoro::Task<bool> profileHeldByAnotherBrowser(QString folder, std::shared_ptr<ProcessLookup> lookup, QString thisHost);

// Makes "<stem><millis>" in base with mkdir (never with parents, never an
// existing entry: the next free "<stem><millis>-<n>" instead). The new
// folder's path, or a Chinese sentence in `failure`.
struct NewFolder {
  QString path;
  QString failure;
};
NewFolder makeFreshFolder(const QString &base, const QString &stem, qint64 millis);

// The folders "<stem><millis>" and "<stem><millis>-<n>" (as makeFreshFolder
// names them) directly in base, links aside, last changed before `before`:
// throw-away profiles an earlier start may have left. Reads the disk.
QStringList leftProfileFolders(const QString &base, const QString &stem, const QDateTime &before);

// Whether the profile in folder holds a non-empty cookie file, looked for
// as "Default/Network/Cookies", "Default/Cookies" and "Cookies". Reads the
// disk: call it off the event loop.
bool profileHasCookies(const QString &folder);

// Deletes folder with everything in it, links not followed. True when it
// is gone (also when it was never there).
bool removeFolderTree(const QString &folder);

}  // namespace q7
