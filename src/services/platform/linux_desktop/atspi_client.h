#pragma once
// AT-SPI2 spoken directly over Qt D-Bus on the event loop (libatspi blocks
// and runs a GLib loop of its own). Every call carries a time-out; a batch
// of questions goes out at once and its answers are collected after, so a
// tree level costs one round trip however wide it is.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

#include "services/platform/linux_desktop/atspi_model.h"

namespace q7::atspi {

struct Ref {
  QString service;
  QString path;
  // Answers for "nothing here" carry the null object.
  bool isNull() const { return service.isEmpty() || path == u"/org/a11y/atspi/null"; }
  bool operator==(const Ref &) const = default;
};

enum class Outcome { ok, timeout, failed };

struct Described {
  Outcome outcome = Outcome::failed;
  Node node;
  QList<Ref> children;
  QStringList interfaces;
  bool implements(const QString &name) const { return interfaces.contains(name); }
};

struct Application {
  QString service;
  qint64 pid = 0;
};

class Client {
 public:
  static constexpr int kCallTimeoutMs = 1500;

  Client();
  ~Client();
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  // The accessibility bus, connected once; false when the session has none.
  QCoro::Task<bool> connect();

  // The applications on the registry, with their process ids.
  QCoro::Task<std::pair<Outcome, QList<Application>>> applications();
  // Role, states, name, screen extents, interfaces, actions and (when
  // asked) the children of each element, asked all at once.
  QCoro::Task<QList<Described>> describe(QList<Ref> elements, bool withChildren);
  QCoro::Task<std::pair<Outcome, Ref>> accessibleAtPoint(Ref element, qint32 x, qint32 y);
  QCoro::Task<std::pair<Outcome, bool>> doAction(Ref element, qint32 index);
  QCoro::Task<std::pair<Outcome, bool>> setTextContents(Ref element, QString text);

 private:
  QDBusMessage call(const Ref &target, const QString &interface, const QString &method,
                    const QVariantList &arguments = {}) const;
  QCoro::Task<QDBusMessage> send(QDBusMessage message);

  QDBusConnection session();

  QString connectionName_;
  std::optional<QDBusConnection> session_;
  std::optional<QDBusConnection> bus_;
};

inline const QString kAccessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
inline const QString kActionInterface = QStringLiteral("org.a11y.atspi.Action");
inline const QString kComponentInterface = QStringLiteral("org.a11y.atspi.Component");
inline const QString kEditableTextInterface = QStringLiteral("org.a11y.atspi.EditableText");

}  // namespace q7::atspi
