import QtQuick
import Q7

// Draws the start-up splash its gate decides: the logo's intro, breathing
// and flight into the corner above the application page, which fades in
// under it; the failure screen in place of everything once the boot failed,
// or the refusal screen once another start was found holding the folder.
Item {
    id: splash

    required property SplashGateState gate

    readonly property bool still: Theme.reducedMotion
    readonly property real pupil: 13.824

    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    Binding { target: splash.gate; property: "viewWidth"; value: splash.width }
    Binding { target: splash.gate; property: "viewHeight"; value: splash.height }

    // The application's types (and the chat page's, which the shell loads by
    // name) are read on QML's loader thread from the start, beside the
    // window's first frame, and kept: when the boot has finished the page is
    // only made, and the shell's loader finds the chat page's ready.
    readonly property var preloaded: [
        Qt.createComponent("Q7App.qml", Component.Asynchronous),
        Qt.createComponent(ShellKit.pageUrl("ChatPage"), Component.Asynchronous)
    ]

    // Made unseen, a little per frame, while the intro plays, as soon as the
    // boot has succeeded: at 0.28 of the exit the page is only shown. What
    // is not made by then is finished at once, as it would have been made.
    // Named by its file, not declared here: a declared type is loaded with
    // the window, the whole application's types with it, before the splash
    // can draw its first frame.
    Loader {
        id: page
        objectName: "applicationPage"
        width: splash.width
        height: splash.height
        y: splash.gate.pageOffsetY
        opacity: splash.gate.pageOpacity
        visible: splash.gate.built
        // Set, not bound: the page's own "ready" changes the gate, which
        // would run a binding on the gate again while it is being written.
        asynchronous: true
        active: splash.gate.hasResult && !splash.gate.failed
        sourceComponent: splash.preloaded[0]
        onLoaded: splash.gate.pageReady = true
    }
    Connections {
        target: splash.gate
        function onChanged() {
            if (splash.gate.built && page.asynchronous)
                page.asynchronous = false
        }
    }
    readonly property bool pageShown: splash.gate.built && page.status === Loader.Ready
    onPageShownChanged: if (pageShown) revealAt = Date.now()

    Item {
        id: overlay
        anchors.fill: parent
        visible: !splash.gate.done && !splash.gate.failed

        Rectangle {
            objectName: "splashBackdrop"
            anchors.fill: parent
            color: Theme.colors.background
            opacity: splash.gate.backdropOpacity
        }

        Item {
            id: logo
            objectName: "splashMark"
            width: 96
            height: 96
            x: splash.gate.markX - width / 2
            y: splash.gate.markY - height / 2 + splash.gate.markOffsetY
            opacity: splash.gate.markOpacity
            scale: splash.gate.markScale

            Q7Mark {
                anchors.fill: parent
                size: 96
            }

            Repeater {
                model: [0.32, 0.68]

                // Only the upper part of the lid is drawn: the eye closes
                // from the top.
                Item {
                    required property real modelData
                    // qmllint disable unqualified
                    x: modelData * 96 - splash.pupil / 2
                    y: 28.8 - splash.pupil / 2
                    width: splash.pupil
                    height: splash.pupil * splash.gate.lid
                    visible: splash.gate.lid > 0
                    // qmllint enable unqualified
                    clip: true

                    Rectangle {
                        // qmllint disable unqualified
                        width: splash.pupil
                        height: splash.pupil
                        radius: splash.pupil / 2
                        // qmllint enable unqualified
                        color: Theme.brand
                    }
                }
            }
        }
    }

    Loader {
        objectName: "failurePage"
        anchors.fill: parent
        source: !splash.gate.failed ? "" : splash.gate.refused ? "StartRefused.qml" : "BootFailure.qml"
        onLoaded: {
            if (splash.gate.refused) {
                item.title = Qt.binding(() => splash.gate.refusalTitle)
                item.text = Qt.binding(() => splash.gate.errorText)
            } else {
                item.errorText = Qt.binding(() => splash.gate.errorText)
            }
        }
    }

    // The four controllers run on the wall clock, the intro from the first
    // frame on. Qt Quick's own animation clock steps 16.7 ms a frame however
    // long the frame took (unless frames are very late), so while the page
    // was being made behind the splash, in frames of 20 to 30 ms, the 600 ms
    // intro took a second.
    readonly property int introMs: still ? 0 : 600
    readonly property int exitMs: still ? 0 : 420
    readonly property int revealMs: still ? 0 : 300
    readonly property int breathMs: 1600
    // When each began (Date.now()), or -1 while it does not run.
    property real introAt: -1
    property bool introRunning: true
    property real exitAt: -1
    property real revealAt: -1
    property real breathAt: -1

    function progress(at, duration, now) {
        return duration <= 0 ? 1 : Math.min(1, Math.max(0, (now - at) / duration))
    }
    function tick(now) {
        const g = splash.gate
        if (introRunning) {
            if (introAt < 0)
                introAt = now
            g.intro = progress(introAt, introMs, now)
            if (g.intro >= 1) {
                introRunning = false
                g.introCompleted()
            }
        }
        if (g.breathing && !still) {
            if (breathAt < 0)
                breathAt = now
            const t = ((now - breathAt) / breathMs) % 2
            g.breath = t <= 1 ? t : 2 - t
        }
        if (exitAt >= 0) {
            g.exit = progress(exitAt, exitMs, now)
            if (g.exit >= 1) {
                exitAt = -1
                g.exitCompleted()
            }
        }
        if (revealAt >= 0) {
            g.reveal = progress(revealAt, revealMs, now)
            if (g.reveal >= 1)
                revealAt = -1
        }
    }

    FrameAnimation {
        running: !splash.gate.failed && (splash.introRunning || splash.exitAt >= 0 || splash.revealAt >= 0
                                         || (splash.gate.breathing && !splash.still))
        onTriggered: splash.tick(Date.now())
    }

    Connections {
        target: splash.gate
        function onExitStarted() {
            splash.breathAt = -1
            splash.exitAt = Date.now()
        }
    }
}
