import QtQuick
import Q7

// The look of every text field of the application, one-line or not: the
// raised fill, round corners, a hairline that turns brand while the field
// has the focus and danger on an error. A read-only field shows its text
// on no fill, in a quieter ring.
Rectangle {
    property bool editable: true
    property bool focused: false
    property bool error: false
    property bool dense: false

    radius: dense ? 10 : 14
    color: editable ? Theme.colors.raisedSurface : "transparent"
    border.width: focused ? 1.5 : 1
    border.color: error ? Theme.colors.danger : focused ? Theme.brand : editable ? Theme.colors.lineStrong : Theme.colors.line
}
