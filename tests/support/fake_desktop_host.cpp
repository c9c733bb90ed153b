/*
 * Plays the native side of the desktop channel from a script. Each invoke is logged, gets its
 * reply from next(), waits out the reply's delay if it has one, and then returns a value or
 * throws. callsOf() and methods() read that log back in call order, while callApplication() goes
 * the other way and hands a call to the application's handler.
 */
#include "support/fake_desktop_host.h"

#include <QStringList>

#include <QCoro/QCoroTimer>

#include <chrono>

namespace q7::test {

FakeDesktopHost::Reply FakeDesktopHost::Reply::platformError(QString code, std::optional<QString> message,
                                                             QVariant details) {
  Reply reply;
  reply.kind = Kind::platformError;
  reply.code = std::move(code);
  reply.message = std::move(message);
  reply.details = std::move(details);
  return reply;
}

FakeDesktopHost::Reply FakeDesktopHost::Reply::raise(std::exception_ptr error) {
  Reply reply;
  reply.kind = Kind::exception;
  reply.error = std::move(error);
  return reply;
}

// Queued replies are used up first, one per call in order; once the queue is empty the standing
// function answers every further call from its argument. A method with neither counts as not
// implemented.
FakeDesktopHost::Reply FakeDesktopHost::next(const QString &method, const QVariant &argument) {
  if (auto queued = queued_.find(method); queued != queued_.end() && !queued->second.empty()) {
    Reply reply = std::move(queued->second.front());
    queued->second.pop_front();
    return reply;
  }
  if (auto standing = standing_.find(method); standing != standing_.end()) return standing->second(argument);
  return Reply::notImplemented();
}

QCoro::Task<QVariant> FakeDesktopHost::invoke(QString method, QVariant argument) {
  calls_.append(Call{method, argument});
  // Chosen before the delay, so overlapping calls take queued replies in the order they were made,
  // not the order they finish.
  const Reply reply = next(method, argument);
  if (reply.delayMs > 0) {
    auto sleep = QCoro::sleepFor(std::chrono::milliseconds(reply.delayMs));
    co_await sleep;
  }
  switch (reply.kind) {
    case Reply::Kind::value:
      co_return reply.value;
    case Reply::Kind::notImplemented:
      throw ChannelNotImplementedError(method);
    case Reply::Kind::platformError:
      throw ChannelPlatformError(reply.code, reply.message, reply.details);
    case Reply::Kind::exception:
      std::rethrow_exception(reply.error);
  }
  co_return QVariant();
}

QList<FakeDesktopHost::Call> FakeDesktopHost::callsOf(const QString &method) const {
  QList<Call> out;
  for (const Call &call : calls_)
    if (call.method == method) out << call;
  return out;
}

QStringList FakeDesktopHost::methods() const {
  QStringList out;
  for (const Call &call : calls_) out << call.method;
  return out;
}

QVariant FakeDesktopHost::callApplication(const QString &method, const QVariant &argument) {
  if (handler_) handler_(method, argument);
  // The handler's own result is dropped; the caller gets a valid variant holding nullptr, with or
  // without a handler.
  return QVariant::fromValue(nullptr);
}

QVariantMap withRect(QVariantMap map, qint64 left, qint64 top, qint64 width, qint64 height) {
  map.insert(QStringLiteral("left"), i64(left));
  map.insert(QStringLiteral("top"), i64(top));
  map.insert(QStringLiteral("width"), i64(width));
  map.insert(QStringLiteral("height"), i64(height));
  return map;
}

}  // namespace q7::test
