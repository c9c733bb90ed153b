import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// The three buttons of the theme: "filled" (brand fill, white label),
// "text" (accent label) and "outlined" (hairline in lineStrong).
Basic.Button {
    id: control

    property string kind: "filled"
    // A destructive confirmation: the label (text and outlined kinds) or
    // the fill (filled kind) in the danger colour.
    property bool danger: false

    readonly property bool filled: kind === "filled"
    readonly property bool outlined: kind === "outlined"

    implicitHeight: Math.max(kind === "text" ? 40 : 48, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: kind === "text" ? 12 : 20
    rightPadding: leftPadding
    topPadding: 10
    bottomPadding: 10

    contentItem: Q7Label {
        text: control.text
        size: 15
        weight: control.filled ? 600 : 500
        lineHeightFactor: 1.2
        horizontalAlignment: Text.AlignHCenter
        color: control.filled ? (control.enabled ? "white" : Theme.colors.textTertiary)
                              : control.danger ? Theme.colors.danger
                              : control.kind === "text" ? Theme.colors.accent : Theme.colors.textPrimary
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: control.kind === "text" ? 10 : 16
        color: control.filled ? (control.enabled ? (control.danger ? Theme.colors.danger : Theme.brand) : Theme.colors.line)
                              : control.down ? Theme.colors.accentSoft : "transparent"
        border.width: control.outlined ? 1 : 0
        border.color: Theme.colors.lineStrong
        opacity: control.filled && control.down ? 0.88 : 1
    }
}
