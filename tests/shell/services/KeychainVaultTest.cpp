/*
 * Tests a vault that keeps text secrets in a keychain and remembers operations that failed because
 * the user had to authorize them or cancelled. An in-memory keychain takes the system's place:
 * tests lock it or script its statuses, and it logs each call with its query and whether
 * interaction was allowed. Ordinary calls run with interaction off; a refused one is recorded
 * under its account, and authorizePendingOperations() later replays it with prompts permitted. The
 * log matters as much as the stored values, so tests clear it just before the step they measure.
 */
#include <memory>

#include <QTest>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "TestSupport.h"
#include "platform/memory/InMemoryKeychain.h"
#include "shell/KeychainVault.h"
#include "shell/LocalizedText.h"

namespace {

using Operation = InMemoryKeychain::Operation;
using Kind = KeyVaultError::Kind;

const QString kService = KeychainVault::kServiceName;

struct VaultFixture : ::testing::Test {
    // Shared with the vault, so tests see and change the very items it works on. It comes first
    // because the vault is built from it.
    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
    KeychainVault vault {keychain};

    // Writes to the keychain directly, so the vault has neither a kept value nor a pending
    // operation for the account.
    void store(const QString& account, const QByteArray& data)
    {
        keychain->setItem(kService, account, {data, KeychainAccessibility::whenUnlockedThisDeviceOnly});
    }
    QList<Operation> operations() const
    {
        QList<Operation> result;
        for (const auto& call : keychain->calls())
            result.append(call.operation);
        return result;
    }
};

// Returns the kind of KeyVaultError the body throws. If nothing is thrown, the test is marked
// failed and the returned kind only satisfies the signature.
template <typename Body>
Kind expectVaultError(Body body)
{
    try {
        body();
    } catch (const KeyVaultError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no KeyVaultError thrown";
    return Kind::failure;
}

}  // namespace

TEST_F(VaultFixture, SavesNewItemsWithAccessibilityAndUpdatesExistingOnesInPlace)
{
    vault.save(QStringLiteral("sk-一"), QStringLiteral("acct"));
    auto item = keychain->item(kService, "acct");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->data, QStringLiteral("sk-一").toUtf8());
    EXPECT_EQ(item->accessibility, KeychainAccessibility::whenUnlockedThisDeviceOnly);
    // A save tries an update first and adds only when there is no item, so a new account costs two
    // calls and an existing one a single call.
    EXPECT_EQ(operations(), (QList<Operation> {Operation::update, Operation::add}));
    const auto add = keychain->calls().last().query;
    EXPECT_EQ(add.service, QStringLiteral("dev.dorvik.larkvisepro.models"));
    EXPECT_EQ(add.account, QStringLiteral("acct"));

    // An item made elsewhere without that accessibility keeps it when updated.
    keychain->setItem(kService, "other", {"old", std::nullopt});
    keychain->clearCalls();
    vault.save("new", "other");
    EXPECT_EQ(operations(), QList<Operation> {Operation::update});
    EXPECT_EQ(keychain->item(kService, "other")->data, "new");
    EXPECT_EQ(keychain->item(kService, "other")->accessibility, std::nullopt);
    EXPECT_EQ(vault.read("other"), QStringLiteral("new"));
    // Every ordinary operation ran with interaction off and restored it afterwards.
    for (const auto& call : keychain->calls())
        EXPECT_FALSE(call.interactionAllowed);
    EXPECT_TRUE(keychain->userInteractionAllowed().second);
}

TEST_F(VaultFixture, MissingItemsAreNoErrorAndRecordNothing)
{
    EXPECT_EQ(vault.read("none"), std::nullopt);
    EXPECT_NO_THROW(vault.deleteItem("none"));
    keychain->clearCalls();
    vault.authorizePendingOperations();
    EXPECT_TRUE(keychain->calls().isEmpty());
}

TEST_F(VaultFixture, ReadsEmptyAndRejectsInvalidData)
{
    store("empty", QByteArray());
    // An empty item reads as a present but empty text, unlike a missing item, which reads as
    // nullopt.
    EXPECT_EQ(vault.read("empty"), QString());
    // The byte 0xff cannot occur in UTF-8, so these bytes have no text form and must not be
    // returned in altered form.
    store("bad", QByteArray("\xff\xfe\x80", 3));
    EXPECT_EQ(expectVaultError([&] { vault.read("bad"); }), Kind::invalidData);
    keychain->scriptStatus(Operation::copy, 0);  // success without data
    EXPECT_EQ(expectVaultError([&] { vault.read("bad"); }), Kind::invalidData);
}

TEST_F(VaultFixture, MapsStatusesToErrors)
{
    struct Case {
        qint32 status;
        std::optional<KeyVaultError> expected;
    };
    // Zero throws nothing. Three separate statuses lead to authorizationRequired, -128 means
    // cancelled, and the remaining rows become a general failure that keeps its number.
    const Case cases[] = {
        {0, std::nullopt},
        {-25315, KeyVaultError::authorizationRequired()},
        {-25308, KeyVaultError::authorizationRequired()},
        {-25293, KeyVaultError::authorizationRequired()},
        {-128, KeyVaultError::cancelled()},
        {-25300, KeyVaultError::failure(-25300)},
        {-25299, KeyVaultError::failure(-25299)},
        {-1, KeyVaultError::failure(-1)},
    };
    for (const Case& c : cases) {
        std::optional<KeyVaultError> thrown;
        try {
            KeychainVault::keyVaultError(c.status);
        } catch (const KeyVaultError& error) {
            thrown = error;
        }
        EXPECT_EQ(thrown, c.expected) << c.status;
    }
    // Where it reaches the caller, a failure's text shows the status.
    keychain->scriptStatus(Operation::remove, -61);
    try {
        vault.deleteItem("x");
        FAIL();
    } catch (const KeyVaultError& error) {
        EXPECT_EQ(error, KeyVaultError::failure(-61));
        EXPECT_TRUE(error.localizedDescription().contains("-61")) << error.localizedDescription().toStdString();
    }
    // This status has a text of its own that tells the user what to install, in place of one
    // showing the number.
    EXPECT_EQ(KeyVaultError::failure(-25291).localizedDescription(),
        localizedText("未找到系统密钥环服务（Secret Service），无法安全保存登录信息。请安装并启动 GNOME 密钥环或 "
                      "KWallet 后重试。"));
}

TEST_F(VaultFixture, LockedReadIsPendingAndKeepsAnEarlierPendingSave)
{
    store("a", "old");
    keychain->setLocked(true);
    EXPECT_EQ(expectVaultError([&] { vault.save("fresh", "a"); }), Kind::authorizationRequired);
    // The read is refused too, but it must not replace the save already pending for this account,
    // or the text "fresh" would be lost.
    EXPECT_EQ(expectVaultError([&] { vault.read("a"); }), Kind::authorizationRequired);
    EXPECT_TRUE(keychain->userInteractionAllowed().second);

    keychain->clearCalls();
    vault.authorizePendingOperations(QStringLiteral("a"));
    // The pending save was replayed (not a read), with interaction allowed.
    ASSERT_FALSE(keychain->calls().isEmpty());
    EXPECT_EQ(keychain->calls().first().operation, Operation::update);
    EXPECT_TRUE(keychain->calls().first().interactionAllowed);
    EXPECT_EQ(keychain->item(kService, "a")->data, "fresh");
    // The replayed value is kept for this launch: reading it asks nothing of the keychain.
    keychain->clearCalls();
    EXPECT_EQ(vault.read("a"), QStringLiteral("fresh"));
    EXPECT_TRUE(keychain->calls().isEmpty());
    // A direct save drops the kept value.
    vault.save("newer", "a");
    // Had the kept copy survived the save, this would still return "fresh".
    EXPECT_EQ(vault.read("a"), QStringLiteral("newer"));
}

TEST_F(VaultFixture, CancelledSaveIsPendingUntilALaterSaveSucceeds)
{
    // The scripted status is used up by one call, so the second save below goes through normally.
    keychain->scriptStatus(Operation::update, -128);
    EXPECT_EQ(expectVaultError([&] { vault.save("one", "acct"); }), Kind::cancelled);
    // Success also drops the pending entry. Otherwise the replay would write "one" over "two".
    vault.save("two", "acct");
    keychain->clearCalls();
    vault.authorizePendingOperations();
    EXPECT_TRUE(keychain->calls().isEmpty());
    EXPECT_EQ(keychain->item(kService, "acct")->data, "two");
}

TEST_F(VaultFixture, ReplaysInNameOrderAndStopsAtTheFirstFailure)
{
    store("a", "value-a");
    store("b", "value-b");
    keychain->setLocked(true);
    // Recorded in the order b, a, so a replay that begins with a shows sorting by account name,
    // not by time.
    EXPECT_EQ(expectVaultError([&] { vault.deleteItem("b"); }), Kind::authorizationRequired);
    EXPECT_EQ(expectVaultError([&] { vault.read("a"); }), Kind::authorizationRequired);

    // The prompt is dismissed: a fails (cancelled), b is not touched.
    keychain->setPromptGranted(false);
    keychain->clearCalls();
    EXPECT_EQ(expectVaultError([&] { vault.authorizePendingOperations(); }), Kind::cancelled);
    // A single call means the replay stopped at a. Both operations stay pending, which the granted
    // run below shows by performing each of them.
    EXPECT_EQ(keychain->calls().size(), 1);
    EXPECT_EQ(keychain->calls().first().query.account, QStringLiteral("a"));
    EXPECT_TRUE(keychain->item(kService, "b"));
    EXPECT_TRUE(keychain->userInteractionAllowed().second);

    // Granted: a is read and kept, then b is deleted.
    keychain->setPromptGranted(true);
    keychain->clearCalls();
    vault.authorizePendingOperations();
    EXPECT_EQ(operations(), (QList<Operation> {Operation::copy, Operation::remove}));
    EXPECT_FALSE(keychain->item(kService, "b"));
    // Locked again so that the keychain could not answer the read; the value has to come from the
    // copy kept by the replay.
    keychain->setLocked(true);
    keychain->clearCalls();
    EXPECT_EQ(vault.read("a"), QStringLiteral("value-a"));
    EXPECT_TRUE(keychain->calls().isEmpty());
    // Nothing is left to replay.
    vault.authorizePendingOperations();
    EXPECT_TRUE(keychain->calls().isEmpty());
}

TEST_F(VaultFixture, ReplayedReadOfAMissingItemGoesBackToTheKeychain)
{
    keychain->scriptStatus(Operation::copy, -25308);
    EXPECT_EQ(expectVaultError([&] { vault.read("gone"); }), Kind::authorizationRequired);
    // The replay finds no item, ends without an error and keeps nothing, so the next read has to
    // ask the keychain again.
    vault.authorizePendingOperations(QStringLiteral("gone"));
    keychain->clearCalls();
    EXPECT_EQ(vault.read("gone"), std::nullopt);
    EXPECT_EQ(operations(), QList<Operation> {Operation::copy});
}

TEST_F(VaultFixture, ReplayLimitedToOneAccountLeavesTheOthers)
{
    keychain->setLocked(true);
    EXPECT_ANY_THROW(vault.save("x", "first"));
    EXPECT_ANY_THROW(vault.save("y", "second"));
    vault.authorizePendingOperations(QStringLiteral("second"));
    EXPECT_FALSE(keychain->item(kService, "first"));
    EXPECT_EQ(keychain->item(kService, "second")->data, "y");
    // The granted prompt of the first replay unlocked the keychain, so it is locked again to make
    // the second replay need its own authorization.
    keychain->setLocked(true);
    vault.authorizePendingOperations();
    EXPECT_EQ(keychain->item(kService, "first")->data, "x");
}

TEST_F(VaultFixture, AsynchronousFormsRunOffTheCallingThreadAndRethrow)
{
    store("acct", "secret");
    bool done = false;
    std::optional<QString> value;
    std::optional<KeyVaultError> failure;
    auto run = [&]() -> QCoro::Task<> {
        value = co_await vault.readAsync(QStringLiteral("acct"));
        // Set only after the read has ended, so the read succeeds and the save alone is refused.
        keychain->setLocked(true);
        try {
            // The error has to arrive through co_await with its type intact, or the catch below
            // would not match it.
            co_await vault.saveAsync(QStringLiteral("v"), QStringLiteral("acct"));
        } catch (const KeyVaultError& error) {
            failure = error;
        }
        done = true;
    };
    auto task = run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(value, QStringLiteral("secret"));
    EXPECT_EQ(failure, KeyVaultError::authorizationRequired());
}
