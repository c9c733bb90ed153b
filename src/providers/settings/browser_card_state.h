#pragma once
// The browser card: the profile mode with its one-time persistent-login
// notice, the browser's status, the login window, the stored login state and
// the sites the assistant may operate on without asking.
//
// The notice is asked of the screen (noticeRequested) and answered through
// answerNotice; a card closed while it waits answers no. Once a new mode is
// stored the browser is reloaded whether or not the card is still open, so
// a switch back to the throw-away profile never leaves a browser running on
// the stored logins; only messages and redraws wait on the card.
//
// `BrowserCardState` drives the runtime's browser through `BrowserOperations`
// (`runtimeBrowserOperations(runtime)`, reached through
// `ChatProvider::runtime()`; tests hand in their own). The persistent-login
// notice is asked of the screen and answered with `answerNotice`; a card
// destroyed while it waits answers no. Once a mode is stored the browser is
// reloaded even when the card has closed.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "core/browser/browser_model.h"
#include "core/util/async.h"
#include "providers/settings_provider.h"

namespace q7 {

class Q7Runtime;

// The runtime's browser operations the card calls: each login action
// answers a text for the user or throws a BrowserException.
class BrowserOperations {
 public:
  virtual ~BrowserOperations() = default;
  virtual QCoro::Task<BrowserSessionStatus> status() = 0;
  virtual QCoro::Task<QString> login() = 0;
  virtual QCoro::Task<QString> finishLogin() = 0;
  virtual QCoro::Task<QString> logout() = 0;
  // Tears the running browser down; the next use starts it with the stored
  // profile mode.
  virtual QCoro::Task<> reload() = 0;
};

std::shared_ptr<BrowserOperations> runtimeBrowserOperations(std::shared_ptr<Q7Runtime> runtime);

class BrowserCardState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(q7::SettingsProvider *settings READ settings WRITE setSettings NOTIFY changed)
  // The chat state, whose runtime's browser the card drives.
  Q_PROPERTY(QObject *chat READ chat WRITE setChat NOTIFY changed)
  Q_PROPERTY(int mode READ mode NOTIFY changed)
  Q_PROPERTY(QString modeLine READ modeLine NOTIFY changed)
  Q_PROPERTY(bool hasStatus READ hasStatus NOTIFY changed)
  Q_PROPERTY(QString stateLine READ stateLine NOTIFY changed)
  Q_PROPERTY(QString cookiesLine READ cookiesLine NOTIFY changed)
  Q_PROPERTY(QString profilePath READ profilePath NOTIFY changed)
  Q_PROPERTY(bool loginWindowOpen READ loginWindowOpen NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QStringList sites READ sites NOTIFY changed)
  Q_PROPERTY(bool noticePending READ noticePending NOTIFY changed)
  Q_PROPERTY(QString siteHint READ siteHint CONSTANT)
  Q_PROPERTY(QString noticeText READ noticeText CONSTANT)

 public:
  static constexpr char16_t kNoticeText[] =
      u"从现在起，agent 可以带着你的登录状态访问站点。\n\n"
      u"· 读操作（打开页面、看内容、截图）不会每次问你；\n"
      u"· 发布、发送消息、支付、删除、改账号设置这些写操作，**默认一律要你确认**；\n"
      u"· 你可以在下面把某个站点标成「允许自动操作」，标了才会免掉确认；\n"
      u"· **不会**借用你平时用的浏览器 profile——它会跟你的实例抢锁、同步互相污染，也等于把网银会话交给一个能自己点页面的 agent。\n\n"
      u"登录状态存在 App 自己的数据目录里，随时可以点「清除登录状态」删掉。";
  static constexpr char16_t kSwitchFailed[] = u"切换时出了点问题：";
  static constexpr char16_t kToAnonymous[] =
      u"已切回临时 profile。已保存的登录状态还在，要清掉就点「清除登录状态」。";
  static constexpr char16_t kToPersistent[] = u"已切到持久 profile。下次用浏览器时会保留登录状态。";
  static constexpr char16_t kActionFailed[] = u"出错了：";
  static constexpr int kMessageMs = 4000;

  explicit BrowserCardState(QObject *parent = nullptr);
  ~BrowserCardState() override;

  SettingsProvider *settings() const { return settings_; }
  void setSettings(SettingsProvider *settings);
  QObject *chat() const { return chat_; }
  void setChat(QObject *chat);
  // Tests and other hosts hand the operations straight in.
  void setOperations(std::shared_ptr<BrowserOperations> operations);

  int mode() const;
  QString modeLine() const;
  bool hasStatus() const { return status_.has_value(); }
  const std::optional<BrowserSessionStatus> &status() const { return status_; }
  QString stateLine() const;
  QString cookiesLine() const;
  QString profilePath() const { return status_ ? status_->persistentProfilePath : QString(); }
  bool loginWindowOpen() const { return status_ && status_->loginWindowOpen; }
  bool busy() const { return busy_; }
  QStringList sites() const;
  bool noticePending() const { return notice_.has_value(); }
  QString siteHint() const { return QStringLiteral("例如 github.com"); }
  // Shown as typed, the asterisks included.
  QString noticeText() const { return QString::fromUtf16(kNoticeText); }

  QCoro::Task<> refreshAsync();
  // True when the persistent-login notice was (or had been) acknowledged.
  QCoro::Task<bool> confirmPersistentNoticeAsync();
  QCoro::Task<> finishLoginAsync();
  QCoro::Task<> openLoginAsync();
  // The screen has asked for the confirmation already.
  QCoro::Task<> logoutAsync();
  QCoro::Task<> setModeAsync(int mode);
  // False when the text was blank and nothing was tried.
  QCoro::Task<bool> addSiteAsync(QString text);
  QCoro::Task<> removeSiteAsync(QString site);

  Q_INVOKABLE void refresh();
  Q_INVOKABLE void finishLogin();
  Q_INVOKABLE void openLogin();
  Q_INVOKABLE void logout();
  Q_INVOKABLE void setMode(int mode);
  Q_INVOKABLE void addSite(const QString &text);
  Q_INVOKABLE void removeSite(const QString &site);
  // The screen's answer to noticeRequested.
  Q_INVOKABLE void answerNotice(bool acknowledged);

 Q_SIGNALS:
  void changed();
  void message(const QString &text, int durationMs);
  // Show the persistent-login notice; answer with answerNotice.
  void noticeRequested();
  // The site field is done with (also when its text was refused).
  void siteFieldCleared();

 private:
  void onSettings();
  void startIfReady();
  QCoro::Task<> run(std::function<QCoro::Task<QString>(BrowserOperations &)> action);

  QPointer<SettingsProvider> settings_;
  QPointer<QObject> chat_;
  std::shared_ptr<BrowserOperations> operations_;
  BrowserProfileMode seenMode_ = BrowserProfileMode::anonymous;
  std::optional<BrowserSessionStatus> status_;
  bool busy_ = false;
  bool started_ = false;
  std::optional<OneShot<bool>> notice_;
};

}  // namespace q7
