import QtQuick
import Q7

// How hard the assistant works: three segments; the settings state resets
// the chat's session once the level is stored.
SettingsCard {
    id: card
    property var settings

    SettingsSegments {
        objectName: "workLevels"
        segments: card.settings ? card.settings.workLevels.map(level => ({id: level.id, label: level.label})) : []
        current: card.settings ? card.settings.workLevel.id : "standard"
        onChosen: choice => card.settings.setWorkLevel(choice)
    }
}
