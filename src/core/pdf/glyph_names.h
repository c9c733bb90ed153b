#pragma once
// Glyph names and the standard simple-font encodings, for fonts that name
// their characters through an encoding instead of a ToUnicode map.

#include <QByteArrayView>
#include <QString>

#include <array>
#include <optional>

namespace q7 {

// The text a glyph name stands for: the common Latin names, uniXXXX (one or
// more groups), uXXXX to uXXXXXX, ligatures joined by "_" and variants after
// a "."; nothing for a name without a known meaning.
std::optional<QString> glyphText(QByteArrayView name);

// A simple font's code table: nothing where the code has no known text.
using SimpleEncoding = std::array<std::optional<QString>, 256>;

// WinAnsiEncoding, MacRomanEncoding or StandardEncoding by name; nothing for
// other names.
std::optional<SimpleEncoding> standardEncoding(QByteArrayView name);

// The Windows-1252 reading of one byte; empty for control and unassigned
// codes.
QString winAnsiText(uchar code);

}  // namespace q7
