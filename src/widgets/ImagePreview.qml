import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T
import Q7

// A whole-window look at a picture; a tap or Esc closes it.
Basic.Popup {
    id: preview

    property string base64

    parent: T.Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    modal: true
    closePolicy: Basic.Popup.CloseOnEscape | Basic.Popup.CloseOnPressOutside
    padding: 24
    background: Rectangle { color: Qt.rgba(0, 0, 0, 0.82) }

    contentItem: B64Image {
        base64: preview.base64
        TapHandler { onTapped: preview.close() }
    }

    onClosed: destroy()
}
