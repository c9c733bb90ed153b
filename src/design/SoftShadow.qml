import QtQuick

// The shadow a rounded box of `boxWidth` × `boxHeight` casts: offset,
// grown by `spread` and blurred by `blurRadius` (sigma 0.57735 × radius +
// 0.5, as box shadows are usually specified). Placed in the box's own
// coordinates; reaches past it by the blur's extent.
SoftShape {
    property real boxWidth: 0
    property real boxHeight: 0
    property real boxRadius: 0
    property real offsetX: 0
    property real offsetY: 0
    property real blurRadius: 0
    property real spread: 0
    property color shadowColor: "transparent"

    readonly property real margin: Math.ceil(3 * sigma) + Math.max(0, spread)

    sigma: blurRadius > 0 ? 0.57735 * blurRadius + 0.5 : 0
    x: offsetX - margin
    y: offsetY - margin
    width: boxWidth + 2 * margin
    height: boxHeight + 2 * margin
    shapeRect: Qt.rect(margin - spread, margin - spread, Math.max(0, boxWidth + 2 * spread),
                       Math.max(0, boxHeight + 2 * spread))
    cornerRadius: Math.max(0, boxRadius + spread)
    from: shadowColor
}
