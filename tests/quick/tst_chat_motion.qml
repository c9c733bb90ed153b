import QtQuick
import QtTest
import Q7

// The chat's endless motions (thinking dots, spinner) under reduced motion:
// they rest in their end state, also when the setting turns on mid-cycle.
TestCase {
    id: testCase
    name: "ChatMotion"
    width: 300
    height: 200
    visible: true
    when: windowShown

    function init() {
        desktop.set(false, true)
    }
    function cleanup() {
        desktop.set(false, true)
    }

    Component {
        id: dotsComponent
        ThinkingDots {}
    }
    Component {
        id: spinnerComponent
        SpinnerRing {}
    }

    function dot(dots, i) {
        for (let k = 0; k < dots.children.length; ++k)
            if (dots.children[k].objectName === "dot" + i)
                return dots.children[k]
        return null
    }

    // Where a cycle ends (= where it starts): dot i at phase 0.16 × i.
    function verifyAtRest(dots) {
        for (let i = 0; i < 3; ++i) {
            const s = Math.sin(2 * Math.PI * 0.16 * i)
            fuzzyCompare(dot(dots, i).y, 8 - 3 * Math.max(s, 0), 0.001, "dot " + i + " y")
            fuzzyCompare(dot(dots, i).opacity, 0.45 + 0.55 * (0.5 + 0.5 * s), 0.001, "dot " + i + " opacity")
        }
    }

    function test_dots_rest_under_reduced_motion_data() {
        return [
            {tag: "reduced from the start", midCycle: false},
            {tag: "reduced while moving", midCycle: true},
        ]
    }
    function test_dots_rest_under_reduced_motion(data) {
        if (!data.midCycle)
            desktop.set(false, false)
        const dots = createTemporaryObject(dotsComponent, testCase)
        if (data.midCycle) {
            verify(dots.moving)
            tryVerify(() => dots.progress > 0.25 && dots.progress < 0.75, 10000, "the dots never moved")
            desktop.set(false, false)
        }
        verify(!dots.moving)
        verifyAtRest(dots)
        // And they move again once the setting is off.
        desktop.set(false, true)
        verify(dots.moving)
        tryVerify(() => Math.abs(dot(dots, 0).y - 8) > 0.5, 10000, "the dots stayed still")
    }

    function test_hidden_dots_do_not_cycle() {
        const dots = createTemporaryObject(dotsComponent, testCase, {visible: false})
        verify(!dots.moving)
        dots.visible = true
        verify(dots.moving)
    }

    function test_spinner_stands_upright_under_reduced_motion_data() {
        return [
            {tag: "reduced from the start", midTurn: false},
            {tag: "reduced while turning", midTurn: true},
        ]
    }
    function test_spinner_stands_upright_under_reduced_motion(data) {
        if (!data.midTurn)
            desktop.set(false, false)
        // Outside the scene: Qt 6.4's software renderer keeps a canvas that
        // was drawn turned past the canvas's end; the angle is what counts.
        const ring = createTemporaryObject(spinnerComponent, null)
        if (data.midTurn) {
            tryVerify(() => ring.rotation > 60 && ring.rotation < 300, 10000, "the ring never turned")
            desktop.set(false, false)
        }
        verify(!ring.moving)
        compare(ring.rotation, 0)
        desktop.set(false, true)
        tryVerify(() => ring.rotation > 0, 10000, "the ring stayed still")
    }
}
