/*
 * Talks to the accessibility bus through coroutines that send a D-Bus message and unpack its
 * reply. connect() asks the session bus for the accessibility bus's address and must succeed
 * first, since until then send() answers each request with a local error. The requests build a
 * message with call(), pass it to send() and read the reply with outcomeOf() and the decoding
 * helpers. Those helpers turn a failed or oddly typed reply into an empty value, so callers judge
 * success by the Outcome and not by the value.
 */
#include "services/platform/linux_desktop/atspi_client.h"

#include <QAtomicInteger>
#include <QDBusArgument>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include <QCoro/QCoroDBusPendingCall>

#include <vector>

namespace q7::atspi {

using namespace Qt::StringLiterals;

namespace {

const QString kProperties = u"org.freedesktop.DBus.Properties"_s;
const Ref kRegistry{u"org.a11y.atspi.Registry"_s, u"/org/a11y/atspi/accessible/root"_s};
constexpr quint32 kScreenCoordinates = 0;

// Keeps a program that is slow to answer apart from one that refused. Other errors, including the
// Disconnected one send() makes up, count as failed.
Outcome outcomeOf(const QDBusMessage &reply) {
  if (reply.type() == QDBusMessage::ReplyMessage) return Outcome::ok;
  // Qt names a call that ran out of time NoReply; the bus daemon's own
  // time-out is Timeout.
  const QString error = reply.errorName();
  if (error == u"org.freedesktop.DBus.Error.NoReply"_s || error == u"org.freedesktop.DBus.Error.Timeout"_s)
    return Outcome::timeout;
  return Outcome::failed;
}

// The reply's first argument, freed of its variant wrapper: Properties.Get wraps its answer in
// one, ordinary methods do not. An error or empty reply gives an invalid QVariant, which converts
// to an empty string, 0 or false.
QVariant first(const QDBusMessage &reply) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  QVariant value = reply.arguments().constFirst();
  if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
    value = value.value<QDBusVariant>().variant();
  return value;
}

// Reads one (service, path) structure and moves the argument's read position past it, which is
// what lets refsOf() call it in a loop.
Ref readRef(const QDBusArgument &argument) {
  Ref ref;
  QDBusObjectPath path;
  argument.beginStructure();
  argument >> ref.service >> path;
  argument.endStructure();
  ref.path = path.path();
  return ref;
}

std::optional<Ref> refOf(const QVariant &value) {
  // Qt hands over structures it has no registered type for as a QDBusArgument. Another type, such
  // as the invalid value of a failed reply, holds no reference.
  if (value.userType() != qMetaTypeId<QDBusArgument>()) return std::nullopt;
  return readRef(value.value<QDBusArgument>());
}

QList<Ref> refsOf(const QVariant &value) {
  QList<Ref> refs;
  if (value.userType() != qMetaTypeId<QDBusArgument>()) return refs;
  const QDBusArgument argument = value.value<QDBusArgument>();
  argument.beginArray();
  while (!argument.atEnd()) refs << readRef(argument);
  argument.endArray();
  return refs;
}

// Takes the words either still marshalled or already turned into a list. Missing words read as 0,
// so a failed reply has no state set. For example, a first word of 0x02000100 has bits 8 and 25
// set: enabled and showing.
StateSet statesOf(const QVariant &value) {
  QList<quint32> words;
  if (value.userType() == qMetaTypeId<QDBusArgument>()) {
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
      quint32 word = 0;
      argument >> word;
      words << word;
    }
    argument.endArray();
  } else {
    words = value.value<QList<quint32>>();
  }
  return {words.value(0), words.value(1)};
}

QRect extentsOf(const QVariant &value) {
  if (value.userType() != qMetaTypeId<QDBusArgument>()) return {};
  const QDBusArgument argument = value.value<QDBusArgument>();
  qint32 x = 0, y = 0, width = 0, height = 0;
  argument.beginStructure();
  argument >> x >> y >> width >> height;
  argument.endStructure();
  // A negative size becomes 0, so an element that reports -1 by -1 gets an empty rectangle rather
  // than an inverted one.
  return QRect(x, y, std::max(width, 0), std::max(height, 0));
}

// Keeps the names in the order received, blank ones included, because a name's position is the
// index doAction() sends. All three strings are read to reach the end of each structure, though
// only the first is kept.
QStringList actionsOf(const QVariant &value) {
  QStringList names;
  if (value.userType() != qMetaTypeId<QDBusArgument>()) return names;
  const QDBusArgument argument = value.value<QDBusArgument>();
  argument.beginArray();
  while (!argument.atEnd()) {
    QString name, description, keys;
    argument.beginStructure();
    argument >> name >> description >> keys;
    argument.endStructure();
    names << name;
  }
  argument.endArray();
  return names;
}

// Qt keeps connections by name for the whole process, so each Client needs names of its own; a
// shared name would give two clients one connection.
QAtomicInteger<int> connectionCount;

}  // namespace

Client::Client() : connectionName_(u"q7-accessibility-%1"_s.arg(connectionCount.fetchAndAddRelaxed(1))) {}

Client::~Client() {
  if (bus_) QDBusConnection::disconnectFromBus(connectionName_);
  // If the session had no address, session_ is the process's shared bus. No connection bears this
  // name then, and the shared one stays open.
  if (session_) QDBusConnection::disconnectFromBus(connectionName_ + u"-session"_s);
}

QDBusConnection Client::session() {
  // A connection of our own, made when first needed: the process's shared
  // one keeps the bus it met first for good.
  // The address is read here: the bus library keeps the first session
  // address it met for the whole process.
  if (!session_) {
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    session_ = address.isEmpty() ? QDBusConnection::sessionBus()
                                 : QDBusConnection::connectToBus(address, connectionName_ + u"-session"_s);
  }
  return *session_;
}

QDBusMessage Client::call(const Ref &target, const QString &interface, const QString &method,
                          const QVariantList &arguments) const {
  QDBusMessage message = QDBusMessage::createMethodCall(target.service, target.path, interface, method);
  message.setArguments(arguments);
  return message;
}

// The task starts when called and runs up to its first wait, so the message is already on its way
// when the caller gets the task back. Callers use this to send many and await them later. The
// message is taken by value because it must outlive the caller's temporaries.
QCoro::Task<QDBusMessage> Client::send(QDBusMessage message) {
  if (!bus_ || !bus_->isConnected()) co_return message.createErrorReply(QDBusError::Disconnected, u"no bus"_s);
  QDBusPendingCall pending = bus_->asyncCall(message, kCallTimeoutMs);
  QDBusMessage reply = co_await pending;
  co_return reply;
}

QCoro::Task<bool> Client::connect() {
  if (bus_ && bus_->isConnected()) co_return true;
  QDBusConnection bus = session();
  if (!bus.isConnected()) co_return false;
  const QDBusMessage ask =
      QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.a11y.Bus"_s, u"GetAddress"_s);
  QDBusPendingCall pending = bus.asyncCall(ask, kCallTimeoutMs);
  const QDBusMessage reply = co_await pending;
  const QString address = first(reply).toString();
  if (address.isEmpty()) co_return false;
  // Another call may have connected while this one asked.
  if (bus_ && bus_->isConnected()) co_return true;
  // The dead connection has to give up its name first: connectToBus returns the existing
  // connection when the name is still taken.
  if (bus_) QDBusConnection::disconnectFromBus(connectionName_);
  bus_ = QDBusConnection::connectToBus(address, connectionName_);
  co_return bus_->isConnected();
}

// Two rounds: the registry's children first, then one process id question per child, all sent
// before the first is awaited. A process id that cannot be had stays 0 and does not fail the whole
// answer.
QCoro::Task<std::pair<Outcome, QList<Application>>> Client::applications() {
  auto asking = send(call(kRegistry, kAccessibleInterface, u"GetChildren"_s));
  const QDBusMessage reply = co_await asking;
  if (outcomeOf(reply) != Outcome::ok) co_return std::pair{outcomeOf(reply), QList<Application>()};
  QList<Application> found;
  std::vector<QCoro::Task<QDBusMessage>> pids;
  for (const Ref &ref : refsOf(first(reply))) {
    // Skipped before either list grows, so found[i] and pids[i] always belong to the same
    // application.
    if (ref.isNull()) continue;
    found << Application{ref.service, 0};
    QDBusMessage message = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                          u"org.freedesktop.DBus"_s, u"GetConnectionUnixProcessID"_s);
    message << ref.service;
    pids.push_back(send(message));
  }
  for (std::size_t i = 0; i < pids.size(); ++i) {
    const QDBusMessage pid = co_await pids[i];
    found[qsizetype(i)].pid = first(pid).toLongLong();
  }
  co_return std::pair{Outcome::ok, found};
}

// Asks in two rounds: five or six questions for every element at once, then the actions of those
// that offer them. The result has one entry per element in the same order, so callers can match
// them by index, failed ones included.
QCoro::Task<QList<Described>> Client::describe(QList<Ref> elements, bool withChildren) {
  struct Pending {
    QCoro::Task<QDBusMessage> role, states, name, extents, interfaces;
    std::optional<QCoro::Task<QDBusMessage>> children;
  };
  std::vector<Pending> pending;
  pending.reserve(std::size_t(elements.size()));
  for (const Ref &ref : elements) {
    QDBusMessage name = call(ref, kProperties, u"Get"_s, {kAccessibleInterface, u"Name"_s});
    pending.push_back(Pending{
        send(call(ref, kAccessibleInterface, u"GetRole"_s)),
        send(call(ref, kAccessibleInterface, u"GetState"_s)),
        send(name),
        send(call(ref, kComponentInterface, u"GetExtents"_s, {QVariant::fromValue(kScreenCoordinates)})),
        send(call(ref, kAccessibleInterface, u"GetInterfaces"_s)),
        std::nullopt,
    });
    if (withChildren) pending.back().children = send(call(ref, kAccessibleInterface, u"GetChildren"_s));
  }
  QList<Described> described(elements.size());
  std::vector<std::optional<QCoro::Task<QDBusMessage>>> actions(std::size_t(elements.size()));
  for (qsizetype i = 0; i < elements.size(); ++i) {
    Pending &p = pending[std::size_t(i)];
    Described &d = described[i];
    // Awaiting one after another costs little, since all the calls are already out: the wait is
    // about that of the slowest reply, not the sum.
    const QDBusMessage role = co_await p.role;
    const QDBusMessage states = co_await p.states;
    const QDBusMessage name = co_await p.name;
    const QDBusMessage extents = co_await p.extents;
    const QDBusMessage interfaces = co_await p.interfaces;
    QDBusMessage children;
    if (p.children) children = co_await *p.children;
    // Extents are left out on purpose of what decides the outcome: an element without the
    // component interface answers with an error, yet is still described, with an empty rectangle.
    const Outcome outcomes[] = {outcomeOf(role), outcomeOf(states), outcomeOf(name), outcomeOf(interfaces)};
    // A timeout, once seen, sticks, and it also replaces an earlier failure: failed, ok, timeout,
    // ok ends as timeout. Failed remains only when no reply timed out.
    d.outcome = Outcome::ok;
    for (const Outcome o : outcomes)
      if (o != Outcome::ok) d.outcome = d.outcome == Outcome::timeout ? Outcome::timeout : o;
    // Only a timeout counts here. Another error about the children leaves the element's outcome
    // alone and its list empty.
    if (withChildren && outcomeOf(children) == Outcome::timeout) d.outcome = Outcome::timeout;
    d.node.role = first(role).toUInt();
    d.node.states = statesOf(first(states));
    d.node.name = first(name).toString();
    d.node.extents = extentsOf(first(extents));
    d.interfaces = first(interfaces).toStringList();
    if (withChildren) d.children = refsOf(first(children));
    if (d.outcome == Outcome::ok && d.implements(kActionInterface))
      actions[std::size_t(i)] = send(call(elements[i], kActionInterface, u"GetActions"_s));
  }
  // Entries without a question were not ok or lack the action interface, and keep an empty action
  // list.
  for (qsizetype i = 0; i < elements.size(); ++i) {
    if (!actions[std::size_t(i)]) continue;
    const QDBusMessage reply = co_await *actions[std::size_t(i)];
    if (outcomeOf(reply) == Outcome::timeout) described[i].outcome = Outcome::timeout;
    described[i].node.actions = actionsOf(first(reply));
  }
  co_return described;
}

// Takes screen coordinates. An ok outcome can still carry a null Ref when nothing lies at the
// point, so check isNull() as well.
QCoro::Task<std::pair<Outcome, Ref>> Client::accessibleAtPoint(Ref element, qint32 x, qint32 y) {
  auto asking = send(call(element, kComponentInterface, u"GetAccessibleAtPoint"_s,
                          {QVariant::fromValue(x), QVariant::fromValue(y), QVariant::fromValue(kScreenCoordinates)}));
  const QDBusMessage reply = co_await asking;
  co_return std::pair{outcomeOf(reply), refOf(first(reply)).value_or(Ref())};
}

// The outcome says whether the call was answered, the bool what the program answered: ok with
// false means it declined. After a timeout the action may still have run, so repeating it can run
// it twice.
QCoro::Task<std::pair<Outcome, bool>> Client::doAction(Ref element, qint32 index) {
  auto asking = send(call(element, kActionInterface, u"DoAction"_s, {QVariant::fromValue(index)}));
  const QDBusMessage reply = co_await asking;
  co_return std::pair{outcomeOf(reply), first(reply).toBool()};
}

QCoro::Task<std::pair<Outcome, bool>> Client::setTextContents(Ref element, QString text) {
  auto asking = send(call(element, kEditableTextInterface, u"SetTextContents"_s, {text}));
  const QDBusMessage reply = co_await asking;
  co_return std::pair{outcomeOf(reply), first(reply).toBool()};
}

}  // namespace q7::atspi
