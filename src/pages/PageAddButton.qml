import QtQuick
import Q7

// The add-style text button of the management pages: a plus and a label in
// the accent colour.
Q7Button {
    id: button

    kind: "text"
    contentItem: Row {
        spacing: 6
        Q7Icon { name: "add"; size: 18; color: button.enabled ? Theme.colors.accent : Theme.colors.textTertiary; anchors.verticalCenter: parent.verticalCenter }
        Q7Label {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            size: 15
            weight: 500
            lineHeightFactor: 1.2
            color: button.enabled ? Theme.colors.accent : Theme.colors.textTertiary
        }
    }
}
