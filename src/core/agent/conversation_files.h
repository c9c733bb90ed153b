#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <vector>

#include "core/agent/chat_item.h"

namespace q7 {

enum class FileKind { markdown, text, image, document, binary };

// The kind's name as the screens read it ("markdown", "text", …).
QString fileKindName(FileKind kind);

// A file that belongs to a conversation: attached by the user (no path; the
// text lives in the conversation) or written by the assistant (on disk).
struct ConversationFile {
  QString path;  // empty for an attachment
  QString name;
  FileKind kind = FileKind::binary;
  std::optional<QString> inlineText;  // attachments only
  std::optional<qint64> sizeBytes;    // attachments only

  // From the extension after the last ".", in any letter case.
  static FileKind kindOf(const QString &name);

  friend bool operator==(const ConversationFile &, const ConversationFile &) = default;
};

// The conversation's files in chat order, each once: attachments by name,
// written files by the path the tool resolved and wrote, taken from
// successful write_file, write_document and edit_file calls.
QList<ConversationFile> conversationFiles(const std::vector<ChatItem> &items);

// The file a finished, successful call of a file tool acted on, as the tool
// resolved it ("~/a.md" the file under home, "a.md" the one in the working
// folder): the result's "path", or, for a result read back from the store,
// the absolute path its first line names in `…`. None for other calls.
std::optional<QString> resolvedFilePath(const ToolTrace &trace);

// The file any call of a file tool names, running, failed or done, in the
// one form the tool resolved: resolvedFilePath, else the path noted when
// the call started.
std::optional<QString> shownFilePath(const ToolTrace &trace);

}  // namespace q7
