import QtQuick
import Q7

// An icon of the Material icon faces, by name: the filled face for
// selected states, the outlined one otherwise.
Text {
    id: icon

    property string name
    property bool filled: false
    property real size: 20

    readonly property var codes: ({
        "chat": "\ue0ca", "psychology": "\uea4a", "extension": "\ue87b", "settings": "\ue8b8",
        "search": "\ue8b6", "add": "\ue145", "close": "\ue5cd", "sun": "\ue518", "moon": "\ue51c",
        "more": "\ue5d3", "chip": "\ue322", "unfold": "\ue5d7", "check": "\ue5ca", "edit": "\ue3c9",
        "delete": "\ue872", "back": "\ue5c4", "forum": "\ue0bf", "expand": "\ue5cf", "info": "\ue88e",
        "warning": "\ue002", "folder": "\ue2c7", "copy": "\ue14d", "refresh": "\ue5d5"
    })

    text: codes[name] || ""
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
