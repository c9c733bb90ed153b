import QtQuick
import Q7

// The model's reasoning, folded under a header; it unfolds only when the
// user asks, also while it streams. `source` holds the text (an AnswerText):
// read where it shows, trimmed, and held nowhere, since it grows in place.
Column {
    id: block

    property var source: null
    readonly property bool shown: block.source !== null && !block.source.blank
    property bool streaming: false
    property bool expanded: false

    visible: shown
    spacing: 0
    bottomPadding: 8

    // Most answers have no reasoning: their block makes nothing.
    Loader {
        width: block.width
        active: block.shown
        sourceComponent: Column {
            width: block.width // qmllint disable unqualified
            spacing: 0

            Rectangle {
                id: header
                width: headerRow.implicitWidth + 16
                height: 30
                radius: 10
                color: tap.pressed ? Theme.colors.accentSoft : "transparent"

                Accessible.role: Accessible.Button
                Accessible.name: block.streaming ? "思考中…" : "思考过程" // qmllint disable unqualified
                Accessible.onPressAction: block.expanded = !block.expanded // qmllint disable unqualified

                Row {
                    id: headerRow
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6

                    Item {
                        width: 14
                        height: 14
                        anchors.verticalCenter: parent.verticalCenter
                        SpinnerRing {
                            anchors.centerIn: parent
                            visible: block.streaming // qmllint disable unqualified
                        }
                        ChatIcon {
                            anchors.centerIn: parent
                            visible: !block.streaming // qmllint disable unqualified
                            kind: "thinking"
                            size: 14
                            color: Theme.colors.textFaint
                        }
                    }

                    Q7Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: block.streaming ? "思考中…" : "思考过程" // qmllint disable unqualified
                        size: 12.5
                        lineHeightFactor: 1.3
                        color: Theme.colors.textSecondary
                    }

                    ChatIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        kind: "chevron"
                        size: 12
                        color: Theme.colors.textFaint
                        rotation: block.expanded ? 90 : 0 // qmllint disable unqualified
                        Behavior on rotation {
                            enabled: !Theme.reducedMotion
                            NumberAnimation { duration: 240; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve }
                        }
                    }
                }

                TapHandler {
                    id: tap
                    onTapped: block.expanded = !block.expanded // qmllint disable unqualified
                }
            }

            Item {
                id: body
                width: block.width // qmllint disable unqualified
                height: block.expanded ? bodyContent.implicitHeight + 8 : 0 // qmllint disable unqualified
                clip: true
                Behavior on height {
                    enabled: !Theme.reducedMotion
                    NumberAnimation { duration: 240; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve }
                }

                Item {
                    id: bodyContent
                    x: 12
                    y: 8
                    width: parent.width - 12
                    implicitHeight: pieces.implicitHeight
                    visible: block.expanded || body.height > 0 // qmllint disable unqualified

                    Rectangle {
                        width: 2
                        height: parent.height
                        color: Theme.colors.line
                    }

                    // In pieces, made only near the window: a long
                    // reasoning holds the text items the window shows.
                    NearColumn {
                        id: pieces
                        x: 14
                        width: parent.width - 14
                        model: TextPieces {
                            source: block.expanded || body.height > 0 ? block.source : null // qmllint disable unqualified
                        }
                        delegate: TextEdit {
                            id: pieceText
                            objectName: "reasoningPiece"
                            required property string piece
                            width: parent ? parent.width : 0
                            textFormat: TextEdit.PlainText
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            font: Theme.font(13.5 * Theme.textScale)
                            // Read, not glanced at: the secondary colour,
                            // which keeps 4.5:1 on the answer's glass.
                            color: Theme.colors.textSecondary
                            selectionColor: Theme.colors.accentSoft
                            selectedTextColor: Theme.colors.textPrimary

                            // What streams in is added at the end, not laid
                            // out again from the start.
                            GrowingText {
                                document: pieceText.textDocument
                                text: pieceText.piece
                            }
                        }
                    }
                }
            }
        }
    }
}
