import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Q7

// The price unattended runs turn tokens into money with. The field keeps
// what the user typed; every change is stored as the number it reads as.
SettingsCard {
    id: card
    property var state

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Q7Label {
            text: "每百万\ntoken"
            size: 13
            color: Theme.colors.textSecondary
            Layout.preferredWidth: 76
        }
        Basic.TextField {
            id: price
            objectName: "priceField"
            Layout.fillWidth: true
            placeholderText: "比如 2，不填就不折算"
            placeholderTextColor: Theme.colors.textTertiary
            inputMethodHints: Qt.ImhFormattedNumbersOnly
            color: Theme.colors.textPrimary
            font: Theme.weightBias, Theme.font(14)
            rightPadding: 34
            Component.onCompleted: text = card.state ? card.state.initialPriceText : ""
            onTextEdited: card.state.savePrice(text)
            background: Rectangle {
                radius: 10
                color: Theme.colors.raisedSurface
                border.width: 1
                border.color: price.activeFocus ? Theme.brand : Theme.colors.line
            }
            Q7Label {
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: "元"
                color: Theme.colors.textSecondary
                size: 13
            }
        }
    }
}
