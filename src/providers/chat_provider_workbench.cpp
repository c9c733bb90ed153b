// The conversation's files as the workbench lists them.

#include "core/agent/conversation_files.h"
#include "providers/chat_provider.h"

namespace q7 {

using namespace Qt::StringLiterals;

QList<ValueListModel::Row> ChatProvider::fileRows() const {
  // Kept in a local so that both iterators below belong to the same list.
  const QList<ChatItem> items = items_.items();
  QList<ValueListModel::Row> rows;
  for (const ConversationFile &file : conversationFiles(std::vector<ChatItem>(items.cbegin(), items.cend()))) {
    // The row key is the path, or the name for a file without one. Text and size stay null when
    // absent, so QML can tell an unknown size from 0 bytes.
    rows.append({file.path.isEmpty() ? file.name : file.path,
                 QVariantMap{{u"path"_s, file.path},
                             {u"name"_s, file.name},
                             {u"kind"_s, fileKindName(file.kind)},
                             {u"text"_s, file.inlineText ? QVariant(*file.inlineText) : QVariant()},
                             {u"sizeBytes"_s, file.sizeBytes ? QVariant(*file.sizeBytes) : QVariant()}}});
  }
  return rows;
}

}  // namespace q7
