/*
 * Compares whole prompts from PromptBuilder with golden text files, so a change in wording,
 * spacing or section order shows up as a mismatch. A list-backed memory store and a small skill
 * registry supply the content, and each test passes them in through the builder's options. The
 * build is a coroutine, which the tests run to its end with test::await before they look at the
 * text or the error.
 */
#include "core/agent/prompt_builder.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include "core/memory/memory_store.h"
#include "core/skills/skill_registry.h"
#include "core/util/errors.h"
#include "support/wait.h"
#include "support/paths.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Memories held in a list; the index order is the store's own rule.
class FakeMemory : public MemoryStore {
 public:
  explicit FakeMemory(QList<MemoryEntry> entries = {}) : entries_(std::move(entries)) {}
  QCoro::Task<QList<MemoryEntry>> all() override {
    // Thrown inside a coroutine, so the error is held in the task and surfaces where the task is
    // awaited, not at the call.
    if (fail) throw ArgumentError(u"记忆库打不开"_s);
    QList<MemoryEntry> copy = entries_;
    co_return copy;
  }
  QCoro::Task<int> count() override { co_return int(entries_.size()); }
  QCoro::Task<> close() override { co_return; }
  bool fail = false;

 protected:
  // Appends without matching ids: saving the same id twice leaves two entries.
  QCoro::Task<> saveEntry(MemoryEntry entry) override {
    entries_.append(entry);
    co_return;
  }
  QCoro::Task<> removeEntry(QString) override { co_return; }

 private:
  QList<MemoryEntry> entries_;
};

// Noon local time keeps the calendar day clear of midnight when the value is turned back into a
// local date.
qint64 localMillis(int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(12, 0)).toMSecsSinceEpoch(); }

// Three entries, one more than the memoryIndexSize of 2 used in the table below.
std::shared_ptr<FakeMemory> someMemories() {
  return std::make_shared<FakeMemory>(QList<MemoryEntry>{
      {.id = u"mem_builtin_developer"_s, .content = u"开发者是周南屿。"_s, .subject = u"开发者"_s, .importance = 1},
      {.id = u"mem_b"_s, .kind = MemoryKind::preference, .content = u"喜欢手冲"_s, .subject = u"咖啡"_s, .importance = 4,
       .updatedAt = localMillis(2025, 3, 1)},
      {.id = u"mem_a"_s, .kind = MemoryKind::event, .content = u"上周去了杭州"_s, .importance = 2, .updatedAt = localMillis(2025, 2, 1)},
  });
}

std::shared_ptr<SkillRegistry> someSkills() {
  auto skills = std::make_shared<SkillRegistry>();
  skills->registerSkill({u"web-research"_s, u"上网查资料的流程"_s, u"正文"_s});
  skills->registerSkill({u"coding"_s, u"写代码的流程"_s, u""_s});
  return skills;
}

// Uses EXPECT because ASSERT needs a void function; a file that can't be opened fails here and
// then reads as empty text.
QString golden(const QString &name) {
  QFile file(test::fixturePath(u"prompt/"_s + name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
  QString text = QString::fromUtf8(file.readAll());
  if (text.endsWith(u'\n')) text.chop(1);  // the file's own last line break
  return text;
}

// Rows that share a golden file state that their inputs are equivalent. The first two differ in
// the padding of folder and rules and in the tool names, yet must give identical text.
TEST(PromptBuilder, WritesEachCombinationOfSections) {
  struct Case {
    const char *golden;
    std::optional<QString> projectDir;
    std::optional<QString> projectRules;
    QStringList tools;
    bool skills;
    bool memories;
  } cases[] = {
      {"full.txt", u" /home/u/proj "_s, u"先写测试\n再写代码\n"_s, {u"run_command"_s, u"read_file"_s}, true, true},
      {"full.txt", u"/home/u/proj"_s, u"先写测试\n再写代码"_s, {u"run_code"_s, u"write_file"_s}, true, true},
      {"bare.txt", std::nullopt, std::nullopt, {u"web_fetch"_s, u"edit_file"_s}, false, false},
      {"bare.txt", u"  "_s, u"\n\t"_s, {}, false, false},  // blank folder and rules: no project section
      {"folder_run.txt", u"/home/u/proj"_s, std::nullopt, {u"run_code"_s}, true, false},
      {"rules_files.txt", std::nullopt, u"先写测试\n再写代码"_s, {u"read_file"_s}, true, true},
  };
  for (const auto &c : cases) {
    // The persona is padded here but plain in the next test, and both must match bare.txt, so the
    // outer whitespace has to go.
    PromptBuilder builder({.persona = u"\n  我是 Q7。 \n"_s,
                           .skills = c.skills ? someSkills() : std::make_shared<SkillRegistry>(),
                           .memory = c.memories ? someMemories() : std::make_shared<FakeMemory>(),
                           .memoryIndexSize = 2,
                           .projectDir = c.projectDir,
                           .projectRules = c.projectRules});
    const QString prompt = test::await(builder.build(c.tools));
    EXPECT_EQ(prompt, golden(QString::fromLatin1(c.golden))) << c.golden << " with " << c.tools.join(u',').toStdString();
  }
}

TEST(PromptBuilder, MissingServicesReadAsEmptyAndMemoryErrorsReachTheCaller) {
  // Skills and memory stay unset here, while the bare rows above pass empty ones; both must read
  // the same.
  PromptBuilder bare({.persona = u"我是 Q7。"_s});
  EXPECT_EQ(test::await(bare.build({u"web_fetch"_s})), golden(u"bare.txt"_s));

  auto memory = someMemories();
  memory->fail = true;
  PromptBuilder failing({.persona = u"我是 Q7。"_s, .memory = memory, .memoryIndexSize = 5});
  // The store's error must come through build() unchanged, not turn into a prompt without
  // memories.
  EXPECT_THROW(test::await(failing.build({})), ArgumentError);
}

}  // namespace
}  // namespace q7
