import QtQuick
import QtTest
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
}
