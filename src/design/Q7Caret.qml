import QtQuick
import Q7

// The caret of every editable field (its cursorDelegate): the line Qt
// draws for its own caret, in the field's text colour and as wide and high
// as its cursor rectangle, shown when CaretBlink says so. Qt's own caret
// redrew the window at every blink for as long as a field had focus.
Rectangle {
    id: caret
    objectName: "caret"

    readonly property alias blink: blink

    // The field is a TextInput or a TextEdit: each has these, no type they
    // share does.
    // qmllint disable type
    width: parent ? Math.max(1, parent.cursorRectangle.width) : 1
    height: parent ? parent.cursorRectangle.height : 0
    color: parent ? parent.color : "transparent"
    // qmllint enable type
    visible: blink.shown

    CaretBlink {
        id: blink
        field: caret.parent
    }
}
