import QtQuick
import Q7

// A file of the conversation under the answer that wrote it. `file` is a
// conversation file map; `onTap` (a function) opens it.
Rectangle {
    id: card

    property var file: ({})
    property var tap: null
    readonly property string subtitle: file.subtitle || ""

    width: 320
    height: subtitle !== "" ? 52 : 42
    radius: 10
    border.width: 1
    border.color: Theme.colors.lineStrong
    color: Qt.rgba(Theme.colors.cardSurface.r, Theme.colors.cardSurface.g, Theme.colors.cardSurface.b,
                   Theme.colors.isLight ? 0.70 : 0.56)

    Accessible.role: Accessible.Button
    Accessible.name: "打开 " + (file.name || "")
    Accessible.onPressAction: if (typeof tap === "function") tap(file) // qmllint disable type

    Row {
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        ChatIcon {
            anchors.verticalCenter: parent.verticalCenter
            size: 18
            color: Theme.colors.accent
            kind: card.file.kind === "markdown" ? "article"
                : card.file.kind === "text" ? "description"
                : card.file.kind === "image" ? "image"
                : card.file.kind === "document" ? "pdf"
                : "file"
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: card.width - 12 - 18 - 10 - 14 - 22
            Q7Label {
                width: parent.width
                text: card.file.name || ""
                size: 13
                weight: 500
                lineHeightFactor: 1.35
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Q7Label {
                visible: card.subtitle !== ""
                text: card.subtitle
                size: 11.5
                lineHeightFactor: 1.3
                color: Theme.colors.textTertiary
            }
        }

        ChatIcon {
            anchors.verticalCenter: parent.verticalCenter
            kind: "open"
            size: 14
            color: Theme.colors.textTertiary
        }
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: if (typeof card.tap === "function") card.tap(card.file) } // qmllint disable type
}
