/*
 * Drives the browser card: it shows the profile mode and session status, and runs login, logout
 * and mode changes. Settings and operations may arrive in either order; the first status query
 * starts once both are there. Actions go through run(), which lets one run at a time, reports its
 * text and then asks for the status again. Switching to the persistent profile first passes
 * confirmPersistentNoticeAsync(), which waits for answerNotice(). The coroutines hold weak
 * pointers to the card and the settings and check them after a wait, since the page can close at
 * any suspension.
 */
#include "providers/settings/browser_card_state.h"

#include <QTimer>

#include "core/browser/browser_exception.h"
#include "core/util/debug_log.h"
#include "core/util/detached.h"
#include "core/util/text.h"
#include "providers/chat_provider.h"
#include "providers/settings/settings_texts.h"
#include "services/runtime/q7_runtime.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// Forwards to the runtime and returns its tasks as they are, so exceptions surface where the card
// awaits them. Because it shares ownership of the runtime, a coroutine holding the operations also
// keeps the runtime alive.
class RuntimeBrowserOperations : public BrowserOperations {
 public:
  explicit RuntimeBrowserOperations(std::shared_ptr<Q7Runtime> runtime) : runtime_(std::move(runtime)) {}
  QCoro::Task<BrowserSessionStatus> status() override { return runtime_->browserStatus(); }
  QCoro::Task<QString> login() override { return runtime_->browserLogin(); }
  QCoro::Task<QString> finishLogin() override { return runtime_->browserFinishLogin(); }
  QCoro::Task<QString> logout() override { return runtime_->browserLogout(); }
  QCoro::Task<> reload() override { return runtime_->reloadBrowser(); }

 private:
  std::shared_ptr<Q7Runtime> runtime_;
};

}  // namespace

std::shared_ptr<BrowserOperations> runtimeBrowserOperations(std::shared_ptr<Q7Runtime> runtime) {
  return std::make_shared<RuntimeBrowserOperations>(std::move(runtime));
}

BrowserCardState::BrowserCardState(QObject *parent) : QObject(parent) {}

BrowserCardState::~BrowserCardState() {
  // A notice nobody will answer any more counts as declined, so what waits
  // on it ends instead of hanging on.
  if (notice_) notice_->set(false);
}

void BrowserCardState::setSettings(SettingsProvider *settings) {
  if (settings_ == settings) return;
  if (settings_) disconnect(settings_, nullptr, this, nullptr);
  settings_ = settings;
  if (settings_) {
    // Recorded before connecting, so a profile that is already persistent when the page opens is
    // not taken for a switch by the first notification.
    seenMode_ = fromBrowserProfile(settings_->browserProfileMode());
    connect(settings_, &SettingsProvider::changed, this, &BrowserCardState::onSettings);
  }
  startIfReady();
  Q_EMIT changed();
}

void BrowserCardState::setChat(QObject *chat) {
  if (chat_ == chat) return;
  chat_ = chat;
  // A chat that is not a ChatProvider leaves the operations as they are, for instance those given
  // through setOperations().
  if (auto *provider = qobject_cast<ChatProvider *>(chat)) operations_ = runtimeBrowserOperations(provider->runtime());
  startIfReady();
  Q_EMIT changed();
}

void BrowserCardState::setOperations(std::shared_ptr<BrowserOperations> operations) {
  operations_ = std::move(operations);
  startIfReady();
}

void BrowserCardState::startIfReady() {
  // The flag is not cleared again, so this starts at most one query per card; later ones come from
  // refresh(), an action or a mode change.
  if (started_ || !settings_ || !operations_) return;
  started_ = true;
  runDetached(refreshAsync());
}

int BrowserCardState::mode() const {
  return settings_ ? settings_->browserProfileMode() : BrowserProfile::Anonymous;
}

QString BrowserCardState::modeLine() const { return settings_text::browserModeLine(fromBrowserProfile(mode())); }
// Empty until a first status query has succeeded.
QString BrowserCardState::stateLine() const { return status_ ? settings_text::browserStateLine(*status_) : QString(); }
QString BrowserCardState::cookiesLine() const {
  return status_ ? settings_text::browserCookiesLine(*status_) : QString();
}
QStringList BrowserCardState::sites() const { return settings_ ? settings_->browserAutoOperateDomains() : QStringList(); }

void BrowserCardState::onSettings() {
  Q_EMIT changed();
  if (!settings_) return;
  const BrowserProfileMode stored = fromBrowserProfile(settings_->browserProfileMode());
  // Settings notify about every change, not just the mode. Going from anonymous to persistent
  // passes here once; the next notification compares persistent with persistent and stops.
  if (stored == seenMode_) return;
  seenMode_ = stored;
  if (operations_) runDetached(refreshAsync());
  // The assistant's login tool switches to the persistent profile by itself;
  // the user is told once, after the change has been drawn.
  if (stored == BrowserProfileMode::persistent && !settings_->browserPersistentNoticeSeen()) {
    // The card is the timer's context object, so the call is dropped if the card is destroyed
    // first. When setModeAsync() has raised the notice itself, it is marked as seen before the
    // mode is stored, and this branch is not taken.
    QTimer::singleShot(0, this, [this] { runDetached(confirmPersistentNoticeAsync()); });
  }
}

QCoro::Task<> BrowserCardState::refreshAsync() {
  QPointer<BrowserCardState> self(this);
  // Held locally because setOperations() or setChat() may replace the member during the wait.
  std::shared_ptr<BrowserOperations> operations = operations_;
  if (!operations) co_return;
  try {
    QCoro::Task<BrowserSessionStatus> asking = operations->status();
    BrowserSessionStatus status = co_await asking;
    if (!self) co_return;
    status_ = std::move(status);
    Q_EMIT changed();
  } catch (...) {
    // A failed query keeps the last known status on the card and is only logged.
    debugLine(u"[browser]", u"查状态失败："_s + failureText(std::current_exception()));
  }
}

// Gives true when the user has acknowledged the notice, now or earlier, and false when it was
// declined or the card or settings are gone.
QCoro::Task<bool> BrowserCardState::confirmPersistentNoticeAsync() {
  QPointer<BrowserCardState> self(this);
  QPointer<SettingsProvider> settings = settings_;
  if (!settings) co_return false;
  if (settings->browserPersistentNoticeSeen()) co_return true;
  // A second ask while the notice is up waits for the same answer.
  const bool asking = !notice_.has_value();
  if (asking) {
    notice_.emplace();
    Q_EMIT changed();
    Q_EMIT noticeRequested();
  }
  // Copied into the coroutine's frame, so the wait does not depend on the member, which is reset
  // or destroyed with the card.
  const OneShot<bool> answer = *notice_;
  const bool acknowledged = co_await answer.wait();
  if (!self || !settings) co_return false;
  // Only the caller that raised the notice takes it down and stores the mark; those who joined
  // just use the answer.
  if (asking) {
    notice_.reset();
    Q_EMIT changed();
  }
  // A refusal is not stored, so the next attempt asks again.
  if (!acknowledged) co_return false;
  if (asking) {
    QCoro::Task<QString> marking = settings->markBrowserPersistentNoticeSeenAsync();
    co_await marking;
  }
  co_return true;
}

void BrowserCardState::answerNotice(bool acknowledged) {
  // An answer with no notice up is ignored.
  if (notice_) notice_->set(acknowledged);
}

// Runs one action and turns its result or its exception into the message shown. The action is
// taken by value so that it lives in the frame across the waits.
QCoro::Task<> BrowserCardState::run(std::function<QCoro::Task<QString>(BrowserOperations &)> action) {
  QPointer<BrowserCardState> self(this);
  std::shared_ptr<BrowserOperations> operations = operations_;
  if (busy_ || !operations) co_return;
  busy_ = true;
  Q_EMIT changed();
  QString text;
  try {
    QCoro::Task<QString> acting = action(*operations);
    text = co_await acting;
  } catch (const BrowserException &error) {
    // A BrowserException brings a text that is shown as it stands; other failures get the general
    // prefix.
    text = error.message();
  } catch (...) {
    text = QString::fromUtf16(kActionFailed) + failureText(std::current_exception());
  }
  if (!self) co_return;
  // Released before the message and the status query, so the card accepts the next action without
  // waiting for the new status.
  busy_ = false;
  Q_EMIT changed();
  Q_EMIT message(text, kMessageMs);
  QCoro::Task<> refreshing = refreshAsync();
  co_await refreshing;
}

QCoro::Task<> BrowserCardState::finishLoginAsync() {
  return run([](BrowserOperations &operations) { return operations.finishLogin(); });
}

QCoro::Task<> BrowserCardState::openLoginAsync() {
  QPointer<BrowserCardState> self(this);
  if (busy_ || !settings_) co_return;
  // Only an anonymous profile needs the user's consent here; a persistent one goes straight to the
  // login. The wait does not hold busy_, so another action may start meanwhile, and run() checks
  // the flag again.
  if (fromBrowserProfile(settings_->browserProfileMode()) == BrowserProfileMode::anonymous) {
    QCoro::Task<bool> confirming = confirmPersistentNoticeAsync();
    const bool acknowledged = co_await confirming;
    if (!acknowledged || !self) co_return;
  }
  QCoro::Task<> opening = run([](BrowserOperations &operations) { return operations.login(); });
  co_await opening;
}

QCoro::Task<> BrowserCardState::logoutAsync() {
  return run([](BrowserOperations &operations) { return operations.logout(); });
}

QCoro::Task<> BrowserCardState::setModeAsync(int value) {
  QPointer<BrowserCardState> self(this);
  QPointer<SettingsProvider> settings = settings_;
  // Taken before the notice is shown, so the reload goes to the operations that were current when
  // the user chose.
  std::shared_ptr<BrowserOperations> operations = operations_;
  if (busy_ || !settings) co_return;
  const BrowserProfileMode chosen = fromBrowserProfile(value);
  if (chosen == BrowserProfileMode::persistent) {
    QCoro::Task<bool> confirming = confirmPersistentNoticeAsync();
    const bool acknowledged = co_await confirming;
    if (!self || !settings) co_return;
    if (!acknowledged) {
      // The selector shows the stored mode again.
      Q_EMIT changed();
      co_return;
    }
  }
  // The mode is stored before the reload, so the browser is reloaded with the new choice in the
  // settings. From here to the reload's end the card is not checked: a switch once accepted is
  // carried through even if the page closes.
  QCoro::Task<QString> storing = settings->setBrowserProfileModeAsync(toBrowserProfile(chosen));
  co_await storing;
  std::optional<QString> failure;
  if (operations) {
    try {
      QCoro::Task<> reloading = operations->reload();
      co_await reloading;
    } catch (...) {
      // Kept for later instead of being reported here, because the card may be gone by now and is
      // checked only below.
      failure = failureText(std::current_exception());
    }
  }
  if (!self) co_return;
  if (failure) Q_EMIT message(QString::fromUtf16(kSwitchFailed) + *failure, kMessageMs);
  QCoro::Task<> refreshing = refreshAsync();
  co_await refreshing;
  if (!self) co_return;
  Q_EMIT message(QString::fromUtf16(chosen == BrowserProfileMode::persistent ? kToPersistent : kToAnonymous),
                 kMessageMs);
}

QCoro::Task<bool> BrowserCardState::addSiteAsync(QString text) {
  QPointer<BrowserCardState> self(this);
  QPointer<SettingsProvider> settings = settings_;
  // Blank text, such as a few spaces, ends here with false and leaves the field alone. True means
  // that the site was handed to the store, not that the list grew.
  if (!settings || trim(text).isEmpty()) co_return false;
  // The store normalises the site and refuses what does not normalise or is
  // listed already, silently.
  QCoro::Task<QString> adding = settings->addBrowserAutoOperateDomainAsync(std::move(text));
  co_await adding;
  if (!self) co_return true;
  Q_EMIT siteFieldCleared();
  Q_EMIT changed();
  co_return true;
}

QCoro::Task<> BrowserCardState::removeSiteAsync(QString site) {
  QPointer<BrowserCardState> self(this);
  QPointer<SettingsProvider> settings = settings_;
  // Removing is ignored while an action runs; adding a site is not held back by busy_.
  if (!settings || busy_) co_return;
  QCoro::Task<QString> removing = settings->removeBrowserAutoOperateDomainAsync(std::move(site));
  co_await removing;
  if (self) Q_EMIT changed();
}

void BrowserCardState::refresh() { runDetached(refreshAsync()); }
void BrowserCardState::finishLogin() { runDetached(finishLoginAsync()); }
void BrowserCardState::openLogin() { runDetached(openLoginAsync()); }
void BrowserCardState::logout() { runDetached(logoutAsync()); }
void BrowserCardState::setMode(int mode) { runDetached(setModeAsync(mode)); }
// The reference is copied into the coroutine's by-value parameter, so the text outlives this call;
// removeSite() relies on the same.
void BrowserCardState::addSite(const QString &text) { runDetached(addSiteAsync(text)); }
void BrowserCardState::removeSite(const QString &site) { runDetached(removeSiteAsync(site)); }

}  // namespace q7
