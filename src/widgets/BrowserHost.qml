import QtQuick

// Placed by the application's root around all of its pages with the
// runtime's browser driver. The desktop driver needs nothing of the window,
// so the host only lays its one child out over the whole window.
Item {
    id: host

    property var driver

    anchors.fill: parent
    onChildrenChanged: {
        for (let i = 0; i < children.length; ++i)
            children[i].anchors.fill = host
    }
}
