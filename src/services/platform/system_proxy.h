#pragma once
// The system's proxy settings, read once at the start and given to every
// request of the program through a factory of our own. Qt would otherwise
// ask libproxy at each request, which makes a thread of its own the first
// time and at the user's process limit crashes on the one it could not
// make. The settings: the environment's http_proxy, https_proxy, all_proxy
// and no_proxy (either case), else GNOME's manual proxy settings; an
// automatic configuration (a PAC script) is not followed, and the program
// then goes direct. The loopback is always direct.

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QProcessEnvironment>
#include <QStringList>

#include <optional>

namespace q7 {

struct ProxySettings {
  std::optional<QNetworkProxy> http;   // for http URLs
  std::optional<QNetworkProxy> https;  // for https URLs
  std::optional<QNetworkProxy> all;    // for either, when the one above is missing
  // Hosts that go direct: "*", a name (its subdomains too; a leading "*"
  // or "." is the same), an address or a subnet ("10.0.0.0/8").
  QStringList bypass;

  bool empty() const { return !http && !https && !all; }
};

// From the variables of environment.
ProxySettings proxySettingsFromEnvironment(const QProcessEnvironment &environment);

// The proxy for url under settings (NoProxy when it goes direct).
QNetworkProxy proxyFor(const ProxySettings &settings, const QUrl &url);

class FixedProxyFactory final : public QNetworkProxyFactory {
 public:
  explicit FixedProxyFactory(ProxySettings settings) : settings_(std::move(settings)) {}
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;

 private:
  const ProxySettings settings_;
};

// Reads the settings now and has the program use them from here on.
void installSystemProxy();

}  // namespace q7
