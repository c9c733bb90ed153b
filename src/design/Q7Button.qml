import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// The buttons of the theme, all 40 high so that neighbours share one
// baseline: "filled" (brand fill, white label), "tonal" (a soft accent fill
// that reads as a button, accent label), "text" (accent label) and
// "outlined" (hairline in lineStrong). `iconName` puts a Q7Icon before the
// label; `danger` gives a destructive action the danger colour (label, or
// fill for the filled kind); `emphasis` makes the label heavier.
Basic.Button {
    id: control

    property string kind: "filled"
    property bool danger: false
    property bool emphasis: false
    property string iconName: ""

    readonly property bool filled: kind === "filled"
    readonly property bool tonal: kind === "tonal"
    readonly property bool outlined: kind === "outlined"
    readonly property color tone: !enabled ? Theme.colors.textTertiary
                                 : filled ? "white"
                                 : danger ? Theme.colors.danger
                                 : kind === "outlined" ? Theme.colors.textPrimary : Theme.colors.accent
    readonly property color softFill: danger ? Theme.colors.danger : Theme.colors.accent

    implicitHeight: Math.max(40, implicitContentHeight + topPadding + bottomPadding)
    implicitWidth: Math.max(implicitHeight, implicitContentWidth + leftPadding + rightPadding)
    leftPadding: kind === "text" ? 12 : iconName !== "" ? 14 : 18
    rightPadding: kind === "text" ? 12 : 18
    topPadding: 8
    bottomPadding: 8
    hoverEnabled: true

    contentItem: Item {
        // From the parts' own sizes: the row's would follow the label's
        // width, which follows this.
        implicitWidth: (control.iconName !== "" ? 18 : 0) + (control.iconName !== "" && control.text !== "" ? 6 : 0)
                       + (control.text !== "" ? label.implicitWidth : 0)
        implicitHeight: Math.max(18, label.implicitHeight)
        Row {
            anchors.centerIn: parent
            spacing: 6
            Q7Icon {
                visible: control.iconName !== ""
                anchors.verticalCenter: parent.verticalCenter
                name: control.iconName
                size: 18
                color: control.tone
            }
            Q7Label {
                id: label
                visible: control.text !== ""
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, control.availableWidth - (control.iconName !== "" ? 24 : 0))
                text: control.text
                size: 14.5
                weight: control.filled || control.tonal || control.emphasis ? 600 : 500
                lineHeightFactor: 1.2
                color: control.tone
                elide: Text.ElideRight
            }
        }
    }

    background: Rectangle {
        radius: 12
        color: control.filled ? (control.enabled ? (control.danger ? Theme.colors.danger : Theme.brand) : Theme.colors.line)
             : control.tonal ? Qt.rgba(control.softFill.r, control.softFill.g, control.softFill.b,
                                       (Theme.dark ? 0.2 : 0.13) + (control.down ? 0.1 : control.hovered ? 0.05 : 0))
             : control.down ? Theme.colors.accentSoft
             : control.hovered ? Qt.rgba(Theme.colors.accentSoft.r, Theme.colors.accentSoft.g, Theme.colors.accentSoft.b, 0.6)
             : "transparent"
        border.width: control.outlined ? 1 : 0
        border.color: Theme.colors.lineStrong
        opacity: control.filled && control.down ? 0.88 : control.tonal && !control.enabled ? 0.6 : 1
    }
}
