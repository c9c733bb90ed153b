#pragma once

#include <QString>

namespace q7 {

// Why a message exists: typed by the user, posted by a reminder, or written
// on the user's behalf to continue an unfinished task.
enum class MessageOrigin { chat, reminder, autoContinue };

QString messageOriginName(MessageOrigin origin);
// Stored names read back tolerantly: anything but an exact name is chat.
MessageOrigin parseMessageOrigin(const QString &name);

}  // namespace q7
