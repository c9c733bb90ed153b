import QtQuick
import QtQuick.Layouts
import Q7

// "改个名": answers the typed text as typed (the chat state trims it and
// ignores a blank one), or null when cancelled or dismissed.
Q7Dialog {
    id: dialog

    property string currentTitle
    property var answer: null
    signal done(var result)

    function finish(value) {
        answer = value
        close()
    }

    title: "改个名"
    preferredWidth: 400
    onOpened: {
        field.forceActiveFocus()
        field.selectAll()
    }
    onClosed: done(answer)

    Q7TextField {
        id: field
        objectName: "nameField"
        Layout.fillWidth: true
        text: dialog.currentTitle
        placeholderText: "比如「爬虫调研」"
        onAccepted: dialog.finish(text)
    }

    actions: [
        Q7Button { objectName: "cancel"; kind: "text"; text: "算了"; onClicked: dialog.finish(null) },
        Q7Button { objectName: "confirm"; kind: "filled"; text: "改"; onClicked: dialog.finish(field.text) }
    ]
}
