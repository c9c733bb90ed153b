#pragma once
// How the X11 desktop's operations fail: a ChannelPlatformError with a
// short code and, where it helps the model, a Chinese sentence.

#include <QString>

#include <optional>

#include "core/desktop/desktop_channel.h"
#include "services/platform/linux_desktop/x11_connection.h"

namespace q7::x11 {

[[noreturn]] inline void fail(const QString &code, std::optional<QString> message = std::nullopt) {
  throw ChannelPlatformError(code, std::move(message));
}

inline void requireLive(Connection &connection) {
  using namespace Qt::StringLiterals;
  if (connection.broken()) fail(u"x11_connection_lost"_s, u"与 X 显示服务器的连接断了。"_s);
}

}  // namespace q7::x11
