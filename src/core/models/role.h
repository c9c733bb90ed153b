#pragma once

#include <QString>

#include <optional>

namespace q7 {

// Stored and shown by name; the order is part of the wire and row formats.
enum class Role { system, user, assistant, tool };

QString roleName(Role role);
// The role whose name equals the text exactly; nothing otherwise, so a row
// with an unknown role can be refused rather than guessed.
std::optional<Role> roleFromName(const QString &name);

// The Chinese label of a role in the transcripts a model is asked to
// summarise ("用户", "助手", "工具结果", "系统").
QString roleLabel(Role role);

}  // namespace q7
