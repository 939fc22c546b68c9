/*
 * Tests how global shortcuts are registered, repaired, changed and routed to the capture and
 * explain actions. A controller is built on an in-memory hot key service, which can mark
 * combinations as taken and simulate presses, and on a store backed by a temporary defaults file.
 * Two counters show which action a press started, while call counts show whether the service was
 * asked at all. Presses are queued, so a test has to deliver posted events before it looks at the
 * counters.
 */
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/UserDefaults.h"
#include "platform/memory/InMemoryHotKeyBackend.h"
#include "shell/GlobalShortcutController.h"
#include "shell/HotKey.h"
#include "shell/LocalizedText.h"
#include "shell/ShortcutError.h"
#include "shell/ShortcutSettingsStore.h"

namespace {

constexpr uint64_t kShift = ShortcutBinding::kShiftBit;
constexpr uint64_t kControl = ShortcutBinding::kControlBit;
constexpr uint64_t kOption = ShortcutBinding::kOptionBit;
constexpr uint64_t kCommand = ShortcutBinding::kCommandBit;
// Whether this key exists tells a user's saved choice from untouched standard shortcuts, so
// several tests check its absence.
const QString kKey = QStringLiteral("keyboardShortcuts.v1");

// A binding is a key code followed by its modifier bits. These two have to match the capture and
// explain entries of the standard configuration.
const ShortcutBinding kStandardCapture {1, kControl | kShift};
const ShortcutBinding kStandardExplain {0, kControl | kShift};

class GlobalShortcutControllerTest : public ::testing::Test {
protected:
    // Builds a controller whose callbacks refer back to the fixture. Tests hold it in a local
    // variable, so it is gone before the members it uses.
    std::unique_ptr<GlobalShortcutController> makeController()
    {
        return std::make_unique<GlobalShortcutController>(
            m_store,
            [this](ShortcutAction action, uint16_t keyCode, uint64_t modifierBits,
                GlobalShortcutController::Handler handler) {
                // The backend is looked up when a hot key is registered, so replacing it calls for
                // a new controller too.
                return HotKey::registration(keyCode, modifierBits, std::move(handler), *m_backend, action);
            },
            [this] { ++m_captures; }, [this] { ++m_explains; });
    }

    // Applies the configuration: the error, none once it is in force. The in-memory service
    // answers at once, so the apply has ended when apply returns.
    static std::exception_ptr applied(GlobalShortcutController& controller, const ShortcutConfiguration& configuration)
    {
        // Two layers: an empty optional means the completion was not called, while one holding a
        // null pointer means success. Without the outer layer a missing answer would pass for a
        // success.
        std::optional<std::exception_ptr> result;
        // The callback writes to a local variable by reference, which holds only because the
        // answer comes before this function returns.
        controller.apply(configuration, [&](std::exception_ptr error) { result = error; });
        EXPECT_TRUE(result) << "an apply answered at once ends before apply returns";
        return result.value_or(nullptr);
    }

    void takeCombination(const ShortcutBinding& binding)
    {
        // The service knows combinations by key code and Carbon modifiers, so the binding's own
        // bits are converted first.
        m_backend->setTaken(binding.keyCode, binding.carbonModifiers());
    }
    bool isRegistered(const ShortcutBinding& binding) const
    {
        return m_backend->isRegistered(binding.keyCode, binding.carbonModifiers());
    }
    // Presses the combination and lets the queued action run.
    void press(const ShortcutBinding& binding)
    {
        m_backend->press(binding.keyCode, binding.carbonModifiers());
        // No event loop runs in these tests; without this the press would stay queued and the
        // counters unchanged.
        QCoreApplication::sendPostedEvents();
    }

    // The order matters: the folder supplies the path of the defaults, and the store is built on
    // those defaults.
    QTemporaryDir m_folder;
    UserDefaults m_defaults {m_folder.filePath("defaults.json")};
    ShortcutSettingsStore m_store {m_defaults, kKey};
    std::unique_ptr<InMemoryHotKeyBackend> m_backend = std::make_unique<InMemoryHotKeyBackend>();
    int m_captures = 0;
    int m_explains = 0;
};

}  // namespace

TEST_F(GlobalShortcutControllerTest, RegistersBothHotKeysAndRoutesPresses)
{
    const auto controller = makeController();
    // The list names actions that failed to register, so empty means both succeeded.
    EXPECT_EQ(controller->registerAll(), QList<ShortcutAction> {});
    EXPECT_EQ(m_backend->registrationCount(), 2) << "pin is never a global hot key";
    press(kStandardCapture);
    press(kStandardExplain);
    press(kStandardExplain);
    EXPECT_EQ(m_captures, 1);
    EXPECT_EQ(m_explains, 2);
    // Registering again asks for nothing already held.
    controller->registerAll();
    // Still the two calls from the first time, so combinations already held were not requested
    // again.
    EXPECT_EQ(m_backend->registerCallCount(), 2);
}

TEST_F(GlobalShortcutControllerTest, RepairMovesTakenStandardShortcutsToTheFirstFreeFallback)
{
    // One row gives the combinations made unavailable and the bindings the repair should end up
    // with.
    struct Case {
        const char* name;
        QList<ShortcutBinding> taken;
        ShortcutBinding expectedCapture;
        ShortcutBinding expectedExplain;
    };
    // Fallbacks keep the key and change the modifiers. With Control+Shift on key 1 taken,
    // Control+Shift+Command is tried next; with that gone too, Option+Shift+Command is used. An
    // action whose own combination is free stays where it is.
    const Case cases[] = {
        {"capture taken", {kStandardCapture}, {1, kControl | kShift | kCommand}, kStandardExplain},
        {"capture and its first fallback taken", {kStandardCapture, {1, kControl | kShift | kCommand}},
            {1, kOption | kShift | kCommand}, kStandardExplain},
        {"both taken", {kStandardCapture, kStandardExplain}, {1, kControl | kShift | kCommand},
            {0, kControl | kShift | kCommand}},
    };
    for (const Case& c : cases) {
        // The previous row's repair was saved, and saved shortcuts are not repaired, so the key
        // has to go first.
        m_defaults.remove(kKey);
        // A new service forgets what earlier rows had taken. The controller of the previous row
        // has already been destroyed.
        m_backend = std::make_unique<InMemoryHotKeyBackend>();
        for (const ShortcutBinding& binding : c.taken)
            takeCombination(binding);
        const auto controller = makeController();
        EXPECT_FALSE(controller->registerAll().isEmpty()) << c.name;

        controller->repairDefaultShortcuts();
        EXPECT_EQ(controller->failedActions(), QList<ShortcutAction> {}) << c.name;
        EXPECT_EQ(controller->configuration().capture, c.expectedCapture) << c.name;
        EXPECT_EQ(controller->configuration().explain, c.expectedExplain) << c.name;
        // Pin is not a global hot key, so the repair has no reason to move it.
        EXPECT_EQ(controller->configuration().pin, (ShortcutBinding {17, kCommand})) << c.name;
        EXPECT_EQ(m_store.load(), controller->configuration()) << c.name << ": the repair is saved";
        EXPECT_TRUE(isRegistered(c.expectedCapture)) << c.name;

        // The counter runs on across the rows, so the check compares the difference.
        const int captures = m_captures;
        press(c.expectedCapture);
        EXPECT_EQ(m_captures, captures + 1) << c.name;
    }
}

TEST_F(GlobalShortcutControllerTest, RepairWithEveryFallbackTakenChangesAndSavesNothing)
{
    takeCombination(kStandardCapture);
    // Blocks key 1 with each fallback modifier set, leaving the repair nowhere to move capture.
    for (uint64_t set : GlobalShortcutController::kFallbackModifierSets)
        takeCombination({1, set});
    const auto controller = makeController();
    EXPECT_EQ(controller->registerAll(), QList<ShortcutAction> {ShortcutAction::capture});
    controller->repairDefaultShortcuts();
    EXPECT_EQ(controller->failedActions(), QList<ShortcutAction> {ShortcutAction::capture});
    EXPECT_EQ(controller->configuration(), ShortcutConfiguration::standard());
    // A repair that found nothing must not save, otherwise the standard shortcuts would count as
    // the user's choice and later repairs would be skipped.
    EXPECT_FALSE(m_defaults.contains(kKey));
}

TEST_F(GlobalShortcutControllerTest, RepairLeavesSavedShortcutsAlone)
{
    // Anything under the key counts as saved, even a value that does not load.
    m_defaults.setString(kKey, "not shortcuts");
    takeCombination(kStandardCapture);
    const auto controller = makeController();
    controller->registerAll();
    const int calls = m_backend->registerCallCount();
    controller->repairDefaultShortcuts();
    // The same count shows that the repair did not even try a fallback.
    EXPECT_EQ(m_backend->registerCallCount(), calls);
    EXPECT_EQ(controller->failedActions(), QList<ShortcutAction> {ShortcutAction::capture});
    // The unreadable value is kept as it was, not replaced by the standard shortcuts.
    EXPECT_EQ(m_defaults.string(kKey), std::optional<QString>("not shortcuts"));
}

TEST_F(GlobalShortcutControllerTest, ApplySwappingCaptureAndExplainRegistersNothingNew)
{
    const auto controller = makeController();
    controller->registerAll();
    const int calls = m_backend->registerCallCount();
    ShortcutConfiguration swapped = controller->configuration();
    // The same two combinations stay in use and just change roles, so the service has nothing new
    // to grant.
    std::swap(swapped.capture, swapped.explain);

    // False here means a null error, that is, the apply succeeded.
    EXPECT_FALSE(applied(*controller, swapped));
    EXPECT_EQ(m_backend->registerCallCount(), calls);
    EXPECT_EQ(m_store.load(), swapped);
    // The combination that used to explain now has to capture, which proves that held hot keys
    // were rerouted and not just saved.
    press(kStandardExplain);
    EXPECT_EQ(m_captures, 1);
    EXPECT_EQ(m_explains, 0);
    press(kStandardCapture);
    EXPECT_EQ(m_explains, 1);
}

TEST_F(GlobalShortcutControllerTest, ApplyWithARefusedCombinationChangesNothing)
{
    const auto controller = makeController();
    controller->registerAll();
    const ShortcutBinding newCapture {35, kOption | kCommand};
    const ShortcutBinding newExplain {14, kOption | kCommand};
    // Only the second new combination is refused. Capture's new one is free, so the apply has to
    // undo whatever it had already gained.
    takeCombination(newExplain);
    ShortcutConfiguration edited = controller->configuration();
    edited.capture = newCapture;
    edited.explain = newExplain;

    const std::exception_ptr error = applied(*controller, edited);
    // Has to stop here on a null pointer, because rethrowing one is undefined behaviour.
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const ShortcutError& error) {
        // The message names the combination that was refused, not the free one: key 14 with Option
        // and Command is shown as Ctrl+Alt+E, so Command appears as Ctrl and Option as Alt.
        EXPECT_EQ(error.localizedDescription(),
            localizedText(
                "%@ 无法注册，可能已被系统或其他应用占用。原快捷键保持不变。", {QStringLiteral("Ctrl+Alt+E")}));
    }
    EXPECT_EQ(controller->configuration(), ShortcutConfiguration::standard());
    EXPECT_FALSE(m_defaults.contains(kKey));
    EXPECT_FALSE(isRegistered(newCapture)) << "the new capture combination is released again";
    // The old combinations must still be held and lead to their old actions after the failed
    // change.
    press(kStandardCapture);
    press(kStandardExplain);
    EXPECT_EQ(m_captures, 1);
    EXPECT_EQ(m_explains, 1);
}

TEST_F(GlobalShortcutControllerTest, ApplyReleasesCombinationsNoLongerUsed)
{
    const auto controller = makeController();
    controller->registerAll();
    ShortcutConfiguration edited = controller->configuration();
    edited.capture = {35, kOption | kCommand};
    EXPECT_FALSE(applied(*controller, edited));

    EXPECT_FALSE(isRegistered(kStandardCapture));
    EXPECT_TRUE(isRegistered(edited.capture));
    EXPECT_TRUE(isRegistered(kStandardExplain));
    // One combination gained and one released leaves the total at two.
    EXPECT_EQ(m_backend->registrationCount(), 2);
    EXPECT_EQ(controller->failedActions(), QList<ShortcutAction> {});
    press(edited.capture);
    EXPECT_EQ(m_captures, 1);
}

TEST_F(GlobalShortcutControllerTest, ApplyOfOnlyThePinSavesWithoutRegistering)
{
    const auto controller = makeController();
    controller->registerAll();
    const int calls = m_backend->registerCallCount();
    ShortcutConfiguration edited = controller->configuration();
    edited.pin = {35, kOption | kCommand};
    EXPECT_FALSE(applied(*controller, edited));
    // Pin is kept in the settings alone, so changing it asks the service for nothing.
    EXPECT_EQ(m_backend->registerCallCount(), calls);
    EXPECT_EQ(m_store.load().pin, edited.pin);
    EXPECT_FALSE(isRegistered(edited.pin));
}

TEST_F(GlobalShortcutControllerTest, ApplyOfAnInvalidConfigurationThrowsBeforeRegistering)
{
    const auto controller = makeController();
    controller->registerAll();
    const int calls = m_backend->registerCallCount();
    ShortcutConfiguration edited = controller->configuration();
    // This capture binding makes the whole configuration invalid, so it is turned down before the
    // service is asked.
    edited.capture = {8, kCommand};
    const std::exception_ptr error = applied(*controller, edited);
    ASSERT_TRUE(error);
    // The error arrives through the completion; it is rethrown here just to check its type.
    EXPECT_THROW(std::rethrow_exception(error), ShortcutError);
    EXPECT_EQ(m_backend->registerCallCount(), calls);
    EXPECT_EQ(controller->configuration(), ShortcutConfiguration::standard());
    EXPECT_FALSE(m_defaults.contains(kKey));
}

TEST_F(GlobalShortcutControllerTest, RecordingTakesPressesInsteadOfStartingActions)
{
    const auto controller = makeController();
    controller->registerAll();
    std::vector<ShortcutBinding> recorded;
    // While a recorder is set it receives the key code and the binding's own modifier bits, not
    // the Carbon ones, so the result compares equal to the binding pressed.
    controller->setRecordShortcut([&](uint16_t keyCode, uint64_t bits) { recorded.push_back({keyCode, bits}); });
    press(kStandardCapture);
    EXPECT_EQ(recorded, std::vector<ShortcutBinding> {kStandardCapture});
    EXPECT_EQ(m_captures, 0);

    // An empty function ends the recording. The hot keys stayed registered meanwhile, so the next
    // press works at once.
    controller->setRecordShortcut({});
    press(kStandardCapture);
    EXPECT_EQ(m_captures, 1);
}

TEST_F(GlobalShortcutControllerTest, ALaunchsActionRunsAsItsHotKeyWould)
{
    const auto controller = makeController();
    // Even where no hot key could be registered: the desktop holds the keys and starts the launch.
    takeCombination(kStandardCapture);
    controller->registerAll();
    // Runs the action directly: no posted events are delivered before the counters are checked.
    controller->performAction(ShortcutAction::capture);
    controller->performAction(ShortcutAction::explain);
    // Neither counter moves for pin, which has no global action here.
    controller->performAction(ShortcutAction::pin);
    EXPECT_EQ(m_captures, 1);
    EXPECT_EQ(m_explains, 1);

    std::vector<ShortcutBinding> recorded;
    controller->setRecordShortcut([&](uint16_t keyCode, uint64_t bits) { recorded.push_back({keyCode, bits}); });
    // No key was pressed, so the recorder gets the binding configured for explain, and the action
    // itself does not run.
    controller->performAction(ShortcutAction::explain);
    EXPECT_EQ(recorded, std::vector<ShortcutBinding> {kStandardExplain});
    EXPECT_EQ(m_explains, 1);
}

TEST_F(GlobalShortcutControllerTest, PressQueuedBeforeTheControllerWentDoesNothing)
{
    auto controller = makeController();
    controller->registerAll();
    // Goes straight to the service, because the fixture's own press would deliver the event before
    // the controller is gone.
    m_backend->press(kStandardCapture.keyCode, kStandardCapture.carbonModifiers());
    controller.reset();
    // The pressed hot key lives until its queued action has run; the other one ends at once.
    EXPECT_EQ(m_backend->registrationCount(), 1);
    // The queued action now runs without a controller: it must start nothing, and afterwards it
    // lets go of the last hot key.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(m_captures, 0);
    EXPECT_EQ(m_backend->registrationCount(), 0);
}
