#pragma once
// Records of the after-tool hook exchange: the stored configuration, the
// event a hook reads on stdin, the decision it prints, and the merged
// outcome the registry acts on.

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

#include "core/util/json.h"

namespace q7 {

struct ToolHookConfig {
  QString id;
  QString name;
  QStringList tools;  // wire names; "*" is every tool
  QString command;
  QStringList args;
  qint64 timeoutMs = 2000;  // as stored; timeout() clamps
  bool enabled = true;
  bool failClosed = false;
  bool allowRetry = false;

  static std::optional<ToolHookConfig> tryFromJson(const Json &value);
  Json toJson() const;
  static QString encodeList(const QList<ToolHookConfig> &configs);
  static QList<ToolHookConfig> decodeList(const std::optional<QString> &text);

  bool matches(const QString &toolName) const;
  std::chrono::milliseconds timeout() const;

  friend bool operator==(const ToolHookConfig &, const ToolHookConfig &) = default;
};

struct AfterToolEvent {
  QString tool;
  QString callId;
  bool ok = false;
  Json arguments = Json::object();
  QString content;
  qint64 durationMs = 0;
  int attempt = 1;

  Json toJson() const;
};

enum class ToolHookAction { keep, replace, fail, retry, abort };

QString toolHookActionName(ToolHookAction action);
std::optional<ToolHookAction> parseToolHookAction(const QString &name);

struct HookNotice {
  QString title;
  QString body;

  static std::optional<HookNotice> tryParse(const Json &value);
  friend bool operator==(const HookNotice &, const HookNotice &) = default;
};

struct ToolHookDecision {
  ToolHookAction action = ToolHookAction::keep;
  std::optional<QString> content;
  std::optional<QString> reason;
  int maxRetries = 1;
  std::optional<HookNotice> notify;

  // The last valid decision among the lines of a hook's standard output.
  static std::optional<ToolHookDecision> parse(const QString &text);
  static std::optional<ToolHookDecision> fromMap(const Json &object);
};

struct ToolHookOutcome {
  QString content;
  ToolHookAction action = ToolHookAction::keep;
  std::optional<QString> reason;
  int maxRetries = 0;
  bool allowRetry = false;
  bool failed = false;
  std::optional<QString> failureMessage;
  QList<HookNotice> notices;
  QStringList notes;
};

class ToolHookRunner {
 public:
  virtual ~ToolHookRunner() = default;
  virtual QCoro::Task<ToolHookOutcome> afterTool(AfterToolEvent event) = 0;
};

}  // namespace q7
