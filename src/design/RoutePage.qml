import QtQuick
import Q7

// A pushed page on its own drifting backdrop.
AmbientBackdrop {
    id: route

    property Component page
    property var pageProperties: ({})
    property Item pageItem: null

    Component.onCompleted: {
        if (!page)
            return
        const item = page.createObject(route, pageProperties)
        if (!item)
            return
        item.width = Qt.binding(() => route.width)
        item.height = Qt.binding(() => route.height)
        pageItem = item
        // A page asks to leave through its back() signal; the route owns
        // the leaving.
        if (item.back)
            item.back.connect(() => Q7Route.pop())
    }
}
