import QtQuick
import Q7

// A small rounded chip of the composer: an icon, a label, a tone.
Rectangle {
    id: chip

    property string label
    property string icon
    property color tone: Theme.colors.textSecondary
    property bool filled: false
    property bool interactive: true
    // A trailing chevron: the chip opens a choice.
    property bool chevron: false
    property string accessibleName: label
    signal tapped()

    implicitWidth: row.implicitWidth + 20
    implicitHeight: 28
    radius: 14
    color: filled ? Qt.rgba(tone.r, tone.g, tone.b, 0.12) : hover.hovered && interactive ? Theme.colors.accentSoft : "transparent"
    border.width: 1
    border.color: filled ? Qt.rgba(tone.r, tone.g, tone.b, 0.5) : Theme.colors.line

    Accessible.role: interactive ? Accessible.Button : Accessible.StaticText
    Accessible.name: accessibleName
    Accessible.onPressAction: if (interactive) tapped()

    Row {
        id: row
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 5
        ChatIcon {
            visible: chip.icon !== ""
            anchors.verticalCenter: parent.verticalCenter
            kind: chip.icon
            size: 12
            color: chip.tone
        }
        Q7Label {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.label
            size: 12
            lineHeightFactor: 1.3
            color: chip.tone
        }
        ChatIcon {
            visible: chip.chevron
            anchors.verticalCenter: parent.verticalCenter
            kind: "chevron"
            size: 11
            color: chip.tone
            rotation: 90
        }
    }

    HoverHandler { id: hover; cursorShape: chip.interactive ? Qt.PointingHandCursor : Qt.ArrowCursor }
    TapHandler { enabled: chip.interactive; onTapped: chip.tapped() }
}
