import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// The application's one-line text field, on the one field frame. As high
// as one line of Q7TextArea. `dense` is the small size the settings cards
// use beside their labels and buttons; `error` rings it in the danger
// colour; read-only it shows its text in the secondary colour on no fill.
Basic.TextField {
    id: field

    property bool error: false
    property bool dense: false

    leftPadding: dense ? 12 : 16
    rightPadding: dense ? 12 : 16
    topPadding: dense ? 8 : 12
    bottomPadding: dense ? 8 : 12
    implicitHeight: Math.ceil(fontMetrics.lineSpacing) + topPadding + bottomPadding
    font: Theme.font((dense ? 13 : 15) * Theme.textScale)
    color: readOnly ? Theme.colors.textSecondary : Theme.colors.textPrimary
    placeholderTextColor: Theme.colors.textTertiary
    selectionColor: Theme.colors.accentSoft
    selectedTextColor: Theme.colors.textPrimary
    cursorDelegate: Q7Caret {}

    FontMetrics { id: fontMetrics; font: field.font }

    background: Q7FieldFrame {
        editable: !field.readOnly
        focused: field.activeFocus && !field.readOnly
        error: field.error
        dense: field.dense
    }
}
