import QtQuick
import QtQuick.Layouts
import Q7

// The one top bar of a page: glass, a back arrow when the page was pushed
// (or shows a detail it can leave), the title, and the page's actions at
// the right. Without the arrow the title keeps the arrow's inset from the
// edge less its width, so tabs and pushed pages line their titles up.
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
            implicitWidth: 40
            implicitHeight: 40
            iconName: "back"
            iconSize: 22
            tint: Theme.colors.textPrimary
            tip: bar.backTip
            onClicked: bar.backClicked()
        }
        Q7Label {
            objectName: "pageTitle"
            Layout.fillWidth: true
            Layout.leftMargin: bar.showBack ? 0 : 12
            text: bar.title
            size: 17
            weight: 600
            elide: Text.ElideRight
        }
        Row {
            id: actionRow
            spacing: 4
        }
    }
}
