import QtQuick
import Q7

// The Markdown of an answer or a file: one selectable text item per block.
// The rows come from MarkdownModel, which leaves unchanged blocks alone, so
// while an answer streams only its last blocks are rebuilt.
Column {
    id: root

    property string text
    property real size: 15.5
    property real lineHeightFactor: 1.72
    property color color: Theme.colors.textPrimary

    spacing: 0

    Repeater {
        model: MarkdownModel {
            text: root.text
        }

        delegate: Column {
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

            width: root.width
            topPadding: gap + (kind === "heading" && level <= 2 && index > 0 ? 2 : 0)

            Loader {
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
                    source: row.blockText
                    size: root.size
                    lineHeightFactor: root.lineHeightFactor
                    baseColor: root.color
                }
            }

            Component {
                id: heading
                MarkdownBlockText {
                    readonly property real headingSize: row.level === 1 ? 18 : row.level === 2 ? 16.5 : 15.5
                    source: row.blockText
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
                        width: 3
                        height: parent.height
                        radius: 1.5
                        color: Theme.colors.lineStrong
                    }
                    MarkdownBlockText {
                        id: quoteText
                        x: 15
                        width: parent.width - 15
                        source: row.blockText
                        size: root.size
                        lineHeightFactor: root.lineHeightFactor
                        baseColor: Theme.colors.textSecondary
                    }
                }
            }

            Component {
                id: bullets
                Column {
                    spacing: 4
                    Repeater {
                        model: row.items
                        delegate: Row {
                            required property int index
                            required property string modelData
                            width: parent.width
                            Q7Label {
                                width: 22
                                topPadding: 1
                                text: row.markers[index] ?? ""  // items and markers arrive one after the other while a list grows
                                size: 13
                                weight: 600
                                mono: text !== "•"
                                lineHeight: Math.round(root.size * Theme.textScale * root.lineHeightFactor)
                                color: Theme.colors.accent
                            }
                            MarkdownBlockText {
                                width: parent.width - 22
                                source: modelData
                                size: root.size
                                lineHeightFactor: root.lineHeightFactor
                                baseColor: root.color
                            }
                        }
                    }
                }
            }

            Component {
                id: codeBlock
                CodeBlock {
                    code: row.code
                    language: row.language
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
}
