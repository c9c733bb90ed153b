// The conversation's files as the workbench lists them.

#include "core/agent/conversation_files.h"
#include "providers/chat_provider.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

QString kindName(FileKind kind) {
  switch (kind) {
    case FileKind::markdown: return u"markdown"_s;
    case FileKind::text: return u"text"_s;
    case FileKind::image: return u"image"_s;
    case FileKind::document: return u"document"_s;
    case FileKind::binary: break;
  }
  return u"binary"_s;
}

}  // namespace

QVariantList ChatProvider::fileValues() const {
  const QList<ChatItem> items = items_.items();
  QVariantList list;
  for (const ConversationFile &file : conversationFiles(std::vector<ChatItem>(items.cbegin(), items.cend()))) {
    list.append(QVariantMap{{u"path"_s, file.path},
                            {u"name"_s, file.name},
                            {u"kind"_s, kindName(file.kind)},
                            {u"text"_s, file.inlineText ? QVariant(*file.inlineText) : QVariant()},
                            {u"sizeBytes"_s, file.sizeBytes ? QVariant(*file.sizeBytes) : QVariant()}});
  }
  return list;
}

}  // namespace q7
