import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// The application's multi-line text field, on the one field frame, minLines
// to maxLines high (then it scrolls). One line of it is exactly as high as a
// Q7TextField, so forms that mix the two keep one rhythm.
Basic.TextArea {
    id: area

    property string hint
    property int minLines: 1
    property int maxLines: 4
    property bool mono: false

    readonly property real lineHeightPx: Math.ceil(fontMetrics.lineSpacing)

    placeholderText: hint
    wrapMode: TextEdit.Wrap
    textFormat: TextEdit.PlainText
    font: Theme.font((mono ? 13 : 15) * Theme.textScale, 400, mono)
    color: Theme.colors.textPrimary
    placeholderTextColor: Theme.colors.textTertiary
    selectionColor: Theme.colors.accentSoft
    selectedTextColor: Theme.colors.textPrimary
    cursorDelegate: Q7Caret {}
    leftPadding: 16
    rightPadding: 16
    topPadding: 12
    bottomPadding: 12
    implicitHeight: Math.ceil(Math.max(minLines * lineHeightPx, Math.min(maxLines * lineHeightPx, contentHeight)))
                    + topPadding + bottomPadding

    FontMetrics { id: fontMetrics; font: area.font }

    background: Q7FieldFrame {
        editable: !area.readOnly
        focused: area.activeFocus && !area.readOnly
    }
}
