import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// The theme's input field: raised fill, 16 px corners, a brand border while
// focused and a danger one on error.
Basic.TextField {
    id: field

    property bool error: false

    leftPadding: 16
    rightPadding: 16
    topPadding: 14
    bottomPadding: 14
    font: Theme.weightBias, Theme.font(15)
    color: Theme.colors.textPrimary
    placeholderTextColor: Theme.colors.textTertiary
    selectionColor: Theme.colors.accentSoft
    selectedTextColor: Theme.colors.textPrimary

    background: Rectangle {
        radius: 16
        color: Theme.colors.raisedSurface
        border.width: field.activeFocus ? 1.5 : 1
        border.color: field.error ? Theme.colors.danger : field.activeFocus ? Theme.brand : Theme.colors.lineStrong
    }
}
