/*
 * Checks hot keys and their controller when the answer to a registration arrives later over D-Bus.
 * The fixture builds a KdeHotKeyBackend on the test bus, and a controller whose factory creates
 * hot keys on that backend. Tests prepare the service with stub, or stop one of its calls with
 * hold and release, then wait with a time limit until the answers are in. They compare three views
 * that must agree: the controller's configuration, the saved settings and the keys the service
 * holds for an action.
 */
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "KglobalaccelBus.h"
#include "TestSupport.h"
#include "platform/UserDefaults.h"
#include "platform/wayland/kde/KdeHotKeyBackend.h"
#include "shell/GlobalShortcutController.h"
#include "shell/HotKey.h"
#include "shell/ShortcutError.h"
#include "shell/ShortcutSettingsStore.h"

// The hot keys and the shortcut controller over KDE's global shortcut service (the stand-in
// on a private bus), which answers every registration later.
namespace {

constexpr uint64_t kShift = ShortcutBinding::kShiftBit;
constexpr uint64_t kControl = ShortcutBinding::kControlBit;
constexpr uint64_t kOption = ShortcutBinding::kOptionBit;
constexpr uint64_t kCommand = ShortcutBinding::kCommandBit;
const ShortcutBinding kStandardCapture = ShortcutConfiguration::standard().capture;
const ShortcutBinding kStandardExplain = ShortcutConfiguration::standard().explain;

// The service's key for a binding.
int serviceKey(const ShortcutBinding& binding)
{
    // A binding without a Qt key combination becomes 0, so a comparison with the service's real
    // keys fails visibly instead of reading an empty optional.
    return KdeHotKeyBackend::qtKeyCombination(binding.keyCode, binding.carbonModifiers()).value_or(0);
}

// What a hot key and the service say when an answer arrives.
struct Heard {
    // True when the request was granted, false when it was refused.
    bool registered;
    // The hot key's binding as read inside the answer callback, which shows that it is already up
    // to date at that moment.
    std::optional<ShortcutBinding> binding;
    QList<int> serviceKeys;
    bool operator==(const Heard&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a Heard in a failed
// comparison, so it must stay in the same namespace as the type.
void PrintTo(const Heard& heard, std::ostream* out)
{
    *out << (heard.registered ? "registered " : "refused ")
         << (heard.binding ? heard.binding->displayText().toStdString() : std::string("nothing")) << ", service keys";
    // Keys print in hexadecimal, where the modifier bits stand apart from the key. The stream goes
    // back to decimal after each one, so later output is unaffected.
    for (int key : heard.serviceKeys)
        *out << ' ' << std::hex << key << std::dec;
}

class KdeShortcutRegistrationTest : public KglobalaccelBusTest {
protected:
    void SetUp() override
    {
        KglobalaccelBusTest::SetUp();
        // The base fixture may have skipped or failed, and a return there does not stop this
        // method. Without this check the backend would be built on a connection that was not set
        // up.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_backend = std::make_unique<KdeHotKeyBackend>(connection());
    }

    void TearDown() override
    {
        // The order matters: the controller's hot keys refer to the backend, and the backend uses
        // the bus connection that the base fixture takes down last.
        m_controller.reset();
        m_backend.reset();
        KglobalaccelBusTest::TearDown();
    }

    void makeController()
    {
        // Separate from SetUp so that a test can first stub or hold the service, before the
        // controller exists to send requests.
        m_controller = std::make_unique<GlobalShortcutController>(
            m_store,
            [this](ShortcutAction action, uint16_t keyCode, uint64_t modifierBits,
                GlobalShortcutController::Handler handler) {
                // The action goes along with the key because the service files shortcuts under an
                // action, such as "capture", and the tests look them up by that name.
                return HotKey::registration(keyCode, modifierBits, std::move(handler), *m_backend, action);
            },
            [] {}, [] {});
    }
    bool waitForAnswers()
    {
        return QTest::qWaitFor([&] { return !m_controller->isAwaitingAnswers(); }, TestSupport::kPatientWaitMs);
    }
    // Applies and waits for the end of the apply: its error, none once applied.
    std::exception_ptr applied(const ShortcutConfiguration& configuration)
    {
        // Two levels of empty: no value means the callback has not run, while a null exception_ptr
        // inside means that the apply succeeded.
        std::optional<std::exception_ptr> result;
        m_controller->apply(configuration, [&](std::exception_ptr error) { result = error; });
        // Guards against a callback that runs inside apply(), before the service could have
        // answered.
        EXPECT_FALSE(result) << "the apply waits for the desktop's answer";
        EXPECT_TRUE(m_controller->isAwaitingAnswers());
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, TestSupport::kPatientWaitMs));
        // After a timeout this also returns null, but the expectation above has then already
        // failed the test.
        return result.value_or(nullptr);
    }

    // The declaration order is the construction order: the folder gives the defaults their path,
    // and the store is built on the defaults. Destruction runs the other way round.
    QTemporaryDir m_folder;
    UserDefaults m_defaults {m_folder.filePath("defaults.json")};
    ShortcutSettingsStore m_store {m_defaults, QStringLiteral("keyboardShortcuts.v1")};
    std::unique_ptr<KdeHotKeyBackend> m_backend;
    std::unique_ptr<GlobalShortcutController> m_controller;
};

}  // namespace

TEST_F(KdeShortcutRegistrationTest, TheControllerLearnsWhichShortcutsAreTakenAndRepairsThem)
{
    // Gives explain's standard key to another component before registration starts, so that
    // explain is refused while capture is granted.
    stub("Take", {"kwin", "Overview", serviceKey(kStandardExplain)});
    makeController();
    int answered = 0;
    QObject::connect(m_controller.get(), &GlobalShortcutController::answered, [&] { ++answered; });

    // An empty list here means that no refusal has arrived, not that the shortcuts are registered.
    EXPECT_EQ(m_controller->registerAll(), QList<ShortcutAction> {}) << "nothing is known to have failed yet";
    EXPECT_TRUE(m_controller->isAwaitingAnswers());
    bool heard = false;
    m_controller->whenAnswered([&] { heard = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard; }, TestSupport::kPatientWaitMs));
    // A key another shortcut holds is taken, exactly as a failed grab is on X11.
    EXPECT_EQ(m_controller->failedActions(), QList<ShortcutAction> {ShortcutAction::explain});
    // One answer grants capture and the other refuses explain.
    EXPECT_EQ(answered, 2) << "each answer is announced";
    EXPECT_EQ(keys("capture"), QList<int> {serviceKey(kStandardCapture)});

    // The repair reads the answers and moves explain to the first fallback the service gives.
    m_controller->repairDefaultShortcuts();
    ASSERT_TRUE(waitForAnswers());
    // The repair keeps the key code and changes the modifiers, starting with the first fallback
    // set.
    const ShortcutBinding fallback {kStandardExplain.keyCode, GlobalShortcutController::kFallbackModifierSets[0]};
    EXPECT_EQ(m_controller->failedActions(), QList<ShortcutAction> {});
    EXPECT_EQ(m_controller->configuration().explain, fallback);
    EXPECT_EQ(keys("explain"), QList<int> {serviceKey(fallback)});
    EXPECT_EQ(m_store.load(), m_controller->configuration()) << "the repair is saved";
}

TEST_F(KdeShortcutRegistrationTest, AnApplyWaitsForTheDesktopAndARefusalKeepsTheShortcutsInForce)
{
    makeController();
    m_controller->registerAll();
    ASSERT_TRUE(waitForAnswers());
    ASSERT_EQ(m_controller->failedActions(), QList<ShortcutAction> {});

    const ShortcutBinding taken {35, kOption | kCommand};
    // Taken after the standard shortcuts were registered, so the refusal meets a controller with
    // working keys to preserve.
    stub("Take", {"kwin", "Zoom", serviceKey(taken)});
    ShortcutConfiguration edited = m_controller->configuration();
    edited.capture = taken;
    const std::exception_ptr error = applied(edited);
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), ShortcutError);
    EXPECT_EQ(m_controller->configuration(), ShortcutConfiguration::standard());
    // The refused edit does not mark capture as failed, since its old shortcut is still in force.
    EXPECT_EQ(m_controller->failedActions(), QList<ShortcutAction> {});
    EXPECT_EQ(keys("capture"), QList<int> {serviceKey(kStandardCapture)}) << "the old key is still the action's";

    // Adding Shift makes a combination that nobody holds, so the same edit now goes through and is
    // saved.
    edited.capture = {35, kOption | kShift | kCommand};
    EXPECT_FALSE(applied(edited));
    EXPECT_EQ(m_controller->configuration(), edited);
    EXPECT_EQ(m_store.load(), edited);
    EXPECT_EQ(keys("capture"), QList<int> {serviceKey(edited.capture)});
    EXPECT_TRUE(active("capture"));
}

TEST_F(KdeShortcutRegistrationTest, ANewerRequestSupersedesOneStillWaitingForItsAnswer)
{
    auto hotKey = HotKey::create([] {}, *m_backend, ShortcutAction::capture);
    std::vector<Heard> heard;
    // Reads the binding and the service's keys at the moment of the answer, so an answer announced
    // too early would record old values.
    hotKey->onAnswer = [&](bool registered) { heard.push_back({registered, hotKey->binding(), keys("capture")}); };
    // Stops the service inside setShortcut, which leaves the first request unfinished while the
    // second one is made.
    hold("setShortcut");
    EXPECT_EQ(hotKey->registerHotKey(kStandardCapture.keyCode, kStandardCapture.modifierBits), HotKey::Outcome::pending);
    ASSERT_TRUE(waitUntilHeld("setShortcut"));
    // The service works on the first request when the second one comes.
    const ShortcutBinding newer {kStandardExplain.keyCode, kStandardCapture.modifierBits};
    EXPECT_EQ(hotKey->registerHotKey(newer.keyCode, newer.modifierBits), HotKey::Outcome::pending);
    // The hot key already waits for the newer binding, although the service is still busy with the
    // older one.
    EXPECT_EQ(hotKey->pendingBinding(), newer);
    release("setShortcut");

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return hotKey->state() != ShortcutRegistration::State::pending; }, TestSupport::kPatientWaitMs));
    // Answers come in order: a late answer for the first request would have come first.
    EXPECT_EQ(heard, (std::vector<Heard> {{true, newer, {serviceKey(newer)}}}));
    EXPECT_EQ(hotKey->binding(), newer);

    // The superseded request left nothing behind: the hot key ending leaves the shortcut unused.
    hotKey.reset();
    // This hot key serves as a marker: once its answer is in, the service has also handled the
    // earlier withdrawal of capture, and its state can be read.
    const auto later = HotKey::create([] {}, *m_backend, ShortcutAction::explain);
    ASSERT_EQ(later->registerHotKey(40, kControl | kShift), HotKey::Outcome::pending);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return later->state() == ShortcutRegistration::State::registered; }, TestSupport::kPatientWaitMs));
    EXPECT_FALSE(active("capture"));
}

TEST_F(KdeShortcutRegistrationTest, TheControllerEndingWithAnswersOnTheirWayWithdrawsThem)
{
    // Holds the first step of registration, so the controller ends before the service has been
    // given a key.
    hold("doRegister");
    makeController();
    m_controller->registerAll();
    bool heard = false;
    m_controller->whenAnswered([&] { heard = true; });
    ASSERT_TRUE(waitUntilHeld("doRegister"));
    // Ending the controller runs the waiting callback at once, although the service has not
    // answered, so a waiter is not left hanging.
    m_controller.reset();
    EXPECT_TRUE(heard) << "those waiting hear that the controller has ended";
    release("doRegister");

    // Answers come in order: once a later hot key has its answer, the withdrawn ones were
    // never given their keys, and nothing reached the ended controller.
    const auto later = HotKey::create([] {}, *m_backend, ShortcutAction::explain);
    later->onAnswer = [](bool) {};
    ASSERT_EQ(later->registerHotKey(40, kControl | kShift), HotKey::Outcome::pending);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return later->state() == ShortcutRegistration::State::registered; }, TestSupport::kPatientWaitMs));
    // No key for capture shows that the withdrawn request did not continue once doRegister was
    // released.
    EXPECT_EQ(keys("capture"), QList<int> {});
}
