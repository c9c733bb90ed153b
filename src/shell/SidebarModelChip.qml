import QtQuick
import Q7

// The sidebar's model chip: the current model, a spinner while busy; a tap
// switches the model.
Item {
    id: chip

    property string model
    property bool busy: false
    signal tapped()

    readonly property bool hovered: hover.hovered && !busy
    readonly property var standard: Theme.curve

    implicitHeight: 34
    Accessible.role: Accessible.Button
    Accessible.name: ShellKit.modelChipAccessibleName(model)
    Accessible.onPressAction: if (!busy) tapped()

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: chip.hovered ? Qt.rgba(Theme.colors.accentSoft.r, Theme.colors.accentSoft.g, Theme.colors.accentSoft.b, 0.35)
                            : "transparent"
        border.width: 1
        border.color: chip.hovered ? Qt.rgba(Theme.colors.accent.r, Theme.colors.accent.g, Theme.colors.accent.b, 0.35)
                                   : Theme.colors.line
        Behavior on color {
            enabled: !Theme.reducedMotion
            ColorAnimation { duration: 120; easing.type: Easing.BezierSpline; easing.bezierCurve: chip.standard }
        }
    }
    Row {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 6
        Item {
            width: 14
            height: parent.height
            Q7Icon {
                anchors.centerIn: parent
                visible: !chip.busy
                name: "chip"
                size: 14
                color: Theme.colors.accent
            }
            Q7Spinner {
                objectName: "spinner"
                anchors.centerIn: parent
                visible: chip.busy
                running: chip.busy
                width: 12
                height: 12
                stroke: 1.6
                color: Theme.colors.accent
            }
        }
        Q7Label {
            width: parent.width - 14 - 13 - 12
            anchors.verticalCenter: parent.verticalCenter
            text: chip.model
            mono: true
            size: 11.5
            lineHeightFactor: 1.3
            color: Theme.colors.textSecondary
            elide: Text.ElideRight
        }
        Q7Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "unfold"
            size: 13
            color: Theme.colors.textTertiary
        }
    }
    HoverHandler {
        id: hover
        cursorShape: chip.busy ? Qt.ArrowCursor : Qt.PointingHandCursor
    }
    TapHandler {
        enabled: !chip.busy
        onTapped: chip.tapped()
    }
}
