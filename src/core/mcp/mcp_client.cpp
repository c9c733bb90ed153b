#include "core/mcp/mcp_client.h"

#include <map>
#include <variant>

#include "core/util/errno_clause.h"
#include "core/util/async.h"
#include "core/util/debug_log.h"
#include "core/util/detached.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

constexpr auto kProtocolVersion = "2024-11-05";

// A request's outcome: the result object, or the failure message.
using Answer = std::variant<Json, QString>;

struct Pending {
  OneShot<Answer> done;
  StopSource timer;
  QString method;
};

// What the client was asking for, in the words of its messages.
QString activityOf(const QString &method) {
  if (method == u"initialize") return u"握手"_s;
  if (method == u"tools/list") return u"列工具"_s;
  if (method == u"tools/call") return u"调用工具"_s;
  return u"处理请求"_s;
}

// How the connection ended, for the waiters and every later request.
enum class Ending { exited, broke, closedHere };

}  // namespace

struct McpClient::State {
  std::shared_ptr<McpTransport> transport;
  ApprovalReasonFor approvalReasonFor;
  Options options;
  QString label;
  qint64 nextId = 1;
  std::map<qint64, Pending> pending;
  bool subscribed = false;
  bool closed = false;
  bool peerClosed = false;
  Ending ending = Ending::closedHere;
  QString breakReason;  // our own words for a broken stream
  int droppedAnswers = 0;
  OneShot<std::optional<QString>> lost;

  // The server's own words (its last lines of error output) stand in
  // brackets after a sentence of ours that says what happened.
  QString withServerWords(const QString &sentence) const {
    const QString tail = trim(transport->stderrTail());
    if (tail.isEmpty()) return sentence;
    const QStringList lines = tail.split(u'\n');
    return sentence + u"（服务端最后几行输出："_s + lines.mid(std::max<qsizetype>(0, lines.size() - 5)).join(u'\n') +
           u"）"_s;
  }

  // A request that was waiting when the connection ended. A stream ends
  // only when the server has exited (or we closed it).
  QString endedWhile(const QString &method) const {
    switch (ending) {
      case Ending::exited:
        return withServerWords(method == u"initialize" ? label + u" 刚启动就退出了"_s
                                                         : label + u" 在"_s + activityOf(method) + u"时退出了"_s);
      case Ending::broke: return withServerWords(label + u" 的连接断了："_s + breakReason);
      case Ending::closedHere: break;
    }
    return withServerWords(label + u"：连接已关闭"_s);
  }

  // A request made after the server went away.
  QString gone() const {
    if (ending == Ending::broke) return withServerWords(label + u" 的连接已经断了："_s + breakReason);
    return withServerWords(label + u" 已经退出了"_s);
  }

  // Whoever takes the entry first (the answer, the time-out, a failure of
  // the connection) completes it; the others find nothing.
  std::optional<OneShot<Answer>> take(qint64 id) {
    auto it = pending.find(id);
    if (it == pending.end()) return std::nullopt;
    OneShot<Answer> done = it->second.done;
    it->second.timer.requestStop();
    pending.erase(it);
    return done;
  }

  // breakReason: our words for a stream that failed; empty when it ended.
  void failAll(Ending how, const QString &reason = {}) {
    ending = how;
    if (how != Ending::closedHere) {
      peerClosed = true;
      breakReason = reason;
    }
    lost.set(how == Ending::closedHere ? std::nullopt : std::optional<QString>(gone()));
    auto all = std::move(pending);
    pending.clear();
    for (auto &[id, entry] : all) {
      entry.timer.requestStop();
      if (!entry.done.isSet()) entry.done.set(Answer{endedWhile(entry.method)});
    }
  }

  void onLine(const QString &raw) {
    const QString line = trim(raw);
    if (line.isEmpty()) return;
    // A line nested too deep is still read for its id, so the request it
    // answers fails at once instead of waiting out its time.
    bool pruned = false;
    const std::optional<Json> message = parseJsonPruned(QByteArrayView(line.toUtf8()), &pruned);
    if (!message || !message->is_object()) return;
    // Notifications and requests from the server are not answered, and a
    // request is never taken for an answer: servers number their own
    // requests too, so its id may well be one we wait for.
    if (message->contains("method")) return;
    const auto id = message->find("id");
    if (id == message->end() || !id->is_number_integer()) return;
    std::optional<OneShot<Answer>> done = take(id->get<qint64>());
    if (!done) {
      ++droppedAnswers;
      debugLine(u"[mcp]", label + u" 的回答没人等了，丢掉：id "_s + QString::number(id->get<qint64>()));
      return;
    }
    if (pruned) {
      done->set(Answer{label + u" 的回答"_s + jsonDepthReason() + u"，读不了。"_s});
      return;
    }
    const auto error = message->find("error");
    if (error == message->end() || error->is_null()) {
      const auto result = message->find("result");
      done->set(Answer{result != message->end() && result->is_object() ? *result : Json::object()});
      return;
    }
    QString text;
    if (error->is_object() && error->contains("message")) {
      const Json &inner = (*error)["message"];
      text = jsonString(inner).value_or(jsonText(inner));
    } else {
      text = jsonText(*error);
    }
    done->set(Answer{withSystemText(label + u" 报告了错误"_s, text)});
  }
};

namespace {

using State = McpClient::State;

// Holds the client's state only weakly: a dropped client frees its
// transport, whose end ends this loop.
QCoro::Task<> listen(std::weak_ptr<State> weak, std::shared_ptr<McpLineStream> incoming) {
  while (true) {
    McpLineStream::Item item = co_await incoming->next();
    const std::shared_ptr<State> state = weak.lock();
    if (!state) co_return;
    if (!state->subscribed) {
      if (!item.line) co_return;
      continue;
    }
    if (item.line) {
      state->onLine(*item.line);
      continue;
    }
    if (item.error.isEmpty())
      state->failAll(Ending::exited);
    else
      state->failAll(Ending::broke, item.error);
    co_return;
  }
}

QCoro::Task<> expire(std::shared_ptr<State> state, qint64 id, QString method, StopToken stop) {
  Clock *clock = state->options.clock != nullptr ? state->options.clock : &Clock::instance();
  const bool fired = co_await clock->sleep(state->options.requestTimeoutMs, stop);
  if (!fired) co_return;
  std::optional<OneShot<Answer>> done = state->take(id);
  if (!done) co_return;
  const QString seconds = QString::number(static_cast<double>(state->options.requestTimeoutMs) / 1000.0);
  done->set(Answer{state->withServerWords(state->label + u" "_s + activityOf(method) + u"超过 "_s + seconds +
                                          u" 秒没回应"_s)});
}

QCoro::Task<Json> request(std::shared_ptr<State> state, QString method, std::optional<Json> params) {
  if (state->closed) throw McpException(u"连接已经关了"_s);
  // A server gone before its handshake had exited at start.
  if (state->peerClosed)
    throw McpException(method == u"initialize" ? state->endedWhile(method) : state->gone());
  const qint64 id = state->nextId++;
  Pending &entry = state->pending[id];
  entry.method = method;
  const OneShot<Answer> done = entry.done;
  const StopToken timerStop = entry.timer.token();
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["method"] = toStd(method);
  if (params) message["params"] = std::move(*params);
  try {
    state->transport->send(jsonText(message));
  } catch (const McpPeerExited &) {
    // A server that exits at once may be seen gone before its first request
    // goes out: the end of its stream, once its last words are read, fails
    // the request as it fails every other that waits.
  } catch (...) {
    state->take(id);
    throw McpException(state->withServerWords(state->label + u" 的"_s + activityOf(method) + u"请求发不出去："_s +
                                              mcpErrorText(std::current_exception())));
  }
  if (!done.isSet()) runDetached(expire(state, id, method, timerStop));
  const Answer answer = co_await done.wait();
  if (const auto *failure = std::get_if<QString>(&answer)) throw McpException(*failure);
  co_return std::get<Json>(answer);
}

QCoro::Task<> connectTo(std::shared_ptr<State> state, QString label) {
  state->label = label;
  if (!state->subscribed && !state->closed) {
    state->subscribed = true;
    runDetached(listen(std::weak_ptr<State>(state), state->transport->incoming()));
  }
  Json params = Json::object();
  params["protocolVersion"] = kProtocolVersion;
  params["capabilities"] = Json::object();
  params["clientInfo"] = Json{{"name", "tolvane-ai"}, {"version", "1.0"}};
  co_await request(state, u"initialize"_s, std::move(params));
  Json initialized = Json::object();
  initialized["jsonrpc"] = "2.0";
  initialized["method"] = "notifications/initialized";
  try {
    state->transport->send(jsonText(initialized));
  } catch (...) {
    throw McpException(
        state->withServerWords(state->label + u" 握手的最后一步发不出去："_s + mcpErrorText(std::current_exception())));
  }
}

// A member that is present (and not null) but of the wrong kind spoils the
// whole listing: the server speaks another shape than the one we read.
// The member's key (the server's word) in brackets after ours.
McpException listingFault(const State &state, int index, const QString &what, const char *key, const QString &fault) {
  return McpException(state.label + u" 的工具列表读不懂：第 "_s + QString::number(index + 1) + u" 个工具的"_s + what +
                      fault + u"（"_s + QString::fromLatin1(key) + u"）"_s);
}

QString textMember(const State &state, const Json &tool, const char *key, const QString &what, int index) {
  const auto it = tool.find(key);
  if (it == tool.end() || it->is_null()) return {};
  if (!it->is_string()) throw listingFault(state, index, what, key, u"不是文字"_s);
  return fromStd(it->get<std::string>());
}

QCoro::Task<QList<McpToolInfo>> listFrom(std::shared_ptr<State> state) {
  const Json result = co_await request(state, u"tools/list"_s, std::nullopt);
  QList<McpToolInfo> tools;
  const auto list = result.find("tools");
  if (list == result.end() || !list->is_array()) co_return tools;
  int index = 0;
  for (const Json &tool : *list) {
    const int at = index++;
    if (!tool.is_object()) continue;
    McpToolInfo info;
    info.name = textMember(*state, tool, "name", u"名字"_s, at);
    info.description = textMember(*state, tool, "description", u"说明"_s, at);
    const auto schema = tool.find("inputSchema");
    if (schema == tool.end() || schema->is_null()) {
      info.inputSchema = Json{{"type", "object"}, {"properties", Json::object()}};
    } else if (schema->is_object()) {
      info.inputSchema = *schema;
    } else {
      throw listingFault(*state, at, u"参数格式"_s, "inputSchema", u"不是对象"_s);
    }
    if (!info.name.isEmpty()) tools.append(std::move(info));
  }
  co_return tools;
}

QCoro::Task<McpCallResult> callOn(std::shared_ptr<State> state, QString name, Json arguments) {
  Json params = Json::object();
  params["name"] = toStd(name);
  params["arguments"] = std::move(arguments);
  const Json result = co_await request(state, u"tools/call"_s, std::move(params));
  McpCallResult call;
  const auto isError = result.find("isError");
  call.isError = isError != result.end() && isError->is_boolean() && isError->get<bool>();
  const auto content = result.find("content");
  call.text = mcpContentText(content != result.end() ? *content : Json());
  co_return call;
}

QCoro::Task<> closeState(std::shared_ptr<State> state) {
  if (state->closed) co_return;
  state->closed = true;
  state->subscribed = false;
  state->failAll(Ending::closedHere);
  co_await state->transport->close();
}

}  // namespace

QString mcpContentText(const Json &content) {
  if (!content.is_array() || content.empty()) return u"（服务端没有返回内容）"_s;
  QStringList parts;
  for (const Json &part : content) {
    if (!part.is_object()) continue;
    const QString type = stringMember(part, "type").value_or(QString());
    if (type == u"text") {
      const QString text = stringMember(part, "text").value_or(QString());
      if (!text.isEmpty()) parts.append(text);
    } else if (type == u"image") {
      parts.append(u"（服务端返回了一张图片，这里看不了）"_s);
    } else if (type == u"resource") {
      parts.append(u"（服务端返回了一个资源链接，这里看不了）"_s);
    }
  }
  if (parts.isEmpty()) return u"（服务端返回的内容里没有可读的文字）"_s;
  return parts.join(u"\n\n"_s);
}

McpClient::McpClient(std::shared_ptr<McpTransport> transport, ApprovalReasonFor approvalReasonFor)
    : McpClient(std::move(transport), std::move(approvalReasonFor), Options{}) {}

McpClient::McpClient(std::shared_ptr<McpTransport> transport, ApprovalReasonFor approvalReasonFor, Options options)
    : state_(std::make_shared<State>()) {
  state_->transport = std::move(transport);
  state_->approvalReasonFor = std::move(approvalReasonFor);
  state_->options = options;
}

// Waiters are failed so no request frame is left hanging; the transport is
// closed by close(), which a dropped client can no longer await.
McpClient::~McpClient() {
  state_->subscribed = false;
  if (!state_->closed) state_->failAll(Ending::closedHere);
}

QCoro::Task<> McpClient::connect(QString label) { return connectTo(state_, std::move(label)); }

QCoro::Task<QList<McpToolInfo>> McpClient::listTools() { return listFrom(state_); }

QCoro::Task<McpCallResult> McpClient::callTool(QString name, Json arguments) {
  return callOn(state_, std::move(name), std::move(arguments));
}

QCoro::Task<> McpClient::close() { return closeState(state_); }

const McpClient::ApprovalReasonFor &McpClient::approvalReasonFor() const { return state_->approvalReasonFor; }
QString McpClient::label() const { return state_->label; }
bool McpClient::isClosed() const { return state_->closed; }
bool McpClient::isPeerClosed() const { return state_->peerClosed; }
OneShot<std::optional<QString>> McpClient::lost() const { return state_->lost; }
int McpClient::droppedAnswers() const { return state_->droppedAnswers; }

}  // namespace q7
