/*
 * Holds the fixed list of built-in skill ids, built once on the first call; later calls hand out a
 * reference to the same list.
 */
#include "core/skills/builtin_skills.h"

namespace q7 {

using namespace Qt::StringLiterals;

const QStringList &builtinSkillIds() {
  static const QStringList ids = {
      u"brainstorm"_s, u"browser-task"_s, u"coding"_s,  u"companion-talk"_s, u"computer-use"_s,
      u"dataviz"_s,    u"debugging"_s,    u"frontend"_s, u"git-branches"_s,   u"jianying"_s,
      u"note-taking"_s, u"vessa"_s,       u"pdf"_s,      u"planning"_s,       u"review"_s,
      u"skill-maker"_s, u"subagent"_s,    u"testing"_s,  u"verify"_s,         u"web-research"_s,
  };
  return ids;
}

}  // namespace q7
