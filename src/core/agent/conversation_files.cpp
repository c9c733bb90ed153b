/*
 * Gathers the files a conversation holds by walking its chat items in order, and works out which
 * path a file tool acted on. Attachments come straight from user items, while written files come
 * from the tool traces of assistant items, where resolvedFilePath turns a successful call into an
 * absolute path. That path is taken from the result's data first and from the result's text only
 * as a fallback. shownFilePath widens this to calls that did not resolve, using the path already
 * held in the trace.
 */
#include "core/agent/conversation_files.h"

#include <QSet>

#include "core/util/json.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

bool writesFile(const QString &toolName) {
  return toolName == u"write_file"_s || toolName == u"write_document"_s || toolName == u"edit_file"_s;
}

// "已写入 `/home/u/a.md`（…": the writers name the file first, between the
// first and the last backquote of the first line.
std::optional<QString> namedInFirstLine(const QString &text) {
  // Text without a line break gives -1 here, and left(-1) keeps the whole text.
  const QStringView line = QStringView(text).left(text.indexOf(u'\n'));
  const qsizetype open = line.indexOf(u'`');
  const qsizetype close = line.lastIndexOf(u'`');
  // A lone backquote gives close == open and an empty pair close == open + 1; neither holds a
  // path. With backquotes at 4 and 17, the 12 characters from 5 on are taken.
  if (open < 0 || close <= open + 1) return std::nullopt;
  const QString path = line.sliced(open + 1, close - open - 1).toString();
  if (!path.startsWith(u'/')) return std::nullopt;
  return path;
}

QString lastSegment(const QString &path) {
  const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  // A path ending in a separator has no last segment, so it is returned whole; "/home/u/a.md" is
  // cut at 7 and gives "a.md".
  if (cut < 0 || cut == path.size() - 1) return path;
  return path.mid(cut + 1);
}

}  // namespace

QString fileKindName(FileKind kind) {
  switch (kind) {
    case FileKind::markdown: return u"markdown"_s;
    case FileKind::text: return u"text"_s;
    case FileKind::image: return u"image"_s;
    case FileKind::document: return u"document"_s;
    case FileKind::binary: break;
  }
  return u"binary"_s;
}

FileKind ConversationFile::kindOf(const QString &name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  // "README" and "notes." have no extension and count as binary; "Report.PDF" becomes "pdf" and so
  // a document.
  if (dot < 0 || dot == name.size() - 1) return FileKind::binary;
  const QString extension = name.mid(dot + 1).toLower();
  static const QSet<QString> markdown{u"md"_s, u"markdown"_s};
  static const QSet<QString> text{u"txt"_s,  u"log"_s,  u"json"_s, u"yaml"_s, u"yml"_s,  u"toml"_s, u"ini"_s,
                                  u"csv"_s,  u"xml"_s,  u"html"_s, u"css"_s,  u"js"_s,   u"ts"_s,   u"py"_s,
                                  u"dart"_s, u"java"_s, u"kt"_s,   u"c"_s,    u"h"_s,    u"cpp"_s,  u"cs"_s,
                                  u"go"_s,   u"rs"_s,   u"sh"_s,   u"ps1"_s,  u"bat"_s,  u"sql"_s};
  static const QSet<QString> image{u"png"_s, u"jpg"_s, u"jpeg"_s, u"gif"_s, u"webp"_s, u"bmp"_s};
  static const QSet<QString> document{u"pdf"_s, u"docx"_s, u"xlsx"_s, u"doc"_s, u"xls"_s, u"pptx"_s};
  if (markdown.contains(extension)) return FileKind::markdown;
  if (text.contains(extension)) return FileKind::text;
  if (image.contains(extension)) return FileKind::image;
  if (document.contains(extension)) return FileKind::document;
  return FileKind::binary;
}

QList<ConversationFile> conversationFiles(const std::vector<ChatItem> &items) {
  QList<ConversationFile> files;
  QSet<QString> seen;
  for (const ChatItem &item : items) {
    if (const auto *user = std::get_if<UserItem>(&item)) {
      for (const Attachment &attachment : user->attachments) {
        // Written paths start with "/", so the prefix keeps an attachment's key from ever matching
        // one of them in the shared set.
        const QString key = u"inline:"_s + attachment.name;
        if (seen.contains(key)) continue;
        seen.insert(key);
        files.append({.path = QString(),
                      .name = attachment.name,
                      .kind = ConversationFile::kindOf(attachment.name),
                      .inlineText = attachment.text,
                      .sizeBytes = attachment.sizeBytes});
      }
      continue;
    }
    const auto *assistant = std::get_if<std::shared_ptr<AssistantItem>>(&item);
    if (assistant == nullptr || !*assistant) continue;
    for (const ToolTrace &trace : (*assistant)->traces) {
      // resolvedFilePath also answers for other tools whose data holds a path, so without this
      // check a file merely read could be listed as written.
      if (!writesFile(trace.call.name)) continue;
      const std::optional<QString> resolved = resolvedFilePath(trace);
      if (!resolved) continue;
      const QString &path = *resolved;
      if (seen.contains(path)) continue;
      seen.insert(path);
      files.append({.path = path, .name = lastSegment(path), .kind = ConversationFile::kindOf(path)});
    }
  }
  return files;
}

std::optional<QString> resolvedFilePath(const ToolTrace &trace) {
  if (!trace.result || !trace.result->ok) return std::nullopt;
  if (trace.result->data) {
    // A missing or relative "path" does not end the search: the first line of the text is tried
    // next.
    if (std::optional<QString> path = stringMember(*trace.result->data, "path"); path && path->startsWith(u'/'))
      return path;
  }
  if (!writesFile(trace.call.name)) return std::nullopt;
  return namedInFirstLine(trace.result->content);
}

std::optional<QString> shownFilePath(const ToolTrace &trace) {
  if (std::optional<QString> done = resolvedFilePath(trace)) return done;
  return trace.path;
}

}  // namespace q7
