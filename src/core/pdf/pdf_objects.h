#pragma once
// The table of numbered objects of one PDF file. It is built without the
// file's bookkeeping (cross-reference data and trailer are never read): every
// object header in the file is found by a scan, so damaged and incrementally
// updated files read the same way as clean ones. The bookkeeping is only
// checked: a cross-reference that is not where the file says it is means
// bytes went missing or moved.

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <optional>
#include <utility>
#include <vector>

#include "core/pdf/pdf_budget.h"
#include "core/pdf/pdf_value.h"
#include "core/pdf/stream_filters.h"

namespace q7 {

class PdfObjects {
 public:
  // References are followed at most this many steps.
  static constexpr int kMaxRefSteps = 8;
  // How much of an object stream is decoded at first: its index and the
  // objects of any ordinary stream. One whose objects reach further is
  // decoded again to twice the length, so padding after the last object is
  // never unpacked.
  static constexpr qsizetype kObjectStreamStart = qsizetype(256) << 10;

  // Why a reference leads nowhere.
  enum class Missing {
    none,
    lost,      // the file does not hold the object: damage
    withheld,  // left out for the budget (it may hold it)
  };

  // Never throws: objects that fail to parse are simply missing. `budget`
  // bounds everything the read of this document decodes and builds.
  static PdfObjects scan(QByteArray bytes, qint64 budget = PdfBudget::kDocumentBytes);

  // Follows references; a value still a reference after the step limit is
  // returned as it is.
  PdfValue resolve(const PdfValue &value) const;
  // A stream's dictionary, a dictionary itself, or null.
  std::shared_ptr<const PdfDict> dictOf(const PdfValue &value) const;
  PdfValue firstOfType(QByteArrayView typeName) const;

  // The value stored under a number; null when there is none.
  PdfValue object(qint64 number) const;
  bool contains(qint64 number) const { return index_.contains(number); }
  // In the order each number first appeared.
  const std::vector<std::pair<qint64, PdfValue>> &objects() const { return objects_; }
  bool encrypted() const { return encrypted_; }
  // No "startxref" follows the last object: every complete file closes
  // with its cross-reference, so this one was cut short or damaged.
  bool unfinished() const { return unfinished_; }
  // The last "startxref" points at no cross-reference: bytes before it were
  // removed or added, as in a file with a chunk missing from its middle.
  bool xrefMisplaced() const { return xrefMisplaced_; }
  // Whether following `value`'s references ends at a number the file does
  // not hold (lost, not written as null) or one left out for the budget.
  Missing missing(const PdfValue &value) const;

  // A stream's decoded bytes, paid for from the document's budget;
  // `failure` is `spent` when the budget ran out before the stream's own
  // limit.
  std::optional<QByteArray> decode(const PdfStream &stream, StreamFilters::Failure *failure = nullptr) const;
  // For those who build from decoded bytes (font maps): the same budget.
  PdfBudget &budget() const { return budget_; }

 private:
  explicit PdfObjects(qint64 budget) : budget_(budget) {}
  void store(qint64 number, PdfValue value);
  void expandObjectStreams();
  void expandObjectStream(const PdfStream &stream);
  // Notes the objects of a stream the budget cannot reach as withheld.
  void withholdObjectsOf(const PdfStream &stream, qint64 count, qint64 first);
  void charge(qint64 work) const;
  qint64 countOf(const PdfValue &value) const;

  QByteArray bytes_;  // stream data are views into it
  std::vector<std::pair<qint64, PdfValue>> objects_;
  QHash<qint64, qsizetype> index_;
  // Numbers left out for the budget; `withheldUnknown_` when an object
  // stream was left out before its index could be read.
  QSet<qint64> withheld_;
  bool withheldUnknown_ = false;
  mutable PdfBudget budget_;
  bool encrypted_ = false;
  bool unfinished_ = false;
  bool xrefMisplaced_ = false;
};

// The object headers "N G obj" (the ECMAScript pattern (\d+)\s+(\d+)\s+obj
// over the Latin-1 text, left to right without overlaps): where each starts,
// the byte offset just after it, and its number; numbers too large are left
// out.
struct ObjectHeader {
  qint64 number;
  qsizetype start;
  qsizetype valueStart;
};
std::vector<ObjectHeader> findObjectHeaders(QByteArrayView bytes);

}  // namespace q7
