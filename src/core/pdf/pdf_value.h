#pragma once
// The values a PDF file is made of. Names, words and dictionary keys keep
// their raw bytes: the file is read as Latin-1, one character per byte, so
// the bytes and the text are the same thing.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>

#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace q7 {

struct PdfName {
  QByteArray value;
  friend bool operator==(const PdfName &, const PdfName &) = default;
};

// A string's bytes with escapes resolved; the font decides what they mean.
struct PdfString {
  QByteArray bytes;
  friend bool operator==(const PdfString &, const PdfString &) = default;
};

// The generation number is read but never needed.
struct PdfRef {
  qint64 number = 0;
  friend bool operator==(const PdfRef &, const PdfRef &) = default;
};

// A bare word: a structure keyword, a lone `R`, a content-stream operator.
struct PdfWord {
  QByteArray text;
  friend bool operator==(const PdfWord &, const PdfWord &) = default;
};

class PdfValue;
class PdfDict;
struct PdfStream;
using PdfArray = std::vector<PdfValue>;

class PdfValue {
 public:
  using Storage = std::variant<std::monostate, bool, qint64, double, PdfName, PdfString, PdfRef, PdfWord,
                               std::shared_ptr<const PdfArray>, std::shared_ptr<const PdfDict>,
                               std::shared_ptr<const PdfStream>>;

  PdfValue() = default;
  PdfValue(bool v) : storage_(v) {}
  PdfValue(qint64 v) : storage_(v) {}
  PdfValue(int v) : storage_(qint64(v)) {}
  PdfValue(double v) : storage_(v) {}
  PdfValue(PdfName v) : storage_(std::move(v)) {}
  PdfValue(PdfString v) : storage_(std::move(v)) {}
  PdfValue(PdfRef v) : storage_(v) {}
  PdfValue(PdfWord v) : storage_(std::move(v)) {}
  PdfValue(PdfArray v);
  PdfValue(PdfDict v);
  PdfValue(PdfStream v);

  bool isNull() const { return std::holds_alternative<std::monostate>(storage_); }
  bool isInt() const { return std::holds_alternative<qint64>(storage_); }
  bool isReal() const { return std::holds_alternative<double>(storage_); }
  bool isNumber() const { return isInt() || isReal(); }
  // Integer or real as a double; 0 for anything else.
  double number() const;

  const bool *asBool() const { return std::get_if<bool>(&storage_); }
  const qint64 *asInt() const { return std::get_if<qint64>(&storage_); }
  const double *asReal() const { return std::get_if<double>(&storage_); }
  const PdfName *asName() const { return std::get_if<PdfName>(&storage_); }
  const PdfString *asString() const { return std::get_if<PdfString>(&storage_); }
  const PdfRef *asRef() const { return std::get_if<PdfRef>(&storage_); }
  const PdfWord *asWord() const { return std::get_if<PdfWord>(&storage_); }
  const PdfArray *asArray() const;
  const PdfDict *asDict() const;
  const PdfStream *asStream() const;
  // A dictionary, or a stream's dictionary, kept alive by the pointer.
  std::shared_ptr<const PdfDict> dictPtr() const;

  bool isName(QByteArrayView value) const {
    const PdfName *name = asName();
    return name && name->value == value;
  }

 private:
  Storage storage_;
};

// Keys keep the order in which they first appeared; a repeated key replaces
// the value in place.
class PdfDict {
 public:
  const PdfValue *find(QByteArrayView key) const;
  PdfValue value(QByteArrayView key) const {
    const PdfValue *found = find(key);
    return found ? *found : PdfValue();
  }
  void set(QByteArray key, PdfValue value);
  const std::vector<std::pair<QByteArray, PdfValue>> &entries() const { return entries_; }
  qsizetype size() const { return qsizetype(entries_.size()); }

 private:
  std::vector<std::pair<QByteArray, PdfValue>> entries_;
  // Built once a dictionary grows large, so hostile files with huge
  // dictionaries stay linear.
  QHash<QByteArray, qsizetype> index_;
};

// `data` views the still-encoded bytes of the buffer the stream was read
// from; whoever holds the stream keeps that buffer alive (the object table
// does for the file).
struct PdfStream {
  PdfDict dict;
  QByteArrayView data;
  // Its Length does not end at "endstream": bytes went missing or were
  // added inside it, so compressed data that stops without its end marker
  // is broken, not merely unfinished.
  bool lengthWrong = false;
};

inline PdfValue::PdfValue(PdfArray v) : storage_(std::make_shared<const PdfArray>(std::move(v))) {}
inline PdfValue::PdfValue(PdfDict v) : storage_(std::make_shared<const PdfDict>(std::move(v))) {}
inline PdfValue::PdfValue(PdfStream v) : storage_(std::make_shared<const PdfStream>(std::move(v))) {}

inline const PdfArray *PdfValue::asArray() const {
  auto p = std::get_if<std::shared_ptr<const PdfArray>>(&storage_);
  return p ? p->get() : nullptr;
}
inline const PdfDict *PdfValue::asDict() const {
  auto p = std::get_if<std::shared_ptr<const PdfDict>>(&storage_);
  return p ? p->get() : nullptr;
}
inline std::shared_ptr<const PdfDict> PdfValue::dictPtr() const {
  if (auto p = std::get_if<std::shared_ptr<const PdfDict>>(&storage_)) return *p;
  if (auto p = std::get_if<std::shared_ptr<const PdfStream>>(&storage_)) {
    return std::shared_ptr<const PdfDict>(*p, &(*p)->dict);
  }
  return nullptr;
}
inline const PdfStream *PdfValue::asStream() const {
  auto p = std::get_if<std::shared_ptr<const PdfStream>>(&storage_);
  return p ? p->get() : nullptr;
}

}  // namespace q7
