import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// A linear progress bar, at least 2.5 px high, in the brand colour; an
// indeterminate one runs a segment across while motion is allowed.
Basic.ProgressBar {
    id: bar

    implicitWidth: 200
    implicitHeight: 2.5

    background: Rectangle {
        implicitHeight: 2.5
        radius: height / 2
        color: Theme.colors.line
    }

    contentItem: Item {
        clip: true
        Rectangle {
            objectName: "fill"
            visible: !bar.indeterminate
            width: bar.visualPosition * parent.width
            height: parent.height
            radius: height / 2
            color: Theme.brand
        }
        Rectangle {
            id: runner
            visible: bar.indeterminate
            width: parent.width * 0.35
            height: parent.height
            radius: height / 2
            color: Theme.brand
            x: Theme.reducedMotion ? (parent.width - width) / 2 : -width
            XAnimator on x {
                running: bar.indeterminate && bar.visible && !Theme.reducedMotion
                from: -runner.width
                to: runner.parent.width
                duration: 1200
                loops: Animation.Infinite
            }
        }
    }
}
