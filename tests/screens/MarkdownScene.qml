import QtQuick
import Q7

Rectangle {
    property alias markdown: answer.text

    color: Theme.colors.background

    MarkdownText {
        id: answer
        objectName: "answer"
        x: 28
        y: 24
        width: parent.width - 56
    }
}
