import QtQuick
import QtTest
import Q7

TestCase {
    id: testCase
    name: "Liquid"
    width: 600
    height: 400
    visible: true
    when: windowShown

    function init() {
        desktop.set(false, true)
        Theme.mode = "light"
    }
    function cleanup() {
        desktop.set(false, true)
    }

    Component {
        id: toggleComponent
        LiquidToggle {}
    }
    Component {
        id: barComponent
        LiquidSelectionBar { width: 404; height: 40 }
    }
    Component {
        id: pressableComponent
        LiquidPressable {
            width: 120
            height: 40
            Rectangle { anchors.fill: parent; color: "red" }
        }
    }
    Component {
        id: fadeComponent
        FadeSlideIn {
            width: 100
            height: 50
            Rectangle { anchors.fill: parent; color: "blue" }
        }
    }
    Component {
        id: menuComponent
        GlassMenu {}
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    function test_toggle_asks_its_owner_and_springs_when_told() {
        const toggle = createTemporaryObject(toggleComponent, testCase, {value: false})
        const asked = createTemporaryObject(spyComponent, testCase, {target: toggle, signalName: "changeRequested"})
        mouseClick(toggle)
        compare(asked.count, 1)
        compare(asked.signalArguments[0][0], true)
        // The owner ignored it: nothing moved.
        compare(toggle.value, false)
        compare(toggle.position, 0)
        toggle.value = true
        verify(toggle.position < 1)
        tryCompare(toggle, "position", 1, 3000)
    }

    function test_a_disabled_toggle_asks_nothing() {
        const toggle = createTemporaryObject(toggleComponent, testCase, {value: false, enabled: false})
        const asked = createTemporaryObject(spyComponent, testCase, {target: toggle, signalName: "changeRequested"})
        mouseClick(toggle)
        compare(asked.count, 0)
        toggle.enabled = true
        mouseClick(toggle)
        compare(asked.count, 1)
    }

    function test_toggle_jumps_under_reduced_motion() {
        desktop.set(false, false)
        const toggle = createTemporaryObject(toggleComponent, testCase, {value: false})
        toggle.value = true
        compare(toggle.position, 1)
    }

    function test_selection_bar() {
        const bar = createTemporaryObject(barComponent, testCase, {index: -1, count: 4})
        verify(!bar.visible)
        bar.index = 0
        verify(bar.visible)
        bar.index = 3
        let most = 0
        for (let i = 0; i < 40; ++i) {
            most = Math.max(most, bar.stretch)
            wait(16)
        }
        verify(most > 0)
        verify(most <= 0.05)
        tryCompare(bar, "travelled", 3, 3000)
        // A change of count jumps to the index: no travel, no stretch.
        bar.count = 3
        bar.index = 1
        bar.count = 5
        compare(bar.travelled, 1)
        compare(bar.stretch, 0)
    }

    function test_selection_bar_jumps_under_reduced_motion() {
        desktop.set(false, false)
        const bar = createTemporaryObject(barComponent, testCase, {index: 0, count: 4})
        bar.index = 3
        compare(bar.travelled, 3)
        compare(bar.stretch, 0)
    }

    function test_press_deforms_and_release_overshoots() {
        const pressable = createTemporaryObject(pressableComponent, testCase)
        mousePress(pressable)
        tryVerify(() => pressable.squashX > 0.9, 2000)
        let lowest = 1
        mouseRelease(pressable)
        for (let i = 0; i < 60 && pressable.squashX !== 0; ++i) {
            lowest = Math.min(lowest, pressable.squashX)
            wait(10)
        }
        verify(lowest < 0, "no overshoot: " + lowest)
    }

    function test_press_does_not_deform_under_reduced_motion() {
        desktop.set(false, false)
        const pressable = createTemporaryObject(pressableComponent, testCase)
        mousePress(pressable)
        wait(150)
        compare(pressable.squashX, 0)
        verify(!pressable.pressed)
        mouseRelease(pressable)
    }

    function test_entrance_waits_for_its_delay_and_a_removed_entry_never_starts() {
        const entry = createTemporaryObject(fadeComponent, testCase, {delay: 200})
        compare(entry.progress, 0)
        tryCompare(entry, "progress", 1, 3000)
        const removed = fadeComponent.createObject(testCase, {delay: 100})
        removed.destroy()
        wait(250)
        const inactive = createTemporaryObject(fadeComponent, testCase, {active: false})
        compare(inactive.progress, 1)
        desktop.set(false, false)
        const reduced = createTemporaryObject(fadeComponent, testCase, {delay: 500})
        compare(reduced.progress, 1)
    }

    function openMenu(anchor) {
        const menu = createTemporaryObject(menuComponent, testCase)
        const finished = createTemporaryObject(spyComponent, testCase, {target: menu, signalName: "finished"})
        menu.openAt(anchor)
        tryCompare(menu, "opened", true)
        return {menu: menu, finished: finished}
    }

    function test_menu_escape_press_only_closes() {
        const m = openMenu(Qt.rect(400, 40, 30, 30))
        // A release of Escape and other keys leave it open (auto-repeat is
        // checked from C++, which can send one).
        keyRelease(Qt.Key_Escape)
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_Return)
        verify(m.menu.opened)
        compare(m.finished.count, 0)
        keyPress(Qt.Key_Escape)
        tryCompare(m.finished, "count", 1)
        compare(m.finished.signalArguments[0][0], "")
    }

    function test_menu_tap_outside_gives_nothing() {
        const m = openMenu(Qt.rect(400, 40, 30, 30))
        mouseClick(testCase, 20, 380)
        tryCompare(m.finished, "count", 1)
        compare(m.finished.signalArguments[0][0], "")
    }

    function findByName(item, name) {
        if (item.objectName === name)
            return item
        const kids = item.children || []
        for (let i = 0; i < kids.length; ++i) {
            const found = findByName(kids[i], name)
            if (found)
                return found
        }
        return null
    }

    function test_menu_tap_on_delete_returns_delete() {
        const m = openMenu(Qt.rect(400, 40, 30, 30))
        tryCompare(m.menu, "appear", 1, 2000)
        const row = findByName(m.menu.contentItem, "menuRow_delete")
        verify(row)
        mouseClick(row)
        tryCompare(m.finished, "count", 1)
        compare(m.finished.signalArguments[0][0], "delete")
    }

    // The rows are made only when a menu first opens; that first opening
    // already knows their height, so a menu low in the window turns upward
    // and stays inside it.
    function test_menu_made_on_first_opening_is_placed_by_its_rows() {
        const menu = createTemporaryObject(menuComponent, testCase)
        compare(findByName(menu.contentItem, "menuRow_delete"), null)
        menu.openAt(Qt.rect(400, 360, 30, 30))
        tryCompare(menu, "opened", true)
        verify(findByName(menu.contentItem, "menuRow_delete"))
        verify(menu.height >= 12 + 2 * 40)
        verify(menu.upward)
        verify(menu.y + menu.height <= testCase.height)
    }

    Component {
        id: glassComponent
        Item {
            width: 300
            height: 200
            property alias panel: panel
            property alias bar: bar
            Rectangle { id: behind; anchors.fill: parent; color: "black" }
            GlassPanel { id: panel; width: 200; height: 100; blur: 28; backdrop: behind; tint: "#80FF0000" }
            GlassBar { id: bar; y: 120; width: 200; height: 50; radius: 12; bottomLine: true; backdrop: behind }
        }
    }

    function test_glass_without_shaders_shows_tint_and_veil() {
        const scene = createTemporaryObject(glassComponent, testCase)
        // The software renderer runs no shader: no frost, the tint still.
        verify(!scene.panel.blurring)
        waitForRendering(scene)
        const image = grabImage(scene)
        const c = image.pixel(100, 60)
        verify(c.r > 0.4 && c.g < 0.2, "tint missing: " + c)
        // A rounded bar has the rim and never the bottom line.
        verify(scene.bar.liquidRim)
        verify(!findByName(scene.bar, "bottomLine").visible)
    }

    Component {
        id: markComponent
        Q7Mark { width: 120; height: 60 }
    }

    function test_mark_in_a_wide_area_draws_from_the_top_left() {
        const mark = createTemporaryObject(markComponent, testCase)
        waitForRendering(mark)
        const image = grabImage(mark)
        const green = p => Math.abs(p.r - Theme.brand.r) < 0.02 && Math.abs(p.g - Theme.brand.g) < 0.02
                           && Math.abs(p.b - Theme.brand.b) < 0.02
        // Body at 0.6 S down, S = 60: inside the square, nothing beyond it.
        verify(green(image.pixel(30, 40)))
        verify(!green(image.pixel(90, 40)))
        // A pupil hole.
        verify(!green(image.pixel(Math.round(0.32 * 60), Math.round(0.3 * 60))))
        verify(green(image.pixel(Math.round(0.32 * 60), Math.round(0.3 * 60) - 7)))
    }
}
