import QtQuick
import QtTest
import QtQuick.Layouts
import Q7

TestCase {
    id: testCase
    name: "DesignKit"
    width: 360
    height: 480
    visible: true
    when: windowShown

    function init() {
        desktop.set(false, false)
        Theme.mode = "light"
    }
    function cleanup() {
        TransientMessages.dismiss()
    }

    Component {
        id: dialogComponent
        Q7Dialog {
            title: "改个名"
            preferredWidth: 400
            Q7Label { text: "内容" }
            actions: [
                Q7Button { kind: "text"; text: "算了" },
                Q7Button { kind: "text"; text: "改" }
            ]
        }
    }
    // Taller than the test window: its content has to scroll.
    Component {
        id: longDialogComponent
        Q7Dialog {
            title: "添加钩子"
            rejectText: "取消"
            acceptText: "保存"
            Repeater {
                model: 12
                Q7TextField { objectName: "field" + index; Layout.fillWidth: true }
            }
        }
    }
    Component {
        id: longSheetComponent
        Q7BottomSheet {
            Repeater {
                model: 16
                Q7TextField { objectName: "field" + index; width: parent.width }
            }
        }
    }
    Component {
        id: shortSheetComponent
        Q7BottomSheet {
            Q7TextField { objectName: "field0"; width: parent.width }
        }
    }
    Component {
        id: menuHostComponent
        Item {
            anchors.fill: parent
            property alias menu: menu
            Item {
                GlassMenu { id: menu }
            }
        }
    }
    Component {
        id: dialogMenuComponent
        Q7Dialog {
            property alias menu: menu
            title: "对话"
            Item {
                Layout.preferredHeight: 40
                GlassMenu { id: menu }
            }
        }
    }
    Component {
        id: hostComponent
        Item {
            width: 360
            height: 480
            TransientMessageHost {}
        }
    }
    Component {
        id: stackComponent
        Q7PageStack {
            width: 360
            height: 480
            initialItem: Item {}
        }
    }
    Component {
        id: pageComponent
        Rectangle {
            property string caption
            color: "transparent"
            Q7Label { text: parent.caption }
        }
    }
    Component {
        id: sliderComponent
        Q7Slider { width: 220; from: 0; to: 10; stepSize: 1 }
    }
    Component {
        id: barComponent
        Q7ProgressBar { width: 200; value: 0.25 }
    }

    function test_dialog_keeps_24_px_from_a_narrow_window_and_closes_on_outside_tap() {
        const dialog = createTemporaryObject(dialogComponent, testCase)
        dialog.open()
        tryCompare(dialog, "opened", true)
        compare(dialog.width, testCase.width - 48)
        verify(dialog.x >= 24)
        mouseClick(testCase, 4, 4)
        tryCompare(dialog, "visible", false)
        dialog.open()
        tryCompare(dialog, "opened", true)
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
    }

    function test_transient_message_hides_after_its_clock_time() {
        const host = createTemporaryObject(hostComponent, testCase)
        const box = findChild(host, "transientMessage")
        verify(!box.visible)
        TransientMessages.show("已加入队列", 4000)
        tryCompare(box, "opacity", 1)
        verify(box.y + box.height <= host.height - 16)
        testClock.advance(3999)
        compare(box.shown, true)
        testClock.advance(1)
        compare(box.shown, false)
        tryCompare(box, "visible", false)
    }

    function test_route_pushes_a_page_with_its_properties_and_pops_back() {
        const stack = createTemporaryObject(stackComponent, testCase)
        Q7Route.stack = stack
        const route = Q7Route.push(pageComponent, {caption: "连接器"})
        compare(Q7Route.depth, 2)
        compare(route.pageItem.caption, "连接器")
        tryCompare(route.pageItem, "width", stack.width)
        // The page came in on its own backdrop and ends in place, opaque.
        tryCompare(route, "opacity", 1)
        tryCompare(route, "y", 0)
        Q7Route.pop()
        tryCompare(stack, "busy", false)
        compare(Q7Route.depth, 1)
        // The first page is never popped.
        Q7Route.pop()
        compare(Q7Route.depth, 1)
        Q7Route.stack = null
        compare(Q7Route.push(pageComponent, {}), null)
    }

    function test_slider_and_progress_follow_their_values() {
        const slider = createTemporaryObject(sliderComponent, testCase)
        mouseClick(slider, slider.width - 4, slider.height / 2)
        compare(slider.value, 10)
        const bar = createTemporaryObject(barComponent, testCase)
        const fill = findChild(bar, "fill")
        tryCompare(fill, "width", bar.availableWidth * 0.25)
        verify(bar.height >= 2.5)
    }

    function test_content_that_scrolls_shows_it_at_rest_data() {
        return [
            { tag: "dialog", component: longDialogComponent, scroller: "dialogScroller" },
            { tag: "sheet", component: longSheetComponent, scroller: "sheetScroller" },
        ]
    }

    function test_content_that_scrolls_shows_it_at_rest(data) {
        const popup = createTemporaryObject(data.component, testCase)
        popup.open()
        tryCompare(popup, "opened", true)
        const scroller = findChild(popup.contentItem, data.scroller) || popup.contentItem
        compare(scroller.objectName, data.scroller)
        const bar = findChild(scroller, "scrollBar")
        const above = findChild(scroller, "fadeAbove")
        const below = findChild(scroller, "fadeBelow")
        verify(scroller.interactive)
        // Nobody has scrolled yet: the bar shows anyway, and the cut edge
        // below fades out.
        tryCompare(bar.contentItem, "opacity", 1)
        tryCompare(below, "visible", true)
        compare(above.visible, false)
        // The bar keeps a gutter of its own: no field lies under it.
        const field = findChild(scroller, "field0")
        verify(field.mapToItem(scroller, field.width, 0).x <= bar.x,
               "a field runs under the scroll bar")

        scroller.contentY = scroller.contentHeight - scroller.height
        tryCompare(below, "visible", false)
        tryCompare(above, "visible", true)
        compare(bar.contentItem.opacity, 1)
    }

    function test_content_that_fits_shows_no_scroll_cue_data() {
        return [
            { tag: "dialog", component: dialogComponent, scroller: "dialogScroller" },
            { tag: "sheet", component: shortSheetComponent, scroller: "sheetScroller" },
        ]
    }

    function test_content_that_fits_shows_no_scroll_cue(data) {
        const popup = createTemporaryObject(data.component, testCase)
        popup.open()
        tryCompare(popup, "opened", true)
        const scroller = findChild(popup.contentItem, data.scroller) || popup.contentItem
        compare(scroller.objectName, data.scroller)
        verify(!scroller.interactive)
        compare(findChild(scroller, "scrollBar").contentItem.opacity, 0)
        compare(findChild(scroller, "fadeAbove").visible, false)
        compare(findChild(scroller, "fadeBelow").visible, false)
    }

    function test_the_main_button_of_a_dialog_is_filled() {
        const dialog = createTemporaryObject(longDialogComponent, testCase)
        dialog.open()
        tryCompare(dialog, "opened", true)
        const confirm = findChild(dialog.contentItem, "confirmButton")
        compare(confirm.kind, "filled")
        compare(confirm.background.color, Theme.brand)
        compare(confirm.tone, Qt.color("white"))
        dialog.acceptDanger = true
        compare(confirm.background.color, Theme.colors.danger)
        compare(findChild(dialog.contentItem, "cancelButton").kind, "text")
    }

    function test_a_menu_frosts_the_screen_it_was_declared_in() {
        const host = createTemporaryObject(menuHostComponent, testCase)
        host.menu.openAt(Qt.rect(100, 100, 20, 20))
        tryCompare(host.menu, "opened", true)
        // The whole page, not the item the menu sits in: what lies behind
        // the glass is wherever the menu is placed.
        compare(host.menu.frosted, testCase)
        // Nothing is blurred without shaders: the glass is then opaque, so
        // no text behind it reads through.
        const tint = findChild(host.menu.contentItem, "tint")
        compare(tint.color.a, 1)
        compare(tint.color, Theme.colors.raisedSurface)
        host.menu.close()
        tryCompare(host.menu, "visible", false)
    }

    function test_a_menu_inside_a_dialog_frosts_the_dialog() {
        const dialog = createTemporaryObject(dialogMenuComponent, testCase)
        dialog.open()
        tryCompare(dialog, "opened", true)
        dialog.menu.openAt(Qt.rect(100, 100, 20, 20))
        tryCompare(dialog.menu, "opened", true)
        compare(dialog.menu.frosted, dialog.contentItem.parent)
        dialog.menu.close()
        tryCompare(dialog.menu, "visible", false)
    }
}
