/*
 * Turns stored values and status flags into the Chinese lines the settings screens show, and
 * converts the price field both ways. Each function depends on its arguments alone and keeps no
 * state between calls. Where several conditions can hold at once, the order of the tests decides
 * which one the user reads.
 */
#include "providers/settings/settings_texts.h"

#include <cmath>

#include "core/util/text.h"
#include "services/storage/secure_store.h"

namespace q7::settings_text {

using namespace Qt::StringLiterals;

// The lock is tested first, so a locked keyring is not reported as a missing key, whatever the
// length.
QString modelSummary(const QString &providerName, int keyLength, const QString &model, bool keyLocked) {
  if (keyLocked) return providerName + u" · 钥匙串没解锁"_s;
  // A length of 0 also covers the start, before the stored key has been read.
  return keyLength == 0 ? providerName + u" · 还没设置 Key"_s : providerName + u" · "_s + model;
}

QString behaviourSummary(bool autoApprove, const QString &projectDir, BrowserProfileMode mode) {
  return u"自动模式"_s + (autoApprove ? u"开"_s : u"关"_s) + u" · 项目目录"_s +
         (trim(projectDir).isEmpty() ? u"未设"_s : u"已设"_s) + u" · 浏览器"_s +
         (mode == BrowserProfileMode::persistent ? u"持久"_s : u"临时"_s);
}

// With 3 configured, 2 switched on and 1 connected the line says "连接器已连上 1 / 2 台": the total only
// tells an empty list from one that is all switched off.
QString abilitySummary(int configured, int switchedOn, int connected, int skills) {
  const QString connectors = configured == 0   ? u"没有连接器"_s
                             : switchedOn == 0 ? u"连接器都关掉了"_s
                                               : u"连接器已连上 %1 / %2 台"_s.arg(connected).arg(switchedOn);
  return connectors + u" · "_s + QString::number(skills) + u" 个技能"_s;
}

QString appearanceSummary(const QString &themeModeId) {
  const QString mode = themeModeId == u"light"_s  ? u"白天"_s
                       : themeModeId == u"dark"_s ? u"深色"_s
                                                  : u"跟随系统"_s;
  return mode + u" · "_s + QString::fromUtf16(kProductLine);
}

// Loading hides every other state, and a lock wins over hasKey. A key of 51 characters gives "Key
// 已设置（51 位）", so the length is shown and never the key.
QString keyStatus(bool loading, bool hasKey, int keyLength, bool keptForThisRun, bool locked) {
  if (loading) return u"读取中…"_s;
  if (locked) return QString::fromUtf16(SecureStore::kKeyringLocked);
  if (hasKey)
    return u"Key 已设置（"_s + QString::number(keyLength) + (keptForThisRun ? u" 位，只在这次运行里有效）"_s : u" 位）"_s);
  return u"还没设置 Key"_s;
}

QString keySaved(bool keptForThisRun) {
  return keptForThisRun ? u"Key 已保存，但只在这次运行里有效（系统钥匙串用不了），关掉 tolvane 就得重新填"_s : u"Key 已保存"_s;
}

// 2.5 becomes "2.5000" and then "2.5"; 3 becomes "3.0000", then "3.", then "3". The negated test
// also sends NaN to the empty text.
QString priceText(double price) {
  if (!(price > 0)) return {};
  QString text = QString::number(price, 'f', 4);
  // Four decimals are always there, so trailing zeros lie in the fraction.
  while (text.endsWith(u'0')) text.chop(1);
  if (text.endsWith(u'.')) text.chop(1);
  return text;
}

double parsePrice(const QString &text) {
  QString plain = trim(text);
  plain.remove(QChar(0xFF0C));
  bool ok = false;
  const double value = plain.toDouble(&ok);
  // "nan" and "inf" parse too; neither is a price.
  if (!ok || !std::isfinite(value) || value < 0) return 0;
  return value;
}

// Three hooks with one switched off read "3 条，启用 2 条。".
QString hooksSummary(const QList<ToolHookConfig> &hooks) {
  if (hooks.isEmpty()) return u"没配。工具结果会原样回给模型。"_s;
  qsizetype enabled = 0;
  for (const ToolHookConfig &hook : hooks) enabled += hook.enabled ? 1 : 0;
  return QString::number(hooks.size()) + u" 条，启用 "_s + QString::number(enabled) + u" 条。"_s;
}

QString projectFolderHint(bool windowsPaths) {
  return windowsPaths ? u"例如 D:\\work\\my-project"_s : u"例如 ~/work/my-project"_s;
}

// The other flags count only while the browser runs, and an open login window takes precedence
// over headless. The address is appended whenever it is set, whatever the state.
QString browserStateLine(const BrowserSessionStatus &status) {
  const QString state = !status.running          ? u"没在跑"_s
                        : status.loginWindowOpen ? u"登录窗口开着（等你操作）"_s
                        : status.headless        ? u"后台无头"_s
                                                 : u"有头"_s;
  QString line = u"当前："_s + state;
  if (status.currentUrl) line += u" · "_s + *status.currentUrl;
  return line;
}

QString browserCookiesLine(const BrowserSessionStatus &status) {
  return status.hasCookies ? u"登录痕迹：有（持久 profile 里有非空的 Cookies 文件）"_s : u"登录痕迹：没有"_s;
}

// Any mode other than persistent reads as temporary, matching behaviourSummary.
QString browserModeLine(BrowserProfileMode mode) {
  return mode == BrowserProfileMode::persistent ? u"持久：profile 留在 App 数据目录里，登录状态带到下次。"_s
                                                : u"临时：每次用完就删，不带登录状态。这是默认。"_s;
}

}  // namespace q7::settings_text
