/*
 * Builds the views of a session that tools work through, and performs their web fetch. A view for
 * one call shares the run's state with its parent, while a fork starts with fresh state but keeps
 * the same checklist and ledger. A fetch follows redirects hop by hop under one timer until a
 * final response head arrives, then reads the body up to a limit and decodes it.
 */
#include "core/tools/tool_context.h"

#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "core/util/errors.h"
#include "core/util/network_access.h"
#include "core/util/network_reply.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {
Q7_DECLARE_ERROR(TimeoutException);
Q7_DECLARE_ERROR(HttpException);

constexpr qsizetype kFetchPiece = 65'536;
constexpr int kMaxRedirects = 10;
const QList<int> kRedirectStatuses = {301, 302, 303, 307, 308};

const QByteArray kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/149.0.0.0 "
    "Safari/537.36";
}  // namespace

ToolContext::ToolContext(Services services) : ToolContext(std::move(services), std::make_shared<RunState>()) {}

// The public reference members bind into run_, which is declared before them and so is already
// set; views given the same RunState therefore see each other's changes.
ToolContext::ToolContext(Services services, std::shared_ptr<RunState> run) : s_(std::move(services)), run_(std::move(run)) {
  if (!s_.todos) s_.todos = std::make_shared<TodoList>(30);
  if (!s_.files) s_.files = std::make_shared<FileContextLedger>();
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
  // An empty callback must stay empty: wrapping it would make the view look able to ask questions.
  if (QuestionCallback ask = s_.askQuestion) {
    services.askQuestion = [ask = std::move(ask), callId](UserQuestion question) {
      question.callId = callId;
      return ask(std::move(question));
    };
  }
  // make_shared cannot reach the private constructor, hence the plain new.
  return std::shared_ptr<ToolContext>(new ToolContext(std::move(services), run_));
}

QCoro::Task<HttpFetchResult> ToolContext::fetch(QString url) {
  const QUrl parsed(url, QUrl::TolerantMode);
  if (!parsed.isValid() || parsed.scheme().isEmpty()) throw ArgumentError(u"URL 不合法："_s + url);
  const QString scheme = parsed.scheme().toLower();
  if (scheme != u"http" && scheme != u"https") throw ArgumentError(u"只支持 http/https，收到的是 "_s + parsed.scheme());

  const qint64 headLimitMs = fetchTimeout.count();
  StopSource stop;
  // Only the start of the response is timed, redirects and lookups
  // included; the body may take as long as it takes.
  auto headLate = std::make_shared<bool>(false);
  QTimer headTimer;
  headTimer.setSingleShot(true);
  // The handler owns a copy of the flag and of the stop source. Stopping alone would look like a
  // network failure; the flag lets the code below report a timeout instead.
  QObject::connect(&headTimer, &QTimer::timeout, [headLate, stop]() mutable {
    *headLate = true;
    stop.requestStop();
  });
  headTimer.start(static_cast<int>(headLimitMs));
  const auto late = [&] { return TimeoutException(u"等了 %1 秒没有收到响应：%2"_s.arg(headLimitMs / 1000).arg(url)); };

  // Redirects are followed here, each hop addressed anew, never from https
  // down to http.
  QUrl current = parsed;
  std::unique_ptr<ReplyReader> reader;
  for (int hop = 0;; ++hop) {
    QNetworkRequest request(current);
    request.setRawHeader("User-Agent", kUserAgent);
    request.setRawHeader("Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8");
    QCoro::Task<AddressedRequest> addressing = addressedRequest(request);
    const AddressedRequest addressed = co_await addressing;
    // A timeout during the address lookup shows only in the flag, so it is checked before a
    // request is sent.
    if (*headLate) throw late();
    if (!addressed.failure.isEmpty()) throw HttpException(addressed.failure);
    reader = std::make_unique<ReplyReader>(networkAccess().get(addressed.request), stop.token());
    co_await reader->waitForHead();
    // This comes before the status check because a request stopped by the timer may also have
    // status 0.
    if (*headLate) throw late();
    if (reader->status() == 0) throw HttpException(reader->errorText());
    const QByteArray location = reader->reply()->rawHeader("location");
    // A redirect status without a Location header is treated as the final response. Other
    // statuses, such as 404, end the loop too and are returned to the caller, not thrown.
    if (!kRedirectStatuses.contains(reader->status()) || location.isEmpty()) break;
    // Hops count from 0, so ten redirects are followed and the eleventh throws.
    if (hop >= kMaxRedirects) throw HttpException(u"网页跳转了 %1 次还没到头，不再跟了：%2"_s.arg(kMaxRedirects).arg(url));
    // A relative Location is resolved against the hop that sent it, not against the first URL.
    const QUrl next = current.resolved(QUrl::fromEncoded(location));
    const QString nextScheme = next.scheme().toLower();
    if (!next.isValid() || (nextScheme != u"http" && nextScheme != u"https"))
      throw HttpException(u"网页要跳转到一个打不开的地址："_s + QString::fromLatin1(location));
    if (current.scheme().toLower() == u"https" && nextScheme == u"http")
      throw HttpException(u"网页要从加密的 https 跳到不加密的地址，没有跟过去："_s + next.toString());
    current = next;
  }
  // Left running, the timer would stop a slow body partway.
  headTimer.stop();

  QByteArray body;
  bool truncated = false;
  while (true) {
    QByteArray chunk = co_await reader->next();
    if (chunk.isEmpty()) break;
    // Whatever the socket buffered arrives at once; take it in network-sized
    // pieces so the piece that crosses the limit is the last one kept.
    for (qsizetype at = 0; at < chunk.size() && !truncated; at += kFetchPiece) {
      body += QByteArrayView(chunk).sliced(at, std::min<qsizetype>(kFetchPiece, chunk.size() - at));
      // A first chunk of 600,000 bytes is kept as eight pieces, exactly 524,288 bytes. With uneven
      // chunks the body may pass the limit by less than one piece; reaching it exactly already
      // counts as truncated.
      truncated = body.size() >= kFetchBodyLimit;
    }
    if (truncated) {
      // Ends the transfer deliberately, which is why the transport error check below skips
      // truncated bodies.
      stop.requestStop();
      break;
    }
  }
  // A connection that broke partway is a failure, not a shorter page.
  if (!truncated && reader->transportError() != QNetworkReply::NoError) throw HttpException(reader->errorText());

  HttpFetchResult result;
  result.status = reader->status();
  if (reader->reply()->hasRawHeader("content-type"))
    result.contentType = QString::fromLatin1(reader->reply()->rawHeader("content-type"));
  // The body is decoded as UTF-8 whatever charset the content type names; garbled tells the caller
  // when the result does not look like text.
  result.body = decodeUtf8Lossy(body);
  result.truncated = truncated;
  result.garbled = !body.isEmpty() && looksGarbledText(result.body);
  co_return result;
}

}  // namespace q7
