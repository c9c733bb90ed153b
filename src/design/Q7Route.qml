pragma Singleton
import QtQuick

// The page route every sub-screen is pushed with. The shell hands it its
// page stack; screens call `Q7Route.push(component, properties)` and a
// pushed page leaves with `Q7Route.pop()`.
QtObject {
    // The shell's Q7PageStack, named as an Item: the pages the stack shows
    // read this singleton, and a singleton naming their stack's type would
    // make the two depend on each other. So its members are read by name.
    property Item stack: null
    // qmllint disable type
    readonly property int depth: stack ? stack.depth : 0

    function push(component, properties) {
        return stack ? stack.pushPage(component, properties || {}) : null
    }
    function pop() {
        if (stack && stack.depth > 1)
            stack.pop()
    }
    // qmllint enable type
}
