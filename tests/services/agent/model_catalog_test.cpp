/*
 * Checks how ModelCatalog turns a model listing, or a failure to get one, into ids or a one-line
 * message for the user. Parsing and status wording are tested by direct calls, while the network
 * paths go through a coroutine helper that flattens a result or a thrown ModelCatalogException
 * into one plain value, so that each table row can state its whole outcome. The HTTP cases run in
 * turn against one scripted local server and one catalog, each queueing its reply before it asks.
 */
#include "services/agent/model_catalog.h"

#include <gtest/gtest.h>

#include "core/util/text.h"
#include "support/scripted_http_server.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

using test::ScriptedHttpServer;
using test::ScriptedResponse;

// The status is set only when the exception carries one: a refused 401 has it, while a timeout or
// a page that is not JSON leaves it empty beside the error text.
struct Fetched {
  QStringList ids;
  std::optional<QString> error;
  std::optional<int> status;
};

// The key and base are taken by value so that the coroutine frame owns them across the suspension;
// the catalog is a bare pointer and must outlive the task. Other exception types pass through to
// the awaiting test.
QCoro::Task<Fetched> fetchFrom(const ModelCatalog *catalog, QString key, QString base) {
  Fetched fetched;
  try {
    fetched.ids = co_await catalog->fetch(key, base);
  } catch (const ModelCatalogException &error) {
    fetched.error = error.message();
    fetched.status = error.statusCode();
  }
  co_return fetched;
}

TEST(ModelCatalog, ExtractsIdsFromEveryListingShape) {
  struct Case {
    const char *body;
    QStringList ids;
  };
  // In the first row " a " is trimmed to "a", which makes the second entry a duplicate; the third
  // falls back to its name, and the 5 is dropped. In the second, "data" is no array, so "models"
  // is read, where the blank id gives way to "model".
  const std::vector<Case> cases = {
      {R"({"data": [{"id": " a "}, {"id": "a"}, {"name": "b"}, "c", 5]})", {u"a"_s, u"b"_s, u"c"_s}},
      {R"({"data": "x", "models": [{"id": " ", "model": "m"}], "data_models": ["z"]})", {u"m"_s}},
      {R"({"data_models": ["z", "embed-1"]})", {u"z"_s, u"embed-1"_s}},
      {R"(["p", {"id": 3, "name": "q"}])", {u"p"_s, u"q"_s}},
      {R"({"models": []})", {}},
      {"42", {}},
  };
  for (const Case &c : cases) EXPECT_EQ(ModelCatalog::extractIds(QString::fromUtf8(c.body)), c.ids) << c.body;
  // Valid JSON without names, such as 42 above, gives an empty list; only text that does not parse
  // throws.
  EXPECT_THROW(ModelCatalog::extractIds(u"<html></html>"_s), ModelCatalogException);
}

TEST(ModelCatalog, RefusedStatusesReadAsOneLine) {
  struct Case {
    int status;
    QString body;
    QString text;
  };
  // The detail comes from "error" as a string, from its inner message, or from the top-level
  // message when "error" is blank. The 429 and 502 lines leave the body out, and a 400 without
  // usable text ends after its status.
  const std::vector<Case> cases = {
      {401, uR"({"error": "invalid key"})"_s,
       u"这个平台不认这个 Key（HTTP 401）：invalid key。先去上面把 Key 填对——有些平台的 Key 只在申请时显示一次。"_s},
      {403, uR"({"error": {"message": " 无权限 "}})"_s,
       u"这个平台不认这个 Key（HTTP 403）：无权限。先去上面把 Key 填对——有些平台的 Key 只在申请时显示一次。"_s},
      {404, uR"({"error": " ", "message": "gone"})"_s,
       u"这个平台没有「列出模型」这条接口（HTTP 404）：gone。去它官网的文档里查当前的名字，手填就行。"_s},
      {429, u"slow down"_s, u"问得太勤了，等一下再拉"_s},
      {400, uR"({"error": {"code": 1}})"_s, u"拉不到（HTTP 400）"_s},
      {502, uR"(["x"])"_s, u"平台服务端出错了（502），过会儿再试"_s},
  };
  for (const Case &c : cases) EXPECT_EQ(ModelCatalog::humanizeStatus(c.status, c.body), c.text) << c.status;
}

TEST(ModelCatalog, FetchesTheListingOverHttp) {
  ScriptedHttpServer server;
  // The limit is in milliseconds: the held reply below runs into it and is reported as 1 second.
  ModelCatalog catalog(1000);
  const QString notJson = u"这个地址回的不是 JSON，多半是填成网站首页了。要的是接口地址，一般以 /v1 结尾。"_s;
  const QString empty = u"拉回来了，但里面一个模型名都没有——这个平台的列表可能得带上权限才看得见。手填模型名吧。"_s;
  struct Case {
    const char *name;
    QString key;
    ScriptedResponse response;
    Fetched expected;
  };
  // The second row's body must be decoded as UTF-8 although its header declares Latin-1.
  const std::vector<Case> cases = {
      {"listing", u" sk-1 "_s, ScriptedResponse::json(200, R"({"data":[{"id":"deepseek-chat"},{"id":"embed-x"}]})"),
       {{u"deepseek-chat"_s, u"embed-x"_s}, {}, {}}},
      {"Latin-1 declared, UTF-8 sent", u"sk-1"_s,
       ScriptedResponse::text(401, R"({"error":"密钥无效"})", "application/json; charset=iso-8859-1"),
       {{}, u"这个平台不认这个 Key（HTTP 401）：密钥无效。先去上面把 Key 填对——有些平台的 Key 只在申请时显示一次。"_s, 401}},
      {"blank key", u"  "_s, ScriptedResponse::json(200, R"(["only"])"), {{u"only"_s}, {}, {}}},
      {"home page", u"k"_s, ScriptedResponse::text(200, "<html></html>", "text/html"), {{}, notJson, {}}},
      {"nothing listed", u"k"_s, ScriptedResponse::json(200, R"({"models": []})"), {{}, empty, {}}},
      {"no answer", u"k"_s, ScriptedResponse(200).hold(),
       {{}, u"等了 1 秒没反应——网络不通，或者地址填错了。"_s, {}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(c.response);
    const int before = server.requestCount();
    // The base is a full chat endpoint with a trailing slash, yet the request must go to
    // /v1/models, so the catalog has to replace that ending.
    const Fetched fetched = test::await(fetchFrom(&catalog, c.key, server.url(u"/v1/chat/completions/"_s)));
    EXPECT_EQ(fetched.ids, c.expected.ids);
    EXPECT_EQ(fetched.error, c.expected.error);
    EXPECT_EQ(fetched.status, c.expected.status);
    // Stops here if no request came, since back() would then return an earlier row's request or
    // read an empty list.
    ASSERT_EQ(server.requestCount(), before + 1);
    const test::RecordedRequest &request = server.requests().back();
    EXPECT_EQ(request.target, "/v1/models");
    EXPECT_EQ(request.header("Accept"), "application/json");
    if (trim(c.key).isEmpty()) {
      EXPECT_FALSE(request.hasHeader("Authorization"));
    } else {
      EXPECT_EQ(request.header("Authorization"), "Bearer " + trim(c.key).toUtf8());
    }
  }
}

TEST(ModelCatalog, RefusesBadAddressesBeforeAnyRequest) {
  // The server is destroyed at the end of the block, which leaves a port number that was just
  // valid but has no listener.
  quint16 closedPort = 0;
  {
    ScriptedHttpServer gone;
    closedPort = gone.port();
  }
  ModelCatalog catalog;
  struct Case {
    QString base;
    QString prefix;
  };
  // "localhost:11434/v1" parses as a URL whose scheme is "localhost", so checking for a scheme
  // alone would let it through.
  const std::vector<Case> cases = {
      {u"   "_s, u"还没填接口地址。先去上面把地址填上。"_s},
      {u"127.0.0.1:8080"_s, u"这个地址看着不像个网址：127.0.0.1:8080"_s},
      {u"localhost:11434/v1"_s, u"这个地址看着不像个网址：localhost:11434/v1"_s},
      {u"http://127.0.0.1:%1/v1"_s.arg(closedPort), u"连不上："_s},
  };
  for (const Case &c : cases) {
    const Fetched fetched = test::await(fetchFrom(&catalog, u"k"_s, c.base));
    ASSERT_TRUE(fetched.error.has_value()) << c.base.toStdString();
    EXPECT_TRUE(fetched.error->startsWith(c.prefix)) << fetched.error->toStdString();
    EXPECT_FALSE(fetched.status.has_value());
  }
}

}  // namespace
}  // namespace q7
