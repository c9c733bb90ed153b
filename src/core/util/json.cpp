/*
 * Reads, writes and converts JSON, with a bound on how deeply read text may nest. Parsing feeds
 * the events of nlohmann's reader into a builder that counts open containers; past the bound the
 * strict parse gives up, while the pruning one puts null in the container's place and reads on.
 * The typed accessors answer nothing when a value has another type, and the two variant functions
 * convert whole trees by calling themselves.
 */
#include "core/util/json.h"

#include <QVariantList>
#include <QVariantMap>

#include <limits>

#include "core/util/numbers.h"

namespace q7 {

using namespace Qt::StringLiterals;

std::string dumpJson(const Json &value, int indent) {
  // Bytes that are not valid UTF-8 become the replacement character; the library's default handler
  // would throw on them. Other non-ASCII text is written unescaped.
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

QString jsonText(const Json &value, int indent) { return fromStd(dumpJson(value, indent)); }

namespace {

// nlohmann's own builder, told only what lies within kMaxJsonDepth. Past
// it the parse stops, or, pruning, the container reads as null and what it
// holds is passed over without being built. Nothing here recurses: the
// reader and the builder keep their levels in vectors.
class DepthBoundBuilder {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

  // The false makes the library's builder report a syntax error by its return value instead of an
  // exception.
  DepthBoundBuilder(Json &out, bool prune) : dom_(out, false), prune_(prune) {}

  bool null() { return skipping_ > 0 || dom_.null(); }
  bool boolean(bool v) { return skipping_ > 0 || dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return skipping_ > 0 || dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return skipping_ > 0 || dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t &text) {
    return skipping_ > 0 || dom_.number_float(v, text);
  }
  bool string(Json::string_t &v) { return skipping_ > 0 || dom_.string(v); }
  bool binary(Json::binary_t &) { return false; }  // JSON text has none
  // open() runs first and may itself begin skipping, so skipping_ is looked at after it: the
  // library's builder must not be told of a container that null already stands for.
  bool start_object(std::size_t size) { return open() && (skipping_ > 0 || dom_.start_object(size)); }
  bool start_array(std::size_t size) { return open() && (skipping_ > 0 || dom_.start_array(size)); }
  bool end_object() { return close() || dom_.end_object(); }
  bool end_array() { return close() || dom_.end_array(); }
  bool key(Json::string_t &name) { return skipping_ > 0 || dom_.key(name); }
  bool parse_error(std::size_t at, const std::string &token, const nlohmann::detail::exception &error) {
    reason_ = QString::fromUtf8(error.what());
    return dom_.parse_error(at, token, error);
  }

  bool tooDeep() const { return tooDeep_; }
  const QString &reason() const { return reason_; }

 private:
  // False stops the parse; true with skipping_ > 0 passes the level over.
  bool open() {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    // The outermost container is level 1, so exactly kMaxJsonDepth levels are accepted.
    if (++depth_ <= kMaxJsonDepth) return true;
    tooDeep_ = true;
    if (!prune_) return false;
    // From here skipping_ counts the open containers being passed over, this one included. For
    // [[1]] starting one level too deep it goes 1, 2, 1, 0, and the number inside is dropped.
    skipping_ = 1;
    return dom_.null();  // in the place of the whole container
  }
  // True when the level closed was one passed over.
  bool close() {
    if (skipping_ > 0) {
      // Takes back the level that open() counted for the first container skipped; those inside it
      // never raised depth_.
      if (--skipping_ == 0) --depth_;
      return true;
    }
    --depth_;
    return false;
  }

  Dom dom_;
  bool prune_;
  bool tooDeep_ = false;
  int depth_ = 0;
  int skipping_ = 0;
  QString reason_;
};

}  // namespace

QString jsonDepthReason() { return u"嵌套超过 %1 层"_s.arg(kMaxJsonDepth); }

std::optional<Json> parseJson(QByteArrayView utf8, JsonRefusal *refusal) {
  Json parsed;
  DepthBoundBuilder builder(parsed, false);
  const bool ok = Json::sax_parse(utf8.begin(), utf8.end(), &builder);
  if (ok && !parsed.is_discarded()) return parsed;
  if (refusal != nullptr) {
    refusal->tooDeep = builder.tooDeep();
    // A stop for depth comes from open(), not from a syntax error, so the builder has no reason
    // text of its own for it.
    refusal->reason = builder.tooDeep() ? jsonDepthReason() : builder.reason();
  }
  return std::nullopt;
}

std::optional<Json> parseJson(const QString &text, JsonRefusal *refusal) {
  return parseJson(QByteArrayView(text.toUtf8()), refusal);
}

std::optional<Json> parseJsonPruned(QByteArrayView utf8, bool *pruned) {
  Json parsed;
  DepthBoundBuilder builder(parsed, true);
  if (!Json::sax_parse(utf8.begin(), utf8.end(), &builder) || parsed.is_discarded()) return std::nullopt;
  // Written only on success; a failed parse leaves the caller's variable as it was.
  if (pruned != nullptr) *pruned = builder.tooDeep();
  return parsed;
}

std::optional<qint64> jsonInt64(const Json &value) {
  // Tested first because is_number_integer() is true for unsigned values too, and
  // 9223372036854775808 would then turn negative instead of being refused.
  if (value.is_number_unsigned()) {
    const quint64 number = value.get<quint64>();
    if (number > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
    return qint64(number);
  }
  if (value.is_number_integer()) return value.get<qint64>();
  if (value.is_number_float()) return truncatedInt64(value.get<double>());
  return std::nullopt;
}

std::optional<QString> jsonString(const Json &value) {
  if (!value.is_string()) return std::nullopt;
  return fromStd(value.get_ref<const std::string &>());
}

std::optional<QString> stringMember(const Json &value, const char *key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end()) return std::nullopt;
  return jsonString(*it);
}

// Recurses once for each level, so the parsers' depth bound also bounds the stack used on what
// they return.
QVariant jsonToVariant(const Json &value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return {};
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      // Fixed types keep signed and unsigned apart, so variantToJson can write each back as the
      // same kind.
      return QVariant::fromValue<qint64>(value.get<qint64>());
    case Json::value_t::number_unsigned:
      return QVariant::fromValue<quint64>(value.get<quint64>());
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::string:
      return fromStd(value.get_ref<const std::string &>());
    case Json::value_t::array: {
      QVariantList list;
      for (const auto &item : value) list.append(jsonToVariant(item));
      return list;
    }
    case Json::value_t::object: {
      QVariantMap map;
      for (const auto &[key, item] : value.items()) map.insert(QString::fromStdString(key), jsonToVariant(item));
      return map;
    }
    case Json::value_t::binary:
      return {};
  }
  return {};
}

Json variantToJson(const QVariant &value) {
  if (!value.isValid() || value.isNull()) return nullptr;
  switch (value.typeId()) {
    case QMetaType::Bool:
      return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
      return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float:
      return value.toDouble();
    case QMetaType::QString:
      return toStd(value.toString());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      Json array = Json::array();
      for (const QVariant &item : value.toList()) array.push_back(variantToJson(item));
      return array;
    }
    case QMetaType::QVariantMap: {
      Json object = Json::object();
      const QVariantMap map = value.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) object[toStd(it.key())] = variantToJson(it.value());
      return object;
    }
    default:
      // Types without a case of their own go through their text form; one that has none becomes an
      // empty string.
      return toStd(value.toString());
  }
}

}  // namespace q7
