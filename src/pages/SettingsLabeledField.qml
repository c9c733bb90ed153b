import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Q7

// A label column beside a dense one-line field; read-only and dimmed when
// not editable.
RowLayout {
    id: row

    property string label
    property alias text: field.text
    property alias hint: field.placeholderText
    property bool editable: true
    property alias field: field
    signal edited(string text)

    Layout.fillWidth: true
    spacing: 8

    Q7Label {
        text: row.label
        size: 13
        color: Theme.colors.textSecondary
        Layout.preferredWidth: 76
        wrapMode: Text.Wrap
    }
    Basic.TextField {
        id: field
        Layout.fillWidth: true
        readOnly: !row.editable
        font: Theme.weightBias, Theme.font(13)
        color: row.editable ? Theme.colors.textPrimary : Theme.colors.textSecondary
        placeholderTextColor: Theme.colors.textTertiary
        selectionColor: Theme.colors.accentSoft
        selectedTextColor: Theme.colors.textPrimary
        inputMethodHints: Qt.ImhNoPredictiveText
        leftPadding: 10
        rightPadding: 10
        topPadding: 8
        bottomPadding: 8
        onTextEdited: if (row.editable) row.edited(text)
        background: Rectangle {
            radius: 10
            color: row.editable ? Theme.colors.raisedSurface : "transparent"
            border.width: 1
            border.color: field.activeFocus ? Theme.brand : Theme.colors.line
        }
    }
}
