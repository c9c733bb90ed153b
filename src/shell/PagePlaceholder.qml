import QtQuick
import Q7

// Stands in for a page this build does not carry yet.
Item {
    property string title

    Q7Label {
        anchors.centerIn: parent
        text: parent.title
        size: 18
        weight: 600
        color: Theme.colors.textTertiary
    }
}
