import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7
import Q7.State

// One file of the conversation: Markdown rendered, other text as selectable
// monospace text in pieces, pictures that pan and zoom, and for everything
// else an offer to open it with the desktop's program. `file` is a row of
// the chat state's files; `close` (a function or null) closes the side
// pane; `standalone` when the pane is a page of its own.
Item {
    id: pane

    property var file: ({})
    property var close: null
    property bool standalone: false
    property var toast: null
    readonly property alias paneState: preview

    implicitWidth: 420

    FilePaneState {
        id: preview
        file: pane.file || ({})
    }

    function notice(text) {
        if (typeof pane.toast === "function")
            pane.toast(text) // qmllint disable type
        else
            TransientMessages.show(text, 0)
    }

    function openSystem() {
        preview.openWithSystem().then((failure) => {
            if (failure !== "")
                pane.notice(failure)
        })
    }

    GlassPanel {
        anchors.fill: parent
        radius: 0
        visible: !pane.standalone
    }
    Rectangle { visible: !pane.standalone; width: 1; height: parent.height; color: Theme.colors.line }

    Column {
        x: pane.standalone ? 0 : 1
        width: parent.width - x
        height: parent.height

        Item {
            id: header
            width: parent.width
            height: 58
            Column {
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 16 - buttons.width - 16
                Q7Label {
                    objectName: "fileTitle"
                    width: parent.width
                    text: preview.name
                    size: 14
                    weight: 600
                    lineHeightFactor: 1.4
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Q7Label {
                    objectName: "fileMeta"
                    visible: text !== ""
                    text: preview.header
                    size: 11.5
                    lineHeightFactor: 1.4
                    color: Theme.colors.textTertiary
                }
            }
            Row {
                id: buttons
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Item {
                    objectName: "copyPath"
                    visible: preview.canOpenSystem
                    width: 30
                    height: 30
                    Accessible.role: Accessible.Button
                    Accessible.name: "复制路径"
                    ChatIcon { anchors.centerIn: parent; kind: "link"; size: 14; color: Theme.colors.textTertiary }
                    HoverHandler { id: pathHover }
                    Q7ToolTip { visible: pathHover.hovered; text: "复制路径" }
                    TapHandler {
                        onTapped: {
                            ClipboardText.setText(preview.path)
                            pane.notice("路径复制好了")
                        }
                    }
                }
                Item {
                    objectName: "closeFile"
                    visible: typeof pane.close === "function"
                    width: 30
                    height: 30
                    Accessible.role: Accessible.Button
                    Accessible.name: "关掉"
                    ChatIcon { anchors.centerIn: parent; kind: "close"; size: 13; color: Theme.colors.textTertiary }
                    HoverHandler { id: closeHover }
                    Q7ToolTip { visible: closeHover.hovered; text: "关掉" }
                    TapHandler { onTapped: pane.close() } // qmllint disable type
                }
            }
        }

        Q7Divider { width: parent.width }

        Loader {
            id: body
            objectName: "fileBody"
            width: parent.width
            height: parent.height - header.height - 1
            readonly property string shows: preview.loading ? "loading"
                                          : preview.message !== "" ? "error"
                                          : preview.kind === "markdown" ? "markdown"
                                          : preview.kind === "text" ? "text"
                                          : preview.kind === "image" ? "image" : "binary"
            sourceComponent: shows === "loading" ? loadingBody
                           : shows === "error" ? errorBody
                           : shows === "markdown" ? markdownBody
                           : shows === "text" ? textBody
                           : shows === "image" ? imageBody : binaryBody
        }
    }

    Component {
        id: loadingBody
        Item { SpinnerRing { anchors.centerIn: parent; size: 18 } }
    }

    Component {
        id: errorBody
        Item {
            Column {
                anchors.centerIn: parent
                width: parent.width - 64
                spacing: 12
                ChatIcon { anchors.horizontalCenter: parent.horizontalCenter; kind: "help"; size: 32; color: Theme.colors.lineStrong }
                Q7Label {
                    objectName: "fileMessage"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: preview.message // qmllint disable unqualified
                    size: 13
                    lineHeightFactor: 1.6
                    wrapMode: Text.Wrap
                    color: Theme.colors.textSecondary
                }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 8
                    Q7Button { objectName: "retryFile"; kind: "text"; text: "再试一次"; onClicked: preview.reload() } // qmllint disable unqualified
                    Q7Button {
                        objectName: "openSystem"
                        visible: preview.canOpenSystem // qmllint disable unqualified
                        kind: "text"
                        text: "用系统程序打开"
                        onClicked: pane.openSystem() // qmllint disable unqualified
                    }
                }
            }
        }
    }

    Component {
        id: markdownBody
        Flickable {
            contentHeight: markdown.implicitHeight + 32
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Basic.ScrollBar.vertical: Q7ScrollBar {}
            MarkdownText {
                id: markdown
                x: 16
                y: 16
                width: parent.width - 32
                text: preview.text // qmllint disable unqualified
                size: 14
                lineHeightFactor: 1.7
            }
        }
    }

    // Long text is laid out piece by piece as it scrolls into view, so a
    // large file opens as fast as a short one.
    Component {
        id: textBody
        ListView {
            objectName: "textPieces"
            clip: true
            topMargin: 16
            bottomMargin: 16
            boundsBehavior: Flickable.StopAtBounds
            Basic.ScrollBar.vertical: Q7ScrollBar {}
            model: preview.chunks // qmllint disable unqualified
            delegate: TextEdit {
                required property string modelData
                x: 16
                width: ListView.view.width - 32
                text: modelData
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                font: Theme.font(12.5 * Theme.textScale, 400, true)
                color: Theme.colors.textPrimary
                selectionColor: Theme.colors.accentSoft
                selectedTextColor: Theme.colors.textPrimary
            }
            footer: Q7Label {
                objectName: "truncatedNote"
                x: 16
                visible: preview.truncated // qmllint disable unqualified
                height: visible ? implicitHeight + 12 : 0
                verticalAlignment: Text.AlignBottom
                text: "文件太长，这里只显示前面 256 KB。"
                size: 12
                lineHeightFactor: 1.5
                color: Theme.colors.textTertiary
            }
        }
    }

    Component {
        id: imageBody
        Item {
            Q7Label {
                objectName: "brokenImage"
                anchors.centerIn: parent
                width: parent.width - 64
                visible: preview.imageBroken // qmllint disable unqualified
                horizontalAlignment: Text.AlignHCenter
                text: "这张图打不开，可能不是完整的图片文件。"
                size: 13
                lineHeightFactor: 1.6
                wrapMode: Text.Wrap
                color: Theme.colors.textSecondary
            }
            Flickable {
                id: viewer
                anchors.fill: parent
                visible: !preview.imageBroken // qmllint disable unqualified
                clip: true
                contentWidth: Math.max(width, picture.width * picture.scale)
                contentHeight: Math.max(height, picture.height * picture.scale)
                boundsBehavior: Flickable.StopAtBounds
                Image {
                    id: picture
                    objectName: "filePicture"
                    width: viewer.width
                    height: viewer.height
                    transformOrigin: Item.TopLeft
                    x: (viewer.contentWidth - width * scale) / 2
                    y: (viewer.contentHeight - height * scale) / 2
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    cache: false
                    source: preview.imageSource // qmllint disable unqualified
                }
                PinchHandler {
                    target: picture
                    minimumScale: 1
                    maximumScale: 4
                    minimumRotation: 0
                    maximumRotation: 0
                }
                WheelHandler {
                    acceptedModifiers: Qt.ControlModifier
                    onWheel: (event) => {
                        picture.scale = Math.max(1, Math.min(4, picture.scale * (event.angleDelta.y > 0 ? 1.1 : 1 / 1.1)))
                    }
                }
            }
        }
    }

    Component {
        id: binaryBody
        Item {
            Column {
                anchors.centerIn: parent
                width: parent.width - 64
                spacing: 10
                ChatIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    kind: preview.kind === "document" ? "pdf" : "file" // qmllint disable unqualified
                    size: 44
                    color: Theme.colors.lineStrong
                }
                Q7Label {
                    objectName: "binaryTitle"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: preview.kind === "document" ? "这个格式这里画不出来" : "这是个二进制文件" // qmllint disable unqualified
                    size: 14
                    weight: 500
                    lineHeightFactor: 1.5
                }
                Q7Label {
                    objectName: "binaryHint"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: preview.canOpenSystem ? "用系统里的程序打开就能看。" : "在手机上打不开，去电脑上看吧。" // qmllint disable unqualified
                    size: 13
                    lineHeightFactor: 1.6
                    wrapMode: Text.Wrap
                    color: Theme.colors.textSecondary
                }
                Q7Button {
                    objectName: "openSystem"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: preview.canOpenSystem // qmllint disable unqualified
                    text: "用系统程序打开"
                    onClicked: pane.openSystem() // qmllint disable unqualified
                }
            }
        }
    }
}
