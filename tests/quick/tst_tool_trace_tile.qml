import QtQuick
import QtTest
import Q7

// A finished call's line: a tap on the line folds and unfolds the tile, a
// tap on its open icon shows the call in the side pane and nothing else,
// also when showing it moves the tile (the pane opening narrows the list,
// which lays the answer out again under the pointer).
TestCase {
    id: testCase
    name: "ToolTraceTile"
    width: 600
    height: 400
    when: windowShown
    visible: true

    property int opened: 0
    property real shiftOnOpen: 0

    Component {
        id: tileComponent
        ToolTraceTile {
            id: tile
            width: 500
            trace: ({ finished: true, ok: true, label: "读文件", preview: "notes.md", duration: "0.2s", content: "内容" })
            openTool: (trace) => {
                testCase.opened += 1
                tile.y += testCase.shiftOnOpen
            }
        }
    }

    function findByName(item, name) {
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findByName(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    function init() {
        opened = 0
        shiftOnOpen = 0
    }

    function test_the_open_icon_opens_and_never_folds_data() {
        return [
            { tag: "pane already open: nothing moves", shift: 0 },
            { tag: "pane opening: the tile moves down", shift: 40 },
            { tag: "pane opening: the tile moves up", shift: -20 },
        ]
    }

    function test_the_open_icon_opens_and_never_folds(data) {
        const tile = createTemporaryObject(tileComponent, testCase, { y: 100 })
        shiftOnOpen = data.shift
        const icon = findByName(tile, "openTool")
        verify(icon.visible)
        mouseClick(icon)
        compare(opened, 1)
        compare(tile.expanded, false)
        // Again on the icon where it is now: still only opens.
        mouseClick(icon)
        compare(opened, 2)
        compare(tile.expanded, false)
    }

    function test_a_tap_on_the_line_folds_and_unfolds() {
        const tile = createTemporaryObject(tileComponent, testCase, { y: 100 })
        const label = findByName(tile, "toolLabel")
        mouseClick(label)
        compare(tile.expanded, true)
        compare(opened, 0)
        mouseClick(label)
        compare(tile.expanded, false)
    }

    function test_a_running_call_neither_folds_nor_offers_to_open() {
        const tile = createTemporaryObject(tileComponent, testCase,
                                           { y: 100, trace: { finished: false, label: "读文件" } })
        verify(!findByName(tile, "openTool").visible)
        mouseClick(findByName(tile, "toolLabel"))
        compare(tile.expanded, false)
        compare(opened, 0)
    }
}
