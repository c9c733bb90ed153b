import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// The scrolling column of a dialog or a sheet, which says that it scrolls:
// while its content is cut, the scroll bar stays shown in a gutter of its
// own at the right (so it never lies over a field's edge) and the cut
// edges fade into `surface`, the colour the container shows behind it.
// The content goes in as children and takes `columnWidth` as its width.
Flickable {
    id: scroller

    property color surface: Theme.colors.raisedSurface
    property real gutter: 14
    // The width the content takes: the gutter stays free for the bar.
    readonly property real columnWidth: width - gutter
    readonly property bool moreAbove: interactive && contentY > 1
    readonly property bool moreBelow: interactive && contentY < contentHeight - height - 1

    contentWidth: width
    interactive: contentHeight > height + 1
    boundsBehavior: Flickable.StopAtBounds
    clip: interactive
    Basic.ScrollBar.vertical: Q7ScrollBar {
        objectName: "scrollBar"
        policy: scroller.interactive ? Basic.ScrollBar.AlwaysOn : Basic.ScrollBar.AsNeeded
    }

    // On the flickable itself, not its content: they stay put while the
    // content moves.
    EdgeFade {
        objectName: "fadeAbove"
        parent: scroller
        anchors.top: parent.top
        anchors.rightMargin: scroller.gutter
        shown: scroller.moreAbove
        surface: scroller.surface
        rotation: 180
    }
    EdgeFade {
        objectName: "fadeBelow"
        parent: scroller
        anchors.bottom: parent.bottom
        anchors.rightMargin: scroller.gutter
        shown: scroller.moreBelow
        surface: scroller.surface
    }

    // The container's surface running out over a cut edge.
    component EdgeFade: Rectangle {
        id: fade
        property bool shown
        property color surface
        anchors.left: parent.left
        anchors.right: parent.right
        height: 28
        visible: opacity > 0
        opacity: shown ? 1 : 0
        Behavior on opacity {
            enabled: !Theme.reducedMotion
            NumberAnimation { duration: 120 }
        }
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(fade.surface.r, fade.surface.g, fade.surface.b, 0) }
            GradientStop { position: 1; color: fade.surface }
        }
    }
}
