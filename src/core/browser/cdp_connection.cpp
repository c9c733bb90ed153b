/*
 * Matches requests sent over a browser transport with the replies that come back, by a numeric id.
 * request() files a pending entry, sends the message and waits; a detached listener started by
 * start() feeds each frame to onData, which completes the entry, while a timer and the end of the
 * connection compete to complete it instead. All of this works on a State held by shared pointer,
 * so a running request outlives the connection object. Without start() no reply is read and
 * requests end by time-out or closing.
 */
#include "core/browser/cdp_connection.h"

#include <map>
#include <variant>

#include "core/browser/browser_exception.h"
#include "core/browser/browser_model.h"
#include "core/browser/lenient_json.h"
#include "core/util/async.h"
#include "core/util/detached.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// A request's outcome: the result object, or the failure message.
using Answer = std::variant<Json, QString>;

// One waiting request: done hands the outcome to the waiter, and timer cancels the time-out once
// somebody has taken the entry.
struct Pending {
  OneShot<Answer> done;
  StopSource timer;
};

// These methods address the browser as a whole, so request() sends them without the page's session
// id.
bool isBrowserLevel(const QString &method) { return method.startsWith(u"Target.") || method == u"Browser.close"; }

bool present(const Json &object, const char *key) {
  const auto it = object.find(key);
  return it != object.end() && !it->is_null();
}

}  // namespace

struct CdpConnection::State {
  std::shared_ptr<CdpTransport> transport;
  OnClosed onClosed;
  Options options;
  std::map<qint64, Pending> pending;
  qint64 lastId = 0;
  QString sessionId;
  bool subscribed = false;
  bool closed = false;
  bool closing = false;
  std::optional<QString> closeReason;
  OneShot<bool> listenerDone;

  // Whoever takes the entry first (the reply, the time-out, the end of the
  // connection) completes it; the others find nothing.
  std::optional<OneShot<Answer>> take(qint64 id) {
    const auto it = pending.find(id);
    if (it == pending.end()) return std::nullopt;
    // The handle is copied out before the erase destroys the entry; the caller completes it
    // afterwards, when the map no longer knows the id.
    OneShot<Answer> done = it->second.done;
    it->second.timer.requestStop();
    pending.erase(it);
    return done;
  }

  void drainPending(const QString &reason) {
    // The map is emptied before any waiter is completed, so code that runs in response cannot
    // disturb the loop by adding or taking entries.
    auto all = std::move(pending);
    pending.clear();
    for (auto &[id, entry] : all) {
      entry.timer.requestStop();
      entry.done.set(Answer{reason});
    }
  }

  void die(const QString &reason) {
    if (closed) return;
    // Set before the waiters are failed: one that reacts by sending again is refused at once
    // instead of filing an entry nobody would complete.
    closed = true;
    closeReason = reason;
    drainPending(reason);
    // The callback is moved out before it is called, so it runs at most once and what it captured
    // is released afterwards.
    if (onClosed) std::exchange(onClosed, {})(reason);
  }

  void onData(const CdpFrame &frame) {
    const QString text =
        std::holds_alternative<QString>(frame) ? std::get<QString>(frame) : decodeUtf8Lossy(std::get<QByteArray>(frame));
    const std::optional<Json> message = parseJsonLenient(text);
    if (!message || !message->is_object()) return;
    // Protocol events carry no id.
    const auto id = message->find("id");
    if (id == message->end() || !id->is_number_integer()) return;
    std::optional<OneShot<Answer>> done = take(id->get<qint64>());
    if (!done) return;  // timed out already, or never asked for
    if (present(*message, "error")) {
      const Json &error = (*message)["error"];
      // An error object without a message is shown whole rather than as
      // "null".
      const Json &said = error.is_object() && error.contains("message") ? error["message"] : error;
      done->set(Answer{u"浏览器拒绝了这次操作："_s + jsonStringForm(said)});
      return;
    }
    const auto result = message->find("result");
    // A reply without a result object still counts as success and gives an empty object, so
    // callers can always search it by key.
    done->set(Answer{result != message->end() && result->is_object() ? *result : Json::object()});
  }
};

namespace {

using State = CdpConnection::State;

// Holds the state only weakly: a dropped connection ends its stream, which
// ends this loop.
QCoro::Task<> listen(std::weak_ptr<State> weak, std::shared_ptr<CdpFrameStream> incoming, OneShot<bool> done) {
  while (true) {
    CdpFrameStream::Item item = co_await incoming->next();
    // Locked anew after each wait and released before the next, so this loop does not keep the
    // state alive while idle. A cleared subscribed flag means that close() or the destructor ended
    // the stream on purpose, and nothing is reported.
    const std::shared_ptr<State> state = weak.lock();
    if (!state || !state->subscribed) break;
    if (item.frame) {
      state->onData(*item.frame);
      continue;
    }
    // Cleared before die() runs the callback, so a close() made from there finds no listener to
    // wait for and goes straight to the transport.
    state->subscribed = false;
    state->die(item.error.isEmpty() ? u"浏览器被关掉了。"_s : u"浏览器连接出错了："_s + item.error);
    break;
  }
  // Reached on every way out of the loop; closeState waits for it before it closes the transport.
  done.set(true);
}

QCoro::Task<> expire(std::shared_ptr<State> state, qint64 id, QString method, StopToken stop) {
  Clock *clock = state->options.clock != nullptr ? state->options.clock : &Clock::instance();
  const bool fired = co_await clock->sleep(state->options.timeoutMs, stop);
  // The sleep was stopped because the entry was already taken.
  if (!fired) co_return;
  std::optional<OneShot<Answer>> done = state->take(id);
  if (!done) co_return;
  // Whole seconds by integer division: a limit of 2500 ms is reported as 2.
  done->set(Answer{u"浏览器 "_s + QString::number(state->options.timeoutMs / 1000) + u" 秒没回话（"_s + method +
                   u"），可能卡住了。"_s});
}

QCoro::Task<Json> request(std::shared_ptr<State> state, QString method, std::optional<Json> params) {
  if (state->closed) throw BrowserException(state->closeReason.value_or(u"浏览器连接已经断开了。"_s));
  const qint64 id = ++state->lastId;
  Pending &entry = state->pending[id];
  // The handle and the token are copied before sending, because the entry may be taken and erased
  // at any time after that, which would leave the reference dangling.
  const OneShot<Answer> done = entry.done;
  const StopToken timerStop = entry.timer.token();
  Json message = Json::object();
  message["id"] = id;
  message["method"] = toStd(method);
  if (params) message["params"] = std::move(*params);
  if (!state->sessionId.isEmpty() && !isBrowserLevel(method)) message["sessionId"] = toStd(state->sessionId);
  try {
    state->transport->send(QByteArray::fromStdString(dumpJson(message)));
  } catch (...) {
    // A message that could not be sent gets no reply and has no timer yet, so its entry is removed
    // here.
    state->take(id);
    throw;
  }
  // If the entry was already taken during the send, the token is stopped by now and the timer does
  // not fire.
  runDetached(expire(state, id, method, timerStop));
  const Answer answer = co_await done.wait();
  if (const auto *failure = std::get_if<QString>(&answer)) throw BrowserException(*failure);
  Json result = std::get<Json>(answer);
  co_return result;
}

QCoro::Task<std::optional<Json>> evaluateIn(std::shared_ptr<State> state, QString expression) {
  Json params = Json::object();
  params["expression"] = toStd(expression);
  params["returnByValue"] = true;
  params["userGesture"] = false;
  const Json reply = co_await request(state, u"Runtime.evaluate"_s, std::move(params));
  // A script that throws still comes back as a successful reply, with the error in this member, so
  // it has to be turned into a failure here.
  if (present(reply, "exceptionDetails"))
    throw BrowserException(u"页面上的脚本出错了："_s + CdpConnection::describeException(reply["exceptionDetails"]));
  const auto result = reply.find("result");
  if (result == reply.end() || !result->is_object()) co_return std::nullopt;
  // A JavaScript null is marked by this subtype, and undefined comes without a value; both become
  // nothing.
  const auto subtype = result->find("subtype");
  if (subtype != result->end() && subtype->is_string() && subtype->get<std::string>() == "null")
    co_return std::nullopt;
  const auto value = result->find("value");
  if (value == result->end()) co_return std::nullopt;
  std::optional<Json> out = *value;
  co_return out;
}

QCoro::Task<> closeState(std::shared_ptr<State> state) {
  // A second call returns at once, without waiting for the first to finish.
  if (state->closing) co_return;
  state->closing = true;
  const QString reason = u"浏览器连接已经关掉了。"_s;
  // Set directly instead of through die(), so a deliberate close does not call onClosed, and a
  // later die() does nothing.
  state->closed = true;
  state->closeReason = reason;
  state->drainPending(reason);
  if (state->subscribed) {
    state->subscribed = false;
    // Wakes the listener from its wait; it finds subscribed cleared and leaves, and only then is
    // the transport closed.
    state->transport->incoming()->end();
    const OneShot<bool> listenerDone = state->listenerDone;
    co_await listenerDone.wait();
  }
  try {
    co_await state->transport->close();
  } catch (...) {
    // The browser may be gone already: nothing is left to close.
  }
}

}  // namespace

CdpConnection::CdpConnection(std::shared_ptr<CdpTransport> transport, OnClosed onClosed)
    : CdpConnection(std::move(transport), std::move(onClosed), Options{}) {}

CdpConnection::CdpConnection(std::shared_ptr<CdpTransport> transport, OnClosed onClosed, Options options)
    : state_(std::make_shared<State>()) {
  state_->transport = std::move(transport);
  state_->onClosed = std::move(onClosed);
  state_->options = options;
}

// A destructor cannot wait, so it fails the open requests and ends the stream but does not close
// the transport; that takes an awaited close() beforehand. onClosed is not called.
CdpConnection::~CdpConnection() {
  if (!state_->closed) {
    state_->closed = true;
    state_->closeReason = u"浏览器连接已经关掉了。"_s;
    state_->drainPending(*state_->closeReason);
  }
  if (state_->subscribed) {
    state_->subscribed = false;
    state_->transport->incoming()->end();
  }
}

void CdpConnection::start() {
  // A second start would put two listeners on one stream, and a closed connection is not revived.
  if (state_->subscribed || state_->closed) return;
  state_->subscribed = true;
  runDetached(listen(std::weak_ptr<State>(state_), state_->transport->incoming(), state_->listenerDone));
}

void CdpConnection::setSessionId(QString sessionId) { state_->sessionId = std::move(sessionId); }

QCoro::Task<Json> CdpConnection::send(QString method, std::optional<Json> params) {
  return request(state_, std::move(method), std::move(params));
}

QCoro::Task<std::optional<Json>> CdpConnection::evaluate(QString expression) {
  return evaluateIn(state_, std::move(expression));
}

QCoro::Task<> CdpConnection::close() { return closeState(state_); }

bool CdpConnection::isClosed() const { return state_->closed; }

std::optional<QString> CdpConnection::closeReason() const { return state_->closeReason; }

QString CdpConnection::describeException(const Json &details) {
  if (!details.is_object()) return jsonStringForm(details);
  QStringList parts;
  const auto exception = details.find("exception");
  if (exception != details.end() && exception->is_object()) {
    // An Error object carries a description; a thrown plain value, such as a string, has only its
    // value.
    const char *key = present(*exception, "description") ? "description" : "value";
    if (present(*exception, key)) {
      const QString text = jsonStringForm((*exception)[key]);
      if (!trim(text).isEmpty()) parts << text;
    }
  }
  if (parts.isEmpty() && present(details, "text")) parts << jsonStringForm(details["text"]);
  const auto line = details.find("lineNumber");
  if (line != details.end() && line->is_number_integer()) {
    QString position = u"（第 "_s + QString::number(line->get<qint64>() + 1) + u" 行"_s;
    const auto column = details.find("columnNumber");
    if (column != details.end() && column->is_number_integer())
      position += u" 第 "_s + QString::number(column->get<qint64>() + 1) + u" 列"_s;
    parts << position + u"）"_s;
  }
  // Nothing readable was found, so the whole record is shown rather than an empty message.
  if (parts.isEmpty()) return jsonText(details);
  return parts.join(u' ');
}

}  // namespace q7
