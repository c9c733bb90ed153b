/*
 * Backs the skill store page: loads the shelf, works out the state of each entry and carries out
 * installs and removals. `loadAsync` gathers everything into locals and swaps it in at once;
 * `stateOf` derives a state from that, and the rows and the detail view build on it. `changeShelf`
 * runs one change at a time under `busy_`: the step, then the skills in force, then the shelf,
 * then the message. Without a store from `setStore` or `setChat`, loading and changing do nothing.
 */
#include "providers/skill_store_page_state.h"

#include <QFileInfo>

#include "core/util/detached.h"
#include "services/runtime/q7_runtime.h"

namespace q7 {

SkillStorePageState::SkillStorePageState(QObject *parent) : QObject(parent) {}

// Only stores the two values; the shelf is not read until `loadAsync` is called.
void SkillStorePageState::setStore(std::shared_ptr<SkillStore> store, std::function<QCoro::Task<>()> onChanged) {
  store_ = std::move(store);
  onChanged_ = std::move(onChanged);
}

void SkillStorePageState::setChat(ChatProvider *chat) {
  if (chat_ == chat) return;
  chat_ = chat;
  Q_EMIT sourcesChanged();
  // A null chat, or one without a runtime, leaves the previous store and shelf in place.
  if (chat && chat->runtime()) {
    // Must come before `loadAsync`, which copies `store_` as it starts.
    store_ = chat->runtime()->skillStore();
    runDetached(loadAsync());
  }
}

void SkillStorePageState::setSkills(SkillsProvider *skills) {
  if (skills_ == skills) return;
  skills_ = skills;
  Q_EMIT sourcesChanged();
}

namespace {

// Takes copies: the page may be gone by then, and the change it made still
// has to reach the skills in force. A failed reload leaves its text in the
// skills state; the change stands.
QCoro::Task<> reloadSkills(std::function<QCoro::Task<>()> onChanged, QPointer<SkillsProvider> skills) {
  try {
    // The callback takes precedence over the skills provider; with neither, nothing is reloaded.
    if (onChanged) {
      QCoro::Task<> call = onChanged();
      co_await call;
    } else if (skills) {
      QCoro::Task<> reload = skills->reloadAsync();
      co_await reload;
    }
  } catch (...) {
  }
}

}  // namespace

QCoro::Task<> SkillStorePageState::loadAsync() {
  QPointer<SkillStorePageState> self(this);
  std::shared_ptr<SkillStore> store = store_;
  if (!store) co_return;
  try {
    QCoro::Task<QList<StoreSkill>> reading = store->catalog();
    QList<StoreSkill> catalogue = co_await reading;
    // Collected in locals because the loop waits for each entry: the page keeps showing the
    // previous shelf meanwhile, and a failure halfway leaves that shelf whole beside the error
    // text.
    QHash<QString, bool> installed;
    QHash<QString, std::optional<QString>> versions;
    QSet<QString> userOwned;
    for (const StoreSkill &entry : catalogue) {
      installed.insert(entry.id, QFileInfo::exists(store->skillFile(entry.id)));
      QCoro::Task<std::optional<QString>> version = store->installedVersion(entry.id);
      versions.insert(entry.id, co_await version);
      QCoro::Task<bool> own = store->isUserOwned(entry.id);
      if (co_await own) userOwned.insert(entry.id);
    }
    // One test after the loop is enough, as the loop touches only locals and the copied store.
    if (!self) co_return;
    catalogue_ = std::move(catalogue);
    installed_ = std::move(installed);
    versions_ = std::move(versions);
    userOwned_ = std::move(userOwned);
    error_.reset();
  } catch (...) {
    if (!self) co_return;
    error_ = QString::fromUtf16(kOpenFailed) + failureText(std::current_exception());
  }
  Q_EMIT changed();
}

QString SkillStorePageState::stateOf(const StoreSkill &entry) const {
  // Tested first, because a skill of the user's own may also have a file where the store looks and
  // would otherwise pass for an installed one.
  if (userOwned_.contains(entry.id)) return QStringLiteral("own");
  if (!installed_.value(entry.id)) return QStringLiteral("none");
  // A marker without a version counts as older than any.
  const std::optional<QString> version = versions_.value(entry.id);
  // Tests for equality, not order: with "1.3" on the shelf, an installed "1.2" gives "update", and
  // so does "1.4".
  return version == entry.version ? QStringLiteral("installed") : QStringLiteral("update");
}

QVariantMap SkillStorePageState::rowOf(const StoreSkill &entry) const {
  const QString state = stateOf(entry);
  // Stays empty for "none", so an entry that isn't installed carries no chip.
  QString chip;
  if (state == u"own") chip = QStringLiteral("你自己写的");
  else if (state == u"update") chip = QStringLiteral("可更新");
  else if (state == u"installed") chip = QStringLiteral("已装");
  return {{QStringLiteral("id"), entry.id},       {QStringLiteral("name"), entry.name},
          {QStringLiteral("summary"), entry.summary}, {QStringLiteral("tags"), entry.tags},
          {QStringLiteral("version"), entry.version}, {QStringLiteral("state"), state},
          {QStringLiteral("chip"), chip}};
}

QVariantList SkillStorePageState::entryRows() const {
  QVariantList rows;
  if (catalogue_) {
    for (const StoreSkill &entry : *catalogue_) rows.append(rowOf(entry));
  }
  return rows;
}

// Returns a copy, which stays valid when a later load replaces the catalogue. Finds nothing before
// the first load.
std::optional<StoreSkill> SkillStorePageState::entryById(const QString &id) const {
  if (catalogue_) {
    for (const StoreSkill &entry : *catalogue_) {
      if (entry.id == id) return entry;
    }
  }
  return std::nullopt;
}

QVariantMap SkillStorePageState::detail() const {
  const std::optional<StoreSkill> entry = entryById(selected_);
  // Covers both no selection and a selected id that is no longer on the shelf after a reload.
  if (!entry) return {};
  QVariantMap row = rowOf(*entry);
  const QString state = row.value(QStringLiteral("state")).toString();
  QString status;
  QString installLabel;
  bool uninstall = false;
  // Leaves `uninstall` false and the install label empty, since the store neither overwrites nor
  // removes the user's own skill.
  if (state == u"own") {
    status = QStringLiteral("技能目录里已经有一个同名的、你自己写的技能。商店不碰它——想用这一版，先把那个挪走。");
  } else if (state == u"update") {
    status = QStringLiteral("装过一版，商店里有新的。更新会覆盖你改过的正文。");
    uninstall = true;
    // For shelf version "1.3" the label reads "更新到 1.3".
    installLabel = QStringLiteral("更新到 ") + entry->version;
  } else if (state == u"installed") {
    status = QStringLiteral("已经装上了。");
    uninstall = true;
    installLabel = QStringLiteral("重新装上");
  } else {
    status = QStringLiteral("还没装。");
    installLabel = QStringLiteral("装上");
  }
  row.insert(QStringLiteral("skillMd"), entry->skillText);
  row.insert(QStringLiteral("statusLine"), status);
  row.insert(QStringLiteral("uninstall"), uninstall);
  row.insert(QStringLiteral("installLabel"), installLabel);
  return row;
}

namespace {

// Only a real install answers `changed` as true, which is what makes `changeShelf` reload the
// skills. `notFound` leaves the switch for the shared answer at the end.
QCoro::Task<SkillStorePageState::ShelfChange> installing(std::shared_ptr<SkillStore> store, QString id, QString name) {
  QCoro::Task<SkillInstallOutcome> asking = store->install(id);
  const SkillInstallOutcome outcome = co_await asking;
  switch (outcome) {
    case SkillInstallOutcome::installed:
      co_return {true, QStringLiteral("装上了「%1」，模型现在就能用。").arg(name)};
    case SkillInstallOutcome::refusedUserOwned:
      co_return {false,
                 QStringLiteral("技能目录里已经有一个同名的、你自己写的技能。没动它——想用商店这版，先把那个挪走。")};
    case SkillInstallOutcome::notFound: break;
  }
  co_return {false, QStringLiteral("货架上找不到这一个了。")};
}

QCoro::Task<SkillStorePageState::ShelfChange> uninstalling(std::shared_ptr<SkillStore> store, QString id,
                                                           QString name) {
  QCoro::Task<bool> asking = store->uninstall(id);
  // False means the store left the skill alone, so `changed` is false too and no skills reload
  // follows.
  const bool removed = co_await asking;
  co_return {removed, removed ? QStringLiteral("卸载了「%1」。").arg(name) : QStringLiteral("这一个不是商店装的，没动它。")};
}

}  // namespace

QCoro::Task<> SkillStorePageState::changeShelf(QString id, ShelfStep step, QString failureLead) {
  // A request made while another runs is dropped without a message.
  if (busy_ || !store_) co_return;
  QPointer<SkillStorePageState> self(this);
  // Everything needed after the step is copied now, because the page may close while it runs.
  std::shared_ptr<SkillStore> store = store_;
  std::function<QCoro::Task<>()> onChanged = onChanged_;
  QPointer<SkillsProvider> skills = skills_;
  // Falls back to the id when the entry isn't on the loaded shelf, so the message still names
  // something.
  const QString name = entryById(id) ? entryById(id)->name : id;
  busy_ = true;
  Q_EMIT changed();
  ShelfChange change;
  try {
    QCoro::Task<ShelfChange> stepping = step(store, id, name);
    change = co_await stepping;
  } catch (...) {
    const QString failure = failureText(std::current_exception());
    if (!self) co_return;
    busy_ = false;
    Q_EMIT changed();
    Q_EMIT message(failureLead + failure, 4000);
    co_return;
  }
  // Runs before the test for a closed page, so a finished change reaches the skills in force even
  // if nobody is looking any more.
  if (change.changed) {
    QCoro::Task<> reloading = reloadSkills(onChanged, skills);
    co_await reloading;
  }
  if (!self) co_return;
  QCoro::Task<> reload = loadAsync();
  // `busy_` stays set during this load, so no new step starts from outdated states. A refused step
  // reloads the shelf as well.
  co_await reload;
  if (!self) co_return;
  busy_ = false;
  Q_EMIT changed();
  // Sent last, once the rows already show the result the message speaks of.
  Q_EMIT message(change.said, 3000);
}

QCoro::Task<> SkillStorePageState::installAsync(QString id) {
  return changeShelf(std::move(id), &installing, QStringLiteral("没装上："));
}

QCoro::Task<> SkillStorePageState::uninstallAsync(QString id) {
  return changeShelf(std::move(id), &uninstalling, QStringLiteral("没卸载成功："));
}

void SkillStorePageState::select(const QString &id) {
  selected_ = id;
  Q_EMIT changed();
}

// Closes the detail view. False means none was open, so the caller can tell that nothing was
// handled here.
bool SkillStorePageState::back() {
  if (selected_.isEmpty()) return false;
  selected_.clear();
  Q_EMIT changed();
  return true;
}

// Doesn't wait for the result; the outcome arrives through `message`.
void SkillStorePageState::install(const QString &id) { runDetached(installAsync(id)); }

void SkillStorePageState::uninstall(const QString &id) { runDetached(uninstallAsync(id)); }

}  // namespace q7
