/*
 * Turns a path as typed into one absolute, normalised path by text work alone. resolve() first
 * refuses empty, NUL-holding, overlong or space-led input, then replaces a leading folder word,
 * then "~", then variables, each step working on the text the last one returned, and passes the
 * outcome through normalizePath() and isAbsolute(). What cannot be placed leaves as a
 * PathResolveException whose message names the trouble. normalizePath() stands alone and needs no
 * resolver.
 */
#include "core/code/path_resolver.h"

#include <QStringList>

#include <array>

#include "core/util/file_names.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

constexpr qsizetype kMaxPathLength = 4096;
// A value may itself hold references, so expansion repeats until nothing changes; the limit ends a
// variable that refers to itself.
constexpr int kVariablePasses = 5;

struct FolderWords {
  KnownFolder folder;
  std::array<const char16_t *, 4> words;
  const char16_t *label;
};

// Words are compared with a lower-cased segment, so Latin ones must stand here in lower case;
// nullptr fills unused places.
const std::array<FolderWords, 3> kFolderWords{{
    {KnownFolder::desktop, {u"桌面", u"desktop", nullptr, nullptr}, u"桌面"},
    {KnownFolder::documents, {u"文档", u"我的文档", u"documents", u"doc"}, u"文档"},
    {KnownFolder::downloads, {u"下载", u"下载文件夹", u"downloads", u"download"}, u"下载"},
}};

bool isSeparator(QChar c, PathStyle style) { return c == u'/' || (style == PathStyle::windows && c == u'\\'); }

qsizetype firstSeparator(QStringView text, PathStyle style) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (isSeparator(text[i], style)) return i;
  }
  return -1;
}

// Skips a run of separators from index i.
qsizetype skipSeparators(QStringView text, qsizetype i, PathStyle style) {
  while (i < text.size() && isSeparator(text[i], style)) ++i;
  return i;
}

// The root prefix as written in the result, and where the rest begins in
// the text.
std::pair<QString, qsizetype> splitRoot(const QString &text, PathStyle style) {
  if (style == PathStyle::posix) {
    if (text.startsWith(u'/')) return {u"/"_s, 1};
    return {QString(), 0};
  }
  if (text.startsWith(u"\\\\")) {
    // Server and share; the rest starts after the share as written, even
    // when runs of separators stood between them.
    const qsizetype serverEnd = [&] {
      qsizetype i = 2;
      while (i < text.size() && !isSeparator(text[i], style)) ++i;
      return i;
    }();
    const QString server = text.mid(2, serverEnd - 2);
    const qsizetype shareStart = skipSeparators(text, serverEnd, style);
    qsizetype shareEnd = shareStart;
    while (shareEnd < text.size() && !isSeparator(text[shareEnd], style)) ++shareEnd;
    if (shareStart > serverEnd && shareEnd > shareStart) {
      // "\\srv\\\pub\x" gives the root "\\srv\pub", and the rest starts at "\x".
      return {u"\\\\"_s + server + u'\\' + text.mid(shareStart, shareEnd - shareStart), shareEnd};
    }
    return {u"\\\\"_s + server, serverEnd};
  }
  // The backslash is added even when none was written, so "C:x" and "C:\x" share the root "C:\"
  // and normalise alike.
  if (startsWithDrive(text)) return {text.left(2) + u'\\', 2};
  if (text.startsWith(u'/') || text.startsWith(u'\\')) return {u"\\"_s, 1};
  return {QString(), 0};
}

bool isAbsolute(QStringView text, PathStyle style) {
  if (style == PathStyle::posix) return text.startsWith(u'/');
  if (text.size() >= 3 && startsWithDrive(text) && (text[2] == u'\\' || text[2] == u'/')) return true;
  // On Windows one leading backslash is not enough, since "\x" depends on the current drive;
  // resolve() refuses it.
  return text.startsWith(u"\\\\") || text.startsWith(u'/');
}

QString quoted(const QString &text) { return u'`' + text + u'`'; }

}  // namespace

QString normalizePath(const QString &path, PathStyle style) {
  const auto [root, restStart] = splitRoot(path, style);
  const QChar separator = style == PathStyle::windows ? u'\\' : u'/';
  QStringList pieces;
  qsizetype i = restStart;
  while (i < path.size()) {
    i = skipSeparators(path, i, style);
    qsizetype end = i;
    while (end < path.size() && !isSeparator(path[end], style)) ++end;
    const QString piece = path.mid(i, end - i);
    i = end;
    if (piece.isEmpty() || piece == u".") continue;
    if (piece == u"..") {
      // "/a/../../b": the first ".." removes "a", the second finds nothing to remove and is
      // dropped, giving "/b".
      if (!pieces.isEmpty()) pieces.removeLast();
      continue;
    }
    pieces << piece;
  }
  const QString joined = pieces.join(separator);
  if (root.isEmpty()) return joined;
  // A share root has no closing separator, so a bare "\\srv\pub" gets one, while "C:\" and "/"
  // stay as they are.
  if (pieces.isEmpty()) return root.endsWith(separator) ? root : root + separator;
  return root.endsWith(separator) ? root + joined : root + separator + joined;
}

QString PathResolver::replaceKnownFolder(const QString &text) const {
  const qsizetype cut = firstSeparator(text, style_);
  // Only a whole first segment counts: "desktop/a" becomes the folder plus "/a", while
  // "desktop.txt" is left alone.
  const QString segment = cut < 0 ? text : text.left(cut);
  if (segment.isEmpty()) return text;
  const QString lower = segment.toLower();
  for (const auto &row : kFolderWords) {
    for (const char16_t *word : row.words) {
      if (!word || lower != QStringView(word)) continue;
      const auto found = knownFolders_.find(row.folder);
      if (found == knownFolders_.end()) {
        throw PathResolveException(u"我没探到「"_s + QString::fromUtf16(row.label) + u"」在哪儿。请改用绝对路径。"_s);
      }
      return found->second + (cut < 0 ? QString() : text.mid(cut));
    }
  }
  return text;
}

QString PathResolver::expandHome(const QString &text) const {
  // Without a home folder "~/x" would turn into the root-level "/x" here.
  if (style_ == PathStyle::posix && home_.isEmpty()) return text;
  if (text == u"~") return home_;
  // "~bob/x" names another user's home and is not expanded; it stays relative and resolve()
  // refuses it.
  if (text.size() >= 2 && text[0] == u'~' && isSeparator(text[1], style_)) return home_ + text.mid(1);
  return text;
}

QString PathResolver::expandVariables(const QString &text) const {
  const auto valueOf = [this](const QString &name) -> std::optional<QString> {
    const auto value = lookupEnv(name);
    // Empty counts as unset: "%X%/a" would otherwise shrink to the root-level "/a".
    if (!value || value->isEmpty()) {
      throw PathResolveException(u"环境变量 `%"_s + name + u"%` 没有值，认不出这个路径。请改用绝对路径。"_s);
    }
    return value;
  };
  QString current = text;
  for (int pass = 0; pass < kVariablePasses; ++pass) {
    QString next = replacePercentReferences(current, valueOf);
    if (next == current) break;
    current = std::move(next);
  }
  return current;
}

QString PathResolver::resolve(const QString &path) const {
  // Taken exactly as written: "a.txt " names another file than "a.txt",
  // and trimming would read or replace that one.
  if (trim(path).isEmpty()) throw PathResolveException(u"路径是空的。"_s);
  if (auto refusal = nulInPath(path)) throw PathResolveException(*refusal);
  if (path.size() > kMaxPathLength) throw PathResolveException(u"路径长得不正常（超过 4096 字符）。"_s);
  if (isTrimSpace(path.front().unicode())) {
    throw PathResolveException(quoted(path) +
                               u" 开头有空白字符（空格、制表符或换行）。路径按原样使用，不会替你去掉；删掉开头的空白再来。"_s);
  }
  QString text = path;
  // The order matters: a folder word or "~" that comes out of a variable is not expanded any more,
  // and fails the absolute check below.
  text = replaceKnownFolder(text);
  text = expandHome(text);
  text = expandVariables(text);
  // A variable's value is outside text too.
  if (auto refusal = nulInPath(text)) throw PathResolveException(*refusal);
  // Done before normalizePath(), whose splitRoot() knows a server only by two backslashes, so
  // "//srv/pub" is read as a share too.
  if (style_ == PathStyle::windows) text.replace(u'/', u'\\');
  const QString result = normalizePath(text, style_);
  if (isAbsolute(result, style_)) return result;
  throw PathResolveException(quoted(path) +
                             u" 是相对路径，但不知道相对于哪儿。请给绝对路径，或者用「桌面」「文档」「下载」开头。"_s);
}

}  // namespace q7
