pragma Singleton
import QtQuick

// The shared dialogs of the conversation lists and the model picker. Each
// opens over the window of `context` and answers through a promise; the
// dialog goes away once it has answered.
QtObject {
    // Made on first use by file name: the dialogs use this object
    // themselves, so naming their types here would make a cycle.
    property var components: ({})

    function component(file) {
        if (!components[file])
            components[file] = Qt.createComponent(file)
        return components[file]
    }

    function show(component, context, properties) {
        return new Promise(resolve => {
            // A dialog opened from a dialog hangs off the item that shows it.
            const host = context && context.opened !== undefined && context.contentItem ? context.contentItem : context
            const dialog = component.status === Component.Ready ? component.createObject(host, properties) : null
            if (!dialog) {
                console.warn("dialog not made:", component.errorString())
                resolve(null)
                return
            }
            dialog.done.connect(result => {
                resolve(result)
                dialog.destroy()
            })
            dialog.open()
        })
    }

    // The typed text, or null.
    function askConversationName(context, currentTitle) {
        return show(component("ConversationNameDialog.qml"), context,
                    {objectName: "conversationNameDialog", currentTitle: currentTitle || ""})
    }
    // true, false ("算了") or null (dismissed); callers delete only on true.
    function confirmDeleteConversation(context, title) {
        return show(component("DeleteConversationDialog.qml"), context,
                    {objectName: "deleteConversationDialog", conversationTitle: title || ""})
    }
    // Settles when the dialog closes.
    function showConversationsDialog(context, chat) {
        return show(component("ConversationsDialog.qml"), context, {objectName: "conversationsDialog", chat: chat})
    }
    // The chosen model id, or null.
    function pickModel(context, models, current) {
        return show(component("ModelPickerDialog.qml"), context,
                    {objectName: "modelPicker", models: models || [], current: current || ""})
    }
}
