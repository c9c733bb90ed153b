import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// Fenced code: header with the language and a copy control, the code
// unwrapped, scrolling sideways and beyond 360 px down.
Rectangle {
    id: block

    property string code
    property string language
    property bool copied: false

    radius: 10
    border.width: 1
    border.color: Theme.colors.line
    color: Theme.colors.isLight ? Theme.colors.background : Qt.tint(Theme.colors.cardSurface, Qt.rgba(0, 0, 0, 0.26))
    implicitHeight: column.implicitHeight + 2
    clip: true

    Column {
        id: column
        x: 1
        y: 1
        width: parent.width - 2

        Item {
            width: parent.width
            height: 34

            Q7Label {
                objectName: "codeLanguage"
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                text: block.language === "" ? "代码" : block.language
                mono: true
                size: 10.5
                weight: 500
                lineHeightFactor: 1.3
                color: Theme.colors.textTertiary
            }

            Basic.AbstractButton {
                id: copy
                objectName: "copyCode"
                anchors.right: parent.right
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                hoverEnabled: true
                padding: 6
                leftPadding: 8
                rightPadding: 8
                Accessible.name: block.copied ? "已复制" : "复制代码"
                readonly property color tone: copy.hovered || block.copied ? Theme.colors.accent : Theme.colors.textTertiary

                contentItem: Row {
                    spacing: 4
                    Item {
                        width: 14
                        height: 16
                        // Two sheets: the copy icon; a check once copied.
                        Rectangle {
                            visible: !block.copied
                            x: 1; y: 2; width: 8; height: 10; radius: 2
                            color: "transparent"
                            border.width: 1.2
                            border.color: copy.tone
                        }
                        Rectangle {
                            visible: !block.copied
                            x: 4; y: 5; width: 8; height: 10; radius: 2
                            color: block.color
                            border.width: 1.2
                            border.color: copy.tone
                        }
                        Q7Label {
                            visible: block.copied
                            anchors.centerIn: parent
                            text: "✓"
                            size: 12
                            lineHeightFactor: 1.3
                            color: copy.tone
                        }
                    }
                    Q7Label {
                        text: block.copied ? "已复制" : "复制"
                        size: 12
                        lineHeightFactor: 1.3
                        color: copy.tone
                    }
                }
                background: Rectangle {
                    radius: 8
                    color: Theme.colors.accentSoft
                    opacity: copy.hovered ? 0.5 : 0
                    Behavior on opacity {
                        enabled: !Theme.reducedMotion
                        NumberAnimation { duration: 180 }
                    }
                }
                onClicked: {
                    ClipboardText.setText(block.code)
                    block.copied = true
                    reset.restart()
                }
            }

            // Only the look of the control returns; nothing waits on it.
            Timer {
                id: reset
                interval: 1400
                onTriggered: block.copied = false
            }
        }

        Rectangle {
            width: parent.width
            height: 1
            color: Theme.colors.line
        }

        Flickable {
            id: body
            width: parent.width
            height: Math.min(360, codeLines.implicitHeight + 22)
            contentWidth: codeLines.implicitWidth + 28
            contentHeight: codeLines.implicitHeight + 22
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Basic.ScrollBar.horizontal: Q7ScrollBar {}
            Basic.ScrollBar.vertical: Q7ScrollBar {}

            // In pieces of whole lines, made only near the window: a long
            // fence holds the text items the window shows, and one that
            // streams adds its new lines at the end of its last piece.
            NearColumn {
                id: codeLines
                objectName: "codeText"
                x: 14
                y: 10
                model: TextPieces {
                    wholeLines: true
                    text: block.code
                }
                delegate: TextEdit {
                    id: pieceEdit
                    required property string piece
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.NoWrap
                    font: Theme.font(13 * Theme.textScale, 400, true)
                    color: Theme.colors.textPrimary
                    selectionColor: Theme.colors.accentSoft
                    selectedTextColor: Theme.colors.textPrimary

                    GrowingText {
                        document: pieceEdit.textDocument
                        text: pieceEdit.piece
                    }
                }
            }
        }
    }
}
