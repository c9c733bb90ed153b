#include "core/tools/tool_context.h"

#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "core/util/errors.h"
#include "core/util/network_reply.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {
Q7_DECLARE_ERROR(TimeoutException);
Q7_DECLARE_ERROR(HttpException);

constexpr qsizetype kFetchPiece = 65'536;

const QByteArray kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/149.0.0.0 "
    "Safari/537.36";
}  // namespace

ToolContext::ToolContext(Services services) : ToolContext(std::move(services), std::make_shared<RunState>()) {}

ToolContext::ToolContext(Services services, std::shared_ptr<RunState> run) : s_(std::move(services)), run_(std::move(run)) {
  if (!s_.todos) s_.todos = std::make_shared<TodoList>(30);
  if (!s_.files) s_.files = std::make_shared<FileContextLedger>();
  if (!s_.httpClient) s_.httpClient = std::make_shared<QNetworkAccessManager>();
}

std::shared_ptr<ToolContext> ToolContext::fork(ApprovalCallback askApproval) const {
  Services services = s_;
  services.askApproval = std::move(askApproval);
  services.askQuestion = nullptr;
  services.clipboard = nullptr;
  return std::make_shared<ToolContext>(std::move(services));
}

std::shared_ptr<ToolContext> ToolContext::forCall(const QString &callId) const {
  Services services = s_;
  if (QuestionCallback ask = s_.askQuestion) {
    services.askQuestion = [ask = std::move(ask), callId](UserQuestion question) {
      question.callId = callId;
      return ask(std::move(question));
    };
  }
  return std::shared_ptr<ToolContext>(new ToolContext(std::move(services), run_));
}

void ToolContext::dispose() {
  if (s_.httpClient) s_.httpClient->clearConnectionCache();
}

QCoro::Task<HttpFetchResult> ToolContext::fetch(QString url) {
  const QUrl parsed(url, QUrl::TolerantMode);
  if (!parsed.isValid() || parsed.scheme().isEmpty()) throw ArgumentError(u"URL 不合法："_s + url);
  const QString scheme = parsed.scheme().toLower();
  if (scheme != u"http" && scheme != u"https") throw ArgumentError(u"只支持 http/https，收到的是 "_s + parsed.scheme());

  QNetworkRequest request(parsed);
  request.setRawHeader("User-Agent", kUserAgent);
  request.setRawHeader("Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8");
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);

  std::shared_ptr<QNetworkAccessManager> client = s_.httpClient;
  const qint64 headLimitMs = fetchTimeout.count();
  StopSource stop;
  ReplyReader reader(client->get(request), stop.token());

  // Only the start of the response is timed; the body may take as long as
  // it takes.
  auto headLate = std::make_shared<bool>(false);
  QTimer headTimer;
  headTimer.setSingleShot(true);
  QObject::connect(&headTimer, &QTimer::timeout, [headLate, stop]() mutable {
    *headLate = true;
    stop.requestStop();
  });
  headTimer.start(static_cast<int>(headLimitMs));
  co_await reader.waitForHead();
  headTimer.stop();
  if (*headLate) throw TimeoutException(u"等了 %1 秒没有收到响应：%2"_s.arg(headLimitMs / 1000).arg(url));
  if (reader.status() == 0) throw HttpException(reader.errorText());

  QByteArray body;
  bool truncated = false;
  while (true) {
    QByteArray chunk = co_await reader.next();
    if (chunk.isEmpty()) break;
    // Whatever the socket buffered arrives at once; take it in network-sized
    // pieces so the piece that crosses the limit is the last one kept.
    for (qsizetype at = 0; at < chunk.size() && !truncated; at += kFetchPiece) {
      body += QByteArrayView(chunk).sliced(at, std::min<qsizetype>(kFetchPiece, chunk.size() - at));
      truncated = body.size() >= kFetchBodyLimit;
    }
    if (truncated) {
      stop.requestStop();
      break;
    }
  }
  // A connection that broke partway is a failure, not a shorter page.
  if (!truncated && reader.transportError() != QNetworkReply::NoError) throw HttpException(reader.errorText());

  HttpFetchResult result;
  result.status = reader.status();
  if (reader.reply()->hasRawHeader("content-type"))
    result.contentType = QString::fromLatin1(reader.reply()->rawHeader("content-type"));
  result.body = decodeUtf8Lossy(body);
  result.truncated = truncated;
  result.garbled = !body.isEmpty() && looksGarbledText(result.body);
  co_return result;
}

}  // namespace q7
