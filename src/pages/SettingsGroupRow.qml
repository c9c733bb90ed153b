import QtQuick
import QtQuick.Layouts
import Q7

// One group on the settings home: title over its live summary, a chevron,
// the whole row one rounded tappable area.
LiquidPressable {
    id: row

    property string title
    property string summary
    signal opened()

    Layout.fillWidth: true
    implicitHeight: 68
    Accessible.role: Accessible.Button
    Accessible.name: title

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: hover.hovered ? Theme.colors.accentSoft : Theme.colors.cardSurface
        border.width: Theme.colors.isLight ? 0 : 1
        border.color: Theme.colors.line

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: chevron.left
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 18
            anchors.rightMargin: 8
            spacing: 2
            Q7Label { text: row.title; size: 15; weight: 600; Layout.fillWidth: true; elide: Text.ElideRight }
            Q7Label {
                objectName: "summary"
                text: row.summary
                size: 12.5
                color: Theme.colors.textSecondary
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
        }
        Q7Icon {
            id: chevron
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron"
            size: 22
            color: Theme.colors.textTertiary
        }
        HoverHandler { id: hover }
        TapHandler { onTapped: row.opened() }
    }
}
