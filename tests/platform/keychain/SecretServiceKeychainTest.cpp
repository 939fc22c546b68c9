#include <memory>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "SecretServiceSession.h"
#include "platform/SecretServiceKeychain.h"
#include "shell/KeychainVault.h"

namespace {

using Kind = KeyVaultError::Kind;

const QString kAccount = QStringLiteral("krfvpt.xhjfeej.frfcjqx-xvufunt.n6");

std::optional<KeyVaultError> vaultErrorOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const KeyVaultError& error) {
        return error;
    }
    return std::nullopt;
}

// What another Secret Service client sees under the vault's attributes.
QString secretToolLookup(const QString& account)
{
    QProcess tool;
    tool.start("secret-tool", {"lookup", "service", KeychainVault::kServiceName, "account", account});
    tool.waitForFinished(10'000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}

int secretToolItemCount(const QString& account)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start("secret-tool", {"search", "--all", "service", KeychainVault::kServiceName, "account", account});
    tool.waitForFinished(10'000);
    return int(("\n" + tool.readAll()).count("\n[/"));
}

struct KeyringFixture : ::testing::Test {
    SecretServiceSession session;
    std::shared_ptr<SecretServiceKeychain> backend;
    std::unique_ptr<KeychainVault> vault;

    ::testing::AssertionResult startSession(
        bool withKeyring, int quietTimeoutMs = SecretServiceKeychain::kQuietTimeoutMs, int promptTimeoutMs = 5'000)
    {
        QString reason;
        if (!session.start(withKeyring, &reason))
            return ::testing::AssertionFailure() << reason.toStdString();
        backend = std::make_shared<SecretServiceKeychain>(quietTimeoutMs, promptTimeoutMs);
        vault = std::make_unique<KeychainVault>(backend);
        return ::testing::AssertionSuccess();
    }
};

}  // namespace

TEST_F(KeyringFixture, SavesReadsUpdatesAndDeletesItems)
{
    ASSERT_TRUE(startSession(true));
    EXPECT_EQ(vault->read(kAccount), std::nullopt);
    EXPECT_NO_THROW(vault->deleteItem(kAccount));

    vault->save(QStringLiteral("tok-Ünïcødé-令牌"), kAccount);
    EXPECT_EQ(vault->read(kAccount), QStringLiteral("tok-Ünïcødé-令牌"));
    EXPECT_EQ(secretToolLookup(kAccount), QStringLiteral("tok-Ünïcødé-令牌"));

    vault->save(QStringLiteral("second"), kAccount);
    EXPECT_EQ(vault->read(kAccount), QStringLiteral("second"));
    EXPECT_EQ(secretToolItemCount(kAccount), 1);

    vault->save(QString(), QStringLiteral("empty"));
    EXPECT_EQ(vault->read(QStringLiteral("empty")), QString());
    EXPECT_EQ(vault->read(QStringLiteral("other")), std::nullopt);

    vault->deleteItem(kAccount);
    EXPECT_EQ(vault->read(kAccount), std::nullopt);
    EXPECT_EQ(secretToolItemCount(kAccount), 0);
    EXPECT_NO_THROW(vault->deleteItem(kAccount));
    // Interaction is back as it was after every operation.
    EXPECT_TRUE(backend->userInteractionAllowed().second);
}

TEST_F(KeyringFixture, ALockedKeyringMakesOperationsPendingUntilTheyAreReplayed)
{
    ASSERT_TRUE(startSession(true));
    vault->save(QStringLiteral("v1"), kAccount);
    vault->save(QStringLiteral("doomed"), QStringLiteral("to-delete"));
    ASSERT_TRUE(session.lockDefaultCollection());

    // Locked is not absent: the existing item needs the user, the missing one is just missing.
    EXPECT_EQ(vaultErrorOf([&] { vault->read(kAccount); }), KeyVaultError::authorizationRequired());
    EXPECT_EQ(vault->read(QStringLiteral("nobody")), std::nullopt);
    EXPECT_EQ(vaultErrorOf([&] { vault->save(QStringLiteral("v2"), QStringLiteral("new")); }),
        KeyVaultError::authorizationRequired());
    EXPECT_EQ(
        vaultErrorOf([&] { vault->deleteItem(QStringLiteral("to-delete")); }), KeyVaultError::authorizationRequired());

    // The user unlocks the keyring; the replay then needs no prompt.
    ASSERT_TRUE(session.unlockDefaultCollection());
    vault->authorizePendingOperations();
    EXPECT_EQ(secretToolLookup(QStringLiteral("new")), QStringLiteral("v2"));
    EXPECT_EQ(secretToolItemCount(QStringLiteral("to-delete")), 0);

    // What the replay read or wrote is kept for this launch, even once the keyring locks again.
    ASSERT_TRUE(session.lockDefaultCollection());
    EXPECT_EQ(vault->read(kAccount), QStringLiteral("v1"));
    EXPECT_EQ(vault->read(QStringLiteral("new")), QStringLiteral("v2"));
    EXPECT_EQ(vaultErrorOf([&] { vault->read(QStringLiteral("to-delete")); }), std::nullopt);
}

TEST_F(KeyringFixture, AReplayWhosePromptCannotBeAnsweredStaysPending)
{
    ASSERT_TRUE(startSession(true));
    vault->save(QStringLiteral("v1"), kAccount);
    ASSERT_TRUE(session.lockDefaultCollection());
    EXPECT_EQ(vaultErrorOf([&] { vault->read(kAccount); }), KeyVaultError::authorizationRequired());

    // Nobody can answer the unlock prompt here (no display): the keyring dismisses it, the
    // replay reports a cancellation and stays pending.
    QElapsedTimer timer;
    timer.start();
    const auto error = vaultErrorOf([&] { vault->authorizePendingOperations(kAccount); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::cancelled) << error->what();
    // Dismissed, not left to D-Bus's 25 s time-out.
    EXPECT_LT(timer.elapsed(), 20'000);
    EXPECT_TRUE(backend->userInteractionAllowed().second);

    ASSERT_TRUE(session.unlockDefaultCollection());
    vault->authorizePendingOperations(kAccount);
    ASSERT_TRUE(session.lockDefaultCollection());
    EXPECT_EQ(vault->read(kAccount), QStringLiteral("v1"));
}

TEST_F(KeyringFixture, NoSecretServiceOnTheBusIsAFailureWithoutFallback)
{
    ASSERT_TRUE(startSession(false));
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(vaultErrorOf([&] { vault->read(kAccount); }), KeyVaultError::failure(KeychainStatus::kNotAvailable));
    EXPECT_EQ(vaultErrorOf([&] { vault->save(QStringLiteral("x"), kAccount); }),
        KeyVaultError::failure(KeychainStatus::kNotAvailable));
    EXPECT_EQ(
        vaultErrorOf([&] { vault->deleteItem(kAccount); }), KeyVaultError::failure(KeychainStatus::kNotAvailable));
    // Each call fails at once rather than waiting out D-Bus's 25 s time-out.
    EXPECT_LT(timer.elapsed(), 20'000);
    // Nothing was pending, so nothing is replayed.
    EXPECT_NO_THROW(vault->authorizePendingOperations());
}

TEST(SecretServiceKeychainTest, NoSessionBusIsAFailure)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    KeychainVault vault(std::make_shared<SecretServiceKeychain>());
    EXPECT_EQ(vaultErrorOf([&] { vault.read(kAccount); }), KeyVaultError::failure(KeychainStatus::kNotAvailable));
}

TEST_F(KeyringFixture, AFrozenDaemonCostsOnlyTheTimeOut)
{
    // A short quiet time-out, yet long enough for a live daemon to answer on a busy machine.
    ASSERT_TRUE(startSession(true, 2'000));
    vault->save(QStringLiteral("v1"), kAccount);
    session.freezeKeyring(true);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(vaultErrorOf([&] { vault->read(kAccount); }), KeyVaultError::failure(KeychainStatus::kIOError));
    // The read gave up after the quiet time-out, well before D-Bus's own 25 s default.
    EXPECT_LT(timer.elapsed(), 20'000);
    session.freezeKeyring(false);
    EXPECT_EQ(vault->read(kAccount), QStringLiteral("v1"));
}
