/*
 * Builds the channel's two errors and the channel that answers every call with the first of them.
 */
#include "core/desktop/desktop_channel.h"

namespace q7 {

ChannelNotImplementedError::ChannelNotImplementedError(const QString &method)
    : Q7Error(QStringLiteral("no handler for \"%1\" on the desktop channel").arg(method)), method_(method) {}

ChannelPlatformError::ChannelPlatformError(QString code, std::optional<QString> message, QVariant details)
    : Q7Error(message.value_or(code)),
      code_(std::move(code)),
      platformMessage_(std::move(message)),
      details_(std::move(details)) {}

QCoro::Task<QVariant> NullDesktopChannel::invoke(QString method, QVariant) {
  // The co_return below makes this a coroutine, so the error travels in the task instead of
  // leaving the call itself.
  throw ChannelNotImplementedError(method);
  co_return QVariant();
}

}  // namespace q7
