#pragma once
// The gate and the shared kit of every tool that touches the user's files.
// Each call enters through guard: the path is resolved and judged by the
// file policy before the tool's own body sees it. The rest are the pieces
// several file tools share: the hint naming a missing path's neighbours,
// the fingerprint the file ledger compares, the bounded folder walk, glob
// patterns and the binary test.
//
// Paths here are POSIX paths: "/" is the only separator, a backslash is a
// character of a file name. "A file" is a regular file; FIFOs, sockets and
// devices are never opened, since opening a FIFO blocks until a writer comes.
// Helpers marked blocking touch the disk and belong on a worker thread.

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>

#include "core/code/file_backup.h"
#include "core/files/file_policy.h"
#include "core/files/file_write.h"
#include "core/code/path_resolver.h"
#include "core/platform/atomic_file.h"
#include "core/tools/q7_tool.h"
#include "core/util/errors.h"
#include "core/util/regex.h"

namespace q7 {

// A read or listing the system refused in a way no message of the tool
// covers; it reaches the registry with the system's text.
Q7_DECLARE_ERROR(FileSystemException);

class FileToolBase : public Q7Tool {
 public:
  static constexpr qint64 kWalkLimit = 20'000;
  static constexpr qsizetype kBinaryProbeBytes = 8'000;
  static constexpr int kHintEntries = 20;
  static constexpr qsizetype kFingerprintBytes = 65'536;

  FileToolBase(std::shared_ptr<const PathResolver> resolver, std::shared_ptr<const FilePolicy> policy)
      : resolver_(std::move(resolver)), policy_(std::move(policy)) {}

  bool audited() const override { return true; }
  std::optional<QString> resolvedPath(const Json &arguments) const override;

  // Folder names (lower case) the walk never enters.
  static const QStringList &skippedFolderNames();

  using Body = std::function<QCoro::Task<ToolResult>(QString path)>;
  // Reads `path`, resolves it and asks the policy (for writing when `write`);
  // a refusal is a failed result, otherwise body's answer for the resolved
  // path. A missing `path` throws ToolInputException.
  QCoro::Task<ToolResult> guard(Json arguments, Body body, bool write) const;

  // The argument "path" exactly as written, never trimmed ("a.txt " is
  // another file); nothing when it is missing, no text, or only blanks.
  static std::optional<QString> pathArgument(const Json &arguments);
  // A text argument taken exactly: empty allowed, never trimmed.
  static QString requireRaw(const Json &arguments, const char *key);

  // A line to append to a "not found" message naming what the parent folder
  // holds; "" when there is nothing useful to say. Blocking.
  static QString siblingHint(const QString &path);

  // The text after the last "/", or the whole path.
  static QString baseName(const QString &path);
  // The text before the last "/" when that stands after the first
  // character.
  static std::optional<QString> parentOf(const QString &path);
  // size, "-", FNV-1a of at most the first 64 KiB of bytes.
  static QString fingerprintOf(QByteArrayView bytes, qint64 size);
  // Of the file as it is on disk now. Blocking; throws FileSystemException
  // when it cannot be read.
  static QString fileFingerprint(const QString &file);

  struct WalkTally {
    // Entries whose names are not UTF-8: no path the model could send back
    // reaches them, so they are counted for a note instead.
    qint64 unreadableNames = 0;
  };
  // Depth first in listing order, links neither entered nor visited, the
  // skipped folder names and the device trees never entered. Hands at most
  // kWalkLimit regular files to visit, which answers false to stop. A folder
  // that cannot be listed is passed over. Blocking.
  static WalkTally walkFiles(const QString &root, const std::function<bool(const QString &file)> &visit);

  // "*", "**", "?", "{a,b}" over "/"-separated paths, anchored and without
  // case. A backslash in the pattern counts as "/".
  static EcmaRegex globToRegExp(const QString &pattern);
  // A zero byte among the first 8,000.
  static bool looksBinary(QByteArrayView bytes);
  // path without root in front and without leading "/".
  static QString relativeTo(const QString &root, const QString &path);

  // Lines as a reader sees them: broken at "\n", "\r\n" or a lone "\r", a
  // break at the very end starting no further line.
  static QList<QStringView> splitLines(QStringView text);

  // A pattern or other argument as an answer quotes it: cut after
  // kShownArgument units, so a huge one is not echoed back whole.
  static constexpr qsizetype kShownArgument = 200;
  static QString shownArgument(const QString &text);

  // "另有 ‹n› 个文件或目录的名字不是 UTF-8…，‹cannot›；…": the note of a walk
  // that met names the model cannot send back.
  static QString unreadableNamesNote(qint64 count, const QString &cannot);

  // `text`: how the messages show a path or a name.
  static QString quoted(const QString &text) { return u'`' + text + u'`'; }

 protected:
  const std::shared_ptr<const PathResolver> &resolver() const { return resolver_; }
  const std::shared_ptr<const FilePolicy> &policy() const { return policy_; }

 private:
  std::shared_ptr<const PathResolver> resolver_;
  std::shared_ptr<const FilePolicy> policy_;
};

// What the writing tools hand the write flow: the session's policy,
// backups, ledger and log.
WriteServices writeServices(std::shared_ptr<const FilePolicy> policy, std::shared_ptr<FileBackupStore> backups,
                            const std::shared_ptr<ToolContext> &context);

}  // namespace q7
