#pragma once
// The one method channel to the native desktop host ("tolvane/desktop").
// A call is a method name and one argument value; the answer is a value, or
// one of the two channel errors below. Values are the codec's set held in
// QVariant with their exact types: null (an invalid QVariant or nullptr),
// bool, qint64, double, QString, QByteArray, QVariantList and QVariantMap.
// The readers in desktop_values.h turn replies into numbers, flags and texts.
//
// The application reaches the native desktop (windows, capture, control trees,
// text recognition, input, background clicks and typing, clipboard, lock state,
// idle time, hot key, notifications, keep-awake) through one method channel,
// `DesktopChannel` (`core/desktop/desktop_channel.h`): `invoke(method,
// argument)` answers a value or raises `ChannelNotImplementedError` (no native
// module, or not this method) or `ChannelPlatformError` (code, optional
// message, optional details); `setHandler` takes the calls the native side
// makes (answered with null). Values keep the codec's exact types in `QVariant`
// (null, bool, qint64, double, QString, QByteArray, lists, maps with text
// keys), and `desktop_values.h` holds the one set of reading rules (numbers
// truncate toward zero and saturate, NaN and none read 0; a flag is only the
// boolean true; a missing text is empty; any other shape is
// `DesktopReplyError`). Several calls may be in flight at once.
// `defaultDesktopChannel()` (`services/desktop/`) is the process's channel: the
// `LinuxDesktopHost`, made once on the GUI thread after the application object
// exists (before that, or from another thread, a `NullDesktopChannel` that
// implements nothing). Tests use the scripted `FakeDesktopHost`
// (`tests/support/fake_desktop_host.h`): replies of exact types or errors per
// method, real delays, a record of every call, and `callApplication` for calls
// from the native side.
//
// Invariants: the engine reaches the native desktop only through this channel;
// replies keep the codec's exact types and are read only through
// `desktop_values.h`; a not-implemented answer is an answer, never a crash;
// several calls may be in flight, and none holds the event loop (slow work runs
// on the host's workers).

#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "core/util/errors.h"

namespace q7 {

// The host has no handler for the channel, or not for this method.
class ChannelNotImplementedError : public Q7Error {
 public:
  explicit ChannelNotImplementedError(const QString &method);
  QString typeName() const override { return QStringLiteral("ChannelNotImplementedError"); }
  const QString &method() const { return method_; }

 private:
  QString method_;
};

// The host tried and failed: a short code, where it can a message sentence
// meant for the model, and optional details.
class ChannelPlatformError : public Q7Error {
 public:
  ChannelPlatformError(QString code, std::optional<QString> message = std::nullopt, QVariant details = {});
  QString typeName() const override { return QStringLiteral("ChannelPlatformError"); }
  const QString &code() const { return code_; }
  const std::optional<QString> &platformMessage() const { return platformMessage_; }
  const QVariant &details() const { return details_; }

 private:
  QString code_;
  std::optional<QString> platformMessage_;
  QVariant details_;
};

// A call the native side makes into the application; the application always
// answers it with null.
using DesktopCallHandler = std::function<void(const QString &method, const QVariant &argument)>;

class DesktopChannel {
 public:
  virtual ~DesktopChannel() = default;

  // Several calls may be in flight at once; each gets its own answer. No time
  // limit: the native side bounds its own work.
  virtual QCoro::Task<QVariant> invoke(QString method, QVariant argument = {}) = 0;
  // Replaces the handler of calls from the native side (an empty one drops
  // them).
  virtual void setHandler(DesktopCallHandler handler) = 0;
};

// The channel where no native side runs: every method is not implemented,
// and nothing ever calls the handler.
class NullDesktopChannel final : public DesktopChannel {
 public:
  QCoro::Task<QVariant> invoke(QString method, QVariant argument = {}) override;
  void setHandler(DesktopCallHandler) override {}
};

// The channel of this process, shared by all its owners.
std::shared_ptr<DesktopChannel> defaultDesktopChannel();

}  // namespace q7
