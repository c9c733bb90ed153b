#pragma once

#include <QList>

#include "core/models/chat_message.h"

namespace q7 {

// Keeps the two newest images of an unattended run's context; older
// screenshots are replaced by a note saying how to get them back. The input
// is left as it is.
QList<ChatMessage> capUnattendedImages(const QList<ChatMessage> &messages);

}  // namespace q7
