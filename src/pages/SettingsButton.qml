import QtQuick
import Q7

// A theme button whose label may take another colour (the danger colour of
// destructive actions); "tonal" is the soft-filled kind.
Q7Button {
    id: button

    property color tone: kind === "filled" ? "white" : kind === "text" ? Theme.colors.accent : Theme.colors.textPrimary
    property bool tonal: false

    Component.onCompleted: contentItem.color = Qt.binding(() => button.enabled ? button.tone : Theme.colors.textTertiary)
    background: Rectangle {
        radius: button.kind === "text" ? 10 : 14
        color: button.tonal ? (button.down ? Theme.colors.accentSoft : Qt.rgba(Theme.colors.accentSoft.r, Theme.colors.accentSoft.g, Theme.colors.accentSoft.b, 0.7))
             : button.kind === "filled" ? (button.enabled ? Theme.brand : Theme.colors.line)
             : button.down ? Theme.colors.accentSoft : "transparent"
        border.width: button.kind === "outlined" && !button.tonal ? 1 : 0
        border.color: Theme.colors.lineStrong
    }
    implicitHeight: 40
    kind: tonal ? "outlined" : "filled"
}
