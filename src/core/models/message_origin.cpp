/*
 * Converts between an origin and its stored name; parsing compares against messageOriginName, so
 * the two directions agree.
 */
#include "core/models/message_origin.h"

namespace q7 {

using namespace Qt::StringLiterals;

QString messageOriginName(MessageOrigin origin) {
  switch (origin) {
    case MessageOrigin::chat: return u"chat"_s;
    case MessageOrigin::reminder: return u"reminder"_s;
    case MessageOrigin::autoContinue: return u"autoContinue"_s;
  }
  return u"chat"_s;
}

MessageOrigin parseMessageOrigin(const QString &name) {
  // Chat needs no place in this list, because it is also the answer when nothing matches.
  for (MessageOrigin origin : {MessageOrigin::reminder, MessageOrigin::autoContinue}) {
    if (messageOriginName(origin) == name) return origin;
  }
  return MessageOrigin::chat;
}

}  // namespace q7
