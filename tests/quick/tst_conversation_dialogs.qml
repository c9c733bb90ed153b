import QtQuick
import QtTest
import Q7
import "fakes"

TestCase {
    id: testCase
    name: "ConversationDialogs"
    width: 800
    height: 600
    visible: true
    when: windowShown

    property var chat: null
    property var answers: []

    Component { id: chatComponent; FakeChat {} }
    Item { id: context; width: 10; height: 10 }

    function init() {
        desktop.set(false, true)
        Theme.mode = "light"
        answers = []
        chat = createTemporaryObject(chatComponent, testCase)
        chat.conversations = [
            {id: "c1", title: "周报", updatedAt: testClock.nowMillis()},
            {id: "c2", title: "", updatedAt: testClock.nowMillis() - 86400000 * 3},
            {id: "c3", title: "爬虫调研", updatedAt: testClock.nowMillis() - 86400000 * 40}
        ]
        chat.conversationId = "c1"
    }

    // A failed test leaves no dialog open for the next one.
    function cleanup() {
        for (const name of ["conversationsDialog", "conversationNameDialog", "deleteConversationDialog"]) {
            const dialog = dialogNamed(name)
            if (dialog)
                dialog.destroy()
        }
        wait(0)
    }

    function record(value) { answers = answers.concat([value]) }
    function dialogNamed(name) { return findChild(context, name) }
    function row(dialog, id) { return findChild(dialog.contentItem, "row:" + id) }

    function openConversations() {
        ShellDialogs.showConversationsDialog(context, chat).then(() => record("closed"))
        let dialog = null
        tryVerify(() => (dialog = dialogNamed("conversationsDialog")) !== null && dialog.opened)
        tryVerify(() => row(dialog, "c3") !== null)
        return dialog
    }

    function test_rename_answers_the_typed_text_as_typed_or_null() {
        const data = [
            {keys: "   ", accept: "confirm", want: "   "},
            {keys: "新名字", accept: "enter", want: "新名字"},
            {keys: "x", accept: "escape", want: null},
            {keys: "x", accept: "outside", want: null}
        ]
        for (const c of data) {
            answers = []
            ShellDialogs.askConversationName(context, "周报").then(text => record(text))
            let dialog = null
            tryVerify(() => (dialog = dialogNamed("conversationNameDialog")) !== null && dialog.opened)
            const field = findChild(dialog, "nameField")
            tryVerify(() => field.activeFocus)
            compare(field.text, "周报")
            field.text = c.keys
            if (c.accept === "confirm")
                mouseClick(findChild(dialog.contentItem, "confirm"))
            else if (c.accept === "enter")
                keyClick(Qt.Key_Return)
            else if (c.accept === "escape")
                keyClick(Qt.Key_Escape)
            else
                mouseClick(testCase, 5, 5)
            tryCompare(testCase, "answers", [c.want])
            tryVerify(() => dialogNamed("conversationNameDialog") === null)
        }
    }

    function test_delete_confirmation_answers_true_false_or_null() {
        const data = [{act: "confirm", want: true}, {act: "cancel", want: false}, {act: "outside", want: null}]
        for (const c of data) {
            answers = []
            ShellDialogs.confirmDeleteConversation(context, "周报").then(yes => record(yes))
            let dialog = null
            tryVerify(() => (dialog = dialogNamed("deleteConversationDialog")) !== null && dialog.opened)
            compare(dialog.title, "删掉这段对话？")
            const confirm = findChild(dialog.contentItem, "confirm")
            compare(confirm.text, "删掉")
            verify(confirm.danger)
            if (c.act === "confirm")
                mouseClick(confirm)
            else if (c.act === "cancel")
                mouseClick(findChild(dialog.contentItem, "cancel"))
            else
                mouseClick(testCase, 5, 5)
            tryCompare(testCase, "answers", [c.want])
            tryVerify(() => dialogNamed("deleteConversationDialog") === null)
        }
    }

    function test_two_quick_taps_open_only_the_first_then_the_dialog_closes() {
        const dialog = openConversations()
        compare(chat.reloads, 1)
        mouseClick(row(dialog, "c2"))
        mouseClick(row(dialog, "c3"))
        mouseClick(findChild(dialog, "newConversation"))
        compare(chat.calls.length, 1)
        compare(chat.calls[0].name, "open")
        compare(chat.calls[0].args[0], "c2")
        verify(dialog.opened)
        chat.settleAll()
        tryCompare(testCase, "answers", ["closed"])
    }

    function test_new_conversation_waits_for_the_chat_then_closes() {
        const dialog = openConversations()
        mouseClick(findChild(dialog, "newConversation"))
        compare(chat.callsOf("new").length, 1)
        verify(dialog.opened)
        chat.settleAll()
        tryCompare(testCase, "answers", ["closed"])
    }

    function test_rows_show_titles_and_mark_the_open_one() {
        const dialog = openConversations()
        verify(row(dialog, "c1").active)
        compare(row(dialog, "c2").title, "新对话")
        chat.conversations = []
        verify(findChild(dialog, "emptyLine").visible)
        dialog.close()
        tryCompare(testCase, "answers", ["closed"])
    }

    // The chat state replaces a deleted open conversation with a new one;
    // the dialog stays open on the new list.
    function test_deleting_the_open_conversation_keeps_the_dialog_on_the_new_list() {
        const dialog = openConversations()
        dialog.remove("c1", "周报")
        let confirm = null
        tryVerify(() => (confirm = dialogNamed("deleteConversationDialog")) !== null && confirm.opened)
        mouseClick(findChild(confirm.contentItem, "confirm"))
        tryVerify(() => chat.callsOf("delete").length === 1)
        compare(chat.callsOf("delete")[0].args[0], "c1")
        chat.conversations = [{id: "c9", title: "新对话", updatedAt: testClock.nowMillis()}].concat(chat.conversations.slice(1))
        chat.conversationId = "c9"
        tryVerify(() => row(dialog, "c9") !== null)
        verify(row(dialog, "c9").active)
        verify(dialog.opened)
        compare(answers, [])
        // A rename that comes back blank still goes to the chat state,
        // which ignores it.
        dialog.rename("c9", "新对话")
        let ask = null
        tryVerify(() => (ask = dialogNamed("conversationNameDialog")) !== null && ask.opened)
        findChild(ask, "nameField").text = "  "
        mouseClick(findChild(ask.contentItem, "confirm"))
        tryVerify(() => chat.callsOf("rename").length === 1)
        compare(chat.callsOf("rename")[0].args, ["c9", "  "])
        verify(dialog.opened)
        dialog.close()
        tryCompare(testCase, "answers", ["closed"])
    }
}
