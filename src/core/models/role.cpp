/*
 * Maps roles to names and labels; parsing compares against roleName, so each name is spelled in
 * one place.
 */
#include "core/models/role.h"

namespace q7 {

using namespace Qt::StringLiterals;

QString roleName(Role role) {
  switch (role) {
    case Role::system: return u"system"_s;
    case Role::user: return u"user"_s;
    case Role::assistant: return u"assistant"_s;
    case Role::tool: return u"tool"_s;
  }
  // Reached only by a value outside the enum.
  return u"user"_s;
}

QString roleLabel(Role role) {
  switch (role) {
    case Role::system: return u"系统"_s;
    case Role::user: return u"用户"_s;
    case Role::assistant: return u"助手"_s;
    case Role::tool: return u"工具结果"_s;
  }
  return u"用户"_s;
}

std::optional<Role> roleFromName(const QString &name) {
  // A new role must be listed here too, or its name would read back as nothing.
  for (Role role : {Role::system, Role::user, Role::assistant, Role::tool}) {
    if (roleName(role) == name) return role;
  }
  return std::nullopt;
}

}  // namespace q7
