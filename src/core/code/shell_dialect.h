#pragma once
// Where bash's grammar and dash read a line apart, as the shell reading
// settles it: the line spelled for the grammar as dash reads it, and the
// here-documents as both shells read them. Internal to the shell reading.

#include <tree_sitter/api.h>

#include <QString>
#include <QStringView>

namespace q7::shell_dialect {

struct DashSpelling {
  QString text;       // the line spelled for the grammar; empty when it reads it so already
  bool asks = false;  // a construct read apart that no spelling settles
};

DashSpelling dashSpelling(TSNode root, QStringView source);

bool heredocsAgree(TSNode root, QStringView source);

}  // namespace q7::shell_dialect
