/*
 * Takes a file tool from its raw `path` argument to a resolved path the policy accepts, and only
 * then runs the tool's own body. Around that gate stand the helpers such tools share: a bounded
 * folder walk, globs turned into regular expressions, line splitting, fingerprints, and hints for
 * a path that is missing. The walk and the listings count names that cannot be read as UTF-8, so a
 * tool can report them through one common note. Helpers that cut paths look for "/" alone and so
 * expect resolved paths.
 */
#include "core/tools/builtin/file_tool_base.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/util/errno_clause.h"
#include "core/files/file_context_ledger.h"
#include "core/tools/tool_context.h"
#include "core/util/file_names.h"
#include "core/util/text.h"
#include "core/platform/atomic_file.h"
#include "core/platform/plain_files.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

bool isRegexSyntax(QChar c) {
  static const QString syntax = u"\\^$.*+?()[]{}|/"_s;
  return syntax.contains(c);
}

// Escapes character by character, so "a.b" becomes "a\.b" and the dot matches only a dot.
void appendLiteral(QString &out, QStringView text) {
  for (QChar c : text) {
    if (isRegexSyntax(c)) out += u'\\';
    out += c;
  }
}

// "keep.txt/" names a folder: resolving drops the slash, and a write would
// land on the file keep.txt.
bool namesFolder(const QString &raw, bool windows) {
  const QString &given = raw;
  const bool separatorLast = given.endsWith(u'/') || (windows && given.endsWith(u'\\'));
  // Without a separator both searches give -1 and the whole text is the last part, so a bare ".."
  // counts as a folder. Off Windows a backslash is an ordinary name character and cuts nothing.
  const QString last = given.mid(std::max(given.lastIndexOf(u'/'), windows ? given.lastIndexOf(u'\\') : -1) + 1);
  return separatorLast || last == u"." || last == u"..";
}

}  // namespace

// Entries must be lower case: `walkFiles` lowers a folder's name before looking it up, so "Pods"
// is found as "pods".
const QStringList &FileToolBase::skippedFolderNames() {
  static const QStringList names = {
      u".git"_s, u".hg"_s,    u".svn"_s,         u".dart_tool"_s,   u".gradle"_s, u".idea"_s,   u".next"_s,
      u".nuxt"_s, u".pub-cache"_s, u".venv"_s,   u".vscode"_s,      u"__pycache__"_s, u"build"_s, u"dist"_s,
      u"node_modules"_s, u"out"_s, u"pods"_s,    u"target"_s,       u"venv"_s};
  return names;
}

// The path a call would use, with nullopt where `guard` would throw or refuse to resolve. Neither
// the policy nor the name's length is asked here, so a result does not mean the call will be let
// through.
std::optional<QString> FileToolBase::resolvedPath(const Json &arguments) const {
  const std::optional<QString> raw = pathArgument(arguments);
  if (!raw || (!readOnly() && namesFolder(*raw, resolver_->style() == PathStyle::windows))) return std::nullopt;
  try {
    return resolver_->resolve(*raw);
  } catch (const PathResolveException &) {
    return std::nullopt;
  }
}

// A missing path throws, which the caller meets at its co_await; later refusals come back as
// failed results. The order matters: the trailing slash is visible only in the raw text, while
// length and policy are judged on the resolved path, the very one the body receives.
QCoro::Task<ToolResult> FileToolBase::guard(Json arguments, Body body, bool write) const {
  const std::optional<QString> given = pathArgument(arguments);
  if (!given) throw ToolInputException(u"缺少必填参数 `path`"_s);
  const QString raw = *given;
  const bool windows = resolver_->style() == PathStyle::windows;
  if (write && namesFolder(raw, windows)) {
    co_return ToolResult::failure(quoted(raw) +
                                  u" 的末尾是斜杠（或者 . / ..），说的是一个目录，不是文件。要写文件，就把文件名写完整，别以斜杠结尾。"_s);
  }
  QString path;
  try {
    path = resolver_->resolve(raw);
  } catch (const PathResolveException &e) {
    co_return ToolResult::failure(e.message());
  }
  if (std::optional<QString> overlong = overlongName(path, windows)) co_return ToolResult::failure(*overlong);
  const std::optional<QString> refusal = write ? policy_->refuseWrite(path) : policy_->refuseRead(path);
  if (refusal) co_return ToolResult::failure(*refusal);
  // `body` is held in this coroutine's frame, so what it captured lives until the awaited task has
  // finished.
  QCoro::Task<ToolResult> running = body(path);
  ToolResult result = co_await running;
  co_return result;
}

// Blank text counts as missing, but a path with other characters is returned untrimmed, since
// spaces can belong to a file name.
std::optional<QString> FileToolBase::pathArgument(const Json &arguments) {
  if (!arguments.is_object()) return std::nullopt;
  const auto it = arguments.find("path");
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  QString text = fromStd(it->get<std::string>());
  if (trim(text).isEmpty()) return std::nullopt;
  return text;
}

// An empty string passes: `edit_file` takes an empty `new_string` as a deletion.
QString FileToolBase::requireRaw(const Json &arguments, const char *key) {
  if (arguments.is_object()) {
    auto it = arguments.find(key);
    if (it != arguments.end() && it->is_string()) return QString::fromStdString(it->get<std::string>());
  }
  throw ToolInputException(u"缺少必填参数 `"_s + QString::fromUtf8(key) + u"`（要字符串）"_s);
}

QString FileToolBase::siblingHint(const QString &path) {
  const std::optional<QString> parent = parentOf(path);
  if (!parent) return {};
  const QFileInfo folder(*parent);
  if (!folder.exists()) {
    // A dangling link is there, only its target is not: nothing useful to say.
    if (folder.isSymbolicLink()) return {};
    return u"\n（"_s + quoted(*parent) + u" 也不存在。）"_s;
  }
  if (!folder.isDir()) return {};
  FolderListing entries(*parent);
  if (entries.error()) return {};
  QStringList names;
  qint64 unreadable = 0;
  FolderEntry entry;
  // Unreadable names count towards the limit too, so a folder full of them cannot prolong the
  // listing.
  while (names.size() + unreadable < kHintEntries && entries.next(entry)) {
    if (entry.readable)
      names << entry.name;
    else
      ++unreadable;
  }
  if (names.isEmpty() && unreadable == 0) return u"\n（"_s + quoted(*parent) + u" 是空的。）"_s;
  QString hint = u"\n"_s + quoted(*parent) + u" 里有："_s + names.join(u"、"_s);
  if (unreadable > 0) hint += u"（还有 "_s + QString::number(unreadable) + u" 个名字不是 UTF-8 的条目）"_s;
  return hint;
}

// `context` must not be null, as its ledger is taken here. The log function holds the context as
// well, so both stay usable while the services exist.
WriteServices writeServices(std::shared_ptr<const FilePolicy> policy, std::shared_ptr<FileBackupStore> backups,
                            const std::shared_ptr<ToolContext> &context) {
  // The ledger shares the context's life.
  return WriteServices{std::move(policy), std::move(backups), std::shared_ptr<FileContextLedger>(context, &context->files()),
                       [context](const QString &line) { context->log(line); }};
}

QString FileToolBase::shownArgument(const QString &text) { return clipWithSuffix(text, kShownArgument); }

QString FileToolBase::unreadableNamesNote(qint64 count, const QString &cannot) {
  return u"另有 "_s + QString::number(count) + u" 个文件或目录的名字不是 UTF-8（多半是从 zip 里解出来的 GBK 文件名），"_s +
         cannot + u"；要用它们得先让用户改成 UTF-8 名字"_s;
}

QString FileToolBase::baseName(const QString &path) { return path.mid(path.lastIndexOf(u'/') + 1); }

// Nothing for a path directly under the root: "/a" has its slash at 0, so `siblingHint` stays
// silent there.
std::optional<QString> FileToolBase::parentOf(const QString &path) {
  const qsizetype cut = path.lastIndexOf(u'/');
  if (cut <= 0) return std::nullopt;
  return path.left(cut);
}

QString FileToolBase::fingerprintOf(QByteArrayView bytes, qint64 size) { return q7::fileFingerprint(bytes, size); }

// Only the head is read, so a large file costs no more than a small one. Head and size come from
// one opening of the file.
QString FileToolBase::fileFingerprint(const QString &file) {
  const OpenedFile opened = openRegularFile(file);
  if (!opened.file) throw FileSystemException(quoted(file) + u" "_s + (opened.reason.isEmpty() ? u"不是普通文件"_s : u"读不了："_s + opened.reason));
  const QByteArray head = opened.file->read(kFingerprintBytes);
  if (opened.file->error() != QFileDevice::NoError)
    throw FileSystemException(withSystemText(u"读 "_s + quoted(file) + u" 时出错了"_s, opened.file->errorString()));
  return fingerprintOf(head, opened.state.size);
}

FileToolBase::WalkTally FileToolBase::walkFiles(const QString &root,
                                                const std::function<bool(const QString &)> &visit) {
  // An explicit stack of open listings: a deep tree cannot exhaust the
  // worker's stack, and each folder is walked at once, before its next
  // sibling, as a recursive walk would. Raw listings: the entry's own type
  // without a stat per file, and names that are not UTF-8 are counted, not
  // lost.
  struct Open {
    QString prefix;  // the folder's path ending in "/"
    std::unique_ptr<FolderListing> listing;
  };
  const auto opened = [](const QString &folder) {
    return Open{folder.endsWith(u'/') ? folder : folder + u'/', std::make_unique<FolderListing>(folder)};
  };
  std::vector<Open> open;
  open.push_back(opened(root));
  WalkTally tally;
  FolderEntry entry;
  while (!open.empty()) {
    Open &top = open.back();
    if (!top.listing->next(entry)) {
      open.pop_back();
      continue;
    }
    // Tested before the next entry is handled, so a tree that ends exactly at the limit is not
    // reported as cut short.
    if (tally.files >= kWalkLimit) {
      tally.stoppedAtLimit = true;
      return tally;
    }
    // Links are never followed, so a link back to a parent cannot make the walk circle.
    if (entry.kind == FolderEntry::Kind::link || entry.kind == FolderEntry::Kind::other) continue;
    if (!entry.readable) {
      ++tally.unreadableNames;
      continue;
    }
    const QString path = top.prefix + entry.name;
    if (entry.kind == FolderEntry::Kind::folder) {
      // Only folders met below the root are tested by name; a walk started at "build" itself still
      // goes ahead.
      if (skippedFolderNames().contains(entry.name.toLower()) || insidePosixDeviceTree(path)) continue;
      // Adding to the vector may move its elements, so `top` must not be used after this.
      open.push_back(opened(path));
    } else {
      // Counted before the visit, so a file whose visitor ends the walk is included in the tally.
      ++tally.files;
      if (!visit(path)) return tally;
    }
  }
  return tally;
}

QString FileToolBase::walkLimitNote(const WalkTally &tally) {
  return u"文件太多，只看了前 "_s + QString::number(tally.files) +
         u" 个文件就停了，其余的没看；把 path 缩小到更具体的目录再找"_s;
}

EcmaRegex FileToolBase::globToRegExp(const QString &pattern) {
  const QString glob = QString(pattern).replace(u'\\', u'/');
  QString out = u"^"_s;
  for (qsizetype i = 0; i < glob.size();) {
    const QChar c = glob[i];
    if (c == u'*' && i + 1 < glob.size() && glob[i + 1] == u'*') {
      if (i + 2 < glob.size() && glob[i + 2] == u'/') {
        out += u"(?:.*/)?"_s;
        i += 3;
      } else {
        out += u".*"_s;
        i += 2;
      }
    } else if (c == u'*') {
      out += u"[^/]*"_s;
      ++i;
    } else if (c == u'?') {
      out += u"[^/]"_s;
      ++i;
    } else if (c == u'{') {
      const qsizetype close = glob.indexOf(u'}', i + 1);
      // A brace that is never closed is matched as a plain character.
      if (close < 0) {
        appendLiteral(out, u"{");
        ++i;
        continue;
      }
      QStringList pieces;
      for (const QString &piece : glob.mid(i + 1, close - i - 1).split(u',')) {
        QString literal;
        // Wildcards inside braces are literal: "{*.h}" matches only a name spelled "*.h".
        appendLiteral(literal, piece);
        pieces << literal;
      }
      out += u"(?:"_s + pieces.join(u'|') + u')';
      i = close + 1;
    } else {
      appendLiteral(out, QStringView(&c, 1));
      ++i;
    }
  }
  out += u'$';
  return EcmaRegex(out, u"i");
}

// A NUL byte within the probed head decides it, so UTF-16 text with Latin letters counts as
// binary; empty content does not.
bool FileToolBase::looksBinary(QByteArrayView bytes) {
  const QByteArrayView probe = bytes.first(std::min(bytes.size(), kBinaryProbeBytes));
  return !probe.isEmpty() && std::memchr(probe.data(), 0, size_t(probe.size())) != nullptr;
}

// The root is compared as plain text, so `path` must lie under it. "/a/b" under "/a" gives "b",
// whether or not the root ends in a slash.
QString FileToolBase::relativeTo(const QString &root, const QString &path) {
  QStringView rest(path);
  if (rest.startsWith(root)) rest = rest.mid(root.size());
  while (rest.startsWith(u'/')) rest = rest.mid(1);
  return rest.toString();
}

// The views point into `text`, which must outlive them. "a\r\n\nb\n" gives "a", "" and "b": a
// final break opens no further line, and empty text has none.
QList<QStringView> FileToolBase::splitLines(QStringView text) {
  QList<QStringView> lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != u'\n' && c != u'\r') continue;
    lines.append(text.mid(start, i - start));
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.append(text.mid(start));
  return lines;
}

}  // namespace q7
