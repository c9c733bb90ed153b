import QtQuick
import Q7

// The copy control under an answer: "已复制" stays until 1400 ms after the
// last tap. Quiet at rest yet readable (the secondary text colour, whole),
// the accent under the pointer.
Item {
    id: action

    property string text
    // Or an object whose `text` is read at the copy, and held only then.
    property var source: null
    property bool copied: false
    readonly property bool hovered: pointer.hovered

    implicitWidth: row.implicitWidth + 8
    implicitHeight: 26
    readonly property color tone: hovered || copied ? Theme.colors.accent : Theme.colors.textSecondary

    Accessible.role: Accessible.Button
    Accessible.name: copied ? "已复制" : "复制这条回复"
    Accessible.onPressAction: copy()

    function copy() {
        ClipboardText.setText(source ? source.text : text)
        copied = true
        reset.restart()
    }

    Row {
        id: row
        x: 4
        anchors.verticalCenter: parent.verticalCenter
        spacing: 5

        ChatIcon {
            anchors.verticalCenter: parent.verticalCenter
            kind: action.copied ? "check" : "copy"
            size: 13
            color: action.tone
        }

        Q7Label {
            objectName: "copyLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: action.copied ? "已复制" : "复制"
            size: 12
            lineHeightFactor: 1.3
            color: action.tone
        }
    }

    HoverHandler {
        id: pointer
        cursorShape: Qt.PointingHandCursor
    }

    TapHandler {
        onTapped: action.copy()
    }

    ClockTimer {
        id: reset
        interval: 1400
        onTriggered: action.copied = false
    }
}
