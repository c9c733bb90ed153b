import QtQuick
import QtTest
import Q7.State

// Binds to the state objects as a page would: a property that never
// notifies, a record QML cannot read or an unregistered type shows here as a
// warning (every warning fails the test) or as a binding that never moves.
TestCase {
    id: test
    name: "StateSurface"

    QtObject {
        id: page
        property string providerName: settingsState.provider.displayName
        property string model: settingsState.model
        property int keyLength: settingsState.keyLength
        property bool hasKey: settingsState.hasKey
        property bool keyLoading: settingsState.keyLoading
        property int themeMode: settingsState.themeMode
        property int browserMode: settingsState.browserProfileMode
        property string workLevel: settingsState.workLevel.id
        property int connectors: settingsState.mcpServers.length
        property string firstConnector: settingsState.mcpServers.length > 0 ? settingsState.mcpServers[0].name : ""
        property string writeError: settingsState.writeError
        property bool keysForThisRun: settingsState.keysKeptForThisRunOnly

        property int memoryCount: memoryState.entries.length
        property int memoryTotal: memoryState.total
        property bool memoryLoading: memoryState.loading
        property bool memorySearching: memoryState.searching
        property string firstMemory: memoryState.entries.length > 0 ? memoryState.entries[0].id : ""

        property int skillCount: skillsState.skills.length
        property string selectedSkill: skillsState.selected ? skillsState.selected.name : ""
        property bool skillsLoading: skillsState.loading
        property string failurePath: skillsState.projectFailures.length > 0 ? skillsState.projectFailures[0].path : ""
    }

    property var answer
    property bool answered: false

    function settle(task) {
        answered = false
        answer = undefined
        task.then(function (value) {
            answer = value
            answered = true
        })
        tryCompare(test, "answered", true, 10000)
    }

    function init() {
        failOnWarning(/./)
    }

    function test_settings() {
        tryCompare(page, "keyLoading", false, 10000)
        compare(page.providerName, settingsState.providers[0].displayName)

        settle(settingsState.saveApiKey("  sk-qml-key  "))
        compare(answer, true)
        compare(page.keyLength, 10)
        compare(page.hasKey, true)

        settle(settingsState.saveApiKey("   "))
        compare(answer, false)
        compare(settingsState.keyError, "Key 不能是空的。")

        settle(settingsState.setThemeMode(ThemeMode.Dark))
        compare(answer, "")
        compare(page.themeMode, ThemeMode.Dark)

        settle(settingsState.setBrowserProfileMode(BrowserProfile.Persistent))
        compare(page.browserMode, BrowserProfile.Persistent)

        settle(settingsState.setWorkLevel(settingsState.workLevels[2].id))
        compare(page.workLevel, "thorough")

        settle(settingsState.setMcpServers([{ "id": "mcp-1", "name": "时间", "command": "npx", "args": ["-y"], "enabled": true }]))
        compare(page.connectors, 1)
        compare(page.firstConnector, "时间")
        // The values QML got back can be stored again as they are.
        settle(settingsState.setMcpServers(settingsState.mcpServers.concat([{ "id": "mcp-2", "command": "uvx" }])))
        compare(page.connectors, 2)

        settle(settingsState.selectProvider("zhipu"))
        compare(page.providerName, "智谱 GLM")
        compare(page.hasKey, false)
        compare(page.keyLoading, false)

        settle(settingsState.setModel("glm-x"))
        compare(page.model, "glm-x")

        settle(settingsState.fetchModels())
        compare(answer, undefined)
        compare(settingsState.modelsBusy, false)
        compare(page.writeError, "")
        compare(page.keysForThisRun, false)
    }

    function test_memory() {
        tryCompare(page, "memoryLoading", false, 10000)
        compare(page.memoryTotal, 2)
        compare(page.firstMemory, "mem_builtin_developer")
        compare(memoryState.entries[0].isProtected, true)

        settle(memoryState.search("咖啡"))
        compare(page.memorySearching, true)
        compare(page.memoryCount, 1)

        const coffee = memoryState.entries[0]
        compare(coffee.subject, "饮料")
        compare(coffee.lastUsedAt, null)
        settle(memoryState.update(coffee, "很喜欢喝咖啡", 9))
        compare(memoryState.entries[0].content, "很喜欢喝咖啡")
        compare(memoryState.entries[0].importance, 5)

        settle(memoryState.clearSearch())
        compare(page.memorySearching, false)
        compare(page.memoryCount, 2)

        settle(memoryState.remove("mem_coffee"))
        compare(page.memoryTotal, 1)
        compare(page.memoryCount, 1)
    }

    function test_skills() {
        compare(page.skillCount, 2)
        compare(skillsState.skills[0].name, "coding")
        compare(page.failurePath, "/p/.tolvane/skills/bad/SKILL.md")
        compare(skillsState.pathOf("coding"), "/skills/coding/SKILL.md")

        skillsState.show(skillsState.skills[1])
        compare(page.selectedSkill, "writing")
        compare(skillsState.selected.body, "先列提纲。")

        settle(skillsState.reload(true))
        compare(page.skillsLoading, false)
        compare(page.selectedSkill, "writing")
        compare(skillsState.error, "")

        skillsState.closeDetail()
        compare(page.selectedSkill, "")
    }
}
