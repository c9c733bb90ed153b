import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Q7
import "fakes"

TestCase {
    id: testCase
    name: "AppShell"
    width: 1000
    height: 700
    visible: true
    when: windowShown

    property var shell: null
    property var chat: null
    property var settings: null

    Component { id: chatComponent; FakeChat {} }
    Component { id: settingsComponent; FakeSettings {} }
    // A chat page with what must survive: a draft, pending attachments and
    // a scroll position.
    Component {
        id: chatPageComponent
        Item {
            property var openSettings: null
            property var showChat: null
            property bool routeOnTop: true
            property var attachments: []
            property alias draft: draft.text
            property alias scroll: list.contentY
            TextInput { id: draft; objectName: "draft"; width: 200; height: 20 }
            ListView {
                id: list
                y: 30
                width: 200
                height: 100
                model: 100
                delegate: Rectangle { width: 200; height: 20 }
            }
        }
    }
    Component {
        id: skillsPageComponent
        Item { property bool root: false }
    }
    Component {
        id: shellComponent
        AppShell {
            width: 1000
            height: 700
            pageComponents: ({ChatPage: chatPageComponent, MemoryPage: skillsPageComponent,
                              SkillsPage: skillsPageComponent, SettingsPage: skillsPageComponent})
        }
    }

    // Made a little per frame, as the splash makes the application page.
    Component {
        id: shellMadeInSteps
        Loader {
            width: 1000
            height: 700
            asynchronous: true
            sourceComponent: shellComponent
        }
    }

    function day(offsetDays, hour) {
        const now = new Date(testClock.nowMillis())
        return new Date(now.getFullYear(), now.getMonth(), now.getDate() + offsetDays, hour, 0).getTime()
    }

    function init() {
        desktop.set(false, true)
        Theme.mode = "light"
        chat = createTemporaryObject(chatComponent, testCase)
        settings = createTemporaryObject(settingsComponent, testCase)
        chat.conversations = [
            {id: "c1", title: "周报 ABC", createdAt: day(0, 1), updatedAt: day(0, 1)},
            {id: "c2", title: "爬虫调研", createdAt: day(-1, 9), updatedAt: day(-1, 9)},
            {id: "c3", title: "  ", createdAt: day(-9, 9), updatedAt: day(-9, 9)}
        ]
        chat.conversationId = "c1"
        shell = createTemporaryObject(shellComponent, testCase, {chat: chat, settings: settings})
        waitForRendering(shell)
    }
    function cleanup() {
        TransientMessages.dismiss()
    }

    function sidebar() { return findChild(shell, "sidebar") }
    function tile(id) { return findChild(shell, "tile:" + id) }

    function test_899_shows_the_bottom_bar_and_900_the_sidebar() {
        const pages = findChild(shell, "pages")
        shell.width = 899
        const bar = findChild(shell, "bottomBar")
        verify(bar.visible)
        verify(!sidebar().visible)
        compare(pages.x, 0)
        compare(pages.height, shell.height - bar.height)
        shell.width = 900
        tryVerify(() => findChild(shell, "bottomBar") === null, 1000, "a wide window makes no bottom bar")
        verify(sidebar().visible)
        compare(pages.x, 260)
        compare(pages.width, 640)
        compare(pages.height, shell.height)
    }

    function test_pages_keep_their_state_across_tabs_and_the_900_px_switch() {
        const chatPage = shell.page(0)
        chatPage.draft = "写到一半的话"
        chatPage.attachments = ["a.txt"]
        chatPage.scroll = 400
        shell.go(1)
        shell.width = 800
        shell.go(0)
        shell.width = 1000
        shell.width = 899
        compare(shell.page(0), chatPage)
        compare(chatPage.draft, "写到一半的话")
        compare(chatPage.attachments, ["a.txt"])
        compare(chatPage.scroll, 400)
        // The skills tab is a tab, not a pushed page.
        shell.go(2)
        compare(shell.page(2).root, true)
    }

    function test_tabs_are_made_when_first_shown_and_kept() {
        compare(shell.page(1), null)
        compare(shell.page(2), null)
        compare(shell.page(3), null)
        shell.go(3)
        const settingsPage = shell.page(3)
        verify(settingsPage !== null)
        compare(shell.page(1), null)
        shell.go(1)
        const memoryPage = shell.page(1)
        verify(memoryPage !== null)
        compare(shell.page(3), settingsPage)
        shell.go(0)
        compare(shell.page(1), memoryPage)
        compare(shell.page(3), settingsPage)
        compare(shell.page(2), null)
        // Kept pages are hidden while another tab shows.
        verify(!memoryPage.visible)
        verify(shell.page(0).visible)
    }

    function test_a_shell_made_in_steps_shows_the_chat_tab() {
        const host = createTemporaryObject(shellMadeInSteps, testCase)
        tryCompare(host, "status", Loader.Ready)
        const chatTab = findChild(host.item, "page:ChatPage")
        tryVerify(() => chatTab.visible && chatTab.width > 0 && host.item.page(0) !== null)
        for (const other of ["MemoryPage", "SkillsPage", "SettingsPage"])
            verify(!findChild(host.item, "page:" + other).visible, other)
    }

    function test_the_chat_pages_way_to_settings_moves_the_narrow_bar() {
        shell.width = 700
        const selection = findChild(findChild(shell, "bottomBar"), "selection")
        compare(selection.index, 0)
        shell.page(0).openSettings()
        compare(shell.currentIndex, 3)
        compare(selection.index, 3)
        verify(findChild(findChild(shell, "bottomBar"), "nav3").selected)
        mouseClick(findChild(findChild(shell, "bottomBar"), "nav1"))
        compare(shell.currentIndex, 1)
    }

    function test_the_chat_page_can_bring_itself_to_the_front() {
        shell.go(2)
        compare(shell.currentIndex, 2)
        shell.page(0).showChat()
        compare(shell.currentIndex, 0)
    }

    Component {
        id: pushedPage
        Rectangle { color: "white" }
    }

    // From a tab or from pages pushed over one (two deep), the chat page
    // comes to the front, and the page hears whether anything covers it.
    function test_the_chat_page_comes_back_from_pushed_pages() {
        const chatPage = shell.page(0)
        verify(chatPage.routeOnTop)
        const cases = [{tab: 3, pushes: 1}, {tab: 2, pushes: 1}, {tab: 3, pushes: 2}, {tab: 0, pushes: 1},
                       {tab: 1, pushes: 0}]
        for (const c of cases) {
            shell.go(c.tab)
            for (let i = 0; i < c.pushes; ++i)
                verify(Q7Route.push(pushedPage, {}) !== null)
            compare(shell.routeDepth, 1 + c.pushes)
            compare(chatPage.routeOnTop, c.pushes === 0)
            chatPage.showChat()
            compare(shell.currentIndex, 0, JSON.stringify(c))
            compare(shell.routeDepth, 1, JSON.stringify(c))
            verify(chatPage.routeOnTop)
        }
    }

    function test_pages_are_found_by_name_in_the_module() {
        verify(ShellKit.pageUrl("ChatPage").startsWith("qrc:/qt/qml/Q7/pages/"))
        compare(ShellKit.pageUrl("NoSuchPage"), "")
        compare(ShellKit.pageUrl("../shell/AppShell"), "")
    }

    function test_sidebar_groups_by_day_and_marks_the_open_conversation() {
        tryVerify(() => tile("c3") !== null)
        const list = findChild(sidebar(), "conversationList")
        compare(list.count, 6)
        verify(tile("c1").active)
        verify(!tile("c2").active)
        // A blank title shows "没起名".
        compare(findChild(tile("c3"), "title").text, "没起名")
        chat.conversationId = "c2"
        verify(tile("c2").active)
        verify(chat.reloads >= 1)
    }

    function test_two_quick_taps_open_only_the_first_and_return_to_chat() {
        shell.go(2)
        tryVerify(() => tile("c3") !== null)
        mouseClick(tile("c2"))
        mouseClick(tile("c3"))
        // The new-conversation button is off while the open runs.
        verify(!findChild(sidebar(), "newConversation").enabled)
        compare(chat.callsOf("open").length, 1)
        compare(chat.callsOf("open")[0].args[0], "c2")
        compare(shell.currentIndex, 2)
        chat.settleAll()
        tryCompare(sidebar(), "busy", false)
        compare(shell.currentIndex, 0)
        mouseClick(tile("c3"))
        compare(chat.callsOf("open").length, 2)
        chat.settleAll()
    }

    function test_search_filters_and_closing_it_shows_everything_again() {
        const sb = sidebar()
        mouseClick(findChild(sb, "searchToggle"))
        const field = findChild(sb, "searchField")
        tryVerify(() => field.activeFocus)
        keyClick("a")
        keyClick("b")
        keyClick("c")
        const list = findChild(sb, "conversationList")
        tryCompare(list, "count", 2)
        field.text = "没起名"
        tryCompare(list, "count", 0)
        compare(findChild(sb, "emptyLine").text, "没有匹配的对话")
        verify(findChild(sb, "emptyLine").visible)
        mouseClick(findChild(sb, "searchToggle"))
        compare(field.text, "")
        tryCompare(list, "count", 6)
        chat.conversations = []
        compare(findChild(sb, "emptyLine").text, "还没有对话")
    }

    function test_side_nav_pill_follows_the_tab_and_hides_on_chat() {
        const pill = findChild(sidebar(), "navSelection")
        verify(!pill.visible)
        mouseClick(findChild(sidebar(), "sideNav1"))
        compare(shell.currentIndex, 1)
        compare(pill.index, 0)
        verify(pill.visible)
        shell.go(0)
        verify(!pill.visible)
    }

    function test_theme_toggle_stores_the_opposite_of_what_is_shown() {
        const toggle = findChild(sidebar(), "themeToggle")
        compare(toggle.tip, "切到深色")
        mouseClick(toggle)
        compare(settings.themeModes, [2])
        Theme.mode = "dark"
        compare(toggle.tip, "切到白天")
        mouseClick(toggle)
        compare(settings.themeModes, [2, 1])
    }

    function test_model_fetch_failure_shows_a_transient_message() {
        const data = [
            {error: "HTTP 500：服务挂了", text: "没拉到模型清单：HTTP 500：服务挂了 去设置里手填也行。"},
            {error: "", text: "没拉到模型清单，去设置里直接手填也行。"}
        ]
        const chip = findChild(sidebar(), "modelChip")
        for (const row of data) {
            mouseClick(chip)
            verify(chip.busy)
            verify(findChild(chip, "spinner").visible)
            // While the listing is fetched, rows and the new button do nothing.
            mouseClick(tile("c2"))
            compare(chat.callsOf("open").length, 0)
            settings.finishFetch(null, row.error)
            tryCompare(TransientMessages, "text", row.text)
            verify(TransientMessages.shown)
            tryCompare(chip, "busy", false)
        }
        compare(settings.stored, [])
    }

    function test_model_picker_from_the_chip_stores_the_pick_and_cancel_stores_nothing() {
        const ids = []
        for (let i = 0; i < 118; ++i)
            ids.push("model-" + i)
        ids.push("gpt-4o", "openai/GPT-4.1")
        const chip = findChild(sidebar(), "modelChip")
        mouseClick(chip)
        settings.finishFetch(ids, "")
        let picker = null
        tryVerify(() => (picker = findPicker()) !== null && picker.opened)
        compare(picker.title, "选一个模型（共 120 个）")
        const filter = findChild(picker, "filterField")
        tryVerify(() => filter.activeFocus)
        filter.text = " GPT "
        compare(picker.shown, ["gpt-4o", "openai/GPT-4.1"])
        compare(picker.title, "选一个模型（共 120 个）")
        filter.text = "kimi"
        verify(findChild(picker, "noMatch").visible)
        filter.text = "gpt-4o"
        let row = null
        tryVerify(() => (row = findChild(picker.contentItem, "model:gpt-4o")) !== null)
        mouseClick(row)
        tryCompare(settings, "stored", ["gpt-4o"])
        tryCompare(chip, "busy", false)

        // The current model is marked; one not in the listing marks nothing.
        mouseClick(chip)
        settings.finishFetch(ids, "")
        tryVerify(() => (picker = findPicker()) !== null && picker.opened)
        findChild(picker, "filterField").text = "gpt"
        tryVerify(() => findChild(picker.contentItem, "model:openai/GPT-4.1") !== null)
        verify(findChild(findChild(picker.contentItem, "model:gpt-4o"), "check").visible)
        verify(!findChild(findChild(picker.contentItem, "model:openai/GPT-4.1"), "check").visible)
        keyClick(Qt.Key_Escape)
        tryCompare(chip, "busy", false)
        compare(settings.stored, ["gpt-4o"])
    }

    function test_row_menu_deletes_only_after_confirmation_and_renames_through_the_chat() {
        tryVerify(() => tile("c1") !== null)
        const data = [{entry: "delete", confirm: false, deletes: 0, renames: 0},
                      {entry: "delete", confirm: true, deletes: 1, renames: 0},
                      {entry: "rename", confirm: true, deletes: 1, renames: 1}]
        for (const c of data) {
            mouseClick(findChild(tile("c1"), "more"))
            let entry = null
            tryVerify(() => (entry = findChild(testCase.Window.window.contentItem, "menuRow_" + c.entry)) !== null)
            tryVerify(() => entry.opacity === 1)
            mouseClick(entry)
            const name = c.entry === "delete" ? "deleteConversationDialog" : "conversationNameDialog"
            let dialog = null
            tryVerify(() => (dialog = findChild(sidebar(), name)) !== null && dialog.opened)
            if (c.confirm)
                mouseClick(findChild(dialog.contentItem, "confirm"))
            else
                keyClick(Qt.Key_Escape)
            tryVerify(() => findChild(sidebar(), name) === null)
            // The answer reaches the sidebar through a promise, after the
            // dialog has gone.
            tryVerify(() => chat.callsOf("delete").length === c.deletes && chat.callsOf("rename").length === c.renames)
            chat.settleAll()
            tryCompare(sidebar(), "busy", false)
        }
        compare(chat.callsOf("delete").length, 1)
        compare(chat.callsOf("delete")[0].args[0], "c1")
        compare(chat.callsOf("rename").length, 1)
        compare(chat.callsOf("rename")[0].args, ["c1", "周报 ABC"])
    }

    function findPicker() {
        return findChild(sidebar(), "modelPicker")
    }
}
