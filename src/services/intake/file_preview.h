#pragma once
// What the chat's file pane shows for one of the conversation's files: its
// text, its picture bytes or only its facts, or a sentence saying why not.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "core/agent/conversation_files.h"

namespace q7 {

struct FilePreview {
  FileKind kind = FileKind::binary;
  std::optional<QString> text;
  std::optional<QByteArray> bytes;
  qint64 size = 0;
  bool truncated = false;
  std::optional<QString> message;  // with no text and no bytes
  std::optional<QDateTime> modified;
};

class FilePreviewService {
 public:
  static constexpr qint64 kImageBytes = 8 * 1024 * 1024;
  static constexpr qint64 kTextBytes = 262'144;

  // Never throws: every problem is a preview with a message. The disk is
  // read on a worker.
  QCoro::Task<FilePreview> load(ConversationFile file) const;
  // The same, blocking.
  static FilePreview loadNow(const ConversationFile &file);
};

}  // namespace q7
