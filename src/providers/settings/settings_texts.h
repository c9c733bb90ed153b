#pragma once
// The texts the settings screens compose from stored values: the home's
// group summaries, the key status, the price field, the hooks and browser
// lines. Pure functions, so every wording is tested without a window.

#include <QList>
#include <QString>

#include <optional>

#include "core/browser/browser_model.h"
#include "core/desktop/browser_profile_mode.h"
#include "core/tools/tool_hook.h"

namespace q7::settings_text {

inline constexpr char16_t kProductLine[] = u"tolvane v38";

// providerName: the provider as the model page names it ("自定义"), never
// its id.
// keyLocked: a key is stored but the keyring was not unlocked.
QString modelSummary(const QString &providerName, int keyLength, const QString &model, bool keyLocked = false);
QString behaviourSummary(bool autoApprove, const QString &projectDir, BrowserProfileMode mode);
// configured: the servers in the list; switchedOn: those of them switched
// on; connected: those of these connected now, counted as the connectors
// page and the ability page's card count.
QString abilitySummary(int configured, int switchedOn, int connected, int skills);
// themeModeId: "system", "light" or "dark" (anything else follows the system).
QString appearanceSummary(const QString &themeModeId);

// keptForThisRun: no keyring holds the key, it lives in memory until Q7 ends.
// locked: a key is stored but the keyring was locked and not unlocked.
QString keyStatus(bool loading, bool hasKey, int keyLength, bool keptForThisRun = false, bool locked = false);
// The message after a key was saved.
QString keySaved(bool keptForThisRun);

// The price field's first text: empty for no price, else the price with at
// most four decimals and no trailing zeros.
QString priceText(double price);
// What a typed price stores: blanks and full-width commas dropped; text that
// is not a finite number, and a negative one, count as 0.
double parsePrice(const QString &text);

QString hooksSummary(const QList<ToolHookConfig> &hooks);

// The project dialog's example folder, in the style of the platform's paths.
QString projectFolderHint(bool windowsPaths);

// The card's "当前：" line of a browser status.
QString browserStateLine(const BrowserSessionStatus &status);
QString browserCookiesLine(const BrowserSessionStatus &status);
QString browserModeLine(BrowserProfileMode mode);

}  // namespace q7::settings_text
