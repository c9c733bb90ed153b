#pragma once
// The translation of an ECMAScript pattern for PCRE2, which `EcmaRegex`
// (`core/util/regex.h`) and `LineMatcher` run: classes, anchors and escapes
// written so that PCRE2 reads them with their ECMAScript meaning (regex.h
// lists them and the few differences left). One pass from left to right;
// open groups wait on a list rather than the stack, so no nesting of a
// pattern can exhaust it.

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <stdexcept>

namespace q7 {

// A pattern or flag text ECMAScript would reject, or one PCRE2 cannot run
// (a variable-length look-behind, for instance).
class EcmaRegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PcrePattern {
  QString pattern;
  // QRegularExpression options beyond the defaults (case folding with u+i).
  QRegularExpression::PatternOptions options;
  int captureCount = 0;
  // Index n - 1 holds the name of group n, or an empty text.
  QStringList groupNames;
};

struct EcmaFlags {
  bool ignoreCase = false;
  bool multiline = false;
  bool dotAll = false;
  bool unicode = false;
  bool global = false;
  bool sticky = false;
};

// Flag text: any of "dgimsuy", each at most once. Throws EcmaRegexError.
EcmaFlags readEcmaFlags(QStringView text);

// Translates an ECMAScript pattern with its flags (d, g and y do not change
// the pattern) for QRegularExpression. Throws EcmaRegexError.
PcrePattern ecmaToPcre(QStringView pattern, QStringView flags = {});

}  // namespace q7
