#pragma once
// The include rules of the map's floors, read from a tree's #include lines:
// which folder may include which, that the platform seams name no OS header
// and no body of theirs, that the two small programs stay apart from the
// engine, and that no module of src/ reaches itself again through the
// modules it includes. A module is a header and its source together
// ("core/util/clock"); it depends on another when either of its files
// includes the other's header. An include names a file of src/ however it
// is written: quoted from src/, in brackets (src/ is a public include
// folder), or relative to the includer ("../../services/…").
//
// The checker reads any tree laid out as this one (src/, launcher/), so a
// test can plant a fault in a small tree of its own and see it named.

#include <QList>
#include <QString>
#include <QStringList>

namespace q7::test {

struct FloorBreach {
  QString file;     // relative to the tree, "src/core/util/a.h"
  QString include;  // as written between the quotes or brackets
  QString rule;     // the rule's words, as the map states it
  friend bool operator==(const FloorBreach &, const FloorBreach &) = default;
};

struct FloorReport {
  QList<FloorBreach> breaches;
  // Each circle of modules of src/, its members in name order.
  QList<QStringList> cycles;
  // Source files read; none means the tree was not found.
  int filesRead = 0;
};

FloorReport checkFloors(const QString &treeRoot);

// The report as lines a failed test prints.
QString describe(const FloorReport &report);

}  // namespace q7::test
