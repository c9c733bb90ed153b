import QtQuick
import Q7

// An icon of the packaged Material faces by name, with the names the
// management pages need beyond the kit's own table.
Text {
    id: icon

    property string name
    property bool filled: false
    property real size: 20

    readonly property var codes: ({
        "add": "\ue145", "back": "\ue5c4", "close": "\ue5cd", "edit": "\ue3c9", "delete": "\ue872",
        "search": "\ue8b6", "search_off": "\uea76", "refresh": "\ue5d5", "copy": "\ue14d", "folder": "\ue2c7",
        "folder_open": "\ue2c8", "play": "\ue037", "paste": "\ue14f", "store": "\uea12", "lock": "\ue897",
        "school": "\ue80c", "bookmark": "\ue866", "bolt": "\uea0b", "eco": "\uea35", "chevron": "\ue5cc",
        "psychology": "\uea4a", "info": "\ue88e"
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
