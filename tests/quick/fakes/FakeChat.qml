import QtQml

// The chat state's conversation surface: every operation is recorded and
// answers a Deferred the test settles.
QtObject {
    id: chat

    property var conversations: []
    property string conversationId: ""
    property var calls: []
    property var pending: []
    property int reloads: 0

    function answer(name, args) {
        calls = calls.concat([{name: name, args: args}])
        const d = Qt.createComponent("Deferred.qml").createObject(chat)
        pending = pending.concat([d])
        return d
    }
    function settleAll() {
        const waiting = pending
        pending = []
        for (const d of waiting)
            d.settle(undefined)
    }
    function callsOf(name) {
        return calls.filter(c => c.name === name)
    }

    function reloadConversations() { reloads += 1 }
    function openConversation(id) { return answer("open", [id]) }
    function newConversation() { return answer("new", []) }
    function renameConversation(id, title) { return answer("rename", [id, title]) }
    function deleteConversation(id) { return answer("delete", [id]) }
}
