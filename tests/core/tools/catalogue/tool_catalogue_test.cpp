// The built-in tools as the model and the framework see them: one table of
// traits held against the catalogue and against every tool class that
// exists, and one golden file of the wire specs (name, description, schema)
// that catches drift in the texts the model reads. Q7_UPDATE_GOLDEN=1
// rewrites the golden file.

#include "core/tools/builtin/tool_catalogue.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/browser/browser_driver.h"
#include "core/code/code_runner.h"
#include "core/desktop/desktop_session.h"
#include "core/tools/builtin/ask_user_tool.h"
#include "core/tools/builtin/browser_tools.h"
#include "core/tools/builtin/clipboard_tools.h"
#include "core/tools/builtin/code_tools.h"
#include "core/tools/builtin/desktop_tools.h"
#include "core/tools/builtin/file_tools.h"
#include "core/tools/builtin/get_time_tool.h"
#include "core/tools/builtin/http_fetch_tool.h"
#include "core/tools/builtin/memory_tools.h"
#include "core/tools/builtin/reminder_tools.h"
#include "core/agent/run_subagent_tool.h"
#include "core/tools/builtin/skill_tools.h"
#include "core/tools/builtin/todo_write_tool.h"
#include "core/tools/tool_registry.h"
#include "core/util/text.h"
#include "services/desktop/windows_desktop_driver.h"
#include "services/fs/local_file_backup_store.h"
#include "support/fake_desktop_host.h"
#include "support/paths.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace q7 {

// GoogleTest finds this overload by argument-dependent lookup, so it stands in q7 itself and not
// in the unnamed namespace below, where that lookup would miss it. A failed comparison of two rows
// then prints the name, the flags that are set and the approval as its enum number.
[[maybe_unused]] static void PrintTo(const ToolTraits &t, std::ostream *out) {
  *out << t.name.toStdString() << (t.readOnly ? " read-only" : "") << (t.audited ? " audited" : "") << " approval "
       << int(t.approval);
}

namespace {

// A runner like the local interpreters: commands, Python and Node, scripts
// that reach the disk.
class LocalLikeRunner final : public CodeRunner {
 public:
  // The bare co_return is what makes an empty body a coroutine; without it the function would have
  // to build and return a Task itself. The same holds for the other empty overrides here and in
  // ProfileBrowser.
  QCoro::Task<> warmUp() override { co_return; }
  QList<CodeLanguage> availableLanguages() const override { return {CodeLanguage::python, CodeLanguage::node}; }
  bool supportsCommands() const override { return true; }
  bool reachesFileSystem() const override { return true; }
  // An empty result is enough, because the tests read names, traits, specs and approval answers
  // and never run a tool.
  QCoro::Task<CodeResult> run(CodeRequest) override { co_return CodeResult{}; }
  QCoro::Task<CodeResult> runCommand(CommandRequest) override { co_return CodeResult{}; }
  QCoro::Task<> dispose() override { co_return; }
};

// A browser that only answers what its tools ask before they act: whether
// it has a login window and whether its profile keeps the user's logins.
class ProfileBrowser final : public BrowserDriver {
 public:
  // The flag is the one thing that varies between two of these browsers, so a different approval
  // answer can only come from profilePersistent().
  explicit ProfileBrowser(bool persistent) : persistent_(persistent) {}
  bool available() const override { return true; }
  std::optional<QString> unavailableReason() const override { return std::nullopt; }
  QCoro::Task<> warmUp() override { co_return; }
  QCoro::Task<> open(QString) override { co_return; }
  QCoro::Task<BrowserSnapshot> snapshot() override { co_return BrowserSnapshot{}; }
  QCoro::Task<> click(QString) override { co_return; }
  QCoro::Task<> type(QString, QString) override { co_return; }
  QCoro::Task<> scroll(ScrollDirection) override { co_return; }
  QCoro::Task<QByteArray> screenshot() override { co_return QByteArray(); }
  QCoro::Task<> back() override { co_return; }
  QCoro::Task<> reload() override { co_return; }
  QCoro::Task<> dispose() override { co_return; }
  bool hasLoginWindow() const override { return true; }
  bool profilePersistent() const override { return persistent_; }

 private:
  bool persistent_;
};

// The tools whose approval follows the browser's profile, not their
// arguments: they ask only on a profile that keeps the user's logins.
const QStringList kApprovalByProfile{u"browser_click"_s, u"browser_type"_s};

// Every tool class built so far, as the factories and the runtime make them,
// in registration order.
QList<std::shared_ptr<Q7Tool>> builtTools(bool persistentBrowser = false) {
  // The order matters: EveryCatalogueRowHasItsClass compares this list with the catalogue position
  // by position. These eleven are the ten of the `always` family followed by the single subagent
  // tool, which is built with a null first argument and an expired registry pointer since it is
  // never called.
  QList<std::shared_ptr<Q7Tool>> tools{
      std::make_shared<GetTimeTool>(),        std::make_shared<HttpFetchTool>(),
      std::make_shared<MemorySaveTool>(),     std::make_shared<MemorySearchTool>(),
      std::make_shared<SkillListTool>(),      std::make_shared<SkillReadTool>(),
      std::make_shared<TodoWriteTool>(),      std::make_shared<ReminderCreateTool>(),
      std::make_shared<ReminderListTool>(),   std::make_shared<AskUserTool>(),
      std::make_shared<RunSubagentTool>(nullptr, std::weak_ptr<ToolRegistry>())};
  tools += browserTools(std::make_shared<ProfileBrowser>(persistentBrowser));
  // The real Windows driver and session are used, with a fake host underneath, so the desktop
  // tools can be built without touching the machine's screen or input.
  tools += desktopTools(std::make_shared<DesktopSession>(
      std::make_shared<WindowsDesktopDriver>(std::make_shared<test::FakeDesktopHost>())));
  tools << std::make_shared<ClipboardReadTool>() << std::make_shared<ClipboardWriteTool>();
  tools += codeTools(std::make_shared<LocalLikeRunner>());
  // The backup store points at the temporary directory, and the two remaining arguments stay null
  // because no file tool is called here.
  tools += fileTools(std::make_shared<LocalFileBackupStore>(QDir::tempPath()), nullptr, nullptr);
  return tools;
}

// Short names for the table below and for the tests. ToolFamily has an `always` of its own, which
// is why the families are written out in full wherever they appear.
constexpr auto never = ToolApproval::never;
constexpr auto always = ToolApproval::always;
constexpr auto conditional = ToolApproval::conditional;

// name, read-only, audited, approval; in registration order.
const QList<ToolTraits> kCatalogue{
    {u"get_time"_s, true, false, never},           {u"http_fetch"_s, true, false, never},
    {u"memory_save"_s, false, false, never},       {u"memory_search"_s, false, false, never},
    {u"skill_list"_s, true, false, never},         {u"skill_read"_s, true, false, never},
    {u"todo_write"_s, false, false, never},        {u"reminder_create"_s, false, false, never},
    {u"reminder_list"_s, false, false, never},     {u"ask_user"_s, false, false, never},
    {u"run_subagent"_s, true, false, never},       {u"browser_open"_s, false, false, never},
    {u"browser_snapshot"_s, false, false, never},  {u"browser_click"_s, false, false, conditional},
    {u"browser_type"_s, false, false, conditional}, {u"browser_scroll"_s, false, false, never},
    {u"browser_screenshot"_s, false, false, never}, {u"browser_back"_s, false, false, never},
    {u"browser_login"_s, false, false, always},    {u"browser_status"_s, false, false, never},
    {u"browser_logout"_s, false, false, always},   {u"screen_snapshot"_s, false, true, never},
    {u"screen_shot"_s, false, true, never},        {u"screen_find_element"_s, false, true, never},
    {u"screen_ocr"_s, false, true, never},         {u"window_list"_s, false, true, never},
    {u"mouse_click"_s, false, true, always},       {u"window_click"_s, false, true, always},
    {u"mouse_scroll"_s, false, true, always},      {u"key_type"_s, false, true, always},
    {u"window_type"_s, false, true, always},       {u"key_press"_s, false, true, always},
    {u"clipboard_read"_s, false, false, never},    {u"clipboard_write"_s, false, true, always},
    {u"run_command"_s, false, true, conditional},  {u"run_code"_s, false, true, conditional},
    {u"task_output"_s, false, true, never},        {u"task_stop"_s, false, true, never},
    {u"read_file"_s, true, true, never},           {u"read_pdf"_s, true, true, never},
    {u"list_dir"_s, true, true, never},            {u"grep"_s, true, true, never},
    {u"glob"_s, true, true, never},                {u"write_file"_s, false, true, never},
    {u"edit_file"_s, false, true, never},          {u"write_document"_s, false, true, never},
};

TEST(ToolCatalogue, ListsFortySixToolsInGroupsWithTheirTimeOuts) {
  // The loop below walks only the expected rows, so a surplus row at the end of the catalogue
  // would slip past it; this count catches that.
  EXPECT_EQ(ToolCatalogue::tools().size(), 46);
  // value(i) gives a default-constructed row past the end where an index would be out of range, so
  // a catalogue that is too short fails with a printed difference for each missing row.
  for (qsizetype i = 0; i < kCatalogue.size(); ++i) EXPECT_EQ(ToolCatalogue::tools().value(i), kCatalogue[i]) << i;

  struct Group {
    ToolFamily family;
    qsizetype size;
    std::chrono::milliseconds timeout;
  };
  // The sizes add up to the catalogue: 10 + 1 + 10 + 11 + 2 + 4 + 8 = 46. A new tool therefore
  // changes the size of its group here, the total above and a row of kCatalogue.
  const QList<Group> groups{{ToolFamily::always, 10, 30s},   {ToolFamily::subagent, 1, 300s},
                            {ToolFamily::browser, 10, 60s},  {ToolFamily::desktop, 11, 30s},
                            {ToolFamily::clipboard, 2, 30s}, {ToolFamily::code, 4, 150s},
                            {ToolFamily::files, 8, 150s}};
  // This has to be an ASSERT, since the loop indexes the catalogue's groups and must not run when
  // there are fewer of them than expected.
  ASSERT_EQ(ToolCatalogue::groups().size(), groups.size());
  for (qsizetype i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(ToolCatalogue::groups()[i].family, groups[i].family);
    EXPECT_EQ(ToolCatalogue::groups()[i].tools.size(), groups[i].size) << i;
    EXPECT_EQ(ToolCatalogue::groups()[i].timeout, groups[i].timeout) << i;
  }
  // ask_user has a time-out of its own: its group is listed with 30 s, yet it gets 190 s. The next
  // two show the ordinary case, where a tool takes the time-out of its group, 30 s for get_time
  // and 150 s for read_pdf.
  EXPECT_EQ(ToolCatalogue::registrationTimeout(u"ask_user"_s), 190s);
  EXPECT_EQ(ToolCatalogue::registrationTimeout(u"get_time"_s), 30s);
  EXPECT_EQ(ToolCatalogue::registrationTimeout(u"read_pdf"_s), 150s);
  // A name without a row has no time-out when looked up by name alone. With the family given as
  // well, as further down, the same name gets the 60 s of kMcpTimeout.
  EXPECT_EQ(ToolCatalogue::registrationTimeout(u"mcp_everything_echo"_s), std::nullopt);
  EXPECT_EQ(ToolCatalogue::kMcpTimeout, 60s);
  // What a session registers a family's tool with.
  EXPECT_EQ(ToolCatalogue::registrationTimeout(ToolFamily::always, u"ask_user"_s), 190s);
  EXPECT_EQ(ToolCatalogue::registrationTimeout(ToolFamily::always, u"todo_write"_s), 30s);
  EXPECT_EQ(ToolCatalogue::registrationTimeout(ToolFamily::subagent, u"run_subagent"_s), 300s);
  EXPECT_EQ(ToolCatalogue::registrationTimeout(ToolFamily::browser, u"browser_open"_s), 60s);
  EXPECT_EQ(ToolCatalogue::registrationTimeout(ToolFamily::mcp, u"mcp_everything_echo"_s), 60s);
  // The name ends in ask_user but is not that tool, so it must get the 60 s of its family and not
  // the 190 s exception.
  EXPECT_EQ(ToolCatalogue::registrationTimeout(ToolFamily::mcp, u"mcp_x_ask_user"_s), 60s);
}

TEST(ToolCatalogue, EveryBuiltToolHasTheTraitsOfItsRow) {
  // Arguments an approval rule may look at; the rule of a conditional tool
  // must ask for one of them and not for another.
  const QList<Json> probes{Json::object(),
                           Json{{"command", "ls -la"}},
                           Json{{"command", "rm -rf /"}},
                           Json{{"language", "python"}, {"source", "print(1)"}},
                           Json{{"language", "python"}, {"source", "import shutil; shutil.rmtree('/')"}},
                           Json{{"path", "/tmp/x"}}};
  // The default browser here has a profile that is not persistent, which matters for the two tools
  // skipped below.
  for (const auto &tool : builtTools()) {
    const std::string name = tool->name().toStdString();
    const std::optional<ToolTraits> row = ToolCatalogue::traitsOf(tool->name());
    // The lines below dereference the row, so a tool without one has to end the test here.
    ASSERT_TRUE(row) << name;
    EXPECT_EQ(tool->readOnly(), row->readOnly) << name;
    EXPECT_EQ(tool->audited(), row->audited) << name;
    EXPECT_EQ(tool->approval(), row->approval) << name;
    // On this browser these two do not ask for any probe, so the count below would fail for them
    // although their row says conditional. BrowserWritesAskOnlyOnAProfileWithLogins covers them
    // with both kinds of profile.
    if (kApprovalByProfile.contains(tool->name())) continue;
    int asked = 0;
    for (const Json &probe : probes) {
      const std::optional<QString> reason = tool->approvalReason(probe);
      if (!reason) continue;
      ++asked;
      // A tool that asks words its own question, whatever the arguments:
      // not an empty one, nor the fallback that only names the tool.
      EXPECT_FALSE(trim(*reason).isEmpty()) << name;
      EXPECT_FALSE(reason->contains(tool->name())) << name << ": " << reason->toStdString();
    }
    // With six probes a conditional tool must ask for at least one and at most five. Zero would
    // mean that its rule never fires on them, six that it behaves like an `always` tool. When a
    // new conditional tool fails here, the probes may lack arguments that its rule looks at.
    if (row->approval == conditional) {
      EXPECT_GT(asked, 0) << name;
      EXPECT_LT(asked, probes.size()) << name;
    }
  }
}

// A tool that has words and a rule for every case: what its row says
// decides which of them, if any, is asked.
class WordedTool final : public Q7Tool {
 public:
  // The name picks the catalogue row, so one class can stand in for a tool of any approval kind
  // simply by borrowing its name.
  explicit WordedTool(QString name) : name_(std::move(name)) {}
  QString name() const override { return name_; }
  QString description() const override { return name_; }
  QCoro::Task<ToolResult> call(Json, std::shared_ptr<ToolContext>) override { co_return ToolResult::success({}); }

 protected:
  // The text differs from the one riskReason gives, so a test can tell which of the two produced
  // the answer.
  QString approvalText(const Json &) const override { return u"措辞"_s; }
  std::optional<QString> riskReason(const Json &arguments) const override {
    // Only the presence of the key counts, not its value.
    if (!arguments.contains("risky")) return std::nullopt;
    return u"规则"_s;
  }

 private:
  QString name_;
};

// Each case asks the same tool twice, with plain and with risky arguments. For key_press both
// answers are the tool's own words, so the rule does not replace them even when it would match;
// for run_command only the risky call asks, with the rule's words. The names under `never` and the
// one without a row stay silent although the class has an answer ready for both.
TEST(ToolCatalogue, TheRowDecidesWhetherACallAsks) {
  const Json plain = Json::object();
  const Json risky{{"risky", true}};
  struct Case {
    QString name;
    std::optional<QString> plain, risky;
  };
  const Case cases[] = {
      {u"get_time"_s, std::nullopt, std::nullopt},      // never
      {u"write_file"_s, std::nullopt, std::nullopt},    // never, though it writes
      {u"key_press"_s, u"措辞"_s, u"措辞"_s},           // always
      {u"run_command"_s, std::nullopt, u"规则"_s},      // conditional
      {u"mcp_x_send"_s, std::nullopt, std::nullopt},    // no row
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const WordedTool tool(c.name);
    EXPECT_EQ(tool.approvalReason(plain), c.plain);
    EXPECT_EQ(tool.approvalReason(risky), c.risky);
    // The asynchronous path must agree with the direct one for every row; await drives the task to
    // its result.
    EXPECT_EQ(test::await(tool.judgedApprovalReason(plain)), c.plain);
    EXPECT_EQ(test::await(tool.judgedApprovalReason(risky)), c.risky);
  }
}

TEST(ToolCatalogue, BrowserWritesAskOnlyOnAProfileWithLogins) {
  for (const bool persistent : {false, true}) {
    // Counts the tools that were really examined. If one were renamed or dropped, the loop would
    // skip it and pass without checking anything, and the comparison after the loop shows that.
    int checked = 0;
    for (const auto &tool : builtTools(persistent)) {
      if (!kApprovalByProfile.contains(tool->name())) continue;
      ++checked;
      // The row says conditional for both kinds of profile; only the answer to a concrete call
      // changes.
      EXPECT_EQ(ToolCatalogue::traitsOf(tool->name())->approval, conditional);
      // The arguments are the same in both rounds, so the profile alone can decide whether a
      // question comes back.
      const Json arguments{{"ref", "e1"}, {"text", "hello"}};
      EXPECT_EQ(tool->approvalReason(arguments).has_value(), persistent) << tool->name().toStdString();
    }
    EXPECT_EQ(checked, kApprovalByProfile.size());
  }
}

TEST(ToolCatalogue, EveryCatalogueRowHasItsClass) {
  QStringList built;
  for (const auto &tool : builtTools()) built << tool->name();
  QStringList rows;
  for (const ToolTraits &row : ToolCatalogue::tools()) rows << row.name;
  // The lists are compared in order, so a missing class, a surplus one, a duplicate or a swapped
  // pair all fail. A new tool class has to be added to builtTools() at the place of its row.
  EXPECT_EQ(built, rows);
}

TEST(ToolCatalogue, FactoriesGiveTheirGroupsInRegistrationOrder) {
  const auto names = [](const QList<std::shared_ptr<Q7Tool>> &tools) {
    QStringList out;
    for (const auto &tool : tools) out << tool->name();
    return out;
  };
  const auto group = [](ToolFamily family) {
    for (const ToolGroup &g : ToolCatalogue::groups())
      if (g.family == family) return g.tools;
    // A family without a group yields an empty list, which then differs from the names the factory
    // returns and fails the comparison.
    return QStringList();
  };
  // The factory accepts null for all three arguments here, since only the names of the tools are
  // read.
  EXPECT_EQ(names(fileTools(nullptr, nullptr, nullptr)), group(ToolFamily::files));
  EXPECT_EQ(names(codeTools(std::make_shared<LocalLikeRunner>())), group(ToolFamily::code));
}

TEST(ToolCatalogue, WireSpecsMatchTheGoldenFile) {
  Json specs = Json::array();
  // The specs are written in registration order, so moving a tool changes the golden file even
  // when its texts stay the same.
  for (const auto &tool : builtTools()) {
    const ToolSpec spec = tool->spec();
    specs.push_back(Json{{"name", toStd(spec.name)}, {"description", toStd(spec.description)}, {"schema", spec.parameters}});
  }
  const QByteArray written = QByteArray::fromStdString(specs.dump(2, ' ', false)) + '\n';
  const QString golden = test::fixturePath(u"tools/tool_specs.json"_s);
  // Only the presence of the variable counts, so setting it to 0 also rewrites the file.
  if (qEnvironmentVariableIsSet("Q7_UPDATE_GOLDEN")) {
    QDir().mkpath(QFileInfo(golden).absolutePath());
    // This file object lives only inside the block; its destructor flushes and closes it before
    // the same path is opened for reading below.
    QFile out(golden);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(written);
  }
  // The file is read back after an update too, so a write that failed or fell short still fails
  // the comparison.
  QFile in(golden);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << "run once with Q7_UPDATE_GOLDEN=1";
  // Neither side is opened in text mode, so line endings count: a golden file checked out with
  // CRLF would not match.
  EXPECT_EQ(QString::fromUtf8(in.readAll()), QString::fromUtf8(written));
}

}  // namespace
}  // namespace q7
