import QtQuick
import QtQuick.Layouts
import Q7

// The small caption above a group of cards.
Q7Label {
    Layout.fillWidth: true
    Layout.leftMargin: 4
    size: 11
    weight: 600
    tracking: 0.08
    color: Theme.colors.textTertiary
}
