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
//
// The file tools (`core/tools/builtin/`) derive from `FileToolBase`: every call
// enters through `guard`, which resolves the path (`PathResolver`) and asks
// `FilePolicy` before the tool's body runs. `refuseRead` judges where links
// lead as `refuseWrite` does, so a link to /proc or /dev is refused.
// `fileTools(backups, resolver, policy)` builds the session's file tools.
//
// A path is taken as written, never trimmed (`PathResolver::resolve`,
// `FileToolBase::pathArgument`): "trail.txt " is another file than "trail.txt",
// and trimming read or replaced that one. A path that begins with white space
// is refused with a sentence; a new name a write would make (the file, or a
// folder create_parents makes) with white space at an end or a control
// character inside is refused (`newNameRefusal`), while a file that has such a
// name already is worked on as named.
//
// Paths are POSIX: "/" is the only separator. A path holding U+0000 is refused
// where every path from the model passes (`PathResolver::resolve`, after the
// variables too, the code runner's working folder, every argument of the
// video-draft server) with `nulInPath` (`core/util/file_names.h`): the system
// would cut it short into another file. A path whose links lead round in a loop
// (itself or a folder above it), pass the kernel's 40 links, or end in more
// than 64 missing names has no place to judge: `realizePath` says why and both
// policy questions refuse it (`unresolvableRefusal`). A dangling link whose
// target appears while the walk follows it is no chain too long: the link asked
// again resolves, and the walk begins again (four times, then
// `Unresolvable::moving`). A path whose real path passes PATH_MAX (realpath
// gives nothing) is followed one name at a time through opened folders
// (`realPathByNames`, `held_folder.h`), so it is judged and written like any
// other.
//
// Invariants: every file tool call enters through `guard` (the path resolved
// once, the policy asked before the body runs); a writing tool holds the
// target's folder from the policy's look to the rename and never follows a link
// put at the name; a write leaves the old or the new content, never a file cut
// short; an existing file is backed up first and a file changed since the
// session's last read or write is refused; disk work runs on workers; every
// answer is a Chinese sentence, never a throw.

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
    // Regular files handed to visit.
    qint64 files = 0;
    // The walk reached kWalkLimit files with entries still unlooked at: an
    // answer of "nothing found" holds only for the files looked at.
    bool stoppedAtLimit = false;
  };
  // Depth first in listing order, links neither entered nor visited, the
  // skipped folder names and the device trees never entered. Hands at most
  // kWalkLimit regular files to visit, which answers false to stop. A folder
  // that cannot be listed is passed over. Blocking.
  static WalkTally walkFiles(const QString &root, const std::function<bool(const QString &file)> &visit);
  // For an answer over a walk that stopped at its limit: how far it got and
  // that the rest was not looked at.
  static QString walkLimitNote(const WalkTally &tally);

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
