/*
 * Checks what CodeRunner does by itself when a subclass gives only the smallest set of overrides:
 * canRunCode follows the language list, background calls are refused with a message, and listing,
 * restoring and watching background tasks finish with nothing to show.
 */
#include "core/code/code_runner.h"

#include <gtest/gtest.h>

#include "support/code_refusal.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// The least a runner must give; everything else keeps the base behaviour.
class MinimalRunner final : public CodeRunner {
 public:
  QCoro::Task<> warmUp() override { co_return; }
  QList<CodeLanguage> availableLanguages() const override { return languages; }
  bool supportsCommands() const override { return false; }
  QCoro::Task<CodeResult> run(CodeRequest) override { co_return CodeResult{}; }
  QCoro::Task<CodeResult> runCommand(CommandRequest) override { co_return CodeResult{}; }
  QCoro::Task<> dispose() override { co_return; }
  QList<CodeLanguage> languages;
};

using test::refusal;

QCoro::Task<int> countUpdates(CodeRunner &runner) {
  int count = 0;
  auto updates = runner.backgroundUpdates({});
  QCORO_FOREACH(const BackgroundTask &task, updates) {
    Q_UNUSED(task);
    ++count;
  }
  co_return count;
}

TEST(CodeRunner, BaseBehaviour) {
  MinimalRunner runner;
  EXPECT_FALSE(runner.canRunCode());
  // Nothing but the list changes between the two canRunCode calls, so the base must look at
  // availableLanguages anew and not keep its first answer.
  runner.languages = {CodeLanguage::javascript};
  EXPECT_TRUE(runner.canRunCode());
  EXPECT_EQ(runner.unavailableReason(), u"这个平台上还不能跑代码。"_s);
  EXPECT_EQ(refusal(runner.startBackground(CommandRequest{u"ls"_s, {}, {}})), u"这台设备不支持后台跑命令。"_s);
  EXPECT_EQ(refusal(runner.readBackground(u"bg-2"_s, true)), u"没有这个后台任务：bg-2"_s);
  EXPECT_EQ(refusal(runner.stopBackground(u"bg-2"_s)), u"没有这个后台任务：bg-2"_s);
  EXPECT_TRUE(test::await(runner.listBackground()).isEmpty());
  test::await(runner.restoreBackground());
  // Zero shows that the base stream yields nothing and also ends; an endless one would leave this
  // wait hanging.
  EXPECT_EQ(test::await(countUpdates(runner)), 0);
}

}  // namespace
}  // namespace q7
