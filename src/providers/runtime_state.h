#pragma once
// What the pages read of the runtime itself: the MCP connections and their
// errors, the project's skill files that failed to load, and the browser
// card's operations. The runtime stays the C++ owner of everything; this
// object only forwards and turns failures into texts.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

#include <memory>

class QJSEngine;
class QQmlEngine;

namespace q7 {

class Q7Runtime;

class RuntimeState : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Q7Runtime)
  QML_SINGLETON

 public:
  // The installed application state's own; none before the boot.
  static RuntimeState *create(QQmlEngine *, QJSEngine *);

 private:
  Q_PROPERTY(QString supportDir READ supportDir CONSTANT)
  // Server name → the text its last connect failed with.
  Q_PROPERTY(QVariantMap mcpErrors READ mcpErrors NOTIFY changed)
  // {name, tools} for each connected server, in connection order.
  Q_PROPERTY(QVariantList mcpConnections READ mcpConnections NOTIFY changed)
  Q_PROPERTY(QString jianyingError READ jianyingError NOTIFY changed)
  Q_PROPERTY(QVariantList projectSkillFailures READ projectSkillFailures NOTIFY changed)
  Q_PROPERTY(bool mcpBusy READ mcpBusy NOTIFY changed)

 public:
  explicit RuntimeState(std::shared_ptr<Q7Runtime> runtime, QObject *parent = nullptr);

  const std::shared_ptr<Q7Runtime> &runtime() const { return runtime_; }

  QString supportDir() const;
  QVariantMap mcpErrors() const;
  QVariantList mcpConnections() const;
  QString jianyingError() const;
  QVariantList projectSkillFailures() const;
  bool mcpBusy() const { return mcpBusy_ > 0; }

  QCoro::Task<> ensureMcpReadyAsync(bool force);
  // Each answers {ok, text}: the driver's text, or the failure's.
  QCoro::Task<QVariantMap> browserLoginAsync();
  QCoro::Task<QVariantMap> browserFinishLoginAsync();
  QCoro::Task<QVariantMap> browserLogoutAsync();
  QCoro::Task<QVariantMap> reloadBrowserAsync();
  // {ok, mode ("anonymous"/"persistent"), profilePath, hasCookies, headless,
  // running, loginWindowOpen, currentUrl}, or {ok: false, text}.
  QCoro::Task<QVariantMap> browserStatusAsync();

  Q_INVOKABLE QCoro::QmlTask ensureMcpReady(bool force = false) { return ensureMcpReadyAsync(force); }
  Q_INVOKABLE QCoro::QmlTask browserLogin() { return browserLoginAsync(); }
  Q_INVOKABLE QCoro::QmlTask browserFinishLogin() { return browserFinishLoginAsync(); }
  Q_INVOKABLE QCoro::QmlTask browserLogout() { return browserLogoutAsync(); }
  Q_INVOKABLE QCoro::QmlTask reloadBrowser() { return reloadBrowserAsync(); }
  Q_INVOKABLE QCoro::QmlTask browserStatus() { return browserStatusAsync(); }
  // The project's skills read from disk again.
  Q_INVOKABLE void refreshProjectSkills();

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<Q7Runtime> runtime_;
  int mcpBusy_ = 0;
};

}  // namespace q7
