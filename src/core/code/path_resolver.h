#pragma once
// Turns the path a model wrote (a word for the desktop, documents or
// downloads folder, "~", %VARIABLES%, "." and "..") into one absolute,
// normalised path, or refuses with a message that tells the model what to
// do instead. Touches no disk.

#include <QString>

#include <exception>
#include <string>

#include "core/code/environment.h"
#include "core/code/known_folder.h"
#include "core/code/path_style.h"

namespace q7 {

class PathResolveException : public std::exception {
 public:
  explicit PathResolveException(QString message) : message_(std::move(message)), utf8_(message_.toStdString()) {}
  const QString &message() const { return message_; }
  const char *what() const noexcept override { return utf8_.c_str(); }

 private:
  QString message_;
  std::string utf8_;
};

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
