/*
 * Translates between what page programs return and what the model reads or writes. Raw script
 * output passes through decodeScriptPayload, which yields a JSON object or nothing;
 * fromScriptResult builds a snapshot from it and toModelText prints that within fixed limits,
 * while ensureBrowserScriptOk reads the same kind of payload as the outcome of an action. The
 * remaining functions check or convert element numbers, addresses and scroll directions, and none
 * of them keeps any state.
 */
#include "core/browser/browser_model.h"

#include <QUrl>

#include "core/browser/browser_exception.h"
#include "core/browser/lenient_json.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// A member's string form; "" when it is missing or null.
QString memberText(const Json &object, const char *key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  return jsonStringForm(*it);
}

std::optional<Json> objectOrNothing(std::optional<Json> value) {
  if (value && value->is_object()) return value;
  return std::nullopt;
}

}  // namespace

QString jsonStringForm(const Json &value) {
  if (std::optional<QString> text = jsonString(value)) return *text;
  return jsonText(value);
}

QString BrowserNode::toLine() const {
  QString line = u'[' + ref + u"] "_s + role + u" \""_s + name + u'"';
  // An empty value is left out here although the record keeps it apart from a missing one.
  if (value && !value->isEmpty()) line += u" (值: \""_s + *value + u"\")"_s;
  return line;
}

BrowserSnapshot BrowserSnapshot::fromScriptResult(const QString &raw) {
  BrowserSnapshot snapshot;
  const std::optional<Json> payload = decodeScriptPayload(raw);
  if (!payload) {
    // Output that does not decode to an object is still shown, as body text with no title, address
    // or elements.
    snapshot.text = trim(raw);
    return snapshot;
  }
  snapshot.url = memberText(*payload, "url");
  snapshot.title = memberText(*payload, "title");
  snapshot.text = memberText(*payload, "text");
  snapshot.note = memberText(*payload, "note");
  const auto nodes = payload->find("nodes");
  if (nodes == payload->end() || !nodes->is_array()) return snapshot;
  for (const Json &entry : *nodes) {
    if (!entry.is_object()) continue;
    const auto ref = entry.find("ref");
    // Without a number the model would have no way to name the element, so the entry is dropped
    // while the rest are kept.
    if (ref == entry.end() || ref->is_null()) continue;
    BrowserNode node;
    node.ref = jsonStringForm(*ref);
    const auto role = entry.find("role");
    node.role = role == entry.end() || role->is_null() ? u"element"_s : jsonStringForm(*role);
    node.name = memberText(entry, "name");
    const auto value = entry.find("value");
    if (value != entry.end() && !value->is_null()) node.value = jsonStringForm(*value);
    snapshot.nodes.push_back(std::move(node));
  }
  return snapshot;
}

QString BrowserSnapshot::toModelText() const {
  QStringList lines;
  lines << u"页面："_s + title;
  // Exactly 2000 code units pass whole; at 2001 the address is clipped and gets an ellipsis.
  lines << u"地址："_s + (url.size() > kModelUrlLimit ? clipAtCodeUnit(url, kModelUrlLimit) + u'…' : url);
  const QString trimmedNote = trim(note);
  if (!trimmedNote.isEmpty()) lines << trimmedNote;
  lines << QString();
  if (nodes.empty()) {
    lines << u"可交互元素：（无）"_s;
  } else {
    lines << u"可交互元素："_s;
    for (const BrowserNode &node : nodes) lines << node.toLine();
  }
  const QString body = trim(text);
  if (!body.isEmpty()) {
    lines << QString() << u"正文："_s;
    // Measured after trimming, so surrounding blanks do not use up the 4000 units.
    if (body.size() > kModelBodyLimit) {
      lines << clipAtCodeUnit(body, kModelBodyLimit) << u"…（正文过长已截断）"_s;
    } else {
      lines << body;
    }
  }
  return trimRight(lines.join(u'\n'));
}

std::optional<Json> decodeScriptPayload(const QString &raw) {
  const QString text = trim(raw);
  if (text.isEmpty()) return std::nullopt;
  std::optional<Json> decoded = parseJsonLenient(text);
  // A program whose result was JSON-encoded twice.
  if (decoded && decoded->is_string()) decoded = parseJsonLenient(*jsonString(*decoded));
  // Fallback for text that gave nothing so far: '{"a":1}' in single quotes has 9 characters, and
  // the 7 between the quotes are parsed. The length check matters because a lone quote is both
  // first and last character and would ask for a slice of length -1.
  if (!decoded && text.size() >= 2) {
    const QChar first = text.front();
    if ((first == u'"' || first == u'\'') && text.back() == first)
      decoded = parseJsonLenient(text.sliced(1, text.size() - 2));
  }
  return objectOrNothing(std::move(decoded));
}

void ensureBrowserScriptOk(const QString &raw) {
  const std::optional<Json> payload = decodeScriptPayload(raw);
  // No payload gives an empty status, which matches none of the cases below and ends in the last
  // throw with the raw text quoted. Inside the error case the payload therefore exists.
  const QString status = payload ? memberText(*payload, "status") : QString();
  if (status == u"ok") return;
  if (status == u"stale")
    throw BrowserException(u"这个编号已经失效了（页面变过）。重新 browser_snapshot 一次，用新的编号。"_s);
  if (status == u"error") {
    const auto message = payload->find("message");
    const bool missing = message == payload->end() || message->is_null();
    throw BrowserException(u"页面上没做成："_s + (missing ? u"原因不明"_s : jsonStringForm(*message)));
  }
  throw BrowserException(u"页面上没做成，它返回了看不懂的东西："_s + raw);
}

qint64 parseBrowserRef(const QString &ref) {
  const QString text = trim(ref);
  // Signs pass (the page refuses what is out of range); brackets, hashes
  // and hexadecimal do not.
  bool digits = !text.isEmpty();
  for (qsizetype i = 0; i < text.size() && digits; ++i) {
    const QChar c = text[i];
    digits = (c >= u'0' && c <= u'9') || (i == 0 && (c == u'-' || c == u'+') && text.size() > 1);
  }
  // Stays false both when the character check fails and when the number does not fit in 64 bits,
  // so 9223372036854775808 is refused like "[3]". A sign needs something after it: "-1" passes,
  // "-" does not.
  bool ok = false;
  const qint64 number = digits ? text.toLongLong(&ok) : 0;
  if (!ok)
    throw BrowserException(u'"' + ref + u"\" 不是一个编号。编号是 browser_snapshot 里方括号里的数字，比如 3。"_s);
  return number;
}

std::optional<QString> browserHostOf(const std::optional<QString> &url) {
  if (!url) return std::nullopt;
  const QString text = trim(*url);
  if (text.isEmpty()) return std::nullopt;
  const QUrl parsed(text, QUrl::StrictMode);
  if (!parsed.isValid()) return std::nullopt;
  const QString host = parsed.host();
  if (host.isEmpty()) return std::nullopt;
  return host.toLower();
}

QString scrollDirectionId(ScrollDirection direction) {
  switch (direction) {
    case ScrollDirection::up:
      return u"up"_s;
    case ScrollDirection::down:
      return u"down"_s;
    case ScrollDirection::top:
      return u"top"_s;
    case ScrollDirection::bottom:
      return u"bottom"_s;
  }
  return u"down"_s;
}

// Compares against scrollDirectionId, so the ids are spelled in one place. A new direction must be
// added to that switch and to the list here.
std::optional<ScrollDirection> parseScrollDirection(const QString &id) {
  for (ScrollDirection direction :
       {ScrollDirection::up, ScrollDirection::down, ScrollDirection::top, ScrollDirection::bottom})
    if (scrollDirectionId(direction) == id) return direction;
  return std::nullopt;
}

}  // namespace q7
