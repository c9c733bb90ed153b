import QtQuick
import Q7

// A card of the theme: cardSurface, radius 16, a line border in the dark
// theme only.
Rectangle {
    radius: 16
    color: Theme.colors.cardSurface
    border.width: Theme.colors.isLight ? 0 : 1
    border.color: Theme.colors.line
}
