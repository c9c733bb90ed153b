#pragma once
// A scripted native desktop host behind the desktop channel. Each method
// answers with a scripted reply (a value of an exact type, a not-implemented
// answer, a platform error or any other exception), optionally after a real
// delay so that overlapping calls really overlap. One-off replies queued for
// a method come first, then the method's standing answer (a fixed reply or a
// responder that sees the argument; the last one set holds); a method with
// neither is not implemented, like a host without it. Every call and
// argument is recorded.

#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>

#include "core/desktop/desktop_channel.h"

namespace q7::test {

class FakeDesktopHost : public DesktopChannel {
 public:
  struct Reply {
    enum class Kind { value, notImplemented, platformError, exception };
    Kind kind = Kind::value;
    QVariant value;
    QString code;
    std::optional<QString> message;
    QVariant details;
    std::exception_ptr error;
    int delayMs = 0;

    static Reply of(QVariant value) {
      Reply reply;
      reply.value = std::move(value);
      return reply;
    }
    static Reply notImplemented() {
      Reply reply;
      reply.kind = Kind::notImplemented;
      return reply;
    }
    static Reply platformError(QString code, std::optional<QString> message = std::nullopt, QVariant details = {});
    static Reply raise(std::exception_ptr error);
    Reply after(int ms) const {
      Reply copy = *this;
      copy.delayMs = ms;
      return copy;
    }
  };
  using Responder = std::function<Reply(const QVariant &argument)>;

  struct Call {
    QString method;
    QVariant argument;
  };

  void reply(const QString &method, Reply reply) {
    standing_[method] = [reply](const QVariant &) { return reply; };
  }
  void reply(const QString &method, QVariant value) { reply(method, Reply::of(std::move(value))); }
  void replyOnce(const QString &method, Reply reply) { queued_[method].push_back(std::move(reply)); }
  void respond(const QString &method, Responder responder) { standing_[method] = std::move(responder); }

  QCoro::Task<QVariant> invoke(QString method, QVariant argument = {}) override;
  void setHandler(DesktopCallHandler handler) override { handler_ = std::move(handler); }

  const QList<Call> &calls() const { return calls_; }
  QList<Call> callsOf(const QString &method) const;
  qsizetype countOf(const QString &method) const { return callsOf(method).size(); }
  QStringList methods() const;
  void clearCalls() { calls_.clear(); }

  // A call from the native side into the application: the answer is null.
  QVariant callApplication(const QString &method, const QVariant &argument = {});
  bool hasHandler() const { return static_cast<bool>(handler_); }

 private:
  Reply next(const QString &method, const QVariant &argument);

  std::map<QString, Responder> standing_;
  std::map<QString, std::deque<Reply>> queued_;
  QList<Call> calls_;
  DesktopCallHandler handler_;
};

// Numbers typed as the codec gives them: a 64-bit integer, never an int.
inline QVariant i64(qint64 value) { return QVariant::fromValue<qint64>(value); }
inline QVariant nullValue() { return QVariant::fromValue(nullptr); }
// A rectangle's four numbers merged into a map.
QVariantMap withRect(QVariantMap map, qint64 left, qint64 top, qint64 width, qint64 height);

}  // namespace q7::test
