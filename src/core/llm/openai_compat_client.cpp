#include "core/llm/openai_compat_client.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "core/llm/chat_stream_parser.h"
#include "core/llm/llm_error_text.h"
#include "core/llm/llm_exception.h"
#include "core/llm/wire_format.h"
#include "core/util/clock.h"
#include "core/util/network_access.h"
#include "core/util/network_reply.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// What a refused request's body may hold of use: a message of some lines.
constexpr qsizetype kMaxRefusalBodyBytes = 64 * 1024;
// What is taken from the service ahead of the loop. The loop reads as fast
// as the window takes its pieces; a service that writes faster waits, so an
// answer cut at its bound or stopped leaves its tail unread.
constexpr qint64 kReadAheadBytes = 1024 * 1024;

using Options = OpenAiCompatClient::Options;

void setAuthorization(QNetworkRequest &request, const QString &apiKey) {
  if (!apiKey.isEmpty()) request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
}

QNetworkRequest chatRequest(const QUrl &url, const QString &apiKey) {
  QNetworkRequest request(url);
  request.setRawHeader("Content-Type", "application/json; charset=utf-8");
  setAuthorization(request, apiKey);
  request.setRawHeader("Accept", "text/event-stream");
  return request;
}

QString silenceText(qint64 ms) { return u"超过 %1 秒没有收到任何数据"_s.arg(ms / 1000); }

// Why a reply broke, in words for the user.
QString transportText(const ReplyReader &reader, qint64 idleMs) {
  return reader.timedOut() ? silenceText(idleMs) : reader.errorText();
}

// What the account can use, said after a 404; never fails. Empty when there
// is no models address.
QCoro::Task<QString> fetchModelHint(std::shared_ptr<const Options> options, StopToken stop) {
  const QString address = modelsUrl(options->baseUrl);
  if (address.isEmpty()) co_return QString();
  const QString failed = u"拉模型列表没成功："_s;
  QNetworkRequest request{QUrl(address)};
  setAuthorization(request, options->apiKey);
  request.setRawHeader("Accept", "application/json");
  QCoro::Task<AddressedRequest> addressing = addressedRequest(request);
  const AddressedRequest addressed = co_await addressing;
  if (stop.stopRequested()) co_return QString();
  if (!addressed.failure.isEmpty()) co_return failed + addressed.failure;
  ReplyReader reader(networkAccess().get(addressed.request), stop, {.totalMs = options->modelHintTimeoutMs});
  const QByteArray raw = co_await reader.readAll();
  if (reader.stopped()) co_return QString();
  if (reader.timedOut()) co_return failed + u"%1 秒内没有回应"_s.arg(options->modelHintTimeoutMs / 1000);
  if (reader.transportError() != QNetworkReply::NoError) co_return failed + reader.errorText();
  if (reader.status() != 200) co_return u"拉模型列表也失败了（HTTP "_s + QString::number(reader.status()) + u"）"_s;
  // JSON is UTF-8 whatever charset the server names.
  const std::optional<Json> json = parseJson(decodeUtf8Lossy(raw));
  if (!json) co_return failed + u"返回的不是 JSON"_s;
  QStringList ids;
  if (json->is_object() && json->contains("data")) ids = chatModelIds(json->at("data"));
  if (ids.isEmpty()) co_return u"模型列表是空的"_s;
  co_return u"你的账号可用："_s + ids.mid(0, 8).join(u"、"_s);
}

QCoro::AsyncGenerator<LlmChunk> streamChat(std::shared_ptr<const Options> options, QByteArray body, bool hasImages,
                                           StopToken stop) {
  const QString endpoint = chatCompletionsUrl(options->baseUrl);
  const QUrl url(endpoint, QUrl::StrictMode);
  if (!endpoint.isEmpty() && !url.isValid()) throw LlmProtocolError(u"接口地址「"_s + endpoint + u"」不是一个网址，去设置里改一下。"_s);
  if (endpoint.isEmpty() || url.scheme().isEmpty() || url.host().isEmpty()) {
    throw LlmException(u"还没填接口地址，去设置里补一下。"_s);
  }

  // Requests that went out so far. Qt sends a request again by itself when
  // the connection closes before any answer, so an attempt may count two:
  // the limit and the retry count the user reads are of what was sent.
  int sent = 0;
  for (int attempt = 0;; ++attempt) {
    if (stop.stopRequested()) co_return;
    {
      // Looked up at each attempt: a retry may find the service elsewhere.
      QCoro::Task<AddressedRequest> addressing = addressedRequest(chatRequest(url, options->apiKey));
      const AddressedRequest addressed = co_await addressing;
      if (stop.stopRequested()) co_return;
      if (!addressed.failure.isEmpty()) {
        if (sent >= options->maxRetries) throw LlmException(u"连不上模型服务"_s + retrySuffix(sent) + u"："_s + addressed.failure);
        ++sent;
        QCoro::Task<> waiting = options->retryDelay(attempt, stop);
        co_await waiting;
        continue;
      }
      ReplyReader reader(networkAccess().post(addressed.request, body), stop,
                         {.idleMs = options->idleTimeoutMs, .readAheadBytes = kReadAheadBytes});
      co_await reader.waitForHead();
      if (reader.stopped()) co_return;
      const int status = reader.status();
      bool yielded = false;
      // Counted once the answer (or the lack of one) is in.
      const auto retried = [&] { return sent + std::max(1, reader.requestsSent()) - 1; };

      if (status != 0 && status != 200) {
        // Only an error text is made of it: a body without end is cut.
        const QByteArray raw = co_await reader.readStart(kMaxRefusalBodyBytes);
        if (reader.stopped()) co_return;
        if (reader.transportError() == QNetworkReply::NoError) {
          if (!isValidUtf8(raw)) throw LlmProtocolError(u"模型服务拒绝了请求（HTTP "_s + QString::number(status) + u"），回的内容不是合法的 UTF-8 文字。"_s);
          const QString text = withoutSecret(QString::fromUtf8(raw), options->apiKey);
          QString message = humanizeLlmError(status, text, hasImages);
          if (status == 404) {
            const QString hint = co_await fetchModelHint(options, stop);
            if (stop.stopRequested()) co_return;
            if (!hint.isEmpty()) message += u"（"_s + hint + u"）"_s;
          }
          if ((status != 429 && status < 500) || retried() >= options->maxRetries) {
            throw LlmException(message + retrySuffix(retried()), status, text);
          }
        }
      } else if (status == 200) {
        ChatStreamParser parser;
        for (;;) {
          const QByteArray bytes = co_await reader.next();
          if (reader.stopped() || stop.stopRequested()) co_return;
          if (bytes.isEmpty()) break;
          // Line by line, so what came before a failing line is handed out.
          const QList<QByteArray> lines = parser.lines(bytes);
          for (const QByteArray &line : lines) {
            std::vector<LlmChunk> chunks = parser.readLine(line);
            for (LlmChunk &chunk : chunks) {
              co_yield chunk;
              yielded = true;
              if (stop.stopRequested()) co_return;
            }
            if (parser.done()) co_return;
          }
        }
        if (reader.transportError() == QNetworkReply::NoError) {
          std::vector<LlmChunk> last = parser.finish();
          for (LlmChunk &chunk : last) co_yield chunk;
          co_return;
        }
      }

      // Retried unless the answer already began or the tries are used up.
      const bool broken = status == 0 || reader.transportError() != QNetworkReply::NoError;
      if (broken && (yielded || retried() >= options->maxRetries)) {
        // Once the service had answered, the connection was there: it broke.
        const QString what = status == 0 ? u"连不上模型服务"_s : u"模型服务的回答断了"_s;
        throw LlmException(what + retrySuffix(retried()) + u"："_s + transportText(reader, options->idleTimeoutMs));
      }
      sent = retried() + 1;
    }
    QCoro::Task<> waiting = options->retryDelay(attempt, stop);
    co_await waiting;
  }
}

}  // namespace

OpenAiCompatClient::OpenAiCompatClient(Options options) {
  if (!options.retryDelay) options.retryDelay = &OpenAiCompatClient::defaultRetryDelay;
  options_ = std::make_shared<const Options>(std::move(options));
}

QCoro::AsyncGenerator<LlmChunk> OpenAiCompatClient::stream(QList<ChatMessage> messages, QList<ToolSpec> tools,
                                                           StopToken stop) {
  // Encoded once for every attempt.
  QByteArray body = chatRequestBody(options_->model, messages, tools, options_->temperature);
  return streamChat(options_, std::move(body), anyMessageHasImages(messages), std::move(stop));
}

qint64 OpenAiCompatClient::defaultRetryDelayMs(int attempt) { return 500LL << std::clamp(attempt, 0, 20); }

QCoro::Task<> OpenAiCompatClient::defaultRetryDelay(int attempt, StopToken stop) {
  QCoro::Task<bool> sleeping = Clock::instance().sleep(defaultRetryDelayMs(attempt), std::move(stop));
  co_await sleeping;
}

}  // namespace q7
