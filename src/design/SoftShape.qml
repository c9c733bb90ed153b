import QtQuick

// A rounded box filled with a diagonal or radial gradient, its edge crisp or
// blurred by `sigma`, drawn by a shader. The software renderer runs no
// shaders: there it is hidden and the caller shows a plain stand-in.
ShaderEffect {
    id: shape

    property rect shapeRect: Qt.rect(0, 0, width, height)
    property real cornerRadius: 0
    property real sigma: 0
    property color from: "transparent"
    property color to: from
    // The gradient line, top left to bottom right of the shape unless set.
    property point lineStart: Qt.point(shapeRect.x, shapeRect.y)
    property point lineEnd: Qt.point(shapeRect.x + shapeRect.width, shapeRect.y + shapeRect.height)
    property bool radialFill: false

    readonly property bool available: GraphicsInfo.api !== GraphicsInfo.Software

    visible: available

    // The shader's inputs.
    property size size: Qt.size(width, height)
    property vector4d box: Qt.vector4d(shapeRect.x, shapeRect.y, shapeRect.width, shapeRect.height)
    property real radius: cornerRadius
    property real softness: sigma
    property vector4d colorFrom: Qt.vector4d(from.r, from.g, from.b, from.a)
    property vector4d colorTo: Qt.vector4d(to.r, to.g, to.b, to.a)
    property vector4d line: Qt.vector4d(lineStart.x, lineStart.y, lineEnd.x, lineEnd.y)
    property real radial: radialFill ? 1 : 0
    fragmentShader: "qrc:/q7/design/shaders/shape.frag.qsb"
}
