import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T
import Q7

// A small glass menu next to an anchor rectangle (window coordinates).
// `finished` reports the picked entry's id, or "" when the menu was
// dismissed (Escape, a tap on the transparent barrier around it).
//
// Entries: {id, label, icon, danger, description, checked}. The icon is a
// Q7Icon name ("pencil" and "bin" are the menu's own outlines); a
// description makes a second, wrapped line; `checkable` puts a check on the
// checked entry and an empty circle on the others. An optional `heading`
// with its `note` stands above the rows. Every text is shown whole: rows
// grow, nothing is cut.
//
// The glass frosts what lies behind it: by default the whole screen the
// menu was declared in (the window's page, or the dialog it belongs to).
// Where nothing can be frosted (no shaders) it is opaque: a clear glass
// would let the text behind read through its entries.
Basic.Popup {
    id: menu

    property rect anchorRect
    property var entries: [
        {id: "rename", label: "改个名", icon: "pencil", danger: false},
        {id: "delete", label: "删掉这段对话", icon: "bin", danger: true}
    ]
    property string heading: ""
    property string note: ""
    property bool checkable: false
    property real menuWidth: 168
    // What the glass frosts; null takes the screen behind (frostedScreen()).
    property Item backdrop: null
    // Set once the menu has been placed at each opening (the frost reads
    // where the glass lies when it is given its backdrop), and let go when
    // it closes: a closed menu keeps no layer of the screen alive.
    property Item frosted: null
    signal finished(string id)

    // The loaded panel's own height; a cast to an inline component's type
    // yields null in this Qt, so the property is read by name.
    readonly property real menuHeight: 12 + (body.item ? body.item.contentHeight : 0) // qmllint disable type
    // The panel and its rows are made when the menu first opens and kept:
    // a page carries several menus the user may never open.
    property bool made: false
    // The window's size and where the menu's own parent lies in it, taken
    // when it opens: the anchor and the placement are in window coordinates.
    property size area: Qt.size(parent ? parent.width : 0, parent ? parent.height : 0)
    property point origin: Qt.point(0, 0)
    readonly property var placement: GlassGeometry.placeMenuOfSize(anchorRect, area.width, area.height, menuWidth,
                                                                    menuHeight)
    readonly property bool upward: placement.upward
    property string result: ""
    // The entrance controller, linear 0 to 1: the menu and each row put
    // their own curve on it.
    property real appear: 0
    readonly property real shown: GlassGeometry.standardCurve(appear)

    // The highest item above the menu's own parent that does not hold the
    // overlay its popup opens in: a window's page, or a dialog's popup.
    // Never the overlay or one of its holders: the glass would draw itself.
    function frostedScreen() {
        const layer = T.Overlay.overlay
        const holds = (outer, item) => {
            for (let at = item; at; at = at.parent)
                if (at === outer)
                    return true
            return false
        }
        let screen = parent
        if (!screen || holds(screen, layer))
            return null
        while (screen.parent && !holds(screen.parent, layer))
            screen = screen.parent
        return screen
    }
    function openAt(rect) {
        anchorRect = rect
        frosted = null
        const layer = T.Overlay.overlay
        if (layer && parent) {
            const at = parent.mapToItem(layer, 0, 0)
            origin = Qt.point(at.x, at.y)
            area = Qt.size(layer.width, layer.height)
        }
        result = ""
        made = true
        open()
        frosted = backdrop ? backdrop : frostedScreen()
    }
    // Opens next to an item of the screen.
    function openBeside(item) {
        const p = item.mapToItem(null, 0, 0)
        openAt(Qt.rect(p.x, p.y, item.width, item.height))
    }
    function pick(id) {
        result = id
        close()
    }

    x: placement.x - origin.x
    y: placement.y - origin.y
    width: placement.width
    height: placement.height
    padding: 0
    // The barrier: transparent, it takes the tap that closes the menu.
    modal: true
    focus: true
    // Escape is handled below: only its key press closes, never a repeat.
    closePolicy: Basic.Popup.CloseOnPressOutside
    enter: null
    exit: null

    T.Overlay.modal: Item {
        Accessible.role: Accessible.Button
        Accessible.name: "关闭菜单"
        Accessible.onPressAction: menu.pick("") // qmllint disable unqualified
    }

    onAboutToShow: made = true
    onOpened: {
        appear = 0
        if (Theme.reducedMotion)
            appear = 1
        else
            entrance.restart()
    }
    onClosed: {
        frosted = null
        finished(result)
    }

    NumberAnimation {
        id: entrance
        target: menu
        property: "appear"
        from: 0
        to: 1
        duration: 240
    }

    background: null

    contentItem: Item {
        focus: true
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Escape && !event.isAutoRepeat) {
                event.accepted = true
                menu.pick("")
            }
        }

        Loader {
            id: body
            active: menu.made
            sourceComponent: MenuBody {}
        }
    }

    component MenuBody: GlassPanel {
        id: panel
        // qmllint disable unqualified
        readonly property real contentHeight: rows.implicitHeight + (menu.heading !== "" ? head.implicitHeight : 0)
        width: menu.width
        height: menu.height
        // qmllint enable unqualified
        radius: 12
        blur: 34
        liquidRim: true
        backdrop: menu.frosted // qmllint disable unqualified
        tint: blurring ? Theme.colors.glassTint : Theme.colors.raisedSurface
        opacity: menu.shown // qmllint disable unqualified
        transform: [
            Scale {
                origin.x: panel.width
                // qmllint disable unqualified
                origin.y: menu.upward ? panel.height : 0
                xScale: 0.94 + 0.06 * menu.shown
                yScale: 0.94 + 0.06 * menu.shown
                // qmllint enable unqualified
            },
            Translate { y: (menu.upward ? 1 : -1) * (1 - menu.shown) * 0.04 * panel.height } // qmllint disable unqualified
        ]

        Column {
            id: head
            objectName: "menuHeading"
            visible: menu.heading !== "" // qmllint disable unqualified
            x: 14
            y: 10
            width: panel.width - 28
            bottomPadding: 6
            Q7Label {
                width: parent.width
                text: menu.heading // qmllint disable unqualified
                size: 14
                weight: 600
                lineHeightFactor: 1.5
            }
            Q7Label {
                width: parent.width
                visible: menu.note !== "" // qmllint disable unqualified
                text: menu.note // qmllint disable unqualified
                size: 12
                lineHeightFactor: 1.5
                color: Theme.colors.textTertiary
                wrapMode: Text.Wrap
            }
        }

        Column {
            id: rows
            y: 6 + (menu.heading !== "" ? head.implicitHeight : 0) // qmllint disable unqualified
            width: panel.width

            Repeater {
                model: menu.entries // qmllint disable unqualified
                delegate: Item {
                    id: row
                    required property int index
                    required property var modelData
                    readonly property real shown: GlassGeometry.menuRowEntrance(menu.appear, index) // qmllint disable unqualified
                    readonly property bool hovered: hover.hovered
                    readonly property bool checked: modelData.checked === true
                    // Read once: a row being torn down no longer sees the menu.
                    readonly property bool marked: menu ? menu.checkable : false // qmllint disable unqualified
                    readonly property string description: modelData.description || ""
                    readonly property bool ownOutline: modelData.icon === "pencil" || modelData.icon === "bin"
                    readonly property real textLeft: modelData.icon ? 14 + (ownOutline ? 15 : 18) + 8 : 14
                    readonly property color tone: !hovered ? (checked ? Theme.colors.textPrimary : Theme.colors.textSecondary)
                                                 : modelData.danger ? Theme.colors.danger : Theme.colors.textPrimary
                    objectName: "menuRow_" + modelData.id
                    width: parent ? parent.width : 0
                    height: description !== "" ? Math.max(40, texts.implicitHeight + 16) : 40
                    opacity: shown
                    transform: Translate { y: -(1 - row.shown) * 0.25 * 40 }
                    Accessible.role: Accessible.MenuItem
                    Accessible.name: modelData.label
                    Accessible.checkable: marked
                    Accessible.checked: checked
                    Accessible.onPressAction: menu.pick(modelData.id) // qmllint disable unqualified

                    Rectangle {
                        x: 6
                        width: parent.width - 12
                        height: parent.height
                        radius: 8
                        color: row.modelData.danger ? Theme.colors.danger : Theme.colors.accentSoft
                        opacity: row.hovered ? (row.modelData.danger ? 0.12 : 0.55) : 0
                        Behavior on opacity {
                            enabled: !Theme.reducedMotion
                            NumberAnimation { duration: 120 }
                        }
                    }

                    MenuIcon {
                        x: 14
                        y: row.description !== "" ? 12 : (row.height - height) / 2
                        visible: row.ownOutline
                        kind: row.modelData.icon || ""
                        color: row.hovered ? row.tone : Theme.colors.textTertiary
                    }
                    Q7Icon {
                        x: 14
                        y: row.description !== "" ? 11 : (row.height - height) / 2
                        visible: !row.ownOutline && !!row.modelData.icon
                        name: row.modelData.icon || ""
                        size: 18
                        color: row.hovered ? row.tone : Theme.colors.textTertiary
                    }
                    Column {
                        id: texts
                        x: row.textLeft
                        width: row.width - row.textLeft - (row.marked ? 40 : 14)
                        anchors.verticalCenter: parent.verticalCenter
                        Q7Label {
                            width: parent.width
                            text: row.modelData.label
                            size: 13
                            weight: row.checked ? 600 : 400
                            lineHeightFactor: row.description !== "" ? 1.5 : 1.2
                            color: row.tone
                            wrapMode: Text.Wrap
                        }
                        Q7Label {
                            width: parent.width
                            visible: row.description !== ""
                            text: row.description
                            size: 12
                            lineHeightFactor: 1.45
                            color: Theme.colors.textTertiary
                            wrapMode: Text.Wrap
                        }
                    }
                    Q7Icon {
                        objectName: "mark"
                        visible: row.marked
                        anchors.right: parent.right
                        anchors.rightMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        name: row.checked ? "check_circle" : "circle"
                        filled: row.checked
                        size: 18
                        color: row.checked ? Theme.colors.accent : Theme.colors.textFaint
                    }

                    HoverHandler {
                        id: hover
                        cursorShape: Qt.PointingHandCursor
                    }
                    TapHandler {
                        onTapped: menu.pick(row.modelData.id) // qmllint disable unqualified
                    }
                }
            }
        }
    }
}
