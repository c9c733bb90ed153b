/*
 * Asks the native side about the lock state, human input, the hotkey, notifications and
 * keep-awake, and turns the replies into plain values. Every such request goes through call(),
 * which folds the two channel errors it knows into an empty result, so the public methods only
 * have to choose a default. Hotkey presses travel the other way: the channel's handler publishes
 * them into a broadcast that hotkeyPressed() listens to.
 */
#include "services/desktop/windows_desktop_shell.h"

#include "core/desktop/desktop_values.h"

namespace q7 {

using namespace Qt::StringLiterals;
namespace dv = desktop_value;

WindowsDesktopShell::WindowsDesktopShell(std::shared_ptr<DesktopChannel> channel) : channel_(std::move(channel)) {
  // The handler holds the broadcast's shared state, not the shell.
  channel_->setHandler([presses = presses_](const QString &method, const QVariant &) mutable {
    if (method == u"hotkeyPressed") presses.publish(HotkeyPress{});
  });
}

QCoro::Task<std::optional<QVariant>> WindowsDesktopShell::call(QString method, QVariant argument) {
  if (missing_) co_return std::nullopt;
  try {
    auto invoke = channel_->invoke(method, std::move(argument));
    const QVariant reply = co_await invoke;
    co_return reply;
  } catch (const ChannelNotImplementedError &) {
    // Nothing in this class clears the flag again, so a host that gains the module later needs a
    // new shell.
    missing_ = true;
  } catch (const ChannelPlatformError &) {
  }
  co_return std::nullopt;
}

QCoro::Task<bool> WindowsDesktopShell::isLocked() {
  auto ask = call(u"isLocked"_s);
  const std::optional<QVariant> reply = co_await ask;
  // An empty result reads as unlocked, so a caller cannot tell a failed call from a host that
  // answered false.
  co_return reply && dv::toFlag(*reply);
}

QCoro::Task<std::optional<std::chrono::milliseconds>> WindowsDesktopShell::lastHumanInput() {
  auto ask = call(u"lastHumanInputMs"_s);
  const std::optional<QVariant> reply = co_await ask;
  // A failed call, a null reply and a negative number all come out as none, while 0 is kept as a
  // real reading.
  if (!reply || dv::isNull(*reply)) co_return std::nullopt;
  const qint64 ms = dv::toNumber(*reply, u"lastHumanInputMs");
  if (ms < 0) co_return std::nullopt;
  co_return std::chrono::milliseconds(ms);
}

QCoro::Task<bool> WindowsDesktopShell::registerHotkey() {
  auto ask = call(u"registerHotkey"_s);
  const std::optional<QVariant> reply = co_await ask;
  co_return reply && dv::toFlag(*reply);
}

QCoro::Task<> WindowsDesktopShell::unregisterHotkey() {
  auto ask = call(u"unregisterHotkey"_s);
  co_await ask;
}

QCoro::AsyncGenerator<HotkeyPress> WindowsDesktopShell::hotkeyPressed(StopToken stop) {
  return presses_.listen(std::move(stop));
}

QCoro::Task<bool> WindowsDesktopShell::showNotification(QString title, QString body) {
  auto ask = call(u"notify"_s, QVariantMap{{u"title"_s, title}, {u"body"_s, body}});
  const std::optional<QVariant> reply = co_await ask;
  co_return reply && dv::toFlag(*reply);
}

QCoro::Task<> WindowsDesktopShell::keepAwake(bool on) {
  auto ask = call(u"keepAwake"_s, QVariantMap{{u"on"_s, on}});
  co_await ask;
}

}  // namespace q7
