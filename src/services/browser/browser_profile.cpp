/*
 * Decides whether a browser profile folder is in use, and makes, lists and deletes throw-away
 * ones. The in-use check runs in two stages: the SingletonLock link is read first, and only when
 * it is absent or its owner is dead is the lockfile probed. The plain functions block on the disk,
 * so the coroutine hands its two reads to the thread pool. Folder creation and the later search
 * for leftovers share one naming scheme and must change together.
 */
#include "services/browser/browser_profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "core/platform/held_folder.h"

using namespace Qt::StringLiterals;

namespace q7 {

// Splits at the last dash because the host may hold some: "my-host-4242" gives "my-host" and 4242.
// An empty host ("-42") or an empty number ("host-") is refused.
std::optional<SingletonLockOwner> parseSingletonLockTarget(const QString &target) {
  const qsizetype dash = target.lastIndexOf(u'-');
  if (dash <= 0 || dash + 1 >= target.size()) return std::nullopt;
  const QStringView digits = QStringView(target).sliced(dash + 1);
  // Checked digit by digit because toLongLong would also take a sign, as in "+5"; a number too
  // large for 64 bits is caught by ok below.
  for (QChar c : digits)
    if (c < u'0' || c > u'9') return std::nullopt;
  bool ok = false;
  const qint64 pid = digits.toLongLong(&ok);
  if (!ok || pid <= 0) return std::nullopt;
  return SingletonLockOwner{target.left(dash), pid};
}

SingletonLockEntry readSingletonLock(const QString &folder) {
  const QFileInfo lock(QDir(folder).filePath(u"SingletonLock"_s));
  if (!lock.isSymLink()) {
    // exists() follows links; a plain file (or anything else) is no link.
    return SingletonLockEntry{lock.exists() ? SingletonLockEntry::Kind::other : SingletonLockEntry::Kind::none, {}};
  }
  // The link never resolves ("<host>-<pid>" is no file): its own text
  // names the owner.
  const QString target = QFileInfo(lock.symLinkTarget()).fileName();
  // symLinkTarget returns an absolute path, putting the link's folder before the text, so only the
  // last component is parsed.
  if (std::optional<SingletonLockOwner> owner = parseSingletonLockTarget(target))
    return SingletonLockEntry{SingletonLockEntry::Kind::owner, *owner};
  return SingletonLockEntry{SingletonLockEntry::Kind::other, {}};
}

// The existence test must come first: opening with Append creates a missing file, which would turn
// absent into stale.
LockFileState checkLockFile(const QString &folder) {
  const QString path = QDir(folder).filePath(u"lockfile"_s);
  if (!QFileInfo::exists(path)) return LockFileState::absent;
  QFile file(path);
  // Append leaves the content alone, where a plain WriteOnly open would truncate a file that may
  // belong to a running browser.
  if (!file.open(QIODevice::Append)) return LockFileState::held;
  file.close();
  QFile::remove(path);
  return LockFileState::stale;
}

QCoro::Task<bool> profileHeldByAnotherBrowser(QString folder, std::shared_ptr<ProcessLookup> lookup, QString thisHost) {
  QFuture<SingletonLockEntry> reading = QtConcurrent::run([folder] { return readSingletonLock(folder); });
  const SingletonLockEntry lock = co_await reading;
  if (lock.kind == SingletonLockEntry::Kind::other) co_return true;
  if (lock.kind == SingletonLockEntry::Kind::owner) {
    // A process id means something only on its own machine, so another host's lock counts as held
    // without a lookup.
    if (lock.owner.host != thisHost) co_return true;
    const ProcessLook look = co_await lookup->look(lock.owner.pid);
    // Only a definite "gone" frees the profile; any other state of the lookup counts as held.
    if (look.state != ProcessLook::State::gone) co_return true;
  }
  // Probed last because the probe deletes a stale lockfile, which must not happen while the link
  // still names a possible owner.
  QFuture<LockFileState> checking = QtConcurrent::run([folder] { return checkLockFile(folder); });
  const LockFileState lockFile = co_await checking;
  co_return lockFile == LockFileState::held;
}

NewFolder makeFreshFolder(const QString &base, const QString &stem, qint64 millis) {
  const QDir dir(base);
  const QString first = stem + QString::number(millis);
  // Tries "<stem>1700", then "<stem>1700-1" up to "<stem>1700-99" for millis 1700.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString name = attempt == 0 ? first : first + u'-' + QString::number(attempt);
    const QString path = dir.filePath(name);
    // The profile holds the session's cookies and history: its user's alone,
    // whatever the umask (the browser keeps a folder it finds as it is).
    if (dir.mkdir(name, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) return NewFolder{path, {}};
    // Only a taken name is worth another try. With nothing at the path, base itself is the trouble
    // and each further name would fail alike. isSymLink catches a dangling link, for which
    // exists() is false.
    const QFileInfo taken(path);
    if (!taken.exists() && !taken.isSymLink())
      return NewFolder{{}, u"浏览器的临时 profile 建不起来："_s + path};
  }
  return NewFolder{{}, u"浏览器的临时 profile 建不起来："_s + dir.filePath(first) + u"（同名的都被占了）"_s};
}

QStringList leftProfileFolders(const QString &base, const QString &stem, const QDateTime &before) {
  // Matches what makeFreshFolder appends to the stem: "1700" and "1700-2" pass, "1700-x" and an
  // empty rest do not, so other folders sharing the stem stay out of the list.
  static const QRegularExpression suffix(u"^[0-9]+(-[0-9]+)?$"_s);
  QStringList found;
  const QFileInfoList entries = QDir(base).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo &entry : entries) {
    const QString name = entry.fileName();
    if (!name.startsWith(stem) || !suffix.match(name.mid(stem.size())).hasMatch()) continue;
    if (entry.isSymLink() || entry.lastModified() >= before) continue;
    found.append(entry.filePath());
  }
  return found;
}

bool profileHasCookies(const QString &folder) {
  const QDir dir(folder);
  for (const QString &name : {u"Default/Network/Cookies"_s, u"Default/Cookies"_s, u"Cookies"_s}) {
    const QFileInfo file(dir.filePath(name));
    if (file.isFile() && file.size() > 0) return true;
  }
  return false;
}

// removeTree returns a value only when it fails, so an empty result means success.
bool removeFolderTree(const QString &folder) {
  // The browser wrote this tree while it showed pages: each folder in it
  // is emptied through what was opened, and a link is removed as a link.
  return !removeTree(folder).has_value();
}

}  // namespace q7
