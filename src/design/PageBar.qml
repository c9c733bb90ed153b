import QtQuick
import QtQuick.Layouts
import Q7

// The one top bar of a page: glass, a back arrow when the page was pushed
// (or shows a detail it can leave), the title, and the page's actions at
// the right. Without the arrow the title keeps the arrow's inset from the
// edge less its width, so tabs and pushed pages line their titles up; the
// chat's bar is this one too, so switching tabs never moves the title.
GlassBar {
    id: bar

    property string title
    property bool showBack: true
    property string backTip: "返回"
    // A new title cross-fades with the one it replaces (the chat's
    // conversation names); otherwise it changes at once.
    property bool fadeTitle: false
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
        Item {
            id: titleBox
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: bar.showBack ? 0 : 12

            property string shownTitle: ""
            property string leaving: ""
            Component.onCompleted: shownTitle = bar.title

            Connections {
                target: bar
                function onTitleChanged() {
                    if (!bar.fadeTitle) {
                        titleBox.shownTitle = bar.title
                        return
                    }
                    titleBox.leaving = titleBox.shownTitle
                    titleBox.shownTitle = bar.title
                    crossFade.stop()
                    if (Theme.reducedMotion) {
                        titleLabel.opacity = 1
                        leavingTitle.opacity = 0
                    } else {
                        crossFade.start()
                    }
                }
            }

            Q7Label {
                id: leavingTitle
                objectName: "leavingTitle"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                visible: opacity > 0
                opacity: 0
                text: titleBox.leaving
                size: 17
                weight: 600
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Q7Label {
                id: titleLabel
                objectName: "pageTitle"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                text: titleBox.shownTitle
                size: 17
                weight: 600
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            ParallelAnimation {
                id: crossFade
                NumberAnimation { target: titleLabel; property: "opacity"; from: 0; to: 1; duration: 180; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve }
                NumberAnimation { target: leavingTitle; property: "opacity"; from: 1; to: 0; duration: 180; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve }
            }
        }
        Row {
            id: actionRow
            Layout.alignment: Qt.AlignVCenter
            spacing: 4
        }
    }
}
