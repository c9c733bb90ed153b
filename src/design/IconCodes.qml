pragma Singleton
import QtQml

// The code points of the packaged Material faces by icon name, one table
// for every icon instead of a copy in each.
QtObject {
    readonly property var codes: ({
        "chat": "\ue0ca", "psychology": "\uea4a", "extension": "\ue87b", "settings": "\ue8b8",
        "search": "\ue8b6", "search_off": "\uea76", "add": "\ue145", "close": "\ue5cd", "sun": "\ue518",
        "moon": "\ue51c", "auto_mode": "\ue1ab", "more": "\ue5d3", "chip": "\ue322", "unfold": "\ue5d7",
        "check": "\ue5ca", "edit": "\ue3c9", "delete": "\ue872", "back": "\ue5c4", "forum": "\ue0bf",
        "expand": "\ue5cf", "info": "\ue88e", "warning": "\ue002", "error": "\ue000", "folder": "\ue2c7",
        "folder_open": "\ue2c8", "copy": "\ue14d", "refresh": "\ue5d5", "play": "\ue037", "paste": "\ue14f",
        "store": "\uea12", "lock": "\ue897", "school": "\ue80c", "bookmark": "\ue866", "bolt": "\uea0b",
        "eco": "\uea35", "chevron": "\ue5cc", "image": "\ue3f4", "document": "\ue873",
        "check_circle": "\ue86c", "circle": "\ue836", "pause_circle": "\ue036", "list": "\ue896",
        "tune": "\ue429", "key": "\ue0da", "timeline": "\ue922", "login": "\uea77", "open": "\ue89e",
        "arrow_up": "\ue5d8", "stop": "\ue047", "task": "\ue876"
    })
}
