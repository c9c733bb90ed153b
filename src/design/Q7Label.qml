import QtQuick
import Q7

// Every text of the interface: q7Text's family, size, weight with the bias
// in force, tracking and line height. Plain text unless a caller sets a
// format for text it made itself.
Text {
    id: label

    property real size: 14
    property real weight: 400
    property bool mono: false
    property real tracking: NaN
    property real lineHeightFactor: 1.7

    font: Theme.font(size * Theme.textScale, weight, mono, tracking)
    color: Theme.colors.textPrimary
    textFormat: Text.PlainText
    lineHeightMode: Text.FixedHeight
    lineHeight: Math.round(size * Theme.textScale * lineHeightFactor)
    verticalAlignment: Text.AlignVCenter
}
