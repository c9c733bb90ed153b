#pragma once
// JSON through nlohmann::ordered_json (key order is part of several file
// formats). Encoding never throws: invalid UTF-8 is replaced.
//
// JSON goes through `core/util/json.h`: `Json` is `nlohmann::ordered_json`;
// `dumpJson` never throws on invalid UTF-8 (it replaces), and real numbers keep
// a fraction ("12.0"). Every JSON from outside (the model's stream and its tool
// arguments, MCP servers, hooks, files, stored rows) is read by `parseJson`,
// which refuses nesting past `kMaxJsonDepth` (256) with the reason "嵌套超过 256 层"
// (`JsonRefusal`): nlohmann reads and frees iteratively, but copies,
// comparisons, dumps and `jsonToVariant` recurse once per level, so a value
// 100,000 deep overflowed the stack wherever it went next. `parseJsonPruned`
// reads a message it will not take whole with the too-deep containers as null,
// so the MCP client still finds the id of the answer it refuses; the
// event-stream parser's own SAX reader keeps the same bound for the members it
// keeps. A JSON number becomes an integer through `jsonInt64`, and any double
// through `truncatedInt64`/`clampedInt64` (`core/util/numbers.h`): a plain cast
// out of range is undefined.

#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace q7 {

using Json = nlohmann::ordered_json;

// Compact when indent < 0. Real numbers keep a fraction ("12.0").
std::string dumpJson(const Json &value, int indent = -1);
QString jsonText(const Json &value, int indent = -1);

// How deep JSON read from outside (a model, a server, a file) may nest.
// Copying, comparing, dumping or converting a value recurses once per
// level, so a deeper one would overflow the stack wherever it went next.
inline constexpr int kMaxJsonDepth = 256;

// Why a text gave no value.
struct JsonRefusal {
  bool tooDeep = false;
  QString reason;  // the reader's message, or jsonDepthReason()
};

// "嵌套超过 256 层"
QString jsonDepthReason();

// Nothing when the text is not JSON or nests deeper than kMaxJsonDepth;
// refusal, when given, says why.
std::optional<Json> parseJson(const QString &text, JsonRefusal *refusal = nullptr);
std::optional<Json> parseJson(QByteArrayView utf8, JsonRefusal *refusal = nullptr);
// For a reader that must still see the top of a message it will not take
// whole: every container nested deeper than kMaxJsonDepth is null instead,
// and pruned turns true when any was. Nothing when the text is not JSON.
std::optional<Json> parseJsonPruned(QByteArrayView utf8, bool *pruned);

inline std::string toStd(const QString &text) { return text.toStdString(); }
inline QString fromStd(const std::string &text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A JSON string as text; nothing for any other value.
std::optional<QString> jsonString(const Json &value);
// The member's text when value is an object with a string at key.
std::optional<QString> stringMember(const Json &value, const char *key);

// Any JSON number as an integer: a real one truncated towards zero. Nothing
// for other values and for numbers outside qint64.
std::optional<qint64> jsonInt64(const Json &value);

QVariant jsonToVariant(const Json &value);
Json variantToJson(const QVariant &value);

}  // namespace q7
