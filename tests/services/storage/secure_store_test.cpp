/*
 * Checks how SecureStore maps provider ids to entry names, using an in-memory backend in place of
 * the system's key storage. Keys live under "q7.api_key." plus the provider id, and an older entry
 * named just "q7.api_key" serves as a fallback for deepseek alone. The tests fill or inspect the
 * backend's map directly, call the store, and compare both the result and the entries left behind.
 */
#include "services/storage/secure_store.h"

#include <gtest/gtest.h>

#include <map>

#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;

// Its fields are public so that a test can preset entries, see which names were asked for and
// switch on failures.
class MemoryKeyBackend : public SecureKeyBackend {
 public:
  QCoro::Task<std::optional<QString>> read(QString name) override {
    reads.append(name);
    // Thrown inside a coroutine, so the exception is kept in the task and surfaces when the caller
    // awaits it. The name has already been recorded by then.
    if (failing) throw SecureStoreError(u"钥匙串坏了"_s);
    auto it = entries.find(name);
    std::optional<QString> value;
    if (it != entries.end()) value = it->second;
    co_return value;
  }
  QCoro::Task<> write(QString name, QString value) override {
    if (failing) throw SecureStoreError(u"钥匙串坏了"_s);
    entries[name] = value;
    co_return;
  }
  QCoro::Task<> remove(QString name) override {
    if (failing) throw SecureStoreError(u"钥匙串坏了"_s);
    // Erasing a name that is not there does nothing, so clearing a missing key succeeds.
    entries.erase(name);
    co_return;
  }

  std::map<QString, QString> entries;
  QStringList reads;
  bool failing = false;
};

TEST(SecureStoreTest, ReadsTheProviderKeyAndTheOlderEntryOnlyForDeepseek) {
  struct Case {
    const char *name;
    std::map<QString, QString> entries;
    QString provider;
    std::optional<QString> expected;
  };
  // A blank value counts as missing: with "  " under the deepseek entry the older "sk-old" is
  // returned, and a lone older entry of "\t" gives nothing. A value that is not blank comes back
  // untrimmed, as " sk-z " shows.
  const std::vector<Case> cases = {
      {"own entry", {{u"q7.api_key.zhipu"_s, u"sk-z"_s}}, u"zhipu"_s, u"sk-z"_s},
      {"own entry as stored", {{u"q7.api_key.zhipu"_s, u" sk-z "_s}}, u"zhipu"_s, u" sk-z "_s},
      {"nothing", {}, u"zhipu"_s, std::nullopt},
      {"older entry for deepseek", {{u"q7.api_key"_s, u"sk-old"_s}}, u"deepseek"_s, u"sk-old"_s},
      {"own entry first", {{u"q7.api_key"_s, u"sk-old"_s}, {u"q7.api_key.deepseek"_s, u"sk-new"_s}}, u"deepseek"_s,
       u"sk-new"_s},
      {"blank own entry falls back", {{u"q7.api_key"_s, u"sk-old"_s}, {u"q7.api_key.deepseek"_s, u"  "_s}},
       u"deepseek"_s, u"sk-old"_s},
      {"blank older entry", {{u"q7.api_key"_s, u"\t"_s}}, u"deepseek"_s, std::nullopt},
      {"older entry is deepseek's alone", {{u"q7.api_key"_s, u"sk-old"_s}}, u"openai"_s, std::nullopt},
      {"provider id is exact", {{u"q7.api_key"_s, u"sk-old"_s}}, u"DeepSeek"_s, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<MemoryKeyBackend>();
    backend->entries = c.entries;
    SecureStore store(backend);
    EXPECT_EQ(await(store.readApiKey(c.provider)), c.expected);
    // For other providers the older entry must not even be looked up, which the returned value
    // alone could not show.
    if (c.provider != u"deepseek"_s) EXPECT_FALSE(backend->reads.contains(u"q7.api_key"_s));
  }
}

TEST(SecureStoreTest, WritesTrimmedAndClearsTheOlderEntryOnlyForDeepseek) {
  auto backend = std::make_shared<MemoryKeyBackend>();
  SecureStore store(backend);
  await(store.writeApiKey(u"  sk-1 \n"_s, u"deepseek"_s));
  await(store.writeApiKey(u"sk-2"_s, u"openai"_s));
  // Planted directly in the map, since the store's own writes go to the per-provider names.
  backend->entries[u"q7.api_key"_s] = u"sk-old"_s;
  EXPECT_EQ(backend->entries[u"q7.api_key.deepseek"_s], u"sk-1"_s);

  await(store.clearApiKey(u"openai"_s));
  EXPECT_EQ(backend->entries.count(u"q7.api_key.openai"_s), 0u);
  EXPECT_EQ(backend->entries.count(u"q7.api_key"_s), 1u);

  // Clearing deepseek has to remove both its own entry and the older one; otherwise the next read
  // would fall back to "sk-old".
  await(store.clearApiKey(u"deepseek"_s));
  EXPECT_TRUE(backend->entries.empty());
  EXPECT_EQ(await(store.readApiKey(u"deepseek"_s)), std::nullopt);
}

TEST(SecureStoreTest, BackendFailuresReachTheCaller) {
  auto backend = std::make_shared<MemoryKeyBackend>();
  backend->failing = true;
  SecureStore store(backend);
  EXPECT_THROW(await(store.readApiKey(u"deepseek"_s)), SecureStoreError);
  EXPECT_THROW(await(store.writeApiKey(u"k"_s, u"deepseek"_s)), SecureStoreError);
  EXPECT_THROW(await(store.clearApiKey(u"deepseek"_s)), SecureStoreError);
  // A failing backend does not make the store switch to keeping keys in memory, nor does it raise
  // a notice; the exception is the only signal.
  EXPECT_FALSE(store.memoryOnly());
  EXPECT_EQ(store.notice(), std::nullopt);
}

}  // namespace
}  // namespace q7
