import QtQuick
import QtQuick.Layouts
import Q7

// A folder or file path with a label on the accent-soft fill; tapping it
// asks for a copy.
Rectangle {
    id: card

    property string label
    property string path

    signal copyRequested()

    implicitHeight: row.implicitHeight + 20
    radius: 12
    color: Theme.colors.accentSoft

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 10
        spacing: 10
        Q7Icon { name: "folder"; size: 18; color: Theme.colors.accent }
        Column {
            Layout.fillWidth: true
            Q7Label { text: card.label; size: 13; weight: 600 }
            Q7Label { width: parent.width; text: card.path; mono: true; size: 12; wrapMode: Text.WrapAnywhere }
        }
        PageIconButton { iconName: "copy"; tip: "复制路径"; onClicked: card.copyRequested() }
    }
    TapHandler { onTapped: card.copyRequested() }
}
