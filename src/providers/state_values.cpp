/*
 * Translates settings between the engine's forms and those QML uses, in both directions. The
 * enumeration helpers fall back to a default for values they do not know, and the two list readers
 * turn what a page hands back into configurations, dropping the items that cannot be read.
 */
#include "providers/state_values.h"

#include <QJSValue>

#include "core/util/errno_clause.h"
#include "core/util/errors.h"
#include "core/util/json.h"
#include "services/agent/model_catalog.h"

namespace q7 {

using namespace Qt::StringLiterals;

BrowserProfile toBrowserProfile(BrowserProfileMode mode) {
  return mode == BrowserProfileMode::persistent ? BrowserProfiles::Persistent : BrowserProfiles::Anonymous;
}

// A number other than Persistent, even one outside the enumeration, reads as anonymous.
BrowserProfileMode fromBrowserProfile(int value) {
  return value == BrowserProfiles::Persistent ? BrowserProfileMode::persistent : BrowserProfileMode::anonymous;
}

QString themeModeId(int mode) {
  switch (mode) {
    case ThemeModes::Light:
      return u"light"_s;
    case ThemeModes::Dark:
      return u"dark"_s;
    default:
      return u"system"_s;
  }
}

// Matching is exact, so "Dark" or an empty id gives System.
ThemeMode themeModeFromId(const QString &id) {
  if (id == u"light"_s) return ThemeModes::Light;
  if (id == u"dark"_s) return ThemeModes::Dark;
  return ThemeModes::System;
}

namespace {

// A QML array arrives as a list, or still wrapped when it came through a
// property of type var.
QVariantList asList(const QVariant &value) {
  // The script value has to be unwrapped before toList(), which yields an empty list for a variant
  // that holds no list.
  if (value.metaType() == QMetaType::fromType<QJSValue>()) return value.value<QJSValue>().toVariant().toList();
  return value.toList();
}

Json asJson(const QVariant &item) {
  if (item.metaType() == QMetaType::fromType<QJSValue>()) return variantToJson(item.value<QJSValue>().toVariant());
  return variantToJson(item);
}

}  // namespace

QList<McpServerConfig> mcpServersFromVariant(const QVariant &value) {
  QList<McpServerConfig> configs;
  for (const QVariant &item : asList(value)) {
    // Our own value gives its record back directly, without a trip through JSON. Order is kept: of
    // three items with the second unreadable, the first and third remain.
    if (item.metaType() == QMetaType::fromType<McpServerValue>()) {
      configs.append(item.value<McpServerValue>().config());
    } else if (std::optional<McpServerConfig> config = McpServerConfig::fromJson(asJson(item))) {
      configs.append(*config);
    }
  }
  return configs;
}

QList<ToolHookConfig> toolHooksFromVariant(const QVariant &value) {
  QList<ToolHookConfig> configs;
  for (const QVariant &item : asList(value)) {
    // Works as for the servers above, with the hook's own parser.
    if (item.metaType() == QMetaType::fromType<ToolHookValue>()) {
      configs.append(item.value<ToolHookValue>().config());
    } else if (std::optional<ToolHookConfig> config = ToolHookConfig::tryFromJson(asJson(item))) {
      configs.append(*config);
    }
  }
  return configs;
}

}  // namespace q7
