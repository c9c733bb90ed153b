/*
 * Works out what the memory page shows from the provider's list and one value of its own, the kind
 * filter. Nothing derived is kept: the provider's changed signal is passed on as this object's,
 * and the properties are computed again when read. The page's actions start the provider's
 * coroutines detached, so their outcome comes back only through that signal. Without a provider
 * the view stays at "loading" and the actions do nothing.
 */
#include "providers/memory_page_state.h"

#include "core/util/detached.h"
#include "core/util/text.h"
#include "core/view/relative_time.h"

namespace q7 {

namespace {

struct KindLabel {
  const char16_t *id;
  const char16_t *label;
};
// Feeds both the chips, in this order, and the cards' labels. The ids have to match what
// memoryKindName gives, since the filter compares the two as text.
constexpr KindLabel kKindLabels[] = {
    {u"fact", u"事实"}, {u"preference", u"偏好"}, {u"event", u"经历"}, {u"relation", u"关系"}, {u"summary", u"小结"},
};

}  // namespace

MemoryPageState::MemoryPageState(QObject *parent) : QObject(parent) {}

// The chosen kind is kept when the provider is replaced.
void MemoryPageState::setMemory(MemoryProvider *memory) {
  if (memory_ == memory) return;
  disconnect(memoryConnection_);
  memory_ = memory;
  if (memory) memoryConnection_ = connect(memory, &MemoryProvider::changed, this, &MemoryPageState::changed);
  Q_EMIT memoryChanged();
  Q_EMIT changed();
}

void MemoryPageState::setKind(const QString &kind) {
  if (kind_ == kind) return;
  kind_ = kind;
  Q_EMIT changed();
}

QVariantList MemoryPageState::kinds() {
  QVariantList out{QVariantMap{{QStringLiteral("id"), QString()}, {QStringLiteral("label"), QStringLiteral("全部")}}};
  for (const KindLabel &k : kKindLabels) {
    out.append(QVariantMap{{QStringLiteral("id"), QString::fromUtf16(k.id)},
                           {QStringLiteral("label"), QString::fromUtf16(k.label)}});
  }
  return out;
}

QString MemoryPageState::kindLabel(const QString &kind) {
  for (const KindLabel &k : kKindLabels) {
    if (kind == QStringView(k.id)) return QString::fromUtf16(k.label);
  }
  return kind;
}

QList<MemoryEntry> MemoryPageState::shownEntries() const {
  if (!memory_) return {};
  if (kind_.isEmpty()) return memory_->entries();
  QList<MemoryEntry> shown;
  for (const MemoryEntry &entry : memory_->entries()) {
    if (memoryKindName(entry.kind) == kind_) shown.append(entry);
  }
  return shown;
}

// The order of the checks matters: a reload shows "loading" even while older entries are held.
// With three entries of kind "fact" and the filter on "event" the answer is "kindEmpty"; with no
// entries at all it is "empty", whatever the filter.
QString MemoryPageState::view() const {
  if (!memory_ || memory_->loading()) return QStringLiteral("loading");
  if (!shownEntries().isEmpty()) return QStringLiteral("list");
  if (!kind_.isEmpty() && !memory_->entries().isEmpty()) return QStringLiteral("kindEmpty");
  return QStringLiteral("empty");
}

QVariantList MemoryPageState::entryRows() const {
  QVariantList rows;
  for (const MemoryEntry &entry : shownEntries()) {
    QStringList tags;
    for (const QString &tag : entry.tags) tags.append(u'#' + tag);
    rows.append(QVariantMap{
        {QStringLiteral("id"), entry.id},
        {QStringLiteral("kindLabel"), kindLabel(memoryKindName(entry.kind))},
        {QStringLiteral("content"), entry.content},
        {QStringLiteral("subject"), entry.subject.value_or(QString())},
        {QStringLiteral("tags"), tags},
        {QStringLiteral("importance"), entry.importance},
        {QStringLiteral("timeLabel"), view::relativeTimeOfMillis(entry.updatedAt)},
        {QStringLiteral("usedText"),
         entry.useCount > 0 ? QStringLiteral("用过 %1 次").arg(entry.useCount) : QString()},
        {QStringLiteral("isProtected"), entry.isProtected()},
    });
  }
  return rows;
}

bool MemoryPageState::emptyWhileSearching() const { return memory_ && memory_->searching(); }

// The query is read only when emptyWhileSearching() holds, which includes that memory_ is not
// null.
QString MemoryPageState::emptyTitle() const {
  if (emptyWhileSearching()) return QStringLiteral("没找到跟「%1」有关的").arg(memory_->query());
  return QStringLiteral("还什么都没记住");
}

QString MemoryPageState::emptyText() const {
  return emptyWhileSearching() ? QString() : QStringLiteral("聊天的时候说点关于你自己的事，我会记下来。");
}

// With 40 memories stored and 3 hits it reads "在 40 条记忆里找到 3 条".
QString MemoryPageState::footer() const {
  if (!memory_) return {};
  // Hits are counted before the kind filter: the footer speaks of the search.
  if (!memory_->query().isEmpty()) {
    return QStringLiteral("在 %1 条记忆里找到 %2 条").arg(memory_->total()).arg(memory_->entries().size());
  }
  return QStringLiteral("一共 %1 条").arg(memory_->total());
}

// Text that is not blank does nothing here; it waits for submit.
void MemoryPageState::fieldEdited(const QString &text) {
  if (memory_ && trim(text).isEmpty()) runDetached(memory_->clearSearchAsync());
}

void MemoryPageState::submit(const QString &text) {
  if (memory_) runDetached(memory_->searchAsync(text));
}

void MemoryPageState::refresh() {
  if (memory_) runDetached(memory_->loadAsync());
}

// Looks through the provider's whole list, not just the kind shown; an id no longer in it changes
// nothing.
void MemoryPageState::save(const QString &id, const QString &content, int importance) {
  if (!memory_) return;
  for (const MemoryEntry &entry : memory_->entries()) {
    if (entry.id == id) {
      runDetached(memory_->updateAsync(entry, content, importance));
      // Leave the loop at once: the task started above may already have changed the list being
      // walked.
      return;
    }
  }
}

void MemoryPageState::forget(const QString &id) {
  if (memory_) runDetached(memory_->removeAsync(id));
}

}  // namespace q7
