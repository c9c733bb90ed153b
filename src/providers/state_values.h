/*
 * Wraps the engine's records in small copyable values that QML can read, and names two
 * enumerations for it. State objects build the values from records, singly or through
 * toVariantList(), and C++ gets a record back through the wrapper's accessor where it has one. For
 * servers and hooks the way back from a page runs through the two FromVariant functions. The
 * wrappers have no setters, so changed data reaches QML as new values, not as edits of old ones.
 */
#pragma once
// The records and enumerations the screens read from the state objects, as
// Qt value types: each wraps the engine's own record and shows it through
// read-only properties, so QML never sees an optional or a C++ container.

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <exception>

#include "core/agent/work_level.h"
#include "core/util/errors.h"
#include "core/desktop/browser_profile_mode.h"
#include "core/llm/llm_provider.h"
#include "core/mcp/mcp_server_config.h"
#include "core/memory/memory_entry.h"
#include "core/skills/skill.h"
#include "core/tools/tool_hook.h"
#include "services/skills/skill_loader.h"

namespace q7 {

// Enumerations for QML, each in a namespace of its own so QML reads
// "ThemeMode.Dark" and "BrowserProfile.Persistent" (QML takes only
// capitalised enumerators).
namespace ThemeModes {
// Gives the namespace a meta-object of its own, which Q_ENUM_NS below needs to register the
// enumerators.
Q_NAMESPACE
QML_NAMED_ELEMENT(ThemeMode)
enum ThemeMode { System, Light, Dark };
// System comes first and so has the value 0, which a zero-initialised mode therefore means.
Q_ENUM_NS(ThemeMode)
}  // namespace ThemeModes
using ThemeMode = ThemeModes::ThemeMode;

namespace BrowserProfiles {
// This enumeration has its own namespace and meta-object, so its enumerators cannot collide with
// those of the theme.
Q_NAMESPACE
QML_NAMED_ELEMENT(BrowserProfile)
enum BrowserProfile { Anonymous, Persistent };
// Anonymous is 0 and Persistent is 1; reordering them would change the numbers QML passes to C++.
Q_ENUM_NS(BrowserProfile)
}  // namespace BrowserProfiles
using BrowserProfile = BrowserProfiles::BrowserProfile;

// Only the persistent mode maps to Persistent; the result is Anonymous otherwise.
BrowserProfile toBrowserProfile(BrowserProfileMode mode);
// Takes an int because an enumerator arrives from QML as a plain number, which may lie outside the
// enumeration.
BrowserProfileMode fromBrowserProfile(int value);
// "light", "dark" or "system", the stored form.
QString themeModeId(int mode);
// The reverse of themeModeId(): the three stored ids survive a round trip, and unknown text
// becomes System.
ThemeMode themeModeFromId(const QString &id);

// A language model service as QML reads it. The properties are CONSTANT because the wrapped record
// is set at construction and has no setter here.
class LlmProviderValue {
  Q_GADGET
  Q_PROPERTY(QString id READ id CONSTANT)
  Q_PROPERTY(QString displayName READ displayName CONSTANT)
  Q_PROPERTY(QString baseUrl READ baseUrl CONSTANT)
  Q_PROPERTY(QString defaultModel READ defaultModel CONSTANT)
  // Empty when the service has no page for keys.
  Q_PROPERTY(QString keyPageUrl READ keyPageUrl CONSTANT)

 public:
  // QVariant::value() returns a default-constructed object when the variant holds something else,
  // so the wrapper needs this constructor.
  LlmProviderValue() = default;
  explicit LlmProviderValue(LlmProvider provider) : provider_(std::move(provider)) {}

  QString id() const { return provider_.id; }
  QString displayName() const { return provider_.displayName; }
  QString baseUrl() const { return provider_.baseUrl; }
  QString defaultModel() const { return provider_.defaultModel; }
  // A missing address and an empty one look the same to QML; C++ code that must tell them apart
  // uses provider().
  QString keyPageUrl() const { return provider_.keyPageUrl.value_or(QString()); }
  // The reference points into this value and must not outlive it, which matters when the value is
  // a temporary taken out of a QVariant.
  const LlmProvider &provider() const { return provider_; }

  // The defaulted comparison covers the whole record, including fields that have no property.
  friend bool operator==(const LlmProviderValue &, const LlmProviderValue &) = default;

 private:
  LlmProvider provider_;
};

// A work level as QML reads it, with its turn limit as a plain number.
class WorkLevelValue {
  Q_GADGET
  Q_PROPERTY(QString id READ id CONSTANT)
  Q_PROPERTY(QString label READ label CONSTANT)
  Q_PROPERTY(QString description READ description CONSTANT)
  Q_PROPERTY(int maxTurns READ maxTurns CONSTANT)

 public:
  // Starts from the standard level instead of an empty record, so a default-constructed value
  // still has a usable id and turn limit.
  WorkLevelValue() : level_(WorkLevel::standard()) {}
  explicit WorkLevelValue(WorkLevel level) : level_(std::move(level)) {}

  QString id() const { return level_.id; }
  QString label() const { return level_.label; }
  QString description() const { return level_.description; }
  int maxTurns() const { return level_.maxTurns; }
  const WorkLevel &level() const { return level_; }

  friend bool operator==(const WorkLevelValue &a, const WorkLevelValue &b) { return a.level_ == b.level_; }

 private:
  WorkLevel level_;
};

// A stored memory as QML reads it. Its two optional fields are flattened differently: a missing
// subject becomes empty text, while a missing time of last use becomes null.
class MemoryEntryValue {
  Q_GADGET
  Q_PROPERTY(QString id READ id CONSTANT)
  Q_PROPERTY(QString kind READ kind CONSTANT)
  Q_PROPERTY(QString content READ content CONSTANT)
  // Empty when the memory has none.
  Q_PROPERTY(QString subject READ subject CONSTANT)
  Q_PROPERTY(QStringList tags READ tags CONSTANT)
  Q_PROPERTY(int importance READ importance CONSTANT)
  Q_PROPERTY(qint64 createdAt READ createdAt CONSTANT)
  Q_PROPERTY(qint64 updatedAt READ updatedAt CONSTANT)
  // null until the memory was first used.
  Q_PROPERTY(QVariant lastUsedAt READ lastUsedAt CONSTANT)
  Q_PROPERTY(int useCount READ useCount CONSTANT)
  Q_PROPERTY(bool isProtected READ isProtected CONSTANT)

 public:
  MemoryEntryValue() = default;
  explicit MemoryEntryValue(MemoryEntry entry) : entry_(std::move(entry)) {}

  QString id() const { return entry_.id; }
  // QML gets the kind's name as text, since the engine's enumeration is not exposed to it here.
  QString kind() const { return memoryKindName(entry_.kind); }
  QString content() const { return entry_.content; }
  QString subject() const { return entry_.subject.value_or(QString()); }
  QStringList tags() const { return entry_.tags; }
  int importance() const { return entry_.importance; }
  qint64 createdAt() const { return entry_.createdAt; }
  qint64 updatedAt() const { return entry_.updatedAt; }
  // An empty QVariant would reach QML as undefined, so null is wrapped explicitly. The test is for
  // presence, not for a nonzero number: a stored 0 is shown as 0.
  QVariant lastUsedAt() const {
    return entry_.lastUsedAt ? QVariant(*entry_.lastUsedAt) : QVariant::fromValue(nullptr);
  }
  int useCount() const { return entry_.useCount; }
  // Asked of the entry at each read, so the rule for protection stays in the engine's record.
  bool isProtected() const { return entry_.isProtected(); }
  const MemoryEntry &entry() const { return entry_; }

  friend bool operator==(const MemoryEntryValue &, const MemoryEntryValue &) = default;

 private:
  MemoryEntry entry_;
};

// A skill as QML reads it, and also as QML hands it back: SkillsProvider::show() recognises this
// type in a variant and unwraps it with skill().
class SkillValue {
  Q_GADGET
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(QString description READ description CONSTANT)
  Q_PROPERTY(QString body READ body CONSTANT)

 public:
  SkillValue() = default;
  explicit SkillValue(Skill skill) : skill_(std::move(skill)) {}

  QString name() const { return skill_.name; }
  QString description() const { return skill_.description; }
  QString body() const { return skill_.body; }
  const Skill &skill() const { return skill_; }

  friend bool operator==(const SkillValue &, const SkillValue &) = default;

 private:
  Skill skill_;
};

// A project skill that did not load. It travels one way, towards QML, so unlike the other wrappers
// it has no accessor for the whole record.
class ProjectSkillFailureValue {
  Q_GADGET
  Q_PROPERTY(QString path READ path CONSTANT)
  Q_PROPERTY(QString message READ message CONSTANT)

 public:
  ProjectSkillFailureValue() = default;
  explicit ProjectSkillFailureValue(ProjectSkillFailure failure) : failure_(std::move(failure)) {}

  QString path() const { return failure_.path; }
  QString message() const { return failure_.message; }

  friend bool operator==(const ProjectSkillFailureValue &, const ProjectSkillFailureValue &) = default;

 private:
  ProjectSkillFailure failure_;
};

// A tool server's configuration as QML reads it. A page cannot edit it in place; it hands back
// either this value untouched or a plain object with the new fields, and mcpServersFromVariant()
// takes both, even mixed in one list.
class McpServerValue {
  Q_GADGET
  Q_PROPERTY(QString id READ id CONSTANT)
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(QString command READ command CONSTANT)
  Q_PROPERTY(QStringList args READ args CONSTANT)
  Q_PROPERTY(bool enabled READ enabled CONSTANT)

 public:
  McpServerValue() = default;
  explicit McpServerValue(McpServerConfig config) : config_(std::move(config)) {}

  QString id() const { return config_.id; }
  QString name() const { return config_.name; }
  QString command() const { return config_.command; }
  QStringList args() const { return config_.args; }
  bool enabled() const { return config_.enabled; }
  // Returns the complete record, so a server that was not edited keeps even the fields that have
  // no property.
  const McpServerConfig &config() const { return config_; }

 private:
  McpServerConfig config_;
};

// A tool hook's configuration, handed back by pages in the same two forms and read by
// toolHooksFromVariant().
class ToolHookValue {
  Q_GADGET
  Q_PROPERTY(QString id READ id CONSTANT)
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(QStringList tools READ tools CONSTANT)
  Q_PROPERTY(QString command READ command CONSTANT)
  Q_PROPERTY(QStringList args READ args CONSTANT)
  Q_PROPERTY(qint64 timeoutMs READ timeoutMs CONSTANT)
  Q_PROPERTY(bool enabled READ enabled CONSTANT)
  Q_PROPERTY(bool failClosed READ failClosed CONSTANT)
  Q_PROPERTY(bool allowRetry READ allowRetry CONSTANT)

 public:
  ToolHookValue() = default;
  explicit ToolHookValue(ToolHookConfig config) : config_(std::move(config)) {}

  QString id() const { return config_.id; }
  QString name() const { return config_.name; }
  QStringList tools() const { return config_.tools; }
  QString command() const { return config_.command; }
  QStringList args() const { return config_.args; }
  qint64 timeoutMs() const { return config_.timeoutMs; }
  bool enabled() const { return config_.enabled; }
  bool failClosed() const { return config_.failClosed; }
  bool allowRetry() const { return config_.allowRetry; }
  // The hook reader copies this record as it is, without parsing it again.
  const ToolHookConfig &config() const { return config_; }

 private:
  ToolHookConfig config_;
};

// Lists of records as QML reads them.
template <typename Value, typename Record>
QVariantList toVariantList(const QList<Record> &records) {
  // The caller names Value and the compiler deduces Record, as in
  // toVariantList<SkillValue>(skills()). Value must be constructible from Record and known to the
  // meta-type system. Order is kept, and an empty list gives an empty list.
  QVariantList list;
  list.reserve(records.size());
  for (const Record &record : records) list.append(QVariant::fromValue(Value(record)));
  return list;
}

// The configurations QML hands back: our own values, or plain objects in the
// stored JSON shape (what a page builds from its fields). What cannot be
// read is left out, as the stored list's reader does.
QList<McpServerConfig> mcpServersFromVariant(const QVariant &value);
// A value that is not a list gives an empty result, the same as an empty list does.
QList<ToolHookConfig> toolHooksFromVariant(const QVariant &value);

}  // namespace q7

// The macro specialises a Qt template, so these lines stand outside the namespace, after the
// complete types, and use full names.
Q_DECLARE_METATYPE(q7::LlmProviderValue)
Q_DECLARE_METATYPE(q7::WorkLevelValue)
Q_DECLARE_METATYPE(q7::MemoryEntryValue)
Q_DECLARE_METATYPE(q7::SkillValue)
Q_DECLARE_METATYPE(q7::ProjectSkillFailureValue)
Q_DECLARE_METATYPE(q7::McpServerValue)
Q_DECLARE_METATYPE(q7::ToolHookValue)
