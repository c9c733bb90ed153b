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

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0
        Q7Label { Layout.fillWidth: true; text: row.title; wrapMode: Text.Wrap }
        Q7Label {
            Layout.fillWidth: true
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
