#pragma once
// The programs the driver evaluates in the page: the snapshot, and the
// click, type and scroll templates with their placeholders filled. They
// live as .js files compiled into the engine (resource prefix /browser).
//
// Typing (`type.js`) refuses a disabled or read-only field, and into a
// drop-down list selects the option whose text or value (white space folded) is
// the text, else fails naming the options: the model sees option texts only.
//
// The page programs are .js files compiled in as resources
// (`core/browser/page_programs/`, prefix `/browser`), checked with `node
// --check`, filled by `browserClickJs`, `browserTypeJs`, `browserScrollJs`
// (text as `jsStringLiteral`). Cuts in them never split a surrogate pair.

#include <QString>

#include "core/browser/browser_model.h"

namespace q7 {

QString browserSnapshotJs();
QString browserClickJs(qint64 ref);
// The text goes in as a string literal after the number, so a text holding
// a placeholder word stays as it is.
QString browserTypeJs(qint64 ref, const QString &text);
QString browserScrollJs(ScrollDirection direction);

// The JSON form of text as a quoted string, with U+2028 and U+2029 escaped
// too: a string literal that no JavaScript reader takes for code.
QString jsStringLiteral(const QString &text);

// The step of one scroll as a share of the viewport height.
constexpr double kScrollStepFactor = 0.8;

}  // namespace q7
