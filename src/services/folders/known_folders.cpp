/*
 * Works out which directories serve as the desktop, documents and downloads folders.
 * discoverKnownFolders() first gathers the system's own records, from the shell-folder reader in
 * Windows style or from the user-dirs file otherwise. For each folder it then builds a list of
 * candidate paths and lets pickInUseFolder() test them on disk. The order of the list is the order
 * of preference, but a later folder with visible content beats an earlier empty one.
 */
#include "services/folders/known_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/util/debug_log.h"
#include "core/util/errors.h"
#include "core/util/text.h"
#include "services/folders/xdg_user_dirs.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// The source is checked as well as the candidate: with an empty base the joined text would be
// "\Desktop", which is not empty but names the wrong place.
void addCandidate(QStringList &out, const std::optional<QString> &source, const QString &candidate) {
  if (source && !source->isEmpty() && !candidate.isEmpty()) out << candidate;
}

std::optional<QString> valueOf(const std::map<QString, QString> &values, const QString &name) {
  const auto found = values.find(name);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

bool isDirectory(const QString &path) { return QFileInfo(path).isDir(); }

}  // namespace

QString expandEnvVars(const QString &text, const Environment &env) {
  return replacePercentReferences(text, [&env](const QString &name) { return lookupEnv(env, name); });
}

// The same path may appear twice, and pickInUseFolder() drops the repeat. With USERPROFILE at
// C:\Users\me, a "Desktop" value of "%USERPROFILE%\Desktop" and the profile guess both give
// C:\Users\me\Desktop.
QStringList shellFolderCandidates(KnownFolder folder, const ShellFolderValues &shellValues, const Environment &env) {
  auto profile = lookupEnv(env, u"USERPROFILE");
  if (!profile) profile = lookupEnv(env, u"HOME");
  const auto oneDrive = lookupEnv(env, u"OneDrive");
  QStringList out;
  const auto registry = [&](const QString &name) {
    const auto value = valueOf(shellValues, name);
    addCandidate(out, value, value ? expandEnvVars(*value, env) : QString());
  };
  const auto under = [&](const std::optional<QString> &base, const QString &name) {
    // The backslash is written out, so the result does not depend on the system this runs on.
    addCandidate(out, base, base ? *base + u'\\' + name : QString());
  };
  switch (folder) {
    case KnownFolder::desktop:
      registry(u"Desktop"_s);
      registry(u"{B4BFCC3A-DB2C-424C-B029-7FE99A87C641}"_s);
      under(profile, u"Desktop"_s);
      under(oneDrive, u"桌面"_s);
      break;
    case KnownFolder::documents:
      registry(u"{24D89E24-2F19-4534-9DDE-6A6671FBB8FE}"_s);
      registry(u"Personal"_s);
      under(profile, u"Documents"_s);
      under(oneDrive, u"文档"_s);
      break;
    case KnownFolder::downloads:
      registry(u"{374DE290-123F-4565-9164-39C4925E467B}"_s);
      under(profile, u"Downloads"_s);
      under(oneDrive, u"下载"_s);
      break;
  }
  return out;
}

// With HOME at /home/me and a desktop entry of /data/Desk, the list is /data/Desk,
// /home/me/Desktop, /home/me/桌面. Without HOME only the entry remains.
QStringList userDirCandidates(KnownFolder folder, const std::map<QString, QString> &userDirs,
                              const Environment &env) {
  const auto home = lookupEnv(env, u"HOME");
  struct Names {
    const char16_t *key, *english, *chinese;
  };
  // The last branch takes every value that is neither desktop nor documents, so a new KnownFolder
  // would silently get the downloads names until it has a branch here.
  const Names names = folder == KnownFolder::desktop     ? Names{u"XDG_DESKTOP_DIR", u"Desktop", u"桌面"}
                      : folder == KnownFolder::documents ? Names{u"XDG_DOCUMENTS_DIR", u"Documents", u"文档"}
                                                         : Names{u"XDG_DOWNLOAD_DIR", u"Downloads", u"下载"};
  QStringList out;
  const auto entry = valueOf(userDirs, QString::fromUtf16(names.key));
  addCandidate(out, entry, entry.value_or(QString()));
  for (const char16_t *name : {names.english, names.chinese}) {
    addCandidate(out, home, home ? QDir(*home).filePath(QString::fromUtf16(name)) : QString());
  }
  return out;
}

std::optional<QString> pickInUseFolder(const QStringList &candidates, const FolderTest &exists,
                                       const FolderTest &hasEntries, Qt::CaseSensitivity sameName) {
  // The first spelling of a repeated path is the one kept, and each folder is tested on disk only
  // once.
  QStringList unique;
  for (const QString &candidate : candidates) {
    if (!unique.contains(candidate, sameName)) unique << candidate;
  }
  // The conditional makes a temporary copy in either case, and binding it to a const reference
  // keeps it alive to the end of the function.
  const FolderTest &visible = hasEntries ? hasEntries : FolderTest(directoryHasEntries);
  QStringList existing;
  for (const QString &candidate : unique) {
    if (exists(candidate)) existing << candidate;
  }
  // If A and B both exist but only B has content, B wins although A is preferred; if both are
  // empty, the fallback below returns A.
  for (const QString &candidate : existing) {
    if (visible(candidate)) return candidate;
  }
  if (!existing.isEmpty()) return existing.front();
  return std::nullopt;
}

bool directoryHasEntries(const QString &path) {
  const QStringList names =
      QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString &name : names) {
    // The system and file managers leave such files in folders nobody uses, and counting them
    // would make an abandoned folder look in use.
    if (name == u"desktop.ini" || name == u"Thumbs.db" || name.startsWith(u'.')) continue;
    return true;
  }
  return false;
}

QCoro::Task<KnownFolderMap> discoverKnownFolders(Environment env, PathStyle style, ShellFolderReader reader) {
  if (env.empty()) env = processEnvironment();
  ShellFolderValues shellValues;
  std::map<QString, QString> userDirs;
  if (style == PathStyle::windows) {
    if (reader) {
      try {
        auto reading = reader();
        shellValues = co_await reading;
      } catch (...) {
        // A failed reader costs only the registry candidates; the profile and OneDrive guesses are
        // still tried.
        debugLine(u"[known-folders]", describeException(std::current_exception()));
        shellValues.clear();
      }
    }
  } else {
    QFile file(userDirsFile(env));
    // Without a readable file the map stays empty, and the names under HOME are the only
    // candidates.
    if (file.open(QIODevice::ReadOnly)) {
      userDirs = parseUserDirs(decodeUtf8Lossy(file.readAll()), lookupEnv(env, u"HOME").value_or(QString()));
    }
  }
  KnownFolderMap result;
  for (const KnownFolder folder : kKnownFolders) {
    const QStringList candidates = style == PathStyle::windows ? shellFolderCandidates(folder, shellValues, env)
                                                               : userDirCandidates(folder, userDirs, env);
    // The requested style decides, not the host: Desktop and desktop are one folder in Windows
    // style but two on POSIX.
    const Qt::CaseSensitivity sameName = style == PathStyle::windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (auto picked = pickInUseFolder(candidates, isDirectory, {}, sameName)) result[folder] = *picked;
  }
  co_return result;
}

}  // namespace q7
