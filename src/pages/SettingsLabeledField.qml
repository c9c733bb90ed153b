import QtQuick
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
    Q7TextField {
        id: field
        Layout.fillWidth: true
        dense: true
        readOnly: !row.editable
        inputMethodHints: Qt.ImhNoPredictiveText
        onTextEdited: if (row.editable) row.edited(text)
    }
}
