// The conversation's files as the workbench lists them.

#include "core/agent/conversation_files.h"
#include "providers/chat_provider.h"

namespace q7 {

using namespace Qt::StringLiterals;

QVariantList ChatProvider::fileValues() const {
  const QList<ChatItem> items = items_.items();
  QVariantList list;
  for (const ConversationFile &file : conversationFiles(std::vector<ChatItem>(items.cbegin(), items.cend()))) {
    list.append(QVariantMap{{u"path"_s, file.path},
                            {u"name"_s, file.name},
                            {u"kind"_s, fileKindName(file.kind)},
                            {u"text"_s, file.inlineText ? QVariant(*file.inlineText) : QVariant()},
                            {u"sizeBytes"_s, file.sizeBytes ? QVariant(*file.sizeBytes) : QVariant()}});
  }
  return list;
}

}  // namespace q7
