import QtQuick
import QtQuick.Layouts
import Q7

// A switch with a title and a subtitle beside it.
RowLayout {
    id: row

    property string title
    property string subtitle
    property color subtitleColor: Theme.colors.textTertiary
    property bool checked: false

    spacing: 12

    // A plain column, not a layout: wrapped texts in a layout nested this
    // deep kept the height they had at width 0, one character a line.
    Column {
        Layout.fillWidth: true
        Q7Label { width: parent.width; text: row.title; wrapMode: Text.Wrap }
        Q7Label {
            width: parent.width
            text: row.subtitle
            size: 12
            color: row.subtitleColor
            wrapMode: Text.Wrap
            visible: text.length > 0
        }
    }
    LiquidToggle {
        objectName: "toggle"
        value: row.checked
        onChangeRequested: on => row.checked = on
    }
}
