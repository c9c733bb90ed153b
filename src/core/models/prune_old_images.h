#pragma once
// Only the newest pictures of a conversation travel to the model: older ones
// cost context and are rarely looked at again.

#include <QList>

#include "core/models/chat_message.h"

namespace q7 {

inline constexpr int kImageMessagesKept = 3;

// The newest three messages that carry images keep them; older ones lose
// them, and one that has no text left is dropped. Order kept; the input is
// not changed.
QList<ChatMessage> pruneOldImages(const QList<ChatMessage> &messages);

}  // namespace q7
