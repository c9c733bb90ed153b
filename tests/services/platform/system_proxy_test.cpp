/*
 * Checks how proxy settings are read from environment variables and applied to a URL, then that a
 * real fetch obeys them. The first test is pure computation: an environment becomes ProxySettings,
 * proxyFor picks a proxy and shown turns it into text. The second installs a process-wide factory
 * and looks at what a local server posing as the proxy receives.
 */
#include "services/platform/system_proxy.h"

#include <gtest/gtest.h>

#include <QNetworkProxyFactory>
#include <QScopeGuard>

#include "core/tools/tool_context.h"
#include "support/scripted_http_server.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Text makes a failed row readable. Any other proxy type becomes "other", which no row expects, so
// it fails.
QString shown(const QNetworkProxy &proxy) {
  switch (proxy.type()) {
    case QNetworkProxy::NoProxy:
      return u"direct"_s;
    case QNetworkProxy::HttpProxy:
      return u"http %1:%2"_s.arg(proxy.hostName()).arg(proxy.port());
    case QNetworkProxy::Socks5Proxy:
      return u"socks %1:%2"_s.arg(proxy.hostName()).arg(proxy.port());
    default:
      return u"other"_s;
  }
}

TEST(SystemProxy, TheEnvironmentSaysWhichProxyEachAddressTakes) {
  QProcessEnvironment environment;
  environment.insert(u"http_proxy"_s, u"http://proxy.lan:3128/"_s);
  // Upper-case name and no scheme in the value: it still counts as an HTTP proxy.
  environment.insert(u"HTTPS_PROXY"_s, u"secure.lan:8443"_s);
  environment.insert(u"no_proxy"_s, u"intranet.example, .corp.example,*.wild.example,10.0.0.0/8,192.168.1.7"_s);
  const ProxySettings settings = proxySettingsFromEnvironment(environment);
  struct Case {
    const char *url;
    QString proxy;
  };
  for (const Case &row : {Case{"http://example.com/", u"http proxy.lan:3128"_s},
                          Case{"https://example.com/", u"http secure.lan:8443"_s},
                          Case{"http://intranet.example/", u"direct"_s},
                          Case{"http://www.intranet.example/", u"direct"_s},
                          Case{"http://notintranet.example/", u"http proxy.lan:3128"_s},
                          Case{"https://a.corp.example/", u"direct"_s},
                          Case{"https://corp.example/", u"direct"_s},
                          Case{"http://x.wild.example/", u"direct"_s},
                          Case{"http://10.1.2.3/", u"direct"_s},
                          Case{"http://11.1.2.3/", u"http proxy.lan:3128"_s},
                          Case{"http://192.168.1.7/", u"direct"_s},
                          Case{"http://localhost:8080/", u"direct"_s},
                          Case{"http://127.0.0.1/", u"direct"_s},
                          Case{"http://[::1]/", u"direct"_s},
                          Case{"ftp://example.com/", u"direct"_s}}) {
    EXPECT_EQ(shown(proxyFor(settings, QUrl(QString::fromLatin1(row.url)))), row.proxy) << row.url;
  }

  // all_proxy stands in for a scheme of its own; "*" sends everything direct.
  QProcessEnvironment socks;
  // No port is given, so the SOCKS default 1080 is expected below.
  socks.insert(u"ALL_PROXY"_s, u"socks5h://tunnel.lan"_s);
  socks.insert(u"https_proxy"_s, u"http://secure.lan:8443"_s);
  const ProxySettings viaSocks = proxySettingsFromEnvironment(socks);
  EXPECT_EQ(shown(proxyFor(viaSocks, QUrl(u"http://example.com/"_s))), u"socks tunnel.lan:1080"_s);
  EXPECT_EQ(shown(proxyFor(viaSocks, QUrl(u"https://example.com/"_s))), u"http secure.lan:8443"_s);
  // viaSocks was built before this entry, so the settings are read afresh.
  socks.insert(u"NO_PROXY"_s, u"*"_s);
  EXPECT_EQ(shown(proxyFor(proxySettingsFromEnvironment(socks), QUrl(u"https://example.com/"_s))), u"direct"_s);

  // Nothing set, or nothing usable: direct.
  QProcessEnvironment broken;
  // An unsupported proxy scheme is dropped, which leaves the settings empty.
  broken.insert(u"http_proxy"_s, u"gopher://old.lan:70"_s);
  EXPECT_TRUE(proxySettingsFromEnvironment(broken).empty());
  EXPECT_TRUE(proxySettingsFromEnvironment(QProcessEnvironment()).empty());
}

// With the factory in place a fetch goes to the proxy under the page's own
// name: nothing looks the name up here, nor asks the system.
TEST(SystemProxy, AFetchGoesThroughTheProxyTheSettingsName) {
  test::ScriptedHttpServer proxy;
  proxy.enqueue(test::ScriptedResponse::text(200, "through the proxy"));
  ProxySettings settings;
  settings.http = QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, proxy.port());
  // Qt takes ownership of the factory and deletes it when another, or null, replaces it.
  QNetworkProxyFactory::setApplicationProxyFactory(new FixedProxyFactory(settings));
  // The factory is global to the process; the guard removes it even when an ASSERT leaves the test
  // early.
  const auto restore = qScopeGuard([] { QNetworkProxyFactory::setApplicationProxyFactory(nullptr); });
  auto context = std::make_shared<ToolContext>(ToolContext::Services{});
  // Names under .invalid never resolve, so a body can arrive only by way of the proxy.
  const HttpFetchResult fetched = test::await(context->fetch(u"http://q7-proxied.invalid/page?x=1"_s));
  EXPECT_EQ(fetched.body, u"through the proxy"_s);
  ASSERT_EQ(proxy.requestCount(), 1);
  // A proxy is sent the whole URL as the request target; a direct request would carry just
  // /page?x=1.
  EXPECT_EQ(proxy.requests().front().target, "http://q7-proxied.invalid/page?x=1");
}

}  // namespace
}  // namespace q7
