/*
 * Holds the fixed table of three effort levels and the lookups into it. The table is built on the
 * first call of values() and lives until the program ends, so the references handed out by the
 * accessors and by fromId stay valid and can be kept. Levels compare by their enum value alone.
 */
#include "core/agent/work_level.h"

namespace q7 {

using namespace Qt::StringLiterals;

const std::array<WorkLevel, 3> &WorkLevel::values() {
  // The order is part of the contract: frugal(), standard() and thorough() index this array by
  // position, so moving an entry means changing them too. A limit of std::nullopt means no limit,
  // not zero.
  static const std::array<WorkLevel, 3> levels{{
      {.value = Value::frugal,
       .id = u"frugal"_s,
       .label = u"省着用"_s,
       .description = u"工具结果只回喂前一段，回合数和记忆索引都收紧，只带最近一段历史。适合闲聊和简单问题。"_s,
       .maxTurns = 5,
       .browserTurns = 12,
       .toolTurns = 18,
       .toolResultCap = 3000,
       .memoryIndexSize = 8,
       .recallCount = 3,
       .historyLimit = 40},
      {.value = Value::standard,
       .id = u"standard"_s,
       .label = u"标准"_s,
       .description = u"工具结果原样回喂，回合数和记忆索引都是默认值，历史全带。平时用这个。"_s,
       .maxTurns = 8,
       .browserTurns = 20,
       .toolTurns = 30,
       .toolResultCap = std::nullopt,
       .memoryIndexSize = 20,
       .recallCount = 6,
       .historyLimit = std::nullopt},
      {.value = Value::thorough,
       .id = u"thorough"_s,
       .label = u"放开干"_s,
       .description = u"回合数和记忆索引给得更宽，宁可在中途多试几次也不停下。跑长任务用这个，比标准费。"_s,
       .maxTurns = 16,
       .browserTurns = 40,
       .toolTurns = 60,
       .toolResultCap = std::nullopt,
       .memoryIndexSize = 40,
       .recallCount = 8,
       .historyLimit = std::nullopt},
  }};
  return levels;
}

const WorkLevel &WorkLevel::frugal() { return values()[0]; }
const WorkLevel &WorkLevel::standard() { return values()[1]; }
const WorkLevel &WorkLevel::thorough() { return values()[2]; }

const WorkLevel &WorkLevel::fromId(const QString &id) {
  for (const WorkLevel &level : values()) {
    if (level.id == id) return level;
  }
  return standard();
}

}  // namespace q7
