/*
 * Exercises the settings store for AI providers against a defaults file in a temporary directory
 * and an in-memory keychain, so that a test can look behind the store at what was really written.
 * Profiles and the selected provider live in the defaults, while keys pass from the store through
 * the vault to the keychain backend. The synchronous tests plant raw state, call the store and
 * compare both sides. The asynchronous test puts a gate between vault and keychain, which holds
 * worker threads while the main thread keeps processing events.
 */
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include "AITestSupport.h"
#include "TestSupport.h"
#include "ai/AIConfiguration.h"
#include "ai/AISettingsStore.h"
#include "platform/KeychainBackend.h"
#include "platform/UserDefaults.h"
#include "platform/memory/InMemoryKeychain.h"
#include "shell/KeyVaultError.h"
#include "shell/KeychainVault.h"

using AITest::aiErrorOf;
using AITest::text;

namespace {

// GoogleTest builds a new fixture for each test, so stored values, scripted failures and locks
// never carry over from one test to the next.
class AISettingsStoreTest : public ::testing::Test {
protected:
    AISettingsStoreTest()
        : defaults(directory.filePath(QStringLiteral("defaults.json")))
        , keychain(std::make_shared<InMemoryKeychain>())
        , vault(keychain)
        , store(defaults, vault)
    { }

    // Writes the bytes straight into the defaults, past the store's own save. That is how a test
    // plants what save would not produce, such as a profile without a version or broken JSON.
    void storeProfile(AIProvider provider, const QByteArray& json)
    {
        defaults.setData(QStringLiteral("ai.profile.") + AIProviders::rawValue(provider), json);
    }

    // Reads the item from the keychain itself rather than through the vault or the store, so an
    // assertion sees the stored bytes and not what a lookup makes of them. A missing item gives
    // nullopt, which stays distinct from an item holding an empty key.
    std::optional<QString> storedKey(const QString& account) const
    {
        const auto item = keychain->item(KeychainVault::kServiceName, account);
        return item ? std::optional<QString>(QString::fromUtf8(item->data)) : std::nullopt;
    }

    // A valid non-hosted profile. Its image preference is off, unlike the hosted default, so a
    // test can tell which of the two profiles a value came from.
    static AIConfiguration customProfile()
    {
        AIConfiguration configuration = AIConfiguration::defaultProfile(AIProvider::custom);
        configuration.baseURL = QStringLiteral("https://llm.example/v1");
        configuration.model = QStringLiteral("model-a");
        configuration.includeImage = false;
        return configuration;
    }

    // Declaration order matters here: members are constructed from top to bottom and destroyed in
    // reverse. The defaults need the directory's path, the vault needs the keychain, and the store
    // needs both defaults and vault, so the directory has to come first and is removed last.
    QTemporaryDir directory;
    UserDefaults defaults;
    std::shared_ptr<InMemoryKeychain> keychain;
    KeychainVault vault;
    AISettingsStore store;
};

}  // namespace

TEST_F(AISettingsStoreTest, SelectsHostedUnlessAKnownProviderIsStored)
{
    EXPECT_EQ(store.selectedProvider(), AIProvider::hosted);
    // A string that names no known provider falls back to hosted instead of failing.
    defaults.setString("ai.selectedProvider", "openai");
    EXPECT_EQ(store.selectedProvider(), AIProvider::hosted);
    defaults.setString("ai.selectedProvider", "ollama");
    EXPECT_EQ(store.selectedProvider(), AIProvider::ollama);
    // A value of the wrong type counts as unknown too: the integer is not read as an index into
    // the providers.
    defaults.setInteger("ai.selectedProvider", 2);
    EXPECT_EQ(store.selectedProvider(), AIProvider::hosted);
}

TEST_F(AISettingsStoreTest, MigratesProfilesWithoutImagePreferenceVersionOnce)
{
    // Neither profile carries imagePreferenceVersion, which is what triggers the migration. Each
    // one stores the opposite of the preference expected afterwards: free goes from false to true,
    // builtIn from true to false.
    storeProfile(AIProvider::free,
        R"({"provider":"free","baseURL":"https://r.example/api/v1","model":"x:free","language":"English","includeImage":false})");
    storeProfile(AIProvider::builtIn,
        R"({"provider":"builtIn","baseURL":"","model":"local","language":"English","includeImage":true})");

    const AIConfiguration free = store.profile(AIProvider::free);
    EXPECT_TRUE(free.includeImage);
    EXPECT_EQ(free.imagePreferenceVersion, 1);
    EXPECT_EQ(free.model, "x:free");
    // Reading has a side effect: the migrated profile is written back, so the raw data now decodes
    // to exactly what the call returned.
    EXPECT_EQ(AIConfiguration::fromJson(*defaults.data("ai.profile.free")), free);

    const AIConfiguration builtIn = store.profile(AIProvider::builtIn);
    EXPECT_FALSE(builtIn.includeImage);
    EXPECT_EQ(builtIn.imagePreferenceVersion, 1);

    // A migrated profile is returned as stored from then on.
    storeProfile(AIProvider::free,
        R"({"provider":"custom","baseURL":"u","model":"m","language":"l","includeImage":false,"imagePreferenceVersion":1})");
    // The provider inside the JSON is not corrected to match the key it is stored under, and with
    // version 1 present the image preference stays false.
    EXPECT_EQ(store.profile(AIProvider::free).provider, AIProvider::custom);
    EXPECT_FALSE(store.profile(AIProvider::free).includeImage);
}

TEST_F(AISettingsStoreTest, FallsBackToDefaultsAndLeavesUndecodableDataInPlace)
{
    storeProfile(AIProvider::ollama, "{broken");
    EXPECT_EQ(store.profile(AIProvider::ollama), AIConfiguration::defaultProfile(AIProvider::ollama));
    // The fallback must not overwrite what it could not decode, so the broken bytes are still
    // there after the read.
    EXPECT_EQ(defaults.data("ai.profile.ollama"), QByteArray("{broken"));

    const AIConfiguration hosted = store.profile(AIProvider::hosted);
    EXPECT_EQ(hosted.baseURL, AIConfiguration::hostedServiceBaseURL());
    EXPECT_EQ(hosted.model, "default");
    EXPECT_EQ(hosted.language, "简体中文");
    EXPECT_TRUE(hosted.includeImage);
    EXPECT_EQ(store.profile(AIProvider::ollama).baseURL, "http://127.0.0.1:11434/v1");
    EXPECT_EQ(store.profile(AIProvider::free).model, "openrouter/free");
    EXPECT_FALSE(store.profile(AIProvider::builtIn).includeImage);
}

TEST_F(AISettingsStoreTest, RequestConfigurationIsAlwaysHostedWithTheSelectedImagePreference)
{
    // The custom profile is selected and differs from the hosted one in address, model and image
    // preference. Just the last of these may show up in the request configuration; address and
    // model come from the hosted service.
    storeProfile(AIProvider::custom, customProfile().toJson());
    defaults.setString("ai.selectedProvider", "custom");

    const AIConfiguration configuration = store.configuration(ProcessMode::explain, {"en"});
    EXPECT_EQ(configuration.provider, AIProvider::hosted);
    EXPECT_EQ(configuration.baseURL, AIConfiguration::hostedServiceBaseURL());
    EXPECT_EQ(configuration.model, "default");
    EXPECT_FALSE(configuration.includeImage);
    EXPECT_EQ(configuration.imagePreferenceVersion, 1);
    EXPECT_EQ(configuration.language, "English");
    // The purpose is explain, so no list of automatic translation languages is attached, although
    // a preferred language was passed in.
    EXPECT_FALSE(configuration.automaticTranslationLanguages);
    EXPECT_NO_THROW(configuration.validate());
}

TEST_F(AISettingsStoreTest, ChoosesTheAnswerLanguageByPurpose)
{
    // One row of the table. An unset translation or explanation means that the key is absent from
    // the defaults, and list is the expected automaticTranslationLanguages, unset where no list
    // may be attached.
    struct Case {
        const char* name;
        ProcessMode purpose;
        std::optional<QString> translation;
        std::optional<QString> explanation;
        QStringList preferred;
        QString language;
        std::optional<QStringList> list;
    };
    // For translate, an explicit "ja" gives Japanese and no list, whereas "automatic" or no
    // setting takes the first preferred language and passes on the whole list: {"de-DE", "en"}
    // gives German plus both entries. The stored "ko" in the third row belongs to explanations and
    // must not leak into translation. The last row shows that ocr follows the explanation setting,
    // that "French" is no valid value where "fr" is, and that English remains when there is no
    // preferred language either.
    const Case cases[] = {
        {"translate, chosen", ProcessMode::translate, "ja", std::nullopt, {"de-DE"}, "Japanese", std::nullopt},
        {"translate, automatic", ProcessMode::translate, "automatic", std::nullopt, {"de-DE", "en"}, "German",
            QStringList {"de-DE", "en"}},
        {"translate, unset", ProcessMode::translate, std::nullopt, "ko", {"pt-PT"}, "Brazilian Portuguese",
            QStringList {"pt-PT"}},
        {"explain, chosen", ProcessMode::explain, "ja", "fr", {"de"}, "French", std::nullopt},
        {"explain, following the system", ProcessMode::explain, std::nullopt, "system", {"zh-TW"},
            "Traditional Chinese", std::nullopt},
        {"explain, unknown value", ProcessMode::ocr, std::nullopt, "French", {}, "English", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one defaults object, so both keys are cleared first; otherwise the "ja"
        // of the first row would still be set in the row that tests an unset translation.
        defaults.remove("language.translation");
        defaults.remove("language.explanation");
        if (c.translation)
            defaults.setString("language.translation", *c.translation);
        if (c.explanation)
            defaults.setString("language.explanation", *c.explanation);
        const AIConfiguration configuration = store.configuration(c.purpose, c.preferred);
        EXPECT_EQ(configuration.language, c.language);
        EXPECT_EQ(configuration.automaticTranslationLanguages, c.list);
    }
}

TEST_F(AISettingsStoreTest, SavesKeyThenProfileThenSelection)
{
    AIConfiguration configuration = customProfile();
    // Drops the version to show that save fills it in. Were it stored without one, the next read
    // would treat the profile as not yet migrated.
    configuration.imagePreferenceVersion.reset();
    store.save(configuration, QStringLiteral(" sk-1 "), false);

    // The key is kept byte for byte, with its surrounding spaces.
    EXPECT_EQ(storedKey(configuration.keychainAccount()), " sk-1 ");
    const AIConfiguration stored = store.profile(AIProvider::custom);
    EXPECT_EQ(stored.imagePreferenceVersion, 1);
    EXPECT_EQ(stored.model, "model-a");
    EXPECT_EQ(store.selectedProvider(), AIProvider::custom);

    // Removing the key first, and no new key: the item goes.
    store.save(configuration, std::nullopt, true);
    EXPECT_EQ(storedKey(configuration.keychainAccount()), std::nullopt);

    // A keychain failure stops before the profile and the selection change.
    AIConfiguration other = customProfile();
    other.provider = AIProvider::ollama;
    other.baseURL = QStringLiteral("http://localhost:11434/v1");
    // Makes the keychain's update fail with -61. The configuration itself is valid, since plain
    // http is accepted for localhost, so the save gets as far as the keychain and fails there with
    // a KeyVaultError.
    keychain->scriptStatus(InMemoryKeychain::Operation::update, -61);
    EXPECT_THROW(store.save(other, QStringLiteral("k"), false), KeyVaultError);
    EXPECT_FALSE(defaults.contains("ai.profile.ollama"));
    EXPECT_EQ(store.selectedProvider(), AIProvider::custom);

    // An invalid configuration writes nothing at all.
    AIConfiguration invalid = customProfile();
    // Plain http to a host that is not local is refused. The key was removed above, so finding
    // none afterwards shows that validation runs before the keychain is written.
    invalid.baseURL = QStringLiteral("http://example.com/v1");
    EXPECT_EQ(aiErrorOf([&] { store.save(invalid, QStringLiteral("k2"), false); }),
        text("AI 服务连接配置无效，暂时无法完成请求。"));
    EXPECT_EQ(storedKey(invalid.keychainAccount()), std::nullopt);
}

TEST_F(AISettingsStoreTest, SavingTheOnDeviceProfileTouchesNoKeychainAndDropsTheImage)
{
    // The arguments ask for everything this provider must ignore: an image, a new key and the
    // removal of the old one. The empty call list shows that neither key argument reaches the
    // keychain.
    AIConfiguration builtIn = AIConfiguration::defaultProfile(AIProvider::builtIn);
    builtIn.includeImage = true;
    store.save(builtIn, QStringLiteral("ignored"), true);
    EXPECT_TRUE(keychain->calls().isEmpty());
    EXPECT_FALSE(store.profile(AIProvider::builtIn).includeImage);
    EXPECT_EQ(store.selectedProvider(), AIProvider::builtIn);
}

TEST_F(AISettingsStoreTest, ConnectsTheHostedAccountWithTheTokenAsGiven)
{
    // A token of nothing but whitespace is rejected before any side effect, so there is neither a
    // keychain call nor a stored selection. Trimming serves this check alone: further down, "
    // vtk-token " is stored with its spaces.
    EXPECT_EQ(aiErrorOf([&] { store.connectHosted(QStringLiteral(" \n ")); }), text("账户登录凭证无效，请重新登录。"));
    EXPECT_TRUE(keychain->calls().isEmpty());
    EXPECT_FALSE(defaults.contains("ai.selectedProvider"));

    defaults.setString("language.explanation", "de");
    // An existing hosted profile with a wrong address, an odd language and images switched off.
    // Connecting replaces it by the hosted defaults, with the language taken from the explanation
    // setting, here "de" for German.
    storeProfile(AIProvider::hosted,
        R"({"provider":"hosted","baseURL":"x","model":"default","language":"l","includeImage":false,"imagePreferenceVersion":1})");
    store.connectHosted(QStringLiteral(" vtk-token "));
    EXPECT_EQ(storedKey("krfvpt.xhjfeej.frfcjqx-xvufunt.n6"), " vtk-token ");
    EXPECT_EQ(store.selectedProvider(), AIProvider::hosted);
    const AIConfiguration hosted = store.profile(AIProvider::hosted);
    EXPECT_EQ(hosted.language, "German");
    EXPECT_TRUE(hosted.includeImage);
    EXPECT_EQ(hosted.baseURL, AIConfiguration::hostedServiceBaseURL());
}

namespace {

// A keychain that holds every call made off the main thread until the test opens its gate, as
// a keyring waiting on D-Bus would, and counts the calls made on the main thread.
class GatedKeychain : public KeychainBackend {
public:
    // Shares the fixture's keychain instead of owning another one, so storedKey can check what
    // arrived without passing the gate or being counted.
    explicit GatedKeychain(std::shared_ptr<InMemoryKeychain> inner)
        : m_inner(std::move(inner))
    { }

    KeychainCopyResult copyMatching(const KeychainQuery& query) override
    {
        enter();
        return m_inner->copyMatching(query);
    }
    qint32 update(const KeychainQuery& query, const KeychainQuery& attributes) override
    {
        enter();
        return m_inner->update(query, attributes);
    }
    qint32 add(const KeychainQuery& attributes) override
    {
        enter();
        return m_inner->add(attributes);
    }
    qint32 remove(const KeychainQuery& query) override
    {
        enter();
        return m_inner->remove(query);
    }
    std::pair<qint32, bool> userInteractionAllowed() override
    {
        enter();
        return m_inner->userInteractionAllowed();
    }
    qint32 setUserInteractionAllowed(bool allowed) override
    {
        enter();
        return m_inner->setUserInteractionAllowed(allowed);
    }

    // Opening wakes every waiting thread, since more than one call may be held. Closing affects
    // later calls alone; one that has already passed the gate goes on.
    void setOpen(bool open)
    {
        const std::lock_guard guard(m_mutex);
        m_open = open;
        m_changed.notify_all();
    }
    // Returns a running total, not the number of threads waiting now, so a test has to compare it
    // with an earlier reading.
    int heldCalls() const
    {
        const std::lock_guard guard(m_mutex);
        return m_held;
    }
    int mainThreadCalls() const
    {
        const std::lock_guard guard(m_mutex);
        return m_mainThreadCalls;
    }

private:
    // Each override calls this before it forwards. The lock is released on return, so the inner
    // keychain runs without it, and the wait gives it up as well, which lets the main thread read
    // the counters or open the gate meanwhile.
    void enter()
    {
        std::unique_lock lock(m_mutex);
        // Never held on the main thread: a blocking call there is counted, not deadlocked.
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++m_mainThreadCalls;
            return;
        }
        ++m_held;
        // The predicate covers spurious wakeups and a gate that is already open, in which case the
        // call passes at once but has still been counted.
        m_changed.wait(lock, [this] { return m_open; });
    }

    std::shared_ptr<InMemoryKeychain> m_inner;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_held = 0;
    int m_mainThreadCalls = 0;
};

// Where a tracked coroutine leaves its result. The test polls done, which is set last, so value or
// error is in place by the time done is true.
template <typename T>
struct Tracked {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

// Wraps a task so that its end can be polled while the test drives the event loop. Exceptions are
// caught here because nobody awaits the wrapper, where they would otherwise go unnoticed. The
// outcome must outlive the coroutine, which writes through the plain pointer.
QCoro::Task<> track(QCoro::Task<> task, Tracked<bool>* outcome)
{
    try {
        co_await std::move(task);
        outcome->value = true;
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

QCoro::Task<> track(QCoro::Task<QString> task, Tracked<QString>* outcome)
{
    try {
        outcome->value = co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

}  // namespace

TEST_F(AISettingsStoreTest, ConnectsAndLooksUpFromTheMainThreadWithoutBlockingIt)
{
    const auto gated = std::make_shared<GatedKeychain>(keychain);
    KeychainVault gatedVault(gated);
    AISettingsStore gatedStore(defaults, gatedVault);
    Tracked<bool> connected;
    Tracked<QString> found;
    // The guard below waits for both operations. Without this, an early return before the lookup
    // starts would wait the full timeout for something that never began.
    found.done = true;  // until it starts
    // Declared ahead of the guard but filled later, so that the tasks still exist while the
    // guard's destructor waits for them.
    std::optional<QCoro::Task<>> connecting;
    std::optional<QCoro::Task<>> finding;
    // Ends an early return with the gate open and every call finished, so that no keychain
    // thread is left waiting or working on the vault once it goes.
    struct OpenAtEnd {
        GatedKeychain& keychain;
        std::function<bool()> settled;
        ~OpenAtEnd()
        {
            keychain.setOpen(true);
            // Waiting has to process events, because the coroutines need the main thread's event
            // loop to finish. At this point the vault, the store and both outcomes are still
            // alive, as the guard was declared after them and goes first.
            EXPECT_TRUE(QTest::qWaitFor(settled, TestSupport::kPatientWaitMs));
        }
    } openAtEnd {*gated, [&] { return connected.done && found.done; }};

    // While the keychain holds the save, the main thread runs on and the connection waits.
    connecting.emplace(track(gatedStore.connectHostedAsync(QStringLiteral("vtk-async")), &connected));
    // Main-thread calls never raise this counter, so a value above zero proves that the work has
    // moved to another thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gated->heldCalls() > 0; }, TestSupport::kPatientWaitMs));
    // Gives a connection that wrongly ignores the gate some time to complete before the checks.
    QTest::qWait(20);
    EXPECT_FALSE(connected.done);
    EXPECT_FALSE(storedKey("krfvpt.xhjfeej.frfcjqx-xvufunt.n6"));
    gated->setOpen(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected.done; }, TestSupport::kPatientWaitMs));
    ASSERT_FALSE(connected.error);
    EXPECT_EQ(storedKey("krfvpt.xhjfeej.frfcjqx-xvufunt.n6"), "vtk-async");
    EXPECT_EQ(gatedStore.selectedProvider(), AIProvider::hosted);

    // The same for the lookup.
    gated->setOpen(false);
    // The total never falls, so the calls of the connection are still in it. If they left it at 3,
    // the lookup is known to have arrived once it reads 4.
    const int heldBefore = gated->heldCalls();
    const AIConfiguration hosted = gatedStore.configuration(ProcessMode::explain, {"en"});
    found.done = false;
    finding.emplace(track(gatedStore.credentialAsync(hosted), &found));
    ASSERT_TRUE(QTest::qWaitFor([&] { return gated->heldCalls() > heldBefore; }, TestSupport::kPatientWaitMs));
    QTest::qWait(20);
    EXPECT_FALSE(found.done);
    gated->setOpen(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return found.done; }, TestSupport::kPatientWaitMs));
    ASSERT_FALSE(found.error);
    EXPECT_EQ(found.value, "vtk-async");

    // Covers everything done with the gated store so far, including the synchronous configuration
    // and selectedProvider calls. The storedKey checks are not counted, as they bypass the gate.
    EXPECT_EQ(gated->mainThreadCalls(), 0);
    EXPECT_THROW(AITest::waitFor(gatedStore.connectHostedAsync(QStringLiteral(""))), AIError);
}

TEST_F(AISettingsStoreTest, LooksUpCredentialsByProvider)
{
    const AIConfiguration hosted = store.configuration(ProcessMode::explain, {"en"});
    EXPECT_EQ(store.credential(hosted), "");  // no token: the request refuses itself later

    AIConfiguration free = AIConfiguration::defaultProfile(AIProvider::free);
    EXPECT_EQ(aiErrorOf([&] { store.credential(free); }),
        text("AI 服务授权尚未就绪。截图、贴图和本机文字识别仍可正常使用。"));
    // For the free provider an item with an empty key is as good as none and gives the same error.
    // The custom provider below returns an empty key instead, as an endpoint may need none.
    keychain->setItem(KeychainVault::kServiceName, free.keychainAccount(), {"", std::nullopt});
    EXPECT_EQ(aiErrorOf([&] { store.credential(free); }),
        text("AI 服务授权尚未就绪。截图、贴图和本机文字识别仍可正常使用。"));
    keychain->setItem(KeychainVault::kServiceName, free.keychainAccount(), {"or-key", std::nullopt});
    EXPECT_EQ(store.credential(free), "or-key");

    const AIConfiguration custom = customProfile();
    EXPECT_EQ(store.credential(custom), "");

    // A hosted configuration aimed elsewhere never reaches the keychain.
    AIConfiguration moved = hosted;
    moved.baseURL = QStringLiteral("https://elsewhere.example/v1");
    // Earlier lookups are still in the log, so it is cleared to make the empty list below speak
    // for this call alone.
    keychain->clearCalls();
    EXPECT_EQ(aiErrorOf([&] { store.credential(moved); }), text("AI 服务配置无效，请重新连接账户。"));
    EXPECT_TRUE(keychain->calls().isEmpty());
}

TEST_F(AISettingsStoreTest, ALockedKeychainFailsWithoutPromptAndRestoresInteraction)
{
    keychain->setItem(KeychainVault::kServiceName, "krfvpt.xhjfeej.frfcjqx-xvufunt.n6", {"vtk", std::nullopt});
    keychain->setLocked(true);
    const AIConfiguration hosted = store.configuration(ProcessMode::explain, {"en"});
    // The on-device provider needs no key, so the locked keychain does not get in its way.
    EXPECT_EQ(store.credential(AIConfiguration::defaultProfile(AIProvider::builtIn)), "");
    try {
        store.credential(hosted);
        FAIL() << "expected authorizationRequired";
    } catch (const KeyVaultError& error) {
        EXPECT_EQ(error.kind(), KeyVaultError::Kind::authorizationRequired);
    }
    // Interaction must already be off when the keychain is called, or the user would get a prompt
    // in the middle of a request. The check after the loop makes sure the switch is back on even
    // though the lookup threw.
    for (const InMemoryKeychain::Call& call : keychain->calls())
        EXPECT_FALSE(call.interactionAllowed);
    EXPECT_TRUE(keychain->userInteractionAllowed().second);

    // The pending read is replayed once the user allows it.
    vault.authorizePendingOperations();
    // The same lookup failed on a locked keychain above, so locking it again shows that the
    // success comes from the authorization in between.
    keychain->setLocked(true);
    EXPECT_EQ(store.credential(hosted), "vtk");
}
