/*
 * Asks a service for its model listing over HTTP and reduces the reply to a list of ids, turning
 * what goes wrong into one-line texts for the user. fetch hands its arguments to fetchIds, which
 * checks the address, sends the request, then tests for timeout, transport failure and status in
 * that order before extractIds reads the body. Any status but 200 goes through humanizeStatus,
 * which appends the service's own explanation when errorDetail finds one.
 */
#include "services/agent/model_catalog.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "core/llm/llm_error_text.h"
#include "core/llm/wire_format.h"
#include "core/util/network_access.h"
#include "core/util/network_reply.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// The first non-blank text among the body's "error", "error"."message" and
// "message".
std::optional<QString> errorDetail(const QString &body) {
  const std::optional<Json> json = parseJson(body);
  if (!json || !json->is_object()) return std::nullopt;
  // "error" may be the text itself or an object holding it, so both are tried: {"error":
  // {"message": "bad key"}, "message": "denied"} gives "bad key".
  std::vector<std::optional<QString>> candidates = {stringMember(*json, "error")};
  if (json->contains("error")) candidates.push_back(stringMember(json->at("error"), "message"));
  candidates.push_back(stringMember(*json, "message"));
  for (const auto &candidate : candidates) {
    if (candidate && !trim(*candidate).isEmpty()) return trim(*candidate);
  }
  return std::nullopt;
}

// The parameters are taken by value because the coroutine suspends: references to the caller's
// strings could dangle after the first co_await.
QCoro::Task<QStringList> fetchIds(qint64 timeoutMs, QString apiKey, QString baseUrl, StopToken stop) {
  const QString address = modelsUrl(baseUrl);
  if (address.isEmpty()) throw ModelCatalogException(u"还没填接口地址。先去上面把地址填上。"_s);
  const QUrl url(address, QUrl::TolerantMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
    throw ModelCatalogException(u"这个地址看着不像个网址："_s + baseUrl);
  }
  QNetworkRequest request(url);
  request.setRawHeader("Accept", "application/json");
  // A blank key sends no Authorization header at all, so a service that needs no key can still be
  // listed.
  if (const QString key = trim(apiKey); !key.isEmpty()) request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
  QCoro::Task<AddressedRequest> addressing = addressedRequest(request);
  const AddressedRequest addressed = co_await addressing;
  if (!addressed.failure.isEmpty()) throw ModelCatalogException(u"连不上："_s + addressed.failure);
  ReplyReader reader(networkAccess().get(addressed.request), stop, {.totalMs = timeoutMs});
  const QByteArray raw = co_await reader.readAll();
  // Tested before the transport check, so that running out of time gets its own text instead of
  // the general connection failure.
  if (reader.timedOut()) {
    throw ModelCatalogException(u"等了 "_s + QString::number(timeoutMs / 1000) + u" 秒没反应——网络不通，或者地址填错了。"_s);
  }
  if (reader.status() == 0 || reader.transportError() != QNetworkReply::NoError) {
    throw ModelCatalogException(u"连不上："_s + reader.errorText());
  }
  // Listings are JSON, so UTF-8 whatever charset the server names.
  const QString body = withoutSecret(decodeUtf8Lossy(raw), apiKey);
  if (reader.status() != 200) throw ModelCatalogException(ModelCatalog::humanizeStatus(reader.status(), body), reader.status());
  const QStringList ids = ModelCatalog::extractIds(body);
  if (ids.isEmpty()) {
    throw ModelCatalogException(u"拉回来了，但里面一个模型名都没有——这个平台的列表可能得带上权限才看得见。手填模型名吧。"_s);
  }
  co_return ids;
}

}  // namespace

ModelCatalog::ModelCatalog(qint64 timeoutMs) : timeoutMs_(timeoutMs) {}

// Not a coroutine itself: the limit is copied into the task, which therefore does not need this
// object while it runs.
QCoro::Task<QStringList> ModelCatalog::fetch(QString apiKey, QString baseUrl, StopToken stop) const {
  return fetchIds(timeoutMs_, std::move(apiKey), std::move(baseUrl), std::move(stop));
}

QStringList ModelCatalog::extractIds(const QString &body) {
  const std::optional<Json> json = parseJson(body);
  if (!json) {
    throw ModelCatalogException(u"这个地址回的不是 JSON，多半是填成网站首页了。要的是接口地址，一般以 /v1 结尾。"_s);
  }
  const Json *list = nullptr;
  if (json->is_object()) {
    // The first key that holds an array wins, even an empty one: {"data": null, "models": ["a"]}
    // gives "a", but {"data": [], "models": ["a"]} gives no ids.
    for (const char *key : {"data", "models", "data_models"}) {
      if (json->contains(key) && json->at(key).is_array()) {
        list = &json->at(key);
        break;
      }
    }
  } else if (json->is_array()) {
    list = &*json;
  }
  QStringList ids;
  if (list == nullptr) return ids;
  for (const Json &element : *list) {
    // An element may be a bare string or an object; in an object the first non-blank member
    // counts, so {"id": " ", "name": "m1"} gives "m1". Elements with neither are skipped.
    std::optional<QString> candidate = jsonString(element);
    if (element.is_object()) {
      for (const char *key : {"id", "name", "model"}) {
        const std::optional<QString> text = stringMember(element, key);
        if (text && !trim(*text).isEmpty()) {
          candidate = text;
          break;
        }
      }
    }
    if (!candidate) continue;
    const QString id = trim(*candidate);
    if (!id.isEmpty() && !ids.contains(id)) ids.append(id);
  }
  return ids;
}

QString ModelCatalog::humanizeStatus(int status, const QString &body) {
  const std::optional<QString> detail = errorDetail(body);
  const QString suffix = detail ? u"："_s + *detail : QString();
  const QString code = QString::number(status);
  if (status == 401 || status == 403) {
    return u"这个平台不认这个 Key（HTTP "_s + code + u"）"_s + suffix + u"。先去上面把 Key 填对——有些平台的 Key 只在申请时显示一次。"_s;
  }
  if (status == 404) {
    return u"这个平台没有「列出模型」这条接口（HTTP 404）"_s + suffix + u"。去它官网的文档里查当前的名字，手填就行。"_s;
  }
  if (status == 429) return u"问得太勤了，等一下再拉"_s + suffix;
  // Takes whatever is left below 500, so 400 and 204 both end here, since fetchIds sends every
  // status other than 200.
  if (status < 500) return u"拉不到（HTTP "_s + code + u"）"_s + suffix;
  return u"平台服务端出错了（"_s + code + u"），过会儿再试"_s + suffix;
}

}  // namespace q7
