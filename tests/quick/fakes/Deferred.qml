import QtQml

// A thenable the test settles by hand, standing in for a QmlTask.
QtObject {
    property var callbacks: []
    property bool settled: false
    property var value

    function then(callback) {
        if (settled)
            callback(value)
        else
            callbacks.push(callback)
        return this
    }
    function settle(result) {
        settled = true
        value = result
        const waiting = callbacks
        callbacks = []
        for (const callback of waiting)
            callback(result)
    }
}
