import QtQml

// The settings state's model listing and writers.
QtObject {
    id: settings

    property string model: "kimi-k2"
    property bool modelsBusy: false
    property var models: []
    property bool modelsFetched: false
    property string modelsError: ""
    property var stored: []
    property var themeModes: []
    property var fetch: null

    function fetchModels() {
        modelsBusy = true
        models = []
        modelsFetched = false
        modelsError = ""
        fetch = Qt.createComponent("Deferred.qml").createObject(settings)
        return fetch
    }
    function finishFetch(ids, error) {
        modelsBusy = false
        if (ids) {
            models = ids
            modelsFetched = true
        } else {
            modelsError = error
        }
        fetch.settle(undefined)
    }
    function setModel(id) {
        stored = stored.concat([id])
        model = id
        const d = Qt.createComponent("Deferred.qml").createObject(settings)
        d.settle("")
        return d
    }
    function setThemeMode(mode) {
        themeModes = themeModes.concat([mode])
        const d = Qt.createComponent("Deferred.qml").createObject(settings)
        d.settle("")
        return d
    }
}
