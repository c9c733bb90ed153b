import QtQuick
import Q7

// An attached text file: icon, name, meta line; a close icon when `remove`
// is given, taps when `open` is given (both functions, or null). `sent`
// draws it as part of a sent message.
Rectangle {
    id: chip

    property var attachment: ({})
    property var remove: null
    property var open: null
    property bool sent: false
    readonly property bool canOpen: typeof open === "function"
    readonly property bool canRemove: typeof remove === "function"
    readonly property string meta: attachment.meta || ""

    width: Math.min(260, content.implicitWidth + 20)
    height: 44
    radius: 10
    color: sent ? Theme.colors.raisedSurface : Theme.colors.line
    border.width: sent ? 1 : 0
    border.color: Theme.colors.lineStrong

    Accessible.role: canOpen ? Accessible.Button : Accessible.StaticText
    Accessible.name: canOpen ? "打开 " + (attachment.name || "") : (attachment.name || "")
    Accessible.onPressAction: if (canOpen) open(attachment) // qmllint disable type

    Row {
        id: content
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        ChatIcon {
            anchors.verticalCenter: parent.verticalCenter
            kind: "description"
            size: 16
            color: Theme.colors.accent
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 260 - 20 - 16 - 8 - (chip.canRemove ? 24 : 0))
            Q7Label {
                objectName: "chipName"
                width: Math.min(implicitWidth, parent.width)
                text: chip.attachment.name || ""
                size: 12.5
                weight: 500
                lineHeightFactor: 1.3
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Q7Label {
                objectName: "chipMeta"
                visible: chip.meta !== ""
                text: chip.meta
                size: 11
                lineHeightFactor: 1.3
                color: Theme.colors.textTertiary
            }
        }

        Item {
            objectName: "chipRemove"
            visible: chip.canRemove
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.Button
            Accessible.name: "去掉 " + (chip.attachment.name || "")
            Accessible.onPressAction: chip.remove(chip.attachment) // qmllint disable type
            ChatIcon {
                anchors.centerIn: parent
                kind: "close"
                size: 12
                color: Theme.colors.textTertiary
            }
            TapHandler { onTapped: chip.remove(chip.attachment) } // qmllint disable type
        }
    }

    HoverHandler {
        enabled: chip.canOpen
        cursorShape: Qt.PointingHandCursor
    }

    TapHandler {
        enabled: chip.canOpen
        onTapped: chip.open(chip.attachment) // qmllint disable type
    }
}
