// Runs only through run_private_keyring.sh: a HOME of its own, and either a
// private session bus with gnome-keyring or no bus at all.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QProcess>

#include <gtest/gtest.h>

#include "services/storage/platform_secure_key_backend.h"
#include "services/storage/secure_store.h"
#include "support/outside_programs.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;

constexpr auto kKey = "sk-q7-keyring-check-5f1c";

struct Lookup {
  int exitCode;
  QByteArray out;
};

Lookup secretToolLookup(const QString &entry) {
  QProcess tool;
  tool.start(test::outsideProgram(u"secret-tool"_s), {u"lookup"_s, u"server"_s, QString::fromUtf16(PlatformSecureKeyBackend::kService),
                                u"user"_s, entry});
  EXPECT_TRUE(tool.waitForFinished(30'000)) << "secret-tool did not finish";
  return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1, tool.readAllStandardOutput()};
}

// Files under HOME holding the given bytes.
QStringList filesHolding(const QByteArray &needle) {
  QStringList found;
  QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle)) found.append(path);
  }
  return found;
}

TEST(SecretService, KeysLiveInTheKeyringUnderServiceAndEntryName) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
  SecureStore store(std::make_shared<PlatformSecureKeyBackend>());
  const QString entry = SecureStore::apiKeyNameFor(u"zhipu"_s);

  await(store.writeApiKey(u"  "_s + QString::fromLatin1(kKey) + u" "_s, u"zhipu"_s));
  EXPECT_FALSE(store.memoryOnly());
  const Lookup found = secretToolLookup(entry);
  EXPECT_EQ(found.exitCode, 0);
  EXPECT_EQ(found.out.trimmed(), kKey);
  // A fresh backend, as at the next start.
  SecureStore next(std::make_shared<PlatformSecureKeyBackend>());
  EXPECT_EQ(await(next.readApiKey(u"zhipu"_s)), QString::fromLatin1(kKey));
  EXPECT_EQ(filesHolding(kKey), QStringList{});

  await(next.clearApiKey(u"zhipu"_s));
  EXPECT_NE(secretToolLookup(entry).exitCode, 0);
  EXPECT_EQ(await(next.readApiKey(u"zhipu"_s)), std::nullopt);
  // Clearing what is not there is no error.
  await(next.clearApiKey(u"zhipu"_s));
}

TEST(SecretService, TheOlderEntryIsClearedForDeepseek) {
  auto backend = std::make_shared<PlatformSecureKeyBackend>();
  await(backend->write(QString::fromUtf16(SecureStore::kLegacyEntry), u"sk-old"_s));
  SecureStore store(backend);
  EXPECT_EQ(await(store.readApiKey(u"deepseek"_s)), u"sk-old"_s);
  await(store.clearApiKey(u"deepseek"_s));
  EXPECT_NE(secretToolLookup(QString::fromUtf16(SecureStore::kLegacyEntry)).exitCode, 0);
}

// Locks the keyring's default collection, as a screen lock or a fresh login
// leaves it; nothing here can answer its unlock prompt.
bool lockDefaultCollection() {
  const auto call = [](const QString &method, const QVariant &argument) {
    QDBusMessage message = QDBusMessage::createMethodCall(u"org.freedesktop.secrets"_s, u"/org/freedesktop/secrets"_s,
                                                          u"org.freedesktop.Secret.Service"_s, method);
    message << argument;
    return QDBusConnection::sessionBus().call(message);
  };
  const QDBusMessage alias = call(u"ReadAlias"_s, u"default"_s);
  if (alias.type() != QDBusMessage::ReplyMessage || alias.arguments().isEmpty()) return false;
  const QDBusObjectPath collection = alias.arguments().first().value<QDBusObjectPath>();
  if (collection.path() == u"/"_s) return false;
  const QDBusMessage locked = call(u"Lock"_s, QVariant::fromValue(QList<QDBusObjectPath>{collection}));
  return locked.type() == QDBusMessage::ReplyMessage;
}

// A key behind a locked keyring whose prompt nobody answers is a key that
// cannot be read, not a missing one; an entry that was never stored is
// still missing.
TEST(SecretService, AKeyBehindALockedKeyringIsSaidToBeLocked) {
  auto backend = std::make_shared<PlatformSecureKeyBackend>();
  SecureStore store(backend);
  await(store.writeApiKey(QString::fromLatin1(kKey), u"moonshot"_s));
  ASSERT_TRUE(lockDefaultCollection());
  SecureStore next(std::make_shared<PlatformSecureKeyBackend>());
  try {
    const std::optional<QString> read = await(next.readApiKey(u"moonshot"_s), 60'000);
    ADD_FAILURE() << "read " << (read ? "a key" : "no key") << " from a locked keyring";
  } catch (const KeyringLockedError &error) {
    EXPECT_EQ(error.message(), QString::fromUtf16(SecureStore::kKeyringLocked));
  }
  EXPECT_EQ(await(next.readApiKey(u"openai"_s), 60'000), std::nullopt);
}

TEST(NoSessionBus, KeysStayInMemoryForThisRunOnly) {
  ASSERT_TRUE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
  SecureStore store(std::make_shared<PlatformSecureKeyBackend>());
  EXPECT_EQ(await(store.readApiKey(u"openai"_s)), std::nullopt);
  await(store.writeApiKey(QString::fromLatin1(kKey), u"openai"_s));
  EXPECT_TRUE(store.memoryOnly());
  ASSERT_TRUE(store.notice());
  EXPECT_TRUE(store.notice()->contains(u"只在这次运行里有效"_s));
  EXPECT_EQ(await(store.readApiKey(u"openai"_s)), QString::fromLatin1(kKey));
  // Reading does not use it up.
  EXPECT_EQ(await(store.readApiKey(u"openai"_s)), QString::fromLatin1(kKey));
  EXPECT_EQ(filesHolding(kKey), QStringList{});

  await(store.clearApiKey(u"openai"_s));
  EXPECT_EQ(await(store.readApiKey(u"openai"_s)), std::nullopt);
  // Another run starts with nothing.
  SecureStore next(std::make_shared<PlatformSecureKeyBackend>());
  await(next.writeApiKey(u"k"_s, u"openai"_s));
  SecureStore later(std::make_shared<PlatformSecureKeyBackend>());
  EXPECT_EQ(await(later.readApiKey(u"openai"_s)), std::nullopt);
}

}  // namespace
}  // namespace q7
