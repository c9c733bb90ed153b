/*
 * Turns the model's arguments into requests for the code runner, and the runner's answers into a
 * text plus a small JSON record. Each call hands withRunner a lambda that starts one of the free
 * coroutines below; these take the runner and their values by copy, so they do not depend on the
 * tool while they wait. The danger check is a separate path that reads the same argument the call
 * will run and answers a reason or nothing. A command started in the background answers an id,
 * which reading and stopping it later require.
 */
#include "core/tools/builtin/code_tools.h"

#include <QStringList>

#include "core/code/danger_judge.h"
#include "core/code/judgement_worker.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

Json property(const char *type, const QString &description) {
  return Json{{"type", type}, {"description", toStd(description)}};
}

// The names in required must match keys of properties; nothing here checks that they do.
Json objectSchema(Json properties, std::initializer_list<const char *> required) {
  Json names = Json::array();
  for (const char *name : required) names.push_back(name);
  return Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(names)}};
}

// A missing exit code becomes JSON null, so the key is present in the record either way.
Json optionalExitCode(const std::optional<int> &code) { return code ? Json(*code) : Json(nullptr); }

// Nothing means no reason to ask. An absent text also gives nothing: there is nothing to judge,
// and the call itself requires the argument. The key must name the argument that is really run, or
// the judgement covers the wrong text.
std::optional<QString> dangerReason(const Json &arguments, const char *key, DangerVerdict (*judge)(QStringView)) {
  const std::optional<QString> text = Q7Tool::optionalString(arguments, key);
  if (!text) return std::nullopt;
  const DangerVerdict verdict = judge(*text);
  if (!verdict.isDanger()) return std::nullopt;
  return verdict.reason;
}

// The same, judged on the judgement worker.
QCoro::Task<std::optional<QString>> judgedDangerReason(Json arguments, const char *key,
                                                       QCoro::Task<DangerVerdict> (*judge)(QString)) {
  // The arguments were taken by value because this coroutine may outlive the caller's copy, and
  // the judge gets a string of its own for the same reason.
  const std::optional<QString> text = Q7Tool::optionalString(arguments, key);
  if (!text) co_return std::nullopt;
  QCoro::Task<DangerVerdict> judging = judge(*text);
  const DangerVerdict verdict = co_await judging;
  if (!verdict.isDanger()) co_return std::nullopt;
  co_return verdict.reason;
}

// Joins the labels into one sentence for the model, so that a refused language comes with the ones
// it can pick instead.
QString availabilityHint(const QList<CodeLanguage> &available) {
  if (available.isEmpty()) return u"这台设备上一个能跑的语言都没有。"_s;
  QStringList labels;
  for (CodeLanguage language : available) labels << codeLanguageLabel(language);
  return u"这台设备上能跑的是："_s + labels.join(u"、"_s) + u"。"_s;
}

QCoro::Task<ToolResult> runInForeground(std::shared_ptr<CodeRunner> runner, CommandRequest request) {
  // Copied before the request is moved away, since the record below still needs it.
  const QString command = request.command;
  auto running = runner->runCommand(std::move(request));
  const CodeResult result = co_await running;
  // A command that ran counts as a success whatever its exit code. An exit code of 1 or a timeout
  // is something for the model to read in the text and the record, not a failure of the tool.
  co_return ToolResult::success(result.toModelText(), Json{{"exit_code", result.exitCode},
                                                           {"timed_out", result.timedOut},
                                                           {"command", toStd(command)}});
}

QCoro::Task<ToolResult> startInBackground(std::shared_ptr<CodeRunner> runner, CommandRequest request) {
  const QString command = request.command;
  auto starting = runner->startBackground(std::move(request));
  const BackgroundTask task = co_await starting;
  const QString &id = task.id;
  // The id goes into the text, where the model finds it next to the names of the tools that take
  // it, and into the record for the program.
  co_return ToolResult::success(
      u"已经在后台开始跑了。\n任务 id："_s + id + u"\n命令："_s + command +
          u"\n它不会挡住你，可以接着干别的。\n看进度：task_output（id="_s + id + u"）；想停：task_stop（id="_s + id +
          u"）。\n别马上连着看——构建、下载通常要几分钟，过一会儿看一次就行。"_s,
      Json{{"background_task_id", toStd(id)}, {"command", toStd(command)}});
}

QCoro::Task<ToolResult> runScript(std::shared_ptr<CodeRunner> runner, Json arguments) {
  const QString languageId = Q7Tool::requireString(arguments, "language");
  const QList<CodeLanguage> available = runner->availableLanguages();
  const std::optional<CodeLanguage> language = codeLanguageFromId(languageId);
  // An unknown id is an argument error and is thrown on to the registry, whereas a known language
  // this device lacks is a failed result below. Both carry the list of languages that do run.
  if (!language) throw ToolInputException(u"没有 \""_s + languageId + u"\" 这门语言。"_s + availabilityHint(available));
  if (!available.contains(*language)) {
    co_return ToolResult::failure(u"这台设备上跑不了 "_s + codeLanguageLabel(*language) + u"。"_s +
                                  availabilityHint(available));
  }
  // Looked up by hand and checked only for being a string, so the source reaches the runner
  // exactly as written, even when it is empty.
  const auto source = arguments.find("source");
  if (source == arguments.end() || !source->is_string()) throw ToolInputException(u"缺少必填参数 `source`（要字符串）"_s);

  CodeRequest request;
  request.language = *language;
  request.source = fromStd(source->get<std::string>());
  request.workingDirectory = Q7Tool::optionalString(arguments, "working_directory");
  request.timeout = CodeTool::parseTimeout(arguments);
  auto running = runner->run(std::move(request));
  const CodeResult result = co_await running;
  co_return ToolResult::success(result.toModelText(), Json{{"exit_code", result.exitCode},
                                                           {"timed_out", result.timedOut},
                                                           {"language", toStd(codeLanguageId(*language))}});
}

QCoro::Task<ToolResult> readTask(std::shared_ptr<CodeRunner> runner, QString id, bool full) {
  auto reading = runner->readBackground(std::move(id), full);
  const BackgroundTask task = co_await reading;
  // running tells a task still at work from one that has ended; a task that ended badly is still a
  // successful read.
  co_return ToolResult::success(task.toModelText(),
                                Json{{"running", task.running}, {"exit_code", optionalExitCode(task.exitCode)}});
}

QCoro::Task<ToolResult> stopTask(std::shared_ptr<CodeRunner> runner, QString id) {
  auto stopping = runner->stopBackground(std::move(id));
  const BackgroundTask task = co_await stopping;
  co_return ToolResult::success(u"已经把 "_s + task.id + u" 停下来了。\n\n"_s + task.toModelText(),
                                Json{{"exit_code", optionalExitCode(task.exitCode)}});
}

}  // namespace

// run_command

QString RunCommandTool::name() const { return u"run_command"_s; }

QString RunCommandTool::description() const {
  // The model plans by this text: the default of one minute, the background switch and the names
  // task_output and task_stop must stay in step with the schema and the other tools.
  return u"在这台电脑上跑一条命令行，拿回退出码和输出。用它可以装依赖、跑测试、看目录、调系统工具、跑 git "
         u"这些。注意事项：① 命令是**原样**交给系统 shell "
         u"的，所以写法和你在终端里敲的一模一样（路径里有空格就照常加引号，引号不会被吃掉）；② "
         u"中文一般没问题——命令跑在一个 UTF-8 的临时脚本里，中文路径和中文输出都正常。  "
         u"但按老代码页（GBK）输出的第三方工具仍可能乱码，真遇到会标出来，  别拿乱码去分析；③ "
         u"危险命令（删文件、改系统设置、下载来直接执行之类）会先弹窗问用户，  "
         u"用户拒绝是正常的，别用同一句话反复重试，换个安全的做法或者直接说做不到；④ "
         u"有超时，默认一分钟。**要跑几分钟的命令别硬等，加 `background: true`**  "
         u"丢到后台，拿回一个任务 id，之后用 task_output 看进度、task_stop "
         u"停掉。后台任务在用户关掉 App 之后也会继续跑，下次打开用 task_output 还能接上。"_s;
}

Json RunCommandTool::inputSchema() const {
  return objectSchema(
      Json{{"command", property("string", u"要跑的命令，原样写，比如 `dir`、`git status`、`pip list`"_s)},
           {"working_directory", property("string", u"在哪个目录下跑。不填就是用户的家目录。可以写绝对路径"_s)},
           {"timeout_seconds",
            property("integer", u"最多跑多少秒，不填用默认值（一分钟）。background=true 时不起作用"_s)},
           {"background", property("boolean", u"丢到后台跑，立刻返回一个任务 id，不占这一轮的时间。构建、跑测试、"
                                              u"下载这类要几分钟的命令用它，之后用 task_output 看进度。"_s)}},
      {"command"});
}

std::optional<QString> RunCommandTool::riskReason(const Json &arguments) const {
  // Judges the very argument that call hands to the runner.
  return dangerReason(arguments, "command", &judgeCommand);
}

// Gives the same kind of answer as riskReason, but awaits the judgement on the worker, so a long
// command does not hold up the calling thread.
QCoro::Task<std::optional<QString>> RunCommandTool::judgedRiskReason(Json arguments) const {
  QCoro::Task<std::optional<QString>> judging = judgedDangerReason(std::move(arguments), "command", &judgeCommandOffThread);
  std::optional<QString> reason = co_await judging;
  co_return reason;
}

QCoro::Task<ToolResult> RunCommandTool::call(Json arguments, std::shared_ptr<ToolContext>) {
  CommandRequest request;
  // The arguments are read before withRunner, so a bad one is reported as an argument error even
  // when the runner cannot take commands.
  request.command = requireString(arguments, "command");
  const bool background = optionalBool(arguments, "background", false);
  request.workingDirectory = optionalString(arguments, "working_directory");
  // A background command lives by its own lifetime; the runner ignores this.
  request.timeout = background ? std::chrono::milliseconds(60'000) : parseTimeout(arguments);
  // The lambda holds the request by value and passes on a copy, since the coroutine it starts runs
  // on after the lambda has returned. The final true asks for command support, in the background
  // case too.
  auto running = withRunner(
      [background, request](std::shared_ptr<CodeRunner> runner) {
        return background ? startInBackground(std::move(runner), request) : runInForeground(std::move(runner), request);
      },
      true);
  ToolResult result = co_await running;
  co_return result;
}

// run_code

QString runCodeDescription(bool reachesFileSystem) {
  // Only this passage depends on the runner; the rules after it are the same for both kinds.
  const QString where =
      reachesFileSystem
          ? u"源码会被存成一个临时文件再交给解释器执行，输出按 UTF-8 收，所以脚本里打中文是正常的、不会乱码。"_s
          : u"它跑在手机自带浏览器的 JS 引擎里，有两件事和电脑上不一样：**摸不到文件系统**（要读写文件得用电脑版），"
            u"**异步等不到结果**（Promise / async / await / 定时器都不行，只能同步算完直接给结果）。"_s;
  return u"**写一段代码然后跑起来**——这是写代码的主要方式，比 run_command 可靠。"_s + where +
         u"用法上有几条要紧的：① **报错是正常的**。代码崩了会拿到一段错误输出，那是\"你写的这段  "
         u"有 bug\"，不是工具坏了——照着错误改，再跑一次，这个循环就是正常的干活方式；② "
         u"一次只写一段能自己验证的代码，拿到输出再继续；③ 结果别全靠打印出来看，能自己断言的就断言；④ "
         u"代码里做危险动作（删文件、起别的进程、执行动态代码）会先弹窗问用户，  被拒绝就换个做法，别重试；⑤ "
         u"有超时，别写死循环或者要跑很久的。"_s;
}

Json runCodeSchema(const QList<CodeLanguage> &available, bool reachesFileSystem) {
  Json language{{"type", "string"}};
  QString languageText = u"用哪种语言写"_s;
  // With no language available the schema carries no enum and only the general wording, instead of
  // an empty enum that no value could satisfy. Otherwise the enum and the sentence are filled in
  // one loop, so they list the same ids in the same order.
  if (!available.isEmpty()) {
    Json ids = Json::array();
    QStringList names;
    for (CodeLanguage each : available) {
      ids.push_back(toStd(codeLanguageId(each)));
      names << codeLanguageId(each);
    }
    language["enum"] = std::move(ids);
    languageText = u"用哪种语言写。这台设备上能跑的是："_s + names.join(u"、"_s);
  }
  language["description"] = toStd(languageText);

  Json properties{{"language", std::move(language)}, {"source", property("string", u"完整的脚本源码"_s)}};
  // The directory is offered only where scripts can reach files, so the model is not invited to
  // set something without meaning there.
  if (reachesFileSystem)
    properties["working_directory"] = property("string", u"在哪个目录下跑。不填就是用户的家目录"_s);
  properties["timeout_seconds"] = property("integer", u"最多跑多少秒，不填用默认值（一分钟）"_s);
  return objectSchema(std::move(properties), {"language", "source"});
}

QString RunCodeTool::name() const { return u"run_code"_s; }

QString RunCodeTool::description() const { return runCodeDescription(runner()->reachesFileSystem()); }

Json RunCodeTool::inputSchema() const {
  return runCodeSchema(runner()->availableLanguages(), runner()->reachesFileSystem());
}

std::optional<QString> RunCodeTool::riskReason(const Json &arguments) const {
  // Scripts have a judge of their own, and the argument is the source instead of a command line.
  return dangerReason(arguments, "source", &judgeScript);
}

QCoro::Task<std::optional<QString>> RunCodeTool::judgedRiskReason(Json arguments) const {
  QCoro::Task<std::optional<QString>> judging = judgedDangerReason(std::move(arguments), "source", &judgeScriptOffThread);
  std::optional<QString> reason = co_await judging;
  co_return reason;
}

QCoro::Task<ToolResult> RunCodeTool::call(Json arguments, std::shared_ptr<ToolContext>) {
  // Unlike run_command, the arguments are read inside the body, so a runner that cannot run code
  // answers first and a bad argument is reported only after that check. The false selects
  // canRunCode for it.
  auto running = withRunner(
      [arguments](std::shared_ptr<CodeRunner> runner) { return runScript(std::move(runner), arguments); }, false);
  ToolResult result = co_await running;
  co_return result;
}

// task_output

QString TaskOutputTool::name() const { return u"task_output"_s; }

QString TaskOutputTool::description() const {
  return u"看一个后台任务的进度和输出。默认只给**上次看过之后新产出的那一段**，省上下文；要看全部就传 full: "
         u"true。任务还在跑的时候也能看，App 重启之后接回来的任务也能看。别一秒看一次——没有新内容时它会直接告诉你。"_s;
}

Json TaskOutputTool::inputSchema() const {
  return objectSchema(Json{{"id", property("string", u"run_command 后台跑时返回的任务 id，比如 `bg-1`"_s)},
                           {"full", property("boolean", u"要全量输出而不是增量。默认 false"_s)}},
                      {"id"});
}

QCoro::Task<ToolResult> TaskOutputTool::call(Json arguments, std::shared_ptr<ToolContext>) {
  const QString id = requireString(arguments, "id");
  const bool full = optionalBool(arguments, "full", false);
  // Background tasks come from commands, so this asks for command support and works even where no
  // script language is available.
  auto running = withRunner(
      [id, full](std::shared_ptr<CodeRunner> runner) { return readTask(std::move(runner), id, full); }, true);
  ToolResult result = co_await running;
  co_return result;
}

// task_stop

QString TaskStopTool::name() const { return u"task_stop"_s; }

QString TaskStopTool::description() const {
  return u"停掉一个后台任务，**连它派生的子进程一起收掉**。用户说别跑了、或者你发现跑错命令了就用它。"
         u"停不会丢输出，停完还能用 task_output 看它最后吐了什么。"_s;
}

Json TaskStopTool::inputSchema() const {
  return objectSchema(Json{{"id", property("string", u"要停的任务 id，比如 `bg-1`"_s)}}, {"id"});
}

QCoro::Task<ToolResult> TaskStopTool::call(Json arguments, std::shared_ptr<ToolContext>) {
  const QString id = requireString(arguments, "id");
  // The id is captured by value, and the lambda hands the coroutine a copy of its own.
  auto running = withRunner([id](std::shared_ptr<CodeRunner> runner) { return stopTask(std::move(runner), id); }, true);
  ToolResult result = co_await running;
  co_return result;
}

// The list is fixed at the moment of the call, while withRunner asks the runner again on each use.
// Command support is read once, so the three command tools appear together or not at all: a runner
// with code only yields just run_code, one with both yields four tools, and one with neither an
// empty list.
QList<std::shared_ptr<Q7Tool>> codeTools(const std::shared_ptr<CodeRunner> &runner) {
  QList<std::shared_ptr<Q7Tool>> tools;
  const bool commands = runner->supportsCommands();
  if (commands) tools << std::make_shared<RunCommandTool>(runner);
  if (runner->canRunCode()) tools << std::make_shared<RunCodeTool>(runner);
  if (commands) tools << std::make_shared<TaskOutputTool>(runner);
  if (commands) tools << std::make_shared<TaskStopTool>(runner);
  return tools;
}

}  // namespace q7
