#pragma once
// Turns the path a model wrote (a word for the desktop, documents or
// downloads folder, "~", %VARIABLES%, "." and "..") into one absolute,
// normalised path, or refuses with a message that tells the model what to
// do instead. The text is taken as written, never trimmed: "a.txt " is
// another file than "a.txt". Touches no disk.
//
// Paths from the model go through `PathResolver` and `FilePolicy`
// (`core/code/`), which take a `PathStyle`: the Windows style is pure text
// (tested on Linux, the disk faked through `DiskProbe`), the POSIX style
// resolves real paths here (`~` from HOME, protected /bin, /etc, /usr…, refused
// /dev, /proc, /sys, symbolic links followed). Known folders come from the
// registry through powershell on Windows and from XDG `user-dirs.dirs` here.
//
// Invariants: a path is taken as written (never trimmed); a path holding
// U+0000, or one whose links cannot be followed to a place, is refused with a
// sentence, never passed on; the same resolution serves the tool, the approval
// request, the audit line and the file card.

#include <QString>

#include <optional>

#include "core/util/environment.h"
#include "core/code/known_folder.h"
#include "core/util/path_style.h"
#include "core/util/errors.h"

namespace q7 {

// What the model wrote cannot be made into a path; the message says why and
// what to write instead.
Q7_DECLARE_ERROR(PathResolveException);

class PathResolver {
 public:
  PathResolver(Environment env, QString home, KnownFolderMap knownFolders, PathStyle style = nativePathStyle())
      : env_(std::move(env)), home_(std::move(home)), knownFolders_(std::move(knownFolders)), style_(style) {}

  const Environment &env() const { return env_; }
  const QString &home() const { return home_; }
  const KnownFolderMap &knownFolders() const { return knownFolders_; }
  PathStyle style() const { return style_; }

  // An absolute path, or throws PathResolveException.
  QString resolve(const QString &path) const;
  std::optional<QString> lookupEnv(QStringView name) const { return q7::lookupEnv(env_, name); }

 private:
  QString replaceKnownFolder(const QString &text) const;
  QString expandHome(const QString &text) const;
  QString expandVariables(const QString &text) const;

  Environment env_;
  QString home_;
  KnownFolderMap knownFolders_;
  PathStyle style_;
};

// The normalised form without any look-ups: root kept, "." and empty pieces
// dropped, ".." never climbing above the root.
QString normalizePath(const QString &path, PathStyle style);

}  // namespace q7
