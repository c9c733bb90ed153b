import QtQuick
import Q7

// A high-contrast backdrop with glass over it: panels without and with
// blur, a rounded bar with its rim, the mark and a menu anchor.
Item {
    id: scene

    property real panelBlur: 28
    property alias menu: menu

    AmbientBackdrop {
        id: backdrop
        anchors.fill: parent

        // Stripes give the blur something to smear.
        Repeater {
            model: 40
            delegate: Rectangle {
                required property int index
                x: index * 24
                y: 0
                width: 12
                height: scene.height
                color: index % 3 === 0 ? "#2F6B43" : index % 3 === 1 ? "#BD4238" : "#1B1814"
            }
        }
        Q7Label { x: 40; y: 300; text: "背景文字 Backdrop text"; size: 26; weight: 600 }
        // A plain patch, so the rim's soft strokes can be measured.
        Rectangle {
            objectName: "patch"
            x: 700; y: 150; width: 200; height: 270
            color: Theme.colors.background
        }
    }

    GlassPanel {
        objectName: "rimPanel"
        x: 720; y: 170; width: 160; height: 120
        radius: 20
        shadows: []
        liquidRim: true
    }

    LiquidSelectionBar {
        x: 720; y: 310; width: 160; height: 36
        index: 1
        count: 3
    }

    LiquidToggle {
        x: 720; y: 366
        value: true
    }

    GlassPanel {
        objectName: "plainPanel"
        x: 40; y: 40; width: 300; height: 160
        radius: 22
        blur: 0
        backdrop: backdrop
        Q7Label { x: 20; y: 20; text: "blur 0"; size: 16; weight: 600 }
    }

    GlassPanel {
        objectName: "frostedPanel"
        x: 380; y: 40; width: 300; height: 160
        radius: 22
        blur: scene.panelBlur
        liquidRim: true
        backdrop: backdrop
        Q7Label { x: 20; y: 20; text: "blur 28 · 磨砂玻璃"; size: 16; weight: 600 }
    }

    GlassBar {
        objectName: "bar"
        x: 40; y: 230; width: 640; height: 56
        radius: 16
        bottomLine: true
        backdrop: backdrop
        Row {
            x: 20
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            Q7Mark { size: 26 }
            Q7Label { text: "Q7"; size: 17; weight: 600; anchors.verticalCenter: parent.verticalCenter }
        }
    }

    Q7Mark { objectName: "mark"; x: 720; y: 40; size: 96 }

    GlassMenu {
        id: menu
        backdrop: backdrop
    }
}
