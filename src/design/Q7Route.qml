pragma Singleton
import QtQuick
import Q7

// The page route every sub-screen is pushed with. The shell hands it its
// page stack; screens call `Q7Route.push(component, properties)` and a
// pushed page leaves with `Q7Route.pop()`.
QtObject {
    property Q7PageStack stack: null
    readonly property int depth: stack ? stack.depth : 0

    function push(component, properties) {
        return stack ? stack.pushPage(component, properties || {}) : null
    }
    function pop() {
        if (stack && stack.depth > 1)
            stack.pop()
    }
}
