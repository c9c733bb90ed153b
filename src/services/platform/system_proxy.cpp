/*
 * Turns proxy settings from the environment, or failing those from GNOME, into a fixed rule for
 * each request. installSystemProxy reads them once and gives them to a FixedProxyFactory; Qt then
 * calls its queryProxy, which brings the query into URL form and lets proxyFor choose a proxy or a
 * direct connection. The factory keeps its own constant copy, so later changes to the environment
 * or desktop have no effect.
 */
#include "services/platform/system_proxy.h"

#include <QHostAddress>
#include <QUrl>

#include <gio/gio.h>

#include "core/util/debug_log.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// The lower-case name wins; a value that is empty or only blanks counts as unset, and the
// upper-case name is tried.
QString variable(const QProcessEnvironment &environment, const char *lower) {
  const QString name = QString::fromLatin1(lower);
  const QString value = environment.value(name).trimmed();
  return value.isEmpty() ? environment.value(name.toUpper()).trimmed() : value;
}

std::optional<QNetworkProxy> proxyOf(const QString &text) {
  if (text.isEmpty()) return std::nullopt;
  QUrl url(text.contains(u"://"_s) ? text : u"http://"_s + text);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  QNetworkProxy::ProxyType type = QNetworkProxy::HttpProxy;
  if (scheme.startsWith(u"socks"_s)) type = QNetworkProxy::Socks5Proxy;
  else if (scheme != u"http"_s && scheme != u"https"_s) return std::nullopt;
  const int port = url.port(type == QNetworkProxy::Socks5Proxy ? 1080 : 8080);
  return QNetworkProxy(type, url.host(), quint16(port), url.userName(), url.password());
}

// host must already be in lower case, as proxyFor passes it; only the entries are lowered here.
bool bypassed(const QStringList &bypass, const QString &host) {
  const QHostAddress address(host);
  for (QString entry : bypass) {
    entry = entry.trimmed().toLower();
    if (entry.isEmpty()) continue;
    if (entry == u"*"_s) return true;
    if (!address.isNull()) {
      const std::pair<QHostAddress, int> subnet = QHostAddress::parseSubnet(entry);
      if (!subnet.first.isNull() && address.isInSubnet(subnet)) return true;
      if (QHostAddress(entry) == address) return true;
      continue;
    }
    while (entry.startsWith(u'*') || entry.startsWith(u'.')) entry.remove(0, 1);
    if (host == entry || host.endsWith(u'.' + entry)) return true;
  }
  return false;
}

// g_settings_new aborts the program when its schema is not installed, so the schema is looked up
// first.
bool hasSchema(const char *id) {
  GSettingsSchemaSource *source = g_settings_schema_source_get_default();
  GSettingsSchema *schema = source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
  if (!schema) return false;
  g_settings_schema_unref(schema);
  return true;
}

std::optional<QNetworkProxy> gnomeProxy(const char *id, QNetworkProxy::ProxyType type) {
  if (!hasSchema(id)) return std::nullopt;
  GSettings *settings = g_settings_new(id);
  gchar *host = g_settings_get_string(settings, "host");
  const int port = g_settings_get_int(settings, "port");
  std::optional<QNetworkProxy> proxy;
  // An empty host or a port outside 1 to 65535 counts as no proxy, so the cast to quint16 loses
  // nothing.
  if (host && *host && port > 0 && port < 65536) proxy = QNetworkProxy(type, QString::fromUtf8(host), quint16(port));
  g_free(host);
  g_object_unref(settings);
  return proxy;
}

// GNOME's manual settings; none when the desktop has none or wants a
// configuration script.
ProxySettings gnomeSettings() {
  ProxySettings settings;
  if (!hasSchema("org.gnome.system.proxy")) return settings;
  GSettings *proxy = g_settings_new("org.gnome.system.proxy");
  gchar *mode = g_settings_get_string(proxy, "mode");
  if (g_strcmp0(mode, "manual") == 0) {
    settings.http = gnomeProxy("org.gnome.system.proxy.http", QNetworkProxy::HttpProxy);
    settings.https = gnomeProxy("org.gnome.system.proxy.https", QNetworkProxy::HttpProxy);
    // Stored as the general proxy, so proxyFor uses it when the http or https one is missing.
    settings.all = gnomeProxy("org.gnome.system.proxy.socks", QNetworkProxy::Socks5Proxy);
    gchar **ignored = g_settings_get_strv(proxy, "ignore-hosts");
    for (gchar **each = ignored; each && *each; ++each) settings.bypass << QString::fromUtf8(*each);
    g_strfreev(ignored);
  } else if (g_strcmp0(mode, "auto") == 0) {
    debugLine(u"[network]", u"the desktop's proxy is a configuration script, which is not followed: requests go direct"_s);
  }
  g_free(mode);
  g_object_unref(proxy);
  return settings;
}

}  // namespace

ProxySettings proxySettingsFromEnvironment(const QProcessEnvironment &environment) {
  ProxySettings settings;
  settings.http = proxyOf(variable(environment, "http_proxy"));
  settings.https = proxyOf(variable(environment, "https_proxy"));
  settings.all = proxyOf(variable(environment, "all_proxy"));
  // Split at commas only; blanks around an entry are trimmed later, in bypassed.
  for (const QString &entry : variable(environment, "no_proxy").split(u',', Qt::SkipEmptyParts)) settings.bypass << entry;
  return settings;
}

// Direct hosts are settled first, so a bypass entry wins over any proxy.
QNetworkProxy proxyFor(const ProxySettings &settings, const QUrl &url) {
  const QString host = url.host().toLower();
  const QHostAddress address(host);
  if (host.isEmpty() || host == u"localhost"_s || host.endsWith(u".localhost"_s) || address.isLoopback() ||
      bypassed(settings.bypass, host))
    return QNetworkProxy(QNetworkProxy::NoProxy);
  const QString scheme = url.scheme().toLower();
  // The http proxy never stands in for https: with only http set, an https URL goes direct.
  const std::optional<QNetworkProxy> &own = scheme == u"https"_s ? settings.https : scheme == u"http"_s ? settings.http : settings.all;
  if (own) return *own;
  if (settings.all) return *settings.all;
  return QNetworkProxy(QNetworkProxy::NoProxy);
}

QList<QNetworkProxy> FixedProxyFactory::queryProxy(const QNetworkProxyQuery &query) {
  QUrl url = query.url();
  // A query without a URL gets one from its protocol tag and peer name. Untagged it becomes "tcp",
  // for which proxyFor looks only at the general proxy; an empty peer name goes direct.
  if (url.isEmpty()) {
    url.setScheme(query.protocolTag().isEmpty() ? u"tcp"_s : query.protocolTag());
    url.setHost(query.peerHostName());
  }
  return {proxyFor(settings_, url)};
}

void installSystemProxy() {
  ProxySettings settings = proxySettingsFromEnvironment(QProcessEnvironment::systemEnvironment());
  // empty() does not look at bypass, so no_proxy alone still lets GNOME's settings take over, its
  // list included.
  if (settings.empty()) settings = gnomeSettings();
  // Qt owns the factory from here on and deletes it.
  QNetworkProxyFactory::setApplicationProxyFactory(new FixedProxyFactory(std::move(settings)));
}

}  // namespace q7
