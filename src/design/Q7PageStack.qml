import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// The stack of pushed pages. A push fades the page in while it slides up
// from `slide` of its height below (180 ms, the standard curve); a pop runs
// the same backwards over 240 ms with the standard easing.
Basic.StackView {
    id: stack

    property real slide: 0.018
    readonly property int pushMs: Theme.reducedMotion ? 0 : 180
    readonly property int popMs: Theme.reducedMotion ? 0 : 240

    function pushPage(component, properties) {
        return push(routePage, {page: component, pageProperties: properties || {}})
    }

    Component {
        id: routePage
        RoutePage {}
    }

    pushEnter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: stack.pushMs
                          easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve }
        NumberAnimation { property: "y"; from: stack.height * stack.slide; to: 0; duration: stack.pushMs
                          easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve }
    }
    // The page below stays in view until the new one has covered it.
    pushExit: Transition { PauseAnimation { duration: stack.pushMs } }
    popEnter: Transition {}
    popExit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: stack.popMs
                          easing.type: Easing.BezierSpline; easing.bezierCurve: [0.2, 0, 0, 1, 1, 1] }
        NumberAnimation { property: "y"; from: 0; to: stack.height * stack.slide; duration: stack.popMs
                          easing.type: Easing.BezierSpline; easing.bezierCurve: [0.2, 0, 0, 1, 1, 1] }
    }
    replaceEnter: pushEnter
    replaceExit: pushExit
}
