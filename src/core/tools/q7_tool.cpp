/*
 * Supplies the defaults a tool inherits and the readers it uses on its JSON arguments. Traits come
 * from looking up the tool's name in the catalogue, and the approval trait then decides whether a
 * call needs a reason: none, a fixed question, or the answer of a risk rule the tool can override.
 * The required readers throw ToolInputException for a missing or unusable value, while the
 * optional ones return nothing or the fallback.
 */
#include "core/tools/q7_tool.h"

#include <cmath>

#include "core/tools/builtin/tool_catalogue.h"
#include "core/util/numbers.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// The pointer leads into the given arguments, so it is valid only while they live unchanged; null
// means the key is absent or the arguments are no object.
const Json *member(const Json &arguments, const char *key) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(key);
  return it == arguments.end() ? nullptr : &*it;
}

}  // namespace

Json Q7Tool::inputSchema() const { return Json{{"type", "object"}, {"properties", Json::object()}}; }

bool Q7Tool::readOnly() const {
  const ToolTraits *row = ToolCatalogue::rowOf(name());
  return row && row->readOnly;
}

bool Q7Tool::audited() const {
  const ToolTraits *row = ToolCatalogue::rowOf(name());
  return row && row->audited;
}

ToolApproval Q7Tool::approval() const {
  const ToolTraits *row = ToolCatalogue::rowOf(name());
  return row ? row->approval : ToolApproval::never;
}

QString Q7Tool::approvalText(const Json &) const { return u"要运行 "_s + name() + u"。"_s; }

// A returned text means the call must be approved, so a conditional rule lets a call run by
// returning nothing.
std::optional<QString> Q7Tool::approvalReason(const Json &arguments) const {
  switch (approval()) {
    case ToolApproval::never:
      return std::nullopt;
    case ToolApproval::always:
      return approvalText(arguments);
    case ToolApproval::conditional:
      return riskReason(arguments);
  }
  return std::nullopt;
}

QCoro::Task<std::optional<QString>> Q7Tool::judgedApprovalReason(Json arguments) const {
  // Only a conditional rule can need waiting; the other two answers are known at once and come
  // from approvalReason, so both entry points agree on them.
  if (approval() != ToolApproval::conditional) co_return approvalReason(arguments);
  QCoro::Task<std::optional<QString>> judging = judgedRiskReason(std::move(arguments));
  std::optional<QString> reason = co_await judging;
  co_return reason;
}

// The sign is taken off first, so the hex prefix is found behind it: "-0x1F" becomes "0x1F", then
// "1F" in base 16, which is 31, and the result is -31. A lone "-" or "0x" leaves no digits and
// gives nothing.
std::optional<qint64> Q7Tool::parseIntText(const QString &text) {
  QString t = trim(text);
  bool negative = false;
  if (t.startsWith(u'+') || t.startsWith(u'-')) {
    negative = t.startsWith(u'-');
    t = t.mid(1);
  }
  if (t.isEmpty()) return std::nullopt;
  int base = 10;
  if (t.startsWith(u"0x"_s) || t.startsWith(u"0X"_s)) {
    base = 16;
    t = t.mid(2);
  }
  if (t.isEmpty()) return std::nullopt;
  for (QChar c : t) {
    // isDigit also accepts digits of other scripts, which is why the next check turns away
    // whatever lies outside ASCII. A second sign, as in "+-5", fails here too.
    const bool ok = base == 10 ? (c >= u'0' && c <= u'9') : c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f');
    if (!ok || c.unicode() > 0x7F) return std::nullopt;
  }
  bool ok = false;
  // The magnitude is parsed without its sign, so a value that fits can be negated without
  // overflow.
  const qint64 value = t.toLongLong(&ok, base);
  if (!ok) return std::nullopt;
  return negative ? -value : value;
}

// A blank string or one of another type counts as missing, and the result is trimmed, so text
// whose outer spaces matter cannot be read this way.
QString Q7Tool::requireString(const Json &arguments, const char *key) {
  if (auto value = optionalString(arguments, key)) return *value;
  throw ToolInputException(u"缺少必填参数 `"_s + QString::fromUtf8(key) + u"`"_s);
}

// A fraction is rounded, so 2.6 gives 3, while optionalInt cuts the same 2.6 to 2.
qint64 Q7Tool::requireInt(const Json &arguments, const char *key) {
  const Json *value = member(arguments, key);
  std::optional<qint64> answer;
  if (value != nullptr) {
    if (value->is_number_integer()) answer = value->get<qint64>();
    else if (value->is_number_float()) answer = truncatedInt64(std::round(value->get<double>()));  // halves away from zero
    else if (value->is_string()) answer = parseIntText(fromStd(value->get<std::string>()));
  }
  if (answer) return *answer;
  throw ToolInputException(u"参数 `"_s + QString::fromUtf8(key) + u"` 要是整数"_s);
}

std::optional<QString> Q7Tool::optionalString(const Json &arguments, const char *key) {
  const Json *value = member(arguments, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  QString text = trim(fromStd(value->get<std::string>()));
  if (text.isEmpty()) return std::nullopt;
  return text;
}

qint64 Q7Tool::optionalInt(const Json &arguments, const char *key, qint64 fallback) {
  const Json *value = member(arguments, key);
  if (value == nullptr) return fallback;
  if (value->is_number_integer()) return value->get<qint64>();
  if (value->is_number_float()) return truncatedInt64(value->get<double>()).value_or(fallback);
  if (value->is_string()) return parseIntText(fromStd(value->get<std::string>())).value_or(fallback);
  return fallback;
}

// Strings are matched after trimming and lowercasing, so " YES " is true; a JSON number, even 1,
// gives the fallback.
bool Q7Tool::optionalBool(const Json &arguments, const char *key, bool fallback) {
  const Json *value = member(arguments, key);
  if (value == nullptr) return fallback;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_string()) {
    const QString text = trim(fromStd(value->get<std::string>())).toLower();
    if (text == u"true" || text == u"1" || text == u"yes") return true;
    if (text == u"false" || text == u"0" || text == u"no") return false;
  }
  return fallback;
}

}  // namespace q7
