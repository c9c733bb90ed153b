import QtQuick
import QtQuick.Controls.Basic
import Q7

// Shown in place of everything when this start ends because another one
// holds the data folder and did not answer: nothing failed here, so it
// says what is running and what to do, with no error to copy.
Rectangle {
    id: refusal

    property string title
    property string text

    color: Theme.colors.background

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 64)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: Q7ScrollBar {}

        Column {
            id: column
            width: Math.min(480, scroller.width - 48)
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(32, (scroller.height - implicitHeight) / 2)
            spacing: 16

            Q7Mark {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 56
                height: 56
                size: 56
            }

            Q7Label {
                objectName: "refusalTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: refusal.title
                size: 22
                weight: 600
                wrapMode: Text.Wrap
            }

            Q7Label {
                objectName: "refusalText"
                width: parent.width
                wrapMode: Text.Wrap
                text: refusal.text
                color: Theme.colors.textSecondary
                lineHeightFactor: 1.6
            }
        }
    }
}
