import QtQuick
import Q7

// An icon of the packaged Material faces, by name: the filled face for
// selected states, the outlined one otherwise. Every screen draws its
// icons through this table rather than through text glyphs.
Text {
    id: icon

    property string name
    property bool filled: false
    property real size: 20


    text: IconCodes.codes[name] || ""
    font.family: filled ? "Material Icons" : "Material Icons Outlined"
    font.pixelSize: Math.round(size)
    color: Theme.colors.textSecondary
    textFormat: Text.PlainText
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    width: Math.round(size)
    height: Math.round(size)
    Accessible.ignored: true
}
