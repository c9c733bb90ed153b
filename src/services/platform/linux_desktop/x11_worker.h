#pragma once
// Runs one blocking X operation on a worker over a connection of its own,
// so a long typing batch holds neither the event loop nor other calls.

#include <QByteArray>
#include <QFuture>
#include <QVariant>
#include <QtConcurrent>

#include <QCoro/QCoroFuture>

#include <functional>
#include <memory>
#include <optional>

#include "core/desktop/desktop_channel.h"
#include "services/platform/linux_desktop/x11_connection.h"

namespace q7::x11 {

template <typename T>
struct WorkerOutcome {
  std::optional<T> value;
  std::optional<ChannelPlatformError> error;
};

// keepConnecting, where given, bounds the wait for the server to take the
// connection (see Connection::openWhile): a connection it gives up on is
// "x11_unresponsive", with nothing done.
template <typename T, typename Operation>
QCoro::Task<T> onWorker(QByteArray display, Operation operation, std::function<bool()> keepConnecting = {}) {
  QFuture<WorkerOutcome<T>> future = QtConcurrent::run([display, operation, keepConnecting]() -> WorkerOutcome<T> {
    try {
      bool unanswered = false;
      const std::unique_ptr<Connection> connection =
          keepConnecting ? Connection::openWhile(display, keepConnecting, unanswered) : Connection::open(display);
      if (unanswered)
        return {std::nullopt,
                ChannelPlatformError(QStringLiteral("x11_unresponsive"),
                                     QStringLiteral("X 显示服务器一直没有回应（也许被别的程序独占着），什么也没做。"))};
      if (!connection)
        return {std::nullopt, ChannelPlatformError(QStringLiteral("x11_unreachable"),
                                                   QStringLiteral("连不上 X 显示服务器。"))};
      return {operation(*connection), std::nullopt};
    } catch (const ChannelPlatformError &error) {
      return {std::nullopt, error};
    }
  });
  WorkerOutcome<T> outcome = co_await future;
  if (outcome.error) throw *outcome.error;
  co_return std::move(*outcome.value);
}

}  // namespace q7::x11
