import QtQuick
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
        Q7TextField {
            id: price
            objectName: "priceField"
            Layout.fillWidth: true
            dense: true
            placeholderText: "比如 2，不填就不折算"
            inputMethodHints: Qt.ImhFormattedNumbersOnly
            rightPadding: 34
            Component.onCompleted: text = card.state ? card.state.initialPriceText : ""
            onTextEdited: card.state.savePrice(text)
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
