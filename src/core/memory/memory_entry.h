#pragma once
// One long-term memory: a short text with a kind, subject, tags and
// importance, kept across conversations.

#include <QString>
#include <QStringList>

#include <optional>

#include "core/util/json.h"

namespace q7 {

enum class MemoryKind { fact, preference, event, relation, summary };

QString memoryKindName(MemoryKind kind);
// Exact name; fact for anything else.
MemoryKind parseMemoryKind(const QString &name);

// The built-in developer memory can be neither deleted, merged into nor
// evicted.
bool isProtectedMemoryId(const QString &id);

struct MemoryEntry {
  QString id;
  MemoryKind kind = MemoryKind::fact;
  QString content;
  std::optional<QString> subject;
  QStringList tags;
  int importance = 3;
  qint64 createdAt = 0;
  qint64 updatedAt = 0;
  std::optional<qint64> lastUsedAt;
  int useCount = 0;

  bool isProtected() const { return isProtectedMemoryId(id); }

  // Importance clamped to 1..5; both times now (the clock's when none).
  static MemoryEntry create(QString content, int importance, MemoryKind kind, std::optional<QString> subject,
                            std::optional<QString> id = std::nullopt, std::optional<qint64> now = std::nullopt,
                            QStringList tags = {});

  Json toJson() const;
  // Throws ArgumentError for a value of the wrong type.
  static MemoryEntry fromJson(const Json &map);

  // "- [kind][yyyy-MM-dd]（subject） content" for the prompt's index.
  QString toIndexLine() const;

  friend bool operator==(const MemoryEntry &, const MemoryEntry &) = default;
};

// Local date "yyyy-MM-dd"; empty below 1.
QString formatDay(qint64 millis);

}  // namespace q7
