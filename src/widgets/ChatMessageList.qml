import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// The chat items, oldest first, one delegate per row made only while it is
// near the view. `items` is the chat state's items model: rows arrive by
// insertion and a streaming answer changes through its own row, so
// delegates (their unfolded tiles, selections) and the position survive.
ListView {
    id: list

    // Adds an item id to the page's seen set; true when it was new, which
    // is when the entrance plays.
    property var markSeen: (id) => {
        if (seen[id])
            return false
        seen[id] = true
        return true
    }
    property var seen: ({})
    property var openFile: null
    property var openTool: null
    property real sidePadding: 16
    signal toast(string text)

    readonly property var toastFunction: (text) => list.toast(text)

    // The chat state's items, taken as the model once the list is on screen
    // with its size, and kept from then on (a hidden tab keeps its rows).
    // Taken earlier, behind the splash or while the page is still being
    // made, every row near the top would be made and laid out before the
    // list knows its width and then dropped for the newest ones, all on the
    // start's critical path. A caller may set model itself instead.
    property var items: null
    property bool itemsTaken: false
    readonly property bool canShowRows: visible && width > 0 && height > 0
    onCanShowRowsChanged: if (canShowRows && !itemsTaken) Qt.callLater(list.takeItems) // qmllint disable type
    onItemsChanged: if (itemsTaken) model = items
    function takeItems() {
        if (!canShowRows || itemsTaken)
            return
        itemsTaken = true
        if (!items)
            return
        if (!opensAtEnd) {
            model = items
            return
        }
        holdFill()
        model = items
        fillFromEnd()
    }
    // The page opens a conversation at its newest row.
    property bool opensAtEnd: false

    // A new model, or a reset of this one (another conversation opened),
    // fills the list from its top: every row near the top would be made and
    // laid out, only to be dropped at once for the newest ones. While the
    // rows go in, the list fills no more than its first row; then it goes
    // to the end and fills the view from there. On the way to the end it
    // fills only the window's bottom edge: filling only the top edge there
    // made the last rows, dropped them as the view moved up past them, and
    // made them again once the hold ended.
    property int heldBuffer: -1
    function holdFill() {
        if (heldBuffer < 0)
            heldBuffer = cacheBuffer
        framesToBuffer = 0
        cacheBuffer = 0
        displayMarginEnd = -height
    }
    function fillFromEnd() {
        if (heldBuffer < 0 || framesToBuffer > 0)
            return
        displayMarginBeginning = -height
        displayMarginEnd = 0
        positionViewAtEnd()
        displayMarginBeginning = 0
        // The rows beyond the window are made for the frame after the
        // first one, which shows only the rows in the window.
        framesToBuffer = 2
    }
    property int framesToBuffer: 0
    function restoreBuffer() {
        framesToBuffer = 0
        // Once per hold: a frame signal already on its way when the hold
        // ended must not hand back the "nothing held" mark as a buffer.
        if (heldBuffer < 0)
            return
        cacheBuffer = heldBuffer
        heldBuffer = -1
    }
    Connections {
        target: list.framesToBuffer > 0 ? list.Window.window : null
        function onAfterAnimating() {
            if (list.framesToBuffer <= 0)
                return
            list.framesToBuffer -= 1
            if (list.framesToBuffer > 0)
                list.Window.window.update()
            else
                list.restoreBuffer()
        }
    }
    property bool resetting: false
    function afterReset() {
        if (!resetting)
            return
        resetting = false
        fillFromEnd()
    }
    Connections {
        target: list.opensAtEnd ? list.items : null
        function onModelAboutToBeReset() {
            list.holdFill()
            list.resetting = true
        }
        // In case the view did not tell a count (the same as before).
        function onModelReset() { Qt.callLater(list.afterReset) } // qmllint disable type
    }
    // Rows that go in above the first one (older messages) while the first
    // row shows would push the rows on screen down: the row at the top of
    // the view is held where it is instead.
    property int heldRow: -1
    property real heldOffset: 0
    Connections {
        target: list.items
        function onRowsAboutToBeInserted(parent, first, last) {
            list.heldRow = -1
            if (first <= list.settlingRow)
                list.settlingFrames = 0
            if (first !== 0 || list.count === 0)
                return
            const row = list.indexAt(list.width / 2, list.contentY + 1)
            const item = row >= 0 ? list.itemAtIndex(row) : null
            if (!item)
                return
            list.heldRow = row
            list.heldOffset = item.y - list.contentY
        }
        // Every view has taken the rows by then; laying them out now puts
        // the held row back before a frame shows them.
        function onPrepended(count) {
            if (list.heldRow < 0)
                return
            const row = list.heldRow + count
            list.heldRow = -1
            list.forceLayout()
            if (!list.itemAtIndex(row))
                list.positionViewAtIndex(row, ListView.Beginning)
            const item = list.itemAtIndex(row)
            if (item)
                list.contentY = item.y - list.heldOffset
            // The rows just made above find their heights over the next
            // frames (a long answer makes its text near the window only), and
            // the view keeps its first made row still, not the one on
            // screen: the held row is kept in place until the heights settle.
            list.settlingRow = row
            list.settlingOffset = list.heldOffset
            list.settlingFrames = 60
            list.quietFrames = 0
            if (list.Window.window)
                list.Window.window.update()
        }
        function onModelAboutToBeReset() { list.settlingFrames = 0 }
        function onRowsAboutToBeRemoved() { list.settlingFrames = 0 }
    }
    property int settlingRow: -1
    property real settlingOffset: 0
    property int settlingFrames: 0
    property int quietFrames: 0
    Connections {
        target: list.settlingFrames > 0 ? list.Window.window : null
        function onAfterAnimating() {
            const item = list.itemAtIndex(list.settlingRow)
            if (!item || list.moving || list.dragging || --list.settlingFrames <= 0) {
                list.settlingFrames = 0
                return
            }
            const y = item.y - list.settlingOffset
            if (Math.abs(list.contentY - y) > 0.5) {
                list.contentY = y
                list.quietFrames = 0
            } else if (++list.quietFrames >= 5) {
                list.settlingFrames = 0
                return
            }
            list.Window.window.update()
        }
    }

    // The view tells its count right after it has made the rows of a reset
    // model.
    onCountChanged: afterReset()
    Component.onCompleted: if (canShowRows) Qt.callLater(list.takeItems) // qmllint disable type

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    cacheBuffer: 800
    reuseItems: false
    topMargin: 16
    bottomMargin: 16
    Basic.ScrollBar.vertical: Q7ScrollBar {}

    // An answer's panel as the renderer draws one more than a million pixels
    // tall: unbatched, which takes pipelines of their own. Kept far above
    // the rows, where it shows nowhere, so those are made with the page's
    // first frames and not in the frame an answer grows past that height.
    GlassPanel {
        y: -2000000
        width: 40
        height: 40
        radius: 16
        blur: 0
        shadows: []
        tint: Qt.rgba(Theme.colors.cardSurface.r, Theme.colors.cardSurface.g, Theme.colors.cardSurface.b, 0.5)
        liquidRim: true
    }

    delegate: Item {
        id: entry

        required property int index
        required property string kind
        required property string itemId
        required property int gap
        // Roles a kind does not have read as undefined, so they stay var.
        required property var text
        required property var reasoningText
        required property var streaming
        required property var fromReminder
        required property var images
        required property var attachments
        required property var traceRows
        required property var answerText
        required property var files
        required property var layout
        required property var report
        required property var queue

        // Asked once when the delegate is made: a delegate made again after
        // scrolling away finds its id seen and shows without the entrance.
        readonly property bool fresh: list.markSeen(itemId) // qmllint disable unqualified

        // An answer with nothing to show takes no room at all.
        readonly property bool hidden: entry.layout !== undefined && entry.layout !== null && entry.layout.hidden === true
        width: list.width // qmllint disable unqualified
        height: hidden ? 0 : gap + entrance.height
        visible: !hidden

        FadeSlideIn {
            id: entrance
            objectName: "entrance"
            active: entry.fresh
            y: entry.gap
            width: Math.min(800, entry.width - 2 * list.sidePadding) // qmllint disable unqualified
            x: (entry.width - width) / 2
            height: message.implicitHeight

            MessageView {
                id: message
                width: entrance.width
                kind: entry.kind
                // The delegate itself: each of the view's bindings follows
                // its own role, so a streamed text re-reads only the text.
                row: entry
                // qmllint disable unqualified
                openFile: list.openFile
                openTool: list.openTool
                toast: list.toastFunction
                // qmllint enable unqualified
            }
        }
    }
}
