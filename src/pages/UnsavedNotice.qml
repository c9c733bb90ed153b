import QtQuick
import Q7

// While the last change could not be saved, a card floating at the foot of
// a settings page says that what the page shows holds for this run only.
// It lies over the page rather than in its flow: coming and going, it moves
// nothing the user may be about to click.
Rectangle {
    id: strip

    // The settings state object.
    property var settings: null

    objectName: "unsavedNotice"
    visible: line.text.length > 0
    width: Math.min(760, (parent ? parent.width : 0) - 32)
    height: line.implicitHeight + 20
    radius: 12
    color: Theme.colors.raisedSurface
    border.width: 1
    border.color: Theme.colors.danger
    z: 10

    // Clicks on the card stay on it.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    Q7Label {
        id: line
        objectName: "unsavedText"
        anchors.verticalCenter: parent.verticalCenter
        x: 16
        width: parent.width - 32
        text: strip.settings ? strip.settings.unsavedNotice : ""
        color: Theme.colors.danger
        size: 13
        wrapMode: Text.Wrap
    }
}
