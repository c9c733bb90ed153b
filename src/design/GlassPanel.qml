import QtQuick
import Q7

// Frosted glass: shadows, the blurred and saturated backdrop (when `blur`
// is above 0 and a `backdrop` item lies behind), a tint, a white veil, the
// light-reactive rim and the content. Under the software renderer no
// shader runs: the panel shows tint and veil, ringed shadows and an
// unblurred rim.
Item {
    id: root

    default property alias content: holder.data
    property real radius: 16
    property real blur: 0
    property color tint: Theme.colors.glassTint
    property color rimColor: "transparent"
    property var shadows: Theme.colors.isDark ? darkShadows : lightShadows
    property real padding: 0
    property bool liquidRim: false
    // The item the glass frosts; a sibling below the panel.
    property Item backdrop: null

    readonly property bool lit: hover.hovered || press.active
    property real light: 0
    readonly property bool blurring: blur > 0 && backdrop !== null && GraphicsInfo.api !== GraphicsInfo.Software

    readonly property var lightShadows: [
        {color: "#0F1F2A24", x: 0, y: 12, blur: 30, spread: -6},
        {color: "#0A1F2A24", x: 0, y: 2, blur: 6, spread: 0}
    ]
    readonly property var darkShadows: [
        {color: "#1F000000", x: 0, y: 16, blur: 44, spread: -12},
        {color: "#12000000", x: 0, y: 3, blur: 12, spread: 0}
    ]

    implicitWidth: holder.childrenRect.width + 2 * padding
    implicitHeight: holder.childrenRect.height + 2 * padding

    onLitChanged: {
        lightUp.stop()
        lightDown.stop()
        if (Theme.reducedMotion)
            light = lit ? 1 : 0
        else if (lit)
            lightUp.start()
        else
            lightDown.start()
    }
    NumberAnimation { id: lightUp; target: root; property: "light"; to: 1; duration: 240 }
    NumberAnimation { id: lightDown; target: root; property: "light"; to: 0; duration: 300 }

    Repeater {
        model: root.shadows
        delegate: Item {
            id: cast
            required property var modelData
            readonly property color shadowColor: modelData.color
            anchors.fill: parent

            SoftShadow {
                // qmllint disable unqualified
                boxWidth: root.width
                boxHeight: root.height
                boxRadius: root.radius
                // qmllint enable unqualified
                offsetX: cast.modelData.x
                offsetY: cast.modelData.y
                blurRadius: cast.modelData.blur
                spread: cast.modelData.spread
                shadowColor: cast.shadowColor
            }

            // Without shaders: a few widening rings of falling strength.
            Repeater {
                model: GraphicsInfo.api === GraphicsInfo.Software ? 4 : 0
                delegate: Rectangle {
                    required property int index
                    // qmllint disable unqualified
                    readonly property real grow: cast.modelData.spread + cast.modelData.blur * (index + 1) / 8
                    x: cast.modelData.x - grow
                    y: cast.modelData.y - grow
                    width: root.width + 2 * grow
                    height: root.height + 2 * grow
                    radius: Math.max(0, root.radius + grow)
                    color: cast.modelData.color
                    // qmllint enable unqualified
                    opacity: 1 / 4
                }
            }
        }
    }

    // The backdrop is blurred at a fraction of the panel's resolution: a
    // blur this wide leaves nothing finer than a few pixels, and each pass
    // then reads and writes a sixteenth of the pixels and keeps a sixteenth
    // of the texture.
    readonly property int blurScale: blur >= 12 ? 4 : blur >= 4 ? 2 : 1
    readonly property size blurTexture: Qt.size(Math.max(1, Math.ceil(width / blurScale)),
                                                Math.max(1, Math.ceil(height / blurScale)))

    // The frost's layers and passes are made only while the panel frosts:
    // most panels (every answer among them) never blur.
    Loader {
        anchors.fill: parent
        active: root.blurring
        sourceComponent: Item {
            ShaderEffectSource {
                id: behind
                // From the parent: the panel's own entrance transform must
                // not shift what it frosts.
                readonly property point at: root.parent ? root.parent.mapToItem(root.backdrop, root.x, root.y) // qmllint disable unqualified
                                                        : root.mapToItem(root.backdrop, 0, 0)
                visible: false
                // qmllint disable unqualified
                sourceItem: root.backdrop
                sourceRect: Qt.rect(at.x, at.y, root.width, root.height)
                textureSize: root.blurTexture
                // qmllint enable unqualified
                live: true
            }

            ShaderEffect {
                id: horizontal
                anchors.fill: parent
                property variant source: behind
                property point texelStep: Qt.point(1 / root.blurTexture.width, 0) // qmllint disable unqualified
                property real blurSigma: root.blur / root.blurScale // qmllint disable unqualified
                property real saturate: 0
                property size size: Qt.size(width, height)
                property real radius: -1
                fragmentShader: "qrc:/q7/design/shaders/blur.frag.qsb"
            }

            ShaderEffectSource {
                id: horizontalPass
                visible: false
                sourceItem: horizontal
                textureSize: root.blurTexture // qmllint disable unqualified
                hideSource: true
            }

            // Both blur passes run at the reduced size into textures of
            // their own, redrawn only when what lies behind changes: a frame
            // drawn for anything else (a blinking caret, a typed character)
            // costs the panel one sample a pixel, not the blur again.
            ShaderEffect {
                id: vertical
                anchors.fill: parent
                property variant source: horizontalPass
                property point texelStep: Qt.point(0, 1 / root.blurTexture.height) // qmllint disable unqualified
                property real blurSigma: root.blur / root.blurScale // qmllint disable unqualified
                property real saturate: 1
                property size size: Qt.size(width, height)
                property real radius: -1
                fragmentShader: "qrc:/q7/design/shaders/blur.frag.qsb"
            }

            ShaderEffectSource {
                id: verticalPass
                visible: false
                sourceItem: vertical
                textureSize: root.blurTexture // qmllint disable unqualified
                hideSource: true
            }

            // At full size only the rounded edge is cut, so it stays crisp.
            ShaderEffect {
                objectName: "frost"
                anchors.fill: parent
                property variant source: verticalPass
                property point texelStep: Qt.point(0, 0)
                property real blurSigma: 0
                property real saturate: 0
                property size size: Qt.size(width, height)
                property real radius: root.radius // qmllint disable unqualified
                fragmentShader: "qrc:/q7/design/shaders/blur.frag.qsb"
            }
        }
    }

    Rectangle {
        objectName: "tint"
        anchors.fill: parent
        radius: root.radius
        color: root.tint
    }

    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: Qt.rgba(1, 1, 1, 0.1)
    }

    Loader {
        anchors.fill: parent
        active: root.liquidRim
        sourceComponent: GlassRim {
            // qmllint disable unqualified
            radius: root.radius
            light: root.light
            rimColor: root.rimColor
            // qmllint enable unqualified
        }
    }

    Item {
        id: holder
        anchors.fill: parent
        anchors.margins: root.padding
    }

    HoverHandler { id: hover }
    PointHandler { id: press }
}
