#include "core/util/json.h"

#include <QVariantList>
#include <QVariantMap>

#include <limits>

#include "core/util/numbers.h"

namespace q7 {

std::string dumpJson(const Json &value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

QString jsonText(const Json &value, int indent) { return fromStd(dumpJson(value, indent)); }

std::optional<Json> parseJson(QByteArrayView utf8) {
  Json parsed = Json::parse(utf8.begin(), utf8.end(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<Json> parseJson(const QString &text) { return parseJson(QByteArrayView(text.toUtf8())); }

std::optional<qint64> jsonInt64(const Json &value) {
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

QVariant jsonToVariant(const Json &value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return {};
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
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
      return toStd(value.toString());
  }
}

}  // namespace q7
