#pragma once
// The chat-completions services offered as presets, in the order of the
// settings screen.

#include <QList>
#include <QString>

#include <optional>

namespace q7 {

struct LlmProvider {
  QString id;
  QString displayName;
  QString baseUrl;
  QString defaultModel;
  std::optional<QString> keyPageUrl;

  friend bool operator==(const LlmProvider &, const LlmProvider &) = default;
};

const QList<LlmProvider> &llmProviders();

// The preset with exactly this id (case-sensitive).
std::optional<LlmProvider> providerById(const QString &id);

}  // namespace q7
