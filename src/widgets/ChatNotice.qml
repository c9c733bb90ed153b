import QtQuick
import Q7

// A line of notice under an answer: an icon and wrapping text in one colour.
Row {
    id: notice

    property string text
    property color color: Theme.colors.textSecondary

    spacing: 6

    ChatIcon {
        y: 2
        kind: "info"
        size: 14
        color: notice.color
    }

    Q7Label {
        width: notice.width - 20
        text: notice.text
        size: 12.5
        lineHeightFactor: 1.5
        color: notice.color
        wrapMode: Text.Wrap
    }
}
