#pragma once
// The settings cards over a real preferences file, keys in memory (reads
// can be held) and a chat stand-in that counts session resets.

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

#include "providers/provider_test_support.h"
#include "providers/settings_provider.h"
#include "providers/skills_source.h"

namespace q7::test {

// A fixed registry of skills, reloads counted or failed on demand.
class CountedSkills : public SkillsSource {
 public:
  explicit CountedSkills(int count) { setCount(count); }
  void setCount(int count) {
    registry_ = std::make_shared<SkillRegistry>();
    for (int i = 0; i < count; ++i) {
      registry_->registerSkill({QStringLiteral("skill-%1").arg(i, 2, 10, QChar(u'0')), QStringLiteral("技能"),
                                QStringLiteral("照做。")});
    }
  }
  std::shared_ptr<const SkillRegistry> activeSkills() const override { return registry_; }
  QString skillsDir() const override { return QStringLiteral("/data/skills"); }
  std::optional<QString> projectSkillsDir() const override { return std::nullopt; }
  QList<ProjectSkillFailure> projectSkillFailures() const override { return {}; }
  QCoro::Task<> reloadSkills(bool) override {
    ++reloads;
    if (failReload) throw std::runtime_error("技能目录读不了");
    if (nextCount >= 0) setCount(nextCount);
    co_return;
  }

  int reloads = 0;
  int nextCount = -1;
  bool failReload = false;

 private:
  std::shared_ptr<SkillRegistry> registry_;
};

class SettingsCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = std::make_shared<HeldKeyBackend>();
    secure = std::make_shared<SecureStore>(backend);
    settings = std::make_unique<SettingsProvider>(secure, files.settings);
    settings->setSessionControl(&chat);
    ASSERT_TRUE(pumpUntil([&] { return !settings->keyLoading(); }));
  }
  // Writes still under way would land in a folder being removed.
  void TearDown() override { await(files.settings->settled()); }

  SettingsFiles files;
  std::shared_ptr<HeldKeyBackend> backend;
  std::shared_ptr<SecureStore> secure;
  CountingSessionControl chat;
  std::unique_ptr<SettingsProvider> settings;
};

}  // namespace q7::test
