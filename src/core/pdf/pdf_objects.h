#pragma once
// The table of numbered objects of one PDF file. It is built without the
// file's cross-reference data: every object header in the file is found by
// a scan, so damaged and incrementally updated files read the same way as
// clean ones. The bookkeeping is only checked (a cross-reference that is not
// where the file says it is means bytes went missing or moved), and its
// trailers are read for one thing: whether the file is encrypted.
//
// Objects packed in object streams are taken out only when one of them is
// asked for: the indexes of the streams are read in table order until one
// lists the number, and the stream is decoded as far as that object. A file
// packed into hundreds of thousands of objects costs what its pages need.

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <atomic>
#include <optional>
#include <string_view>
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
  // How much of an object stream is decoded at first beyond the object
  // asked for. One whose object reaches further is decoded again to twice
  // the length, so padding after the objects is never unpacked.
  static constexpr qsizetype kObjectStreamStart = qsizetype(256) << 10;
  // What one entry of the table costs the budget beyond its value: the
  // entry itself and its place in the index, a little more than they hold.
  static constexpr qint64 kEntryCost = 64;
  // Decoded object streams kept for their next object, at most this much in
  // all; older ones are decoded again when needed.
  static constexpr qsizetype kKeptStreamBytes = qsizetype(8) << 20;

  // Why a reference leads nowhere.
  enum class Missing {
    none,
    lost,      // the file does not hold the object: damage
    withheld,  // left out for the budget (it may hold it)
  };

  // Never throws: objects that fail to parse are simply missing. `budget`
  // bounds everything the read of this document decodes and builds. A
  // raised `stop` (from another thread) ends the scan early, with the
  // objects found so far.
  static PdfObjects scan(QByteArray bytes, qint64 budget = PdfBudget::kDocumentBytes,
                         const std::atomic<bool> *stop = nullptr);

  // Follows references; a value still a reference after the step limit is
  // returned as it is.
  PdfValue resolve(const PdfValue &value) const;
  // A stream's dictionary, a dictionary itself, or null.
  std::shared_ptr<const PdfDict> dictOf(const PdfValue &value) const;
  // In table order: the file's own objects, then those of its object
  // streams, which are taken out one stream after another until one holds
  // such an object.
  PdfValue firstOfType(QByteArrayView typeName) const;

  // The value stored under a number; null when there is none.
  PdfValue object(qint64 number) const;
  bool contains(qint64 number) const;
  // The objects taken so far, in the order each number first appeared: all
  // the file's own objects, and those of object streams asked for.
  const std::vector<std::pair<qint64, PdfValue>> &objects() const { return objects_; }
  // Takes every object out of every object stream, as far as the budget
  // goes, for a search that must see them all.
  void takeAll() const;
  // The file's trailer, or the dictionary of its cross-reference stream,
  // names an encryption dictionary.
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

  // A stream's decoded bytes, paid for from the document's budget, every
  // filter of its chain as it produces; `failure` is `spent` when the
  // budget ran out before the stream's own limit, and `unsupported` names
  // the filter this reader lacks.
  std::optional<QByteArray> decode(const PdfStream &stream, StreamFilters::Failure *failure = nullptr,
                                   QByteArray *unsupported = nullptr) const;
  // For those who build from decoded bytes (font maps): the same budget.
  PdfBudget &budget() const { return budget_; }

 private:
  // An object stream, and how far it was read.
  struct Pack {
    PdfValue stream;
    qint64 first = 0;
    std::vector<qint64> numbers;  // the numbers it gave, in its index order
    QByteArray decoded;           // its start, while kept
    bool whole = false;           // `decoded` is all of it
    quint64 used = 0;             // when it was last decoded into
  };
  // Where a packed object is: its stream and its offset after First.
  struct Place {
    qsizetype pack;
    qint64 offset;
  };

  explicit PdfObjects(qint64 budget) : budget_(budget) {}
  void store(qint64 number, PdfValue value) const;
  void withhold(qint64 number) const;
  // Reads the index of the next object stream whose index is unread; false
  // when there is none.
  bool readNextIndex() const;
  void takePacked(qint64 number, Place place) const;
  enum class Parsed { stored, needMore, gone };
  // Parses the packed object at `start` from what is decoded of `pack`.
  Parsed parsePacked(const Pack &pack, qint64 number, qint64 start) const;
  enum class Further { decoded, noRoom, broken };
  // Decodes the pack again to `want` bytes, within the budget, for an
  // object at `start`.
  Further decodeFurther(Pack &pack, qint64 start, qint64 want) const;
  void takePack(qsizetype pack) const;
  void charge(qint64 work) const;
  // N and First: a reference is followed among the file's own objects only.
  qint64 countOf(const PdfValue &value) const;
  void readTrailers(std::string_view text);

  QByteArray bytes_;  // stream data are views into it
  mutable std::vector<std::pair<qint64, PdfValue>> objects_;
  mutable QHash<qint64, qsizetype> index_;
  mutable std::vector<Pack> packs_;
  mutable QHash<qint64, Place> packed_;
  mutable qsizetype indexesRead_ = 0;
  mutable qsizetype packsTaken_ = 0;
  mutable quint64 decodings_ = 0;
  mutable qsizetype keptBytes_ = 0;
  // Numbers left out for the budget; `withheldUnknown_` when an object
  // stream's index was left out, or too many numbers were to note one by one.
  mutable QSet<qint64> withheld_;
  mutable bool withheldUnknown_ = false;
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

// The same headers one at a time, for a scan that must not hold a list as
// long as a file of nothing but headers.
class ObjectHeaders {
 public:
  explicit ObjectHeaders(QByteArrayView bytes) : bytes_(bytes) {}
  std::optional<ObjectHeader> next();

 private:
  QByteArrayView bytes_;
  qsizetype at_ = 0;
};

}  // namespace q7
