import QtQuick
import Q7

// A button of the chat page's top bar: an icon, an optional short label and
// a tool tip; lit under the pointer, pressed in to 94 %. `icon` is a Q7Icon
// name, or "pane" / "paneOpen" for the workbench's side-bar glyph, which the
// icon font's outlined face does not carry in both forms.
Item {
    id: button

    property string icon
    property string label
    property string tip
    signal clicked()

    readonly property bool hovered: hover.hovered && enabled
    readonly property bool pressed: tap.pressed && enabled
    readonly property bool paneGlyph: icon === "pane" || icon === "paneOpen"
    readonly property color tone: hovered ? Theme.colors.accent : Theme.colors.textSecondary

    implicitWidth: row.implicitWidth + 16
    implicitHeight: 32
    Accessible.role: Accessible.Button
    Accessible.name: label !== "" ? label : tip
    Accessible.description: tip
    Accessible.onPressAction: if (enabled) clicked()

    scale: pressed ? 0.94 : 1
    Behavior on scale {
        enabled: !Theme.reducedMotion
        NumberAnimation { duration: 120; easing.type: Easing.OutCubic }
    }

    Rectangle {
        anchors.fill: parent
        radius: 9
        color: Theme.colors.accentSoft
        opacity: button.hovered ? 0.55 : 0
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4

        Q7Icon {
            anchors.verticalCenter: parent.verticalCenter
            visible: !button.paneGlyph
            name: button.icon
            size: 18
            color: button.tone
        }

        // A window with its right-hand pane: outlined while the pane is
        // closed, the pane filled while it is open.
        Canvas {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.paneGlyph
            width: 18
            height: 18
            readonly property bool open: button.icon === "paneOpen"
            readonly property color tone: button.tone
            onOpenChanged: requestPaint()
            onToneChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.strokeStyle = tone
                ctx.fillStyle = tone
                ctx.lineWidth = 1.5
                ctx.beginPath()
                ctx.roundedRect(2.5, 3.5, 13, 11, 2, 2)
                ctx.stroke()
                if (open)
                    ctx.fillRect(10, 3.5, 5.5, 11)
                else {
                    ctx.beginPath()
                    ctx.moveTo(10.5, 3.5)
                    ctx.lineTo(10.5, 14.5)
                    ctx.stroke()
                }
            }
        }

        Q7Label {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.label !== ""
            text: button.label
            size: 13
            weight: 500
            lineHeightFactor: 1.3
            color: button.tone
        }
    }

    HoverHandler {
        id: hover
        cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
    TapHandler {
        id: tap
        enabled: button.enabled
        onTapped: button.clicked()
    }
    HoverTip {
        shown: button.hovered && button.tip !== "" && button.Window.window !== null
        text: button.tip
    }
}
