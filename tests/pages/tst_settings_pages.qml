import QtQuick
import QtTest
import Q7
import Q7.State

// The settings screens as a user meets them: the home's summaries, the
// section pages and back, the auto-mode warning, the key dialog, the price
// field and the theme choice, over real settings in a temporary folder.
TestCase {
    id: test
    name: "SettingsPages"
    width: 900
    height: 760
    visible: true
    when: windowShown

    Component {
        id: homeComponent
        SettingsHomePage {
            width: test.width
            height: test.height
            settings: settingsState
            skills: skillsState
        }
    }

    function init() {
        failOnWarning(/./)
    }
    // A message still waiting to expire would outlive the test.
    function cleanup() {
        TransientMessages.dismiss()
        wait(20)
    }

    // Items, and the dialogs that live among an item's resources.
    function find(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        const kids = item.data || item.children || []
        for (let i = 0; i < kids.length; ++i) {
            const found = find(kids[i], name)
            if (found)
                return found
        }
        if (item.contentItem && item.contentItem !== item && item.contentItem.parent !== item) {
            const inside = find(item.contentItem, name)
            if (inside)
                return inside
        }
        return null
    }
    function overlay() {
        return test.Window.window.contentItem
    }
    function settle(task) {
        let done = false
        task.then(() => { done = true })
        tryVerify(() => done, 10000)
    }
    function openSection(home, row) {
        mouseClick(find(home, row))
        tryCompare(home, "depth", 2)
        tryCompare(home, "busy", false)
        return home.currentPage
    }

    function test_home_summaries_and_a_section_page_and_back() {
        tryCompare(settingsState, "keyLoading", false)
        const home = createTemporaryObject(homeComponent, test)
        compare(find(home, "groupModel").summary, "深度求索 · 还没设置 Key")
        compare(find(home, "groupBehavior").summary, "自动模式关 · 项目目录未设 · 浏览器临时")
        compare(find(home, "groupAbility").summary, "没有连接器 · 20 个技能")
        compare(find(home, "groupAbout").summary, "跟随系统 · tolvane v38")

        const page = openSection(home, "groupAbout")
        compare(page.title, "外观与关于")
        // "深色" switches the palette and the home's summary at once.
        mouseClick(find(page, "segment_dark"))
        tryCompare(settingsState, "themeMode", ThemeMode.Dark)
        tryCompare(Theme, "mode", "dark")
        compare(find(home, "groupAbout").summary, "深色 · tolvane v38")
        compare(find(page, "versionLine").text, "tolvane v38")
        compare(find(page, "developerLine").text, "开发者：周南屿")
        verify(find(page, "mark").visible)

        mouseClick(find(page, "segment_system"))
        tryCompare(Theme, "mode", "system")
        mouseClick(find(page, "backButton"))
        tryCompare(home, "depth", 1)
    }

    // The file found at the start was no JSON: the home says the run began
    // from the defaults, and that the file is kept.
    function test_home_says_the_settings_file_could_not_be_read() {
        const home = createTemporaryObject(homeComponent, test)
        const notice = find(home, "preferencesNotice")
        verify(notice.visible)
        verify(notice.text.indexOf("读不出来") >= 0, notice.text)
        verify(notice.text.indexOf(prefsFolder) >= 0, notice.text)
        verify(notice.text.indexOf("默认设置") >= 0, notice.text)
    }

    // A change that cannot be written is said on the page where it was made,
    // as not saved, until a write lands again.
    function test_a_change_that_was_not_saved_is_said_on_its_page() {
        const home = createTemporaryObject(homeComponent, test)
        const page = openSection(home, "groupAbout")
        const strip = find(page, "unsavedNotice")
        verify(!strip.visible)
        settle(settingsState.setUnattendedPricePerMillion(0))
        verify(prefsFiles.breakFile())
        const dark = find(page, "segment_dark")
        const before = dark.mapToItem(page, 0, 0).y
        mouseClick(dark)
        tryCompare(settingsState, "themeMode", ThemeMode.Dark)
        tryVerify(() => strip.visible)
        const line = find(page, "unsavedText")
        verify(line.text.indexOf("没有保存") >= 0, line.text)
        verify(line.text.indexOf("preferences.json") >= 0, line.text)
        verify(line.text.indexOf("同名的是一个文件夹") >= 0, line.text)
        verify(strip.y >= find(page, "backButton").height)
        // The strip lies over the page: nothing under it moved.
        compare(dark.mapToItem(page, 0, 0).y, before)
        grabImage(page).save(prefsFiles.screenshot("settings_unsaved_change"))

        verify(prefsFiles.mendFile())
        mouseClick(find(page, "segment_system"))
        tryVerify(() => !strip.visible)
        compare(dark.mapToItem(page, 0, 0).y, before)
        tryCompare(Theme, "mode", "system")
    }

    function test_auto_mode_asks_before_it_goes_on() {
        const home = createTemporaryObject(homeComponent, test)
        const page = openSection(home, "groupBehavior")
        const toggle = find(page, "autoApproveToggle")
        const confirm = find(page, "autoApproveConfirm")

        mouseClick(toggle)
        tryCompare(confirm, "opened", true)
        // A tap outside closes it and leaves auto mode off.
        mouseClick(overlay(), 5, 5)
        tryCompare(confirm, "opened", false)
        wait(50)
        compare(settingsState.autoApprove, false)
        compare(toggle.value, false)

        mouseClick(toggle)
        tryCompare(confirm, "opened", true)
        mouseClick(find(confirm.contentItem, "acceptButton"))
        tryCompare(settingsState, "autoApprove", true)
        tryCompare(toggle, "value", true)
        compare(find(home, "groupBehavior").summary, "自动模式开 · 项目目录未设 · 浏览器临时")

        // Off goes without a question.
        mouseClick(toggle)
        tryCompare(settingsState, "autoApprove", false)
        verify(!confirm.opened)
    }

    function test_key_dialog_masks_the_key_and_forgets_it() {
        const home = createTemporaryObject(homeComponent, test)
        const page = openSection(home, "groupModel")
        const dialog = find(page, "keyDialog")
        compare(find(page, "providerSelector").displayText, "深度求索")
        compare(find(page, "providerSelector").count, 8)
        mouseClick(find(page, "editKey"))
        tryCompare(dialog, "opened", true)
        compare(dialog.title, "填深度求索的 API Key")
        const field = find(dialog.contentItem, "keyField")
        compare(field.echoMode, TextInput.Password)
        compare(field.passwordCharacter, "•")
        verify(field.inputMethodHints & Qt.ImhSensitiveData)
        tryVerify(() => field.activeFocus)
        keyClick(Qt.Key_Space)
        for (const c of "sk-abc")
            keyClick(c)
        keyClick(Qt.Key_Space)
        mouseClick(find(dialog.contentItem, "confirmButton"))
        tryCompare(settingsState, "keyLength", 6)
        compare(field.text, "")
        tryCompare(find(page, "keyStatus"), "text", "Key 已设置（6 位）")
        compare(find(home, "groupModel").summary, "深度求索 · deepseek-flash")
        compare(find(page, "editKey").text, "换一个")

        // Clearing asks first; "算了" keeps the key.
        const clear = find(page, "clearKeyDialog")
        mouseClick(find(page, "clearKey"))
        tryCompare(clear, "opened", true)
        mouseClick(find(clear.contentItem, "cancelButton"))
        tryCompare(clear, "opened", false)
        compare(settingsState.hasKey, true)
        mouseClick(find(page, "clearKey"))
        tryCompare(clear, "opened", true)
        mouseClick(find(clear.contentItem, "confirmButton"))
        tryCompare(settingsState, "hasKey", false)
    }

    function test_price_field_keeps_what_was_typed() {
        const home = createTemporaryObject(homeComponent, test)
        const page = openSection(home, "groupBehavior")
        const field = find(page, "priceField")
        compare(field.text, "")
        mouseClick(field)
        for (const c of "1000")
            keyClick(c)
        tryCompare(settingsState, "unattendedPricePerMillion", 1000)
        for (const c of "x")
            keyClick(c)
        tryCompare(settingsState, "unattendedPricePerMillion", 0)
        compare(field.text, "1000x")
        settle(settingsState.setUnattendedPricePerMillion(3))
        compare(field.text, "1000x")
        mouseClick(find(page, "backButton"))
        tryCompare(home, "depth", 1)
        const again = openSection(home, "groupBehavior")
        compare(find(again, "priceField").text, "3")
        settle(settingsState.setUnattendedPricePerMillion(0))
    }

    function test_persistent_login_notice_is_asked_in_a_dialog() {
        const home = createTemporaryObject(homeComponent, test)
        const page = openSection(home, "groupBehavior")
        const notice = find(page, "persistentNotice")
        page.scrollToEnd()
        wait(50)
        mouseClick(find(page, "segment_persistent"))
        tryCompare(notice, "opened", true)
        mouseClick(find(notice.contentItem, "cancelButton"))
        tryCompare(notice, "opened", false)
        wait(50)
        compare(settingsState.browserProfileMode, BrowserProfile.Anonymous)
        compare(settingsState.browserPersistentNoticeSeen, false)

        mouseClick(find(page, "segment_persistent"))
        tryCompare(notice, "opened", true)
        mouseClick(find(notice.contentItem, "confirmButton"))
        tryCompare(settingsState, "browserProfileMode", BrowserProfile.Persistent)
        compare(settingsState.browserPersistentNoticeSeen, true)
        // The store answers with the new mode at once and tells the screens
        // once the file is written.
        tryCompare(find(page, "modeLine"), "text", "持久：profile 留在 App 数据目录里，登录状态带到下次。")
        tryCompare(find(home, "groupBehavior"), "summary", "自动模式关 · 项目目录未设 · 浏览器持久")
        settle(settingsState.setBrowserProfileMode(BrowserProfile.Anonymous))
    }
}
