import QtQuick
import Q7

// The Markdown of an answer or a file: one selectable text item per block.
// The rows come from MarkdownModel, which leaves unchanged blocks alone, so
// while an answer streams only its last blocks are rebuilt; only rows near
// the window have items, the rest keep just their place (NearColumn), so a
// long answer holds what the window shows. Copying the whole answer copies
// its text, not its items.
NearColumn {
    id: root

    // Straight into the model: the text never becomes a script string
    // that each growth of a long answer would copy again.
    property alias text: blocks.text
    // Or an object whose `text` holds it and tells its changes: an answer
    // that streams, which nothing here holds between them (MarkdownModel).
    property alias source: blocks.source
    property real size: 15.5
    property real lineHeightFactor: 1.72
    property color color: Theme.colors.textPrimary

    model: MarkdownModel {
        id: blocks
    }

    // An item, not a column: its height follows its block at once, with
    // no positioner to run for each row made.
    delegate: Item {
        id: row

        required property int index
        required property string kind
        required property string blockText
        required property int level
        required property int gap
        required property var items
        required property var markers
        required property string code
        required property string language

        width: root.width // qmllint disable unqualified
        height: block.y + block.height

        Loader {
            id: block
            y: row.gap + (row.kind === "heading" && row.level <= 2 && row.index > 0 ? 2 : 0)
            width: parent.width
            sourceComponent: row.kind === "code" ? codeBlock
                           : row.kind === "rule" ? rule
                           : row.kind === "bullet" ? bullets
                           : row.kind === "quote" ? quote
                           : row.kind === "heading" ? heading
                           : paragraph
        }

        Component {
            id: paragraph
            MarkdownBlockText {
                // qmllint disable unqualified
                source: row.blockText
                size: root.size
                lineHeightFactor: root.lineHeightFactor
                baseColor: root.color
                // qmllint enable unqualified
            }
        }

        Component {
            id: heading
            MarkdownBlockText {
                readonly property real headingSize: row.level === 1 ? 18 : row.level === 2 ? 16.5 : 15.5 // qmllint disable unqualified
                source: row.blockText // qmllint disable unqualified
                size: headingSize
                lineHeightFactor: 1.45
                fixedWeight: 650
                tracking: -0.015
                baseColor: Theme.colors.textPrimary
            }
        }

        Component {
            id: quote
            Item {
                implicitHeight: quoteText.implicitHeight
                Rectangle {
                    objectName: "quoteBar"
                    width: 3
                    height: parent.height
                    radius: 1.5
                    color: Theme.colors.lineStrong
                }
                MarkdownBlockText {
                    id: quoteText
                    x: 15
                    width: parent.width - 15
                    // qmllint disable unqualified
                    source: row.blockText
                    size: root.size
                    lineHeightFactor: root.lineHeightFactor
                    // qmllint enable unqualified
                    baseColor: Theme.colors.textSecondary
                }
            }
        }

        Component {
            id: bullets
            // A long list too makes only the items near the window.
            NearColumn {
                model: MarkdownListItems {
                    items: row.items ?? [] // qmllint disable unqualified
                    markers: row.markers ?? [] // qmllint disable unqualified
                }
                delegate: Row {
                    id: entry
                    required property int index
                    required property string itemText
                    required property string marker
                    width: parent ? parent.width : 0
                    topPadding: index > 0 ? 4 : 0
                    Q7Label {
                        width: 22
                        topPadding: 1
                        text: entry.marker
                        size: 13
                        weight: 600
                        mono: text !== "•"
                        lineHeight: Math.round(root.size * Theme.textScale * root.lineHeightFactor) // qmllint disable unqualified
                        color: Theme.colors.accent
                    }
                    MarkdownBlockText {
                        width: parent.width - 22
                        source: entry.itemText
                        // qmllint disable unqualified
                        size: root.size
                        lineHeightFactor: root.lineHeightFactor
                        baseColor: root.color
                        // qmllint enable unqualified
                    }
                }
            }
        }

        Component {
            id: codeBlock
            CodeBlock {
                code: row.code // qmllint disable unqualified
                language: row.language // qmllint disable unqualified
            }
        }

        Component {
            id: rule
            Item {
                implicitHeight: 1
                Rectangle {
                    width: parent.width
                    height: 1
                    color: Theme.colors.line
                }
            }
        }
    }
}
