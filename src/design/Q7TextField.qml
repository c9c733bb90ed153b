import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// The theme's input field: raised fill, 14 px corners, a brand border while
// focused and a danger one on error. As high as one line of Q7TextArea.
Basic.TextField {
    id: field

    property bool error: false

    leftPadding: 16
    rightPadding: 16
    topPadding: 12
    bottomPadding: 12
    implicitHeight: Math.ceil(fontMetrics.lineSpacing) + topPadding + bottomPadding
    font: Theme.weightBias, Theme.font(15)
    color: Theme.colors.textPrimary
    placeholderTextColor: Theme.colors.textTertiary
    selectionColor: Theme.colors.accentSoft
    selectedTextColor: Theme.colors.textPrimary

    FontMetrics { id: fontMetrics; font: field.font }

    background: Rectangle {
        radius: 14
        color: Theme.colors.raisedSurface
        border.width: field.activeFocus ? 1.5 : 1
        border.color: field.error ? Theme.colors.danger : field.activeFocus ? Theme.brand : Theme.colors.lineStrong
    }
}
