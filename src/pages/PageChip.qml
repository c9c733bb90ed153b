import QtQuick
import Q7

// A selectable chip of a filter row: accent on accent-soft when selected,
// a line-coloured border otherwise; the change animates.
Rectangle {
    id: chip

    property string label
    property bool selected: false

    signal clicked()

    implicitWidth: text.implicitWidth + 28
    implicitHeight: 30
    radius: 15
    color: selected ? Theme.colors.accentSoft : "transparent"
    border.width: 1
    border.color: selected ? Qt.rgba(Theme.colors.accent.r, Theme.colors.accent.g, Theme.colors.accent.b, 0.45)
                           : Theme.colors.line

    Behavior on color { ColorAnimation { duration: Theme.reducedMotion ? 0 : 180; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve } }

    Q7Label {
        id: text
        anchors.centerIn: parent
        text: chip.label
        size: 13
        weight: chip.selected ? 600 : 400
        lineHeightFactor: 1
        color: chip.selected ? Theme.colors.accent : Theme.colors.textSecondary
    }
    TapHandler { onTapped: chip.clicked() }
}
