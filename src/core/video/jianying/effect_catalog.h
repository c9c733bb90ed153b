#pragma once
// The editor's free transitions and animations a draft may use, read once
// from the packaged catalogue. Names compare loosely (case, blanks,
// underscores, hyphens, middle dots and full-width parentheses do not
// count), because the model seldom writes a Chinese effect name exactly.
//
// `EffectCatalog` compares names in a normal form (lower case, no `[\s_\-·・]`
// runs through `EcmaRegex`, full-width parentheses folded), computed once per
// entry when the catalogue is read.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace q7 {

struct EffectEntry {
  QString name;  // as the editor shows it; what storyboards write
  QString effectId;
  QString resourceId;
  qint64 defaultDurationUs = 500000;
  bool isOverlap = false;

  friend bool operator==(const EffectEntry &, const EffectEntry &) = default;
};

// An entry as a search found it, with the category it is listed in: the
// same effect may be listed in several.
struct EffectHit {
  QString category;
  EffectEntry entry;

  friend bool operator==(const EffectHit &, const EffectHit &) = default;
};

struct EffectLookup {
  std::optional<EffectEntry> entry;
  QStringList suggestions;  // at most 6 names, none when an entry was found
};

class EffectCatalog {
 public:
  // The category keys in the order of parsing and of searching.
  static const QStringList &categories();

  // Malformed JSON, or a top level that is not an object, gives the empty
  // catalogue; entries without their three texts are dropped.
  static EffectCatalog fromJsonString(const QString &text);

  QList<EffectEntry> inCategory(const QString &category) const;
  qsizetype totalCount() const;

  std::optional<EffectEntry> exact(const QString &category, const QString &name) const;
  // The one entry whose name contains the query or lies inside it; nothing
  // when none or several do.
  std::optional<EffectEntry> fuzzy(const QString &category, const QString &name) const;
  EffectLookup lookup(const QString &category, const QString &name) const;
  // Entries whose names contain the query, over one category or (none, or a
  // category this catalogue lacks) all. A limit below 1 still returns the
  // first match.
  QList<EffectHit> search(const QString &query, const std::optional<QString> &category, qint64 limit) const;

  // The form names are compared in.
  static QString normalize(const QString &name);

 private:
  struct Entry {
    EffectEntry effect;
    QString normalized;
  };
  struct Category {
    QString key;
    std::vector<Entry> entries;
  };

  const Category *find(const QString &category) const;

  std::vector<Category> categories_;
};

}  // namespace q7
