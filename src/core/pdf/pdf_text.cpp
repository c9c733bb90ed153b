/*
 * Turns the bytes of a PDF into page texts and a record of what could not be read. `read` scans
 * the object table, has `pages` list the page slots, narrows them to the wanted ranges and passes
 * each dictionary to one page reader. Lost pages keep their slot, so the numbers of later pages do
 * not shift. Damage is gathered along the way, and only a damaged file has its slots compared with
 * the count its tree states.
 */
#include "core/pdf/pdf_text.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "core/pdf/page_text_reader.h"
#include "core/pdf/pdf_objects.h"

namespace q7 {

using namespace Qt::StringLiterals;

QString PdfText::mb(qint64 byteCount) {
  return QString::number(double(byteCount) / 1048576.0, 'f', 1) + u" MB"_s;
}

std::vector<PdfPageSlot> PdfText::pages(const PdfObjects &objects, bool *fromTree) {
  std::vector<PdfPageSlot> found;
  bool anyPage = false;
  // Dictionaries already walked, by address: a Kids loop ends here, and a page listed twice is
  // taken once.
  std::unordered_set<const PdfDict *> visited;
  std::function<void(const PdfValue &, int)> walk = [&](const PdfValue &node, int depth) {
    if (depth > kMaxTreeDepth || node.isNull()) return;
    // Tested before the dictionary is looked up, while the reason is still known. A lost root adds
    // no slot, as it says nothing about single pages, and the search below takes over.
    if (const PdfObjects::Missing gone = objects.missing(node); gone != PdfObjects::Missing::none) {
      // A kid the file lost: one page at least, whose place is known.
      if (depth > 0) found.push_back({nullptr, gone});
      return;
    }
    std::shared_ptr<const PdfDict> dict = objects.dictOf(node);
    if (!dict || !visited.insert(dict.get()).second) return;
    PdfValue type = dict->value("Type");
    QByteArray typeName = type.asName() ? type.asName()->value : QByteArray();
    if (typeName == "Page") {
      found.push_back({dict, PdfObjects::Missing::none});
      anyPage = true;
    } else if (typeName == "Pages" || typeName.isEmpty()) {
      PdfValue kids = objects.resolve(dict->value("Kids"));
      if (const PdfArray *list = kids.asArray()) {
        for (const PdfValue &kid : *list) walk(kid, depth + 1);
      }
    }
  };
  if (std::shared_ptr<const PdfDict> catalog = objects.firstOfType("Catalog").dictPtr()) {
    walk(catalog->value("Pages"), 0);
  }
  if (fromTree) *fromTree = anyPage;
  if (anyPage) return found;

  // `objects()` lists packed objects only once they are taken out, so without this the search
  // would pass over pages in object streams.
  objects.takeAll();
  std::vector<std::pair<qint64, std::shared_ptr<const PdfDict>>> numbered;
  for (const auto &entry : objects.objects()) {
    std::shared_ptr<const PdfDict> dict = entry.second.dictPtr();
    if (dict && dict->value("Type").isName("Page")) numbered.emplace_back(entry.first, dict);
  }
  // A tree whose every page is lost still says how many there were.
  if (numbered.empty()) return found;
  // The placeholders go: with no page read from the tree, nothing relates their places to the
  // pages found here. Object numbers stand in for reading order.
  found.clear();
  std::stable_sort(numbered.begin(), numbered.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  for (auto &entry : numbered) found.push_back({std::move(entry.second), PdfObjects::Missing::none});
  return found;
}

qint64 PdfText::statedPageCount(const PdfObjects &objects) {
  objects.takeAll();
  // The largest count, not the sum, because a node's Count covers its whole subtree: a root of 10
  // over branches of 4 and 6 means 10 pages, not 20. Counts above 4194304 are passed over.
  qint64 most = 0;
  for (const auto &entry : objects.objects()) {
    const PdfDict *dict = entry.second.asDict();
    if (!dict || !dict->value("Type").isName("Pages")) continue;
    const PdfValue count = objects.resolve(dict->value("Count"));
    // A count past what any file of the size limit could hold is no count.
    if (count.asInt() && *count.asInt() > most && *count.asInt() <= kMaxBytes / 16) most = *count.asInt();
  }
  return most;
}

PdfDocument PdfText::read(const QByteArray &bytes, const std::optional<std::vector<PdfPageRange>> &ranges,
                          const std::atomic<bool> *stop) {
  auto stopRequested = [stop] { return stop && stop->load(std::memory_order_relaxed); };
  using Missing = PdfObjects::Missing;
  PdfDocument doc;
  if (bytes.size() > kMaxBytes) {
    doc.error = u"这个 PDF 有 "_s + mb(bytes.size()) + u"，太大了，读不动。"_s;
    return doc;
  }
  PdfObjects objects = PdfObjects::scan(bytes, PdfBudget::kDocumentBytes, stop);
  // Must come before the checks below: a scan ended early leaves a partial table, which could look
  // like a file without pages.
  if (stopRequested()) {
    doc.stopped = true;
    return doc;
  }
  if (objects.encrypted()) {
    doc.error = u"这个 PDF 加密过，读不了。要读得先请用户自己解开密码保护。"_s;
    return doc;
  }
  bool fromTree = false;
  std::vector<PdfPageSlot> found = pages(objects, &fromTree);
  if (found.empty()) {
    doc.error = u"这个 PDF 里找不到页面结构，可能是坏的，也可能是特殊生成的。"_s;
    return doc;
  }
  // Withheld slots are not counted as damage, since the file may well hold those pages.
  const bool pagesLost =
      std::any_of(found.begin(), found.end(), [](const PdfPageSlot &slot) { return slot.missing == Missing::lost; });
  doc.damaged = objects.unfinished() || objects.xrefMisplaced() || !fromTree || pagesLost;
  const qint64 slots = qint64(found.size());
  std::vector<qint64> indexes;
  if (!ranges) {
    for (qint64 i = 0; i < slots; ++i) indexes.push_back(i);
  } else {
    for (const PdfPageRange &range : *ranges) {
      std::vector<qint64> selected = range.select(slots);
      indexes.insert(indexes.end(), selected.begin(), selected.end());
    }
    // Overlapping ranges must not read a page twice: "4-6,3-5" gives indexes 2 to 5, once each and
    // in document order.
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  }

  qsizetype units = 0;
  PageTextReader reader(objects, stop);
  for (qint64 index : indexes) {
    if (stopRequested()) {
      doc.stopped = true;
      break;
    }
    const PdfPageSlot &slot = found[size_t(index)];
    if (!slot.dict) {
      (slot.missing == Missing::withheld ? doc.withheldPages : doc.lostPages).push_back(index + 1);
      continue;
    }
    // The page gets what is left of the text allowance, which is above zero here because the loop
    // ends once it is used up.
    PageText page = reader.read(*slot.dict, kMaxTextUnits - units);
    // Leaves before any total changes, so the partial text of a stopped page is dropped.
    if (page.stopped) {
      doc.stopped = true;
      break;
    }
    units += page.text.size();
    doc.unmapped += page.unmapped;
    doc.damaged = doc.damaged || page.damaged;
    // These marks do not exclude the page: what text it gave is still added below.
    if (page.oversized) doc.oversizedPages.push_back(index + 1);
    if (page.withheld) doc.withheldPages.push_back(index + 1);
    for (const QByteArray &filter : page.unreadFilters) {
      auto named = std::find_if(doc.unreadFilters.begin(), doc.unreadFilters.end(),
                                [&](const auto &entry) { return entry.first == filter; });
      if (named == doc.unreadFilters.end()) named = doc.unreadFilters.insert(named, {filter, {}});
      named->second.push_back(index + 1);
    }
    doc.pages.push_back({index + 1, std::move(page.text)});
    if (units >= kMaxTextUnits || page.cut) {
      doc.truncated = true;
      break;
    }
  }
  // A sound file's tree is trusted as it is; a damaged one may have lost
  // whole branches, which only the count its nodes state tells. Counted
  // after the pages are read, since it takes every packed object out.
  if (doc.damaged && !doc.stopped) doc.lostElsewhere = std::max<qint64>(0, statedPageCount(objects) - slots);
  // With 7 slots and a stated count of 10, `lostElsewhere` is 3 and the total 10; for a sound or
  // stopped read the total is just the slots.
  doc.pageCount = slots + doc.lostElsewhere;
  return doc;
}

}  // namespace q7
