import QtQuick
import QtQuick.Layouts
import Q7

// The glass top bar of a management page: an optional back arrow, the
// title, and the page's actions at the right.
GlassBar {
    id: bar

    property string title
    property bool showBack: true
    property string backTip: "返回"
    default property alias actions: actionRow.data

    signal backClicked()

    bottomLine: true
    implicitHeight: 56

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 12
        spacing: 4

        PageIconButton {
            objectName: "backButton"
            visible: bar.showBack
            iconName: "back"
            tip: bar.backTip
            onClicked: bar.backClicked()
        }
        Q7Label {
            Layout.fillWidth: true
            Layout.leftMargin: bar.showBack ? 0 : 12
            text: bar.title
            size: 18
            weight: 600
            elide: Text.ElideRight
        }
        Row {
            id: actionRow
            spacing: 4
        }
    }
}
