/*
 * Reads the effect catalogue from JSON once, then answers queries by scanning its categories in a
 * fixed key order. Names are normalized as they are read and queries go through the same function,
 * so matching is plain equality or containment. A lookup tries the exact match, then a single
 * partial match, and gathers suggestions only when both fail. Results are copies, so they do not
 * depend on the catalogue's lifetime.
 */
#include "core/video/jianying/effect_catalog.h"

#include <QSet>

#include "core/util/json.h"
#include "core/util/regex.h"
#include "core/util/text.h"
#include "core/video/jianying/numbers.h"

namespace q7 {

namespace {

using namespace Qt::StringLiterals;

constexpr qsizetype kMaxSuggestions = 6;

std::optional<EffectEntry> entryFrom(const Json &object) {
  if (!object.is_object()) return std::nullopt;
  const std::optional<QString> name = stringMember(object, "n");
  const std::optional<QString> effectId = stringMember(object, "e");
  const std::optional<QString> resourceId = stringMember(object, "r");
  if (!name || !effectId || !resourceId) return std::nullopt;
  EffectEntry entry{*name, *effectId, *resourceId};
  auto d = object.find("d");
  // Without "d" the struct's own default stays; a "d" that yields no whole number in range gives
  // the same 500000.
  if (d != object.end()) {
    // Held to the range of every other time, so sums with it cannot overflow.
    entry.defaultDurationUs = jsonWholeNumber(*d, -kMaxMicros, kMaxMicros).value_or(500000);
  }
  auto o = object.find("o");
  // Only a JSON true counts; 1 or "true" leaves the flag false.
  entry.isOverlap = o != object.end() && *o == Json(true);
  return entry;
}

QSet<char32_t> codePoints(const QString &text) {
  QSet<char32_t> points;
  // Whole code points, not UTF-16 units: unrelated characters outside the basic plane can share a
  // surrogate half and would seem to overlap.
  for (char32_t c : text.toUcs4()) points.insert(c);
  return points;
}

}  // namespace

const QStringList &EffectCatalog::categories() {
  static const QStringList keys{u"transitions"_s, u"video_in"_s, u"video_out"_s, u"video_group"_s,
                                u"text_in"_s,     u"text_out"_s, u"text_loop"_s};
  return keys;
}

QString EffectCatalog::normalize(const QString &name) {
  // ECMAScript's \s: the ideographic space, no-break spaces and U+FEFF too.
  static const EcmaRegex separators(u"[\\s_\\-·・]+"_s, u"gu");
  // "Fade_In （A）" becomes "fadein（a）" here and "fadein(a)" after the next step. A name made only
  // of separators becomes empty, which callers must allow for.
  QString text = separators.replace(name.toLower(), QString());
  text.replace(u'（', u'(').replace(u'）', u')');
  return trim(text);
}

EffectCatalog EffectCatalog::fromJsonString(const QString &text) {
  EffectCatalog catalog;
  const std::optional<Json> root = parseJson(text);
  if (!root || !root->is_object()) return catalog;
  // Top-level keys outside this list are ignored, whatever order the JSON has them in.
  for (const QString &key : categories()) {
    auto it = root->find(toStd(key));
    if (it == root->end() || !it->is_array()) continue;
    Category category{key, {}};
    for (const Json &element : *it) {
      if (std::optional<EffectEntry> entry = entryFrom(element)) {
        // Computed before the entry is moved: braces evaluate left to right, so normalizing inside
        // them would read a moved-from name.
        QString normalized = normalize(entry->name);
        category.entries.push_back({std::move(*entry), std::move(normalized)});
      }
    }
    // Kept even with no usable entries, so a search limited to it finds nothing instead of
    // widening to all categories.
    catalog.categories_.push_back(std::move(category));
  }
  return catalog;
}

// The pointer leads into categories_ and holds only while that vector is unchanged.
const EffectCatalog::Category *EffectCatalog::find(const QString &category) const {
  for (const Category &c : categories_) {
    if (c.key == category) return &c;
  }
  return nullptr;
}

QList<EffectEntry> EffectCatalog::inCategory(const QString &category) const {
  QList<EffectEntry> entries;
  if (const Category *c = find(category)) {
    for (const Entry &e : c->entries) entries.append(e.effect);
  }
  return entries;
}

qsizetype EffectCatalog::totalCount() const {
  qsizetype count = 0;
  for (const Category &c : categories_) count += qsizetype(c.entries.size());
  return count;
}

std::optional<EffectEntry> EffectCatalog::exact(const QString &category, const QString &name) const {
  const Category *c = find(category);
  if (!c) return std::nullopt;
  const QString q = normalize(name);
  for (const Entry &e : c->entries) {
    // Among names with the same normal form, the first listed wins.
    if (e.normalized == q) return e.effect;
  }
  return std::nullopt;
}

std::optional<EffectEntry> EffectCatalog::fuzzy(const QString &category, const QString &name) const {
  const Category *c = find(category);
  const QString q = normalize(name);
  // Every string contains the empty one, so an empty query would match all entries.
  if (!c || q.isEmpty()) return std::nullopt;
  const Entry *found = nullptr;
  for (const Entry &e : c->entries) {
    if (!e.normalized.contains(q) && !q.contains(e.normalized)) continue;
    // With "fade" and "fadeout" listed, "fadeou" contains one and lies inside the other, so
    // neither is chosen.
    if (found) return std::nullopt;
    found = &e;
  }
  if (!found) return std::nullopt;
  return found->effect;
}

EffectLookup EffectCatalog::lookup(const QString &category, const QString &name) const {
  std::optional<EffectEntry> entry = exact(category, name);
  if (!entry) entry = fuzzy(category, name);
  if (entry) return {std::move(entry), {}};

  EffectLookup miss;
  const Category *c = find(category);
  // An unknown category gives neither an entry nor suggestions.
  if (!c) return miss;
  const QString q = normalize(name);
  if (!q.isEmpty()) {
    const QSet<char32_t> wanted = codePoints(q);
    for (const Entry &e : c->entries) {
      if (miss.suggestions.size() >= kMaxSuggestions) break;
      // One shared character is enough, and names come in catalogue order, not by closeness.
      if (codePoints(e.normalized).intersects(wanted)) miss.suggestions.append(e.effect.name);
    }
  }
  if (miss.suggestions.size() >= kMaxSuggestions) return miss;
  // Too few near names: offer the first few of the category as well.
  for (size_t i = 0; i < c->entries.size() && i < size_t(kMaxSuggestions); ++i) {
    // With two near names in a category of ten distinct ones, four more are added, whether or not
    // the near ones are among the first six.
    if (miss.suggestions.size() >= kMaxSuggestions) break;
    const QString &candidate = c->entries[i].effect.name;
    if (!miss.suggestions.contains(candidate)) miss.suggestions.append(candidate);
  }
  return miss;
}

QList<EffectHit> EffectCatalog::search(const QString &query, const std::optional<QString> &category,
                                         qint64 limit) const {
  const QString q = normalize(query);
  std::vector<const Category *> searched;
  if (const Category *only = category ? find(*category) : nullptr) {
    searched.push_back(only);
  } else {
    for (const Category &c : categories_) searched.push_back(&c);
  }
  QList<EffectHit> found;
  for (const Category *c : searched) {
    for (const Entry &e : c->entries) {
      // An empty query lists everything up to the limit. Unlike fuzzy, a name lying inside the
      // query does not match.
      if (!q.isEmpty() && !e.normalized.contains(q)) continue;
      found.append({c->key, e.effect});
      // The limit spans all searched categories, so earlier ones can use it up.
      if (found.size() >= limit) return found;
    }
  }
  return found;
}

}  // namespace q7
