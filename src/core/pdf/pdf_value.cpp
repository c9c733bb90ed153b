/*
 * Dictionary lookups scan the entries in order until `set` builds a hash of positions, which
 * `find` then trusts alone.
 */
#include "core/pdf/pdf_value.h"

namespace q7 {

double PdfValue::number() const {
  if (const qint64 *i = asInt()) return double(*i);
  if (const double *d = asReal()) return *d;
  return 0;
}

namespace {
constexpr qsizetype kIndexFrom = 32;
}

const PdfValue *PdfDict::find(QByteArrayView key) const {
  if (!index_.isEmpty()) {
    auto it = index_.constFind(key.toByteArray());
    return it == index_.cend() ? nullptr : &entries_[size_t(*it)].second;
  }
  for (const auto &entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

void PdfDict::set(QByteArray key, PdfValue value) {
  // Overwriting keeps the entry's position, so the index stays valid.
  if (const PdfValue *found = find(key)) {
    *const_cast<PdfValue *>(found) = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  if (!index_.isEmpty()) {
    index_.insert(entries_.back().first, size() - 1);
  } else if (size() >= kIndexFrom) {
    // The 32nd distinct key indexes all 32 entries, earlier ones included: `find` never scans once
    // the index has anything.
    for (qsizetype i = 0; i < size(); ++i) index_.insert(entries_[size_t(i)].first, i);
  }
}

}  // namespace q7
