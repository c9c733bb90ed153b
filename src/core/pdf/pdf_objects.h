#pragma once
// The table of numbered objects of one PDF file. It is built without the
// file's bookkeeping (cross-reference data and trailer are never read): every
// object header in the file is found by a scan, so damaged and incrementally
// updated files read the same way as clean ones.

#include <QByteArray>
#include <QHash>

#include <utility>
#include <vector>

#include "core/pdf/pdf_value.h"

namespace q7 {

class PdfObjects {
 public:
  // References are followed at most this many steps.
  static constexpr int kMaxRefSteps = 8;

  // Never throws: objects that fail to parse are simply missing.
  static PdfObjects scan(QByteArray bytes);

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
  // Following `value`'s references ends at a number the file does not
  // hold: an object that was lost, not one written as null.
  bool dangling(const PdfValue &value) const;

 private:
  void store(qint64 number, PdfValue value);
  void expandObjectStreams();
  qint64 countOf(const PdfValue &value) const;

  QByteArray bytes_;  // stream data are views into it
  std::vector<QByteArray> decoded_;  // decoded object streams, for the same reason
  std::vector<std::pair<qint64, PdfValue>> objects_;
  QHash<qint64, qsizetype> index_;
  bool encrypted_ = false;
  bool unfinished_ = false;
};

// The byte offsets just after each object header "N G obj" (the ECMAScript
// pattern (\d+)\s+(\d+)\s+obj over the Latin-1 text, left to right without
// overlaps), with the object number; numbers too large are left out.
struct ObjectHeader {
  qint64 number;
  qsizetype valueStart;
};
std::vector<ObjectHeader> findObjectHeaders(QByteArrayView bytes);

}  // namespace q7
