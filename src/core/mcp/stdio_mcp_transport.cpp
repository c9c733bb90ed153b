#include "core/mcp/stdio_mcp_transport.h"

#include <QDir>
#include <QTimer>

#include "core/mcp/mcp_exception.h"
#include "core/util/detached.h"
#include "core/util/line_splitter.h"
#include "core/util/line_tail.h"
#include "core/util/stop_token.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

constexpr qsizetype kTailLines = 40;
// Only the end of an error line is worth keeping.
constexpr qsizetype kMaxErrorLineBytes = 4096;

// A real-time deadline: the grace guards a real process, whatever clock the
// rest of the program reads. Its token stops once ms have passed.
class Grace {
 public:
  explicit Grace(qint64 ms) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [expired = expired_]() mutable { expired.requestStop(); });
    timer_.start(static_cast<int>(ms));
  }
  Grace(const Grace &) = delete;
  Grace &operator=(const Grace &) = delete;

  StopToken token() const { return expired_.token(); }

 private:
  StopSource expired_;
  QTimer timer_;
};

}  // namespace

struct StdioMcpTransport::State {
  std::shared_ptr<ChildProcess> child;
  std::shared_ptr<McpLineStream> incoming = std::make_shared<McpLineStream>();
  LineSplitter stdoutLines;
  LineTail tail{kTailLines, kMaxErrorLineBytes};
  bool readingStderr = true;
  bool closing = false;
  qint64 graceMs = 1'000;

  void onStdout(QByteArrayView bytes) {
    if (stdoutLines.overflowed()) return;
    for (const QByteArray &line : stdoutLines.feed(bytes)) incoming->push(decodeUtf8Lossy(line));
    if (!stdoutLines.overflowed()) return;
    // Nothing after the cut can be read in step again: the connection is
    // over, and so is the server that would keep writing.
    incoming->fail(u"服务端发来的一行超过了 %1 字节还没结束，连接已断开"_s.arg(stdoutLines.maxLine()));
    child->killTree();
  }

  void onStderr(QByteArrayView bytes) {
    if (readingStderr) tail.feed(bytes);
  }

  void finishStderr() {
    if (readingStderr) tail.finish();
  }

  void finishStdout() {
    if (std::optional<QByteArray> rest = stdoutLines.finish(); rest && !stdoutLines.overflowed())
      incoming->push(decodeUtf8Lossy(*rest));
    incoming->end();
  }
};

namespace {

using State = StdioMcpTransport::State;

// The last answers and error lines may still sit in the pipes when the exit
// is seen: the stream ends once both are read, or after the grace when a
// grandchild holds them open. Waiters then fail with the whole tail.
QCoro::Task<> watchExit(std::weak_ptr<State> weak, OneShot<ProcessExit> exited, OneShot<bool> stdoutEnded,
                        OneShot<bool> stderrEnded, qint64 graceMs) {
  co_await exited.wait();
  if (!stdoutEnded.isSet() || !stderrEnded.isSet()) {
    const Grace grace(graceMs);
    const StopToken expired = grace.token();
    co_await stdoutEnded.wait(expired);
    co_await stderrEnded.wait(expired);
  }
  if (auto state = weak.lock()) {
    state->finishStderr();
    state->finishStdout();
  }
}

}  // namespace

std::shared_ptr<StdioMcpTransport> StdioMcpTransport::start(const QString &command, const QStringList &args,
                                                            const QMap<QString, QString> &environment) {
  return start(command, args, environment, Options{});
}

std::shared_ptr<StdioMcpTransport> StdioMcpTransport::start(const QString &command, const QStringList &args,
                                                            const QMap<QString, QString> &environment,
                                                            Options options) {
  // "./server" names a different program in every folder Q7 is started
  // from; a saved server must always start the same one.
  if (command.contains(u'/') && !QDir::isAbsolutePath(command))
    throw McpException(u"MCP 服务的命令「"_s + command +
                       u"」是相对路径，tolvane 从哪个文件夹启动，它就会指向哪里的程序。请填完整路径（以 / 开头），"
                       u"或者只填程序名，让系统在 PATH 里找。"_s);
  auto state = std::make_shared<State>();
  state->graceMs = options.graceMs;
  state->stdoutLines = LineSplitter(options.maxLineBytes);
  std::weak_ptr<State> weak = state;
  SpawnRequest request;
  request.program = command;
  request.arguments = args;
  request.environment = environment;
  request.stdinMode = StdinMode::open;
  request.kind = ChildKind::server;
  // Lines go to the readers; nothing needs the whole output kept.
  request.stdoutCap = 0;
  request.stderrCap = 0;
  request.onStdout = [weak](QByteArrayView bytes) {
    if (auto state = weak.lock()) state->onStdout(bytes);
  };
  request.onStderr = [weak](QByteArrayView bytes) {
    if (auto state = weak.lock()) state->onStderr(bytes);
  };
  auto spawner = options.spawner ? options.spawner : defaultProcessSpawner();
  state->child = spawner->start(request);
  runDetached(watchExit(weak, state->child->exited(), state->child->stdoutEnded(), state->child->stderrEnded(),
                        state->graceMs));
  return std::shared_ptr<StdioMcpTransport>(new StdioMcpTransport(std::move(state)));
}

// A transport dropped without close still ends its server and its stream.
StdioMcpTransport::~StdioMcpTransport() {
  if (state_->closing) return;
  state_->closing = true;
  state_->readingStderr = false;
  state_->child->closeStdin();
  state_->child->killTree();
  state_->child->closeStreams();
  state_->incoming->end();
}

std::shared_ptr<McpLineStream> StdioMcpTransport::incoming() const { return state_->incoming; }

void StdioMcpTransport::send(const QString &line) {
  if (state_->closing) throw McpSendError(u"连接已经关了"_s);
  if (state_->child->exited().isSet()) throw McpPeerExited(u"服务端进程已经退出了"_s);
  state_->child->write((line + u'\n').toUtf8());
}

QString StdioMcpTransport::stderrTail() const { return state_->tail.lines().join(u'\n'); }

qint64 StdioMcpTransport::pid() const { return state_->child->pid(); }

namespace {

QCoro::Task<> closeChild(std::shared_ptr<State> state) {
  state->readingStderr = false;
  state->child->write("\n");
  state->child->closeStdin();
  // A server ends by itself when its input ends; whatever is left of its
  // group after the grace (npx's grandchild above all) is killed.
  const OneShot<ProcessExit> exited = state->child->exited();
  if (!exited.isSet()) {
    const Grace grace(state->graceMs);
    const StopToken expired = grace.token();
    co_await exited.wait(expired);
  }
  state->child->killTree();
  state->child->closeStreams();
  state->incoming->end();
}

}  // namespace

QCoro::Task<> StdioMcpTransport::close() {
  if (state_->closing) return []() -> QCoro::Task<> { co_return; }();
  state_->closing = true;
  return closeChild(state_);
}

}  // namespace q7
