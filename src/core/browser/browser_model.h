#pragma once
// The vocabulary every part of the browser side shares: page snapshots and
// their text for the model, element numbers, the results of the page
// programs, scroll directions, profile modes and the session status.

#include <QString>

#include <optional>
#include <vector>

#include "core/desktop/browser_profile_mode.h"
#include "core/util/json.h"

namespace q7 {

// One numbered element of a page.
struct BrowserNode {
  QString ref;   // the element number as decimal text, from 1
  QString role;  // explicit role attribute or one derived from the tag
  QString name;  // what a person would read on the element
  std::optional<QString> value;  // a form control's current value

  // "[3] button \"登录\"" and, with a value, " (值: \"…\")".
  QString toLine() const;

  bool operator==(const BrowserNode &) const = default;
};

// What one snapshot saw.
struct BrowserSnapshot {
  QString url;
  QString title;
  std::vector<BrowserNode> nodes;  // interactive elements in page order
  QString note;                    // a remark for the model, "" when none
  QString text;                    // the page's readable body text

  // Never fails: a result that is no JSON object becomes the body text.
  static BrowserSnapshot fromScriptResult(const QString &raw);
  QString toModelText() const;

  static constexpr qsizetype kModelBodyLimit = 4000;
  // The address is kept whole in the record; the model reads its start.
  static constexpr qsizetype kModelUrlLimit = 2000;
};

// The JSON object a page program returned, or nothing: also when it was
// JSON-encoded twice or wrapped in quotes.
std::optional<Json> decodeScriptPayload(const QString &raw);

// Returns only when an action program reports success; throws
// BrowserException with the page's reason otherwise.
void ensureBrowserScriptOk(const QString &raw);

// The element number in ref ("12", surrounded by blanks or not); throws
// BrowserException quoting the text for anything else. Ranges are the
// page's to check.
qint64 parseBrowserRef(const QString &ref);

// The lower-case host of an address, or nothing (blank, not an address,
// no host).
std::optional<QString> browserHostOf(const std::optional<QString> &url);

// JSON values as page results show them: a string as itself, anything
// else as its JSON text.
QString jsonStringForm(const Json &value);

enum class ScrollDirection { up, down, top, bottom };

QString scrollDirectionId(ScrollDirection direction);
// Exactly one of the four ids, or nothing.
std::optional<ScrollDirection> parseScrollDirection(const QString &id);

// The browser's state as the user and the model see it.
struct BrowserSessionStatus {
  BrowserProfileMode mode = BrowserProfileMode::anonymous;
  QString persistentProfilePath;  // "" when it cannot be determined
  bool hasCookies = false;        // a non-empty cookie file in that folder
  bool headless = true;
  bool running = false;
  bool loginWindowOpen = false;
  std::optional<QString> currentUrl;  // none before the first navigation

  bool operator==(const BrowserSessionStatus &) const = default;
};

}  // namespace q7
