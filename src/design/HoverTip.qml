import QtQuick
import Q7

// A button's tool tip, made the first time it is to show and kept: most
// buttons on a page are never pointed at, and a made tip is a popup with
// items of its own. Fills its owner, so the tip places itself by it.
Loader {
    id: slot

    // Whether the tip shows now (its owner hovered and in a window).
    property bool shown: false
    property string text

    anchors.fill: parent
    active: false
    onShownChanged: if (shown) active = true
    Component.onCompleted: if (shown) active = true
    sourceComponent: Component {
        Item {
            Q7ToolTip { visible: slot.shown; text: slot.text } // qmllint disable unqualified
        }
    }
}
