import QtQuick
import Q7

// The user's bubble, right-aligned: pictures, attached files, then the text
// as typed (never Markdown).
Item {
    id: block

    property string text
    property var images: []
    property var attachments: []
    property var openFile: null
    readonly property real bubbleWidth: Math.min(592, width)

    implicitHeight: bubble.height

    function showImagePreview(base64) {
        // An ImagePreview, which the tools know only as an object.
        const preview = previewComponent.createObject(block, { base64: base64 })
        preview.open() // qmllint disable type
    }

    Component {
        id: previewComponent
        ImagePreview {}
    }

    Rectangle {
        id: bubble
        anchors.right: parent.right
        width: Math.min(block.bubbleWidth, Math.max(column.implicitWidth, 40) + 32)
        height: column.implicitHeight + 24
        radius: 16
        color: Qt.rgba(Theme.colors.cardSurface.r, Theme.colors.cardSurface.g, Theme.colors.cardSurface.b, 0.72)
        border.width: 1
        border.color: Qt.rgba(Theme.colors.accent.r, Theme.colors.accent.g, Theme.colors.accent.b, 0.30)

        Column {
            id: column
            x: 16
            y: 12
            width: block.bubbleWidth - 32
            spacing: 0

            Repeater {
                model: block.images
                delegate: Item {
                    id: picture
                    required property var modelData
                    required property int index
                    readonly property bool last: index === block.images.length - 1 // qmllint disable unqualified
                    readonly property real naturalWidth: shown.sourceSize.width
                    readonly property real naturalHeight: shown.sourceSize.height
                    readonly property real fit: naturalWidth > 0
                        ? Math.min(1, column.width / naturalWidth, 340 / naturalHeight) : 1 // qmllint disable unqualified
                    width: naturalWidth > 0 ? naturalWidth * fit : Math.min(column.width, 200) // qmllint disable unqualified
                    height: (naturalHeight > 0 ? naturalHeight * fit : 120)
                            + (last && block.text === "" && block.attachments.length === 0 ? 0 : 8) // qmllint disable unqualified

                    B64Image {
                        id: shown
                        objectName: "userImage"
                        width: parent.width
                        height: parent.height - (picture.last && block.text === "" && block.attachments.length === 0 ? 0 : 8) // qmllint disable unqualified
                        base64: picture.modelData.base64Data
                        TapHandler { onTapped: block.showImagePreview(picture.modelData.base64Data) } // qmllint disable unqualified
                    }
                }
            }

            Flow {
                width: parent.width
                spacing: 4
                visible: block.attachments.length > 0
                bottomPadding: block.text !== "" ? 8 : 0
                Repeater {
                    model: block.attachments
                    delegate: AttachmentChip {
                        required property var modelData
                        objectName: "sent-" + modelData.name
                        attachment: modelData
                        sent: true
                        open: (attachment) => {
                            if (typeof block.openFile === "function")
                                block.openFile(attachment.file)
                        }
                    }
                }
            }

            TextEdit {
                id: textView
                objectName: "userText"
                visible: block.text !== ""
                width: Math.min(implicitWidth, parent.width)
                text: block.text
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font: Theme.font(15.5 * Theme.textScale)
                color: Theme.colors.textPrimary
                selectionColor: Theme.colors.accentSoft
                selectedTextColor: Theme.colors.textPrimary
            }
        }
    }
}
