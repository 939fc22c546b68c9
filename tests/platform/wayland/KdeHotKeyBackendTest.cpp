#include <optional>
#include <string>
#include <vector>

#include <QTest>

#include <gtest/gtest.h>

#include "KglobalaccelBus.h"
#include "TestSupport.h"
#include "platform/wayland/kde/KdeHotKeyBackend.h"

namespace {

constexpr uint32_t kSuperShift = HotKeyBackend::kControlKey | HotKeyBackend::kShiftKey;
const int kSuperShiftS = int(Qt::META | Qt::SHIFT | Qt::Key_S);
const int kSuperShiftA = int(Qt::META | Qt::SHIFT | Qt::Key_A);
const HotKeyBackend::Purpose kCapture {"capture", "Capture"};
const HotKeyBackend::Purpose kExplain {"explain", "Explain"};
// F12 alone: the key of a shortcut the tests use only to learn that earlier work has ended.
constexpr uint16_t kF12 = 111;

// One request to the backend and the answer it got.
struct Asked {
    std::optional<HotKeyBackend::Request> request;
    std::optional<bool> answer;
};

class KdeHotKeyBackendTest : public KglobalaccelBusTest {
protected:
    void SetUp() override
    {
        KglobalaccelBusTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_backend = std::make_unique<KdeHotKeyBackend>(connection());
    }

    void TearDown() override
    {
        m_backend.reset();
        KglobalaccelBusTest::TearDown();
    }

    // Asks without waiting; the answer lands in the result and, as "answered ID", in m_events.
    std::shared_ptr<Asked> ask(const HotKeyBackend::Purpose& purpose, uint16_t keyCode, uint32_t modifiers, uint32_t id)
    {
        auto asked = std::make_shared<Asked>();
        asked->request = m_backend->requestHotKeyFor(purpose, keyCode, modifiers, {7, id}, [this, asked, id](bool registered) {
            asked->answer = registered;
            m_events.push_back("answered " + std::to_string(id));
        });
        return asked;
    }
    static bool waitForAnswer(const Asked& asked)
    {
        return QTest::qWaitFor([&] { return asked.answer.has_value(); }, TestSupport::kPatientWaitMs);
    }
    // Asks and waits for the answer: the ref once registered, none when refused.
    std::optional<HotKeyBackend::RegistrationRef> registered(
        const HotKeyBackend::Purpose& purpose, uint16_t keyCode, uint32_t modifiers, uint32_t id)
    {
        const std::shared_ptr<Asked> asked = ask(purpose, keyCode, modifiers, id);
        if (!asked->request)
            return std::nullopt;
        EXPECT_TRUE(asked->request->pending) << "the service answers later";
        if (!waitForAnswer(*asked)) {
            ADD_FAILURE() << "no answer for " << purpose.action;
            return std::nullopt;
        }
        return *asked->answer ? std::optional(asked->request->ref) : std::nullopt;
    }
    // Returns once everything asked before has been done: the answers come in order.
    void finishEarlierWork()
    {
        const std::shared_ptr<Asked> asked = ask({"barrier", "Barrier"}, kF12, 0, 99);
        ASSERT_TRUE(asked->request);
        ASSERT_TRUE(waitForAnswer(*asked));
    }

    std::unique_ptr<KdeHotKeyBackend> m_backend;
    std::vector<std::string> m_events;
};

}  // namespace

TEST(KdeKeyCombinationTest, TheModelsKeysBecomeQtKeyCombinations)
{
    EXPECT_EQ(KdeHotKeyBackend::qtKeyCombination(1, kSuperShift), kSuperShiftS);
    EXPECT_EQ(KdeHotKeyBackend::qtKeyCombination(0, HotKeyBackend::kCommandKey | HotKeyBackend::kOptionKey),
        int(Qt::CTRL | Qt::ALT | Qt::Key_A));
    EXPECT_EQ(KdeHotKeyBackend::qtKeyCombination(96, 0), int(Qt::Key_F5));
    EXPECT_FALSE(KdeHotKeyBackend::qtKeyCombination(56, kSuperShift)) << "a modifier key alone";
    EXPECT_FALSE(KdeHotKeyBackend::qtKeyCombination(300, kSuperShift));
}

TEST_F(KdeHotKeyBackendTest, EachActionIsAShortcutOfTheProgramAndItsPressesReachTheHandlers)
{
    ASSERT_TRUE(m_backend->isAvailable());
    std::vector<uint32_t> pressed;
    m_backend->installHandler([&](HotKeyBackend::HotKeyID id) {
        pressed.push_back(id.id);
        return true;
    });
    ASSERT_TRUE(registered(kCapture, 1, kSuperShift, 1));
    ASSERT_TRUE(registered(kExplain, 0, kSuperShift, 2));
    EXPECT_EQ(keys("capture"), QList<int> {kSuperShiftS});
    EXPECT_EQ(keys("explain"), QList<int> {kSuperShiftA});
    EXPECT_FALSE(m_backend->registerHotKey(1, HotKeyBackend::kCommandKey, {7, 3})) << "no action to name";
    EXPECT_FALSE(m_backend->registerHotKeyFor(kCapture, 0, kSuperShift, {7, 3})) << "the service is never waited for";
    EXPECT_FALSE(ask(kCapture, 56, kSuperShift, 3)->request) << "a modifier key alone is refused at once";

    stub("Press", {KdeHotKeyBackend::kComponentName, "explain"});
    stub("Press", {KdeHotKeyBackend::kComponentName, "pin"});
    stub("Press", {KdeHotKeyBackend::kComponentName, "capture"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return pressed.size() == 2; }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(pressed, (std::vector<uint32_t> {2, 1}));
}

TEST_F(KdeHotKeyBackendTest, AKeyAnotherShortcutHasIsTakenAndAChangeKeepsTheOldKeyUntilItWorks)
{
    stub("Take", {"kwin", "Overview", kSuperShiftA});
    const auto capture = registered(kCapture, 1, kSuperShift, 1);
    ASSERT_TRUE(capture);
    // A refused change leaves the action its key.
    EXPECT_FALSE(registered(kCapture, 0, kSuperShift, 2));
    EXPECT_EQ(keys("capture"), QList<int> {kSuperShiftS});
    // And the program's other action cannot have it either.
    EXPECT_FALSE(registered(kExplain, 1, kSuperShift, 3));

    // A change: the new key first, then the old registration ends; the action stays active.
    const auto changed = registered(kCapture, 0, HotKeyBackend::kControlKey, 4);
    ASSERT_TRUE(changed);
    m_backend->unregisterHotKey(*capture);
    finishEarlierWork();
    EXPECT_EQ(keys("capture"), QList<int> {int(Qt::META | Qt::Key_A)});
    EXPECT_TRUE(active("capture"));
    // The last registration ending leaves the shortcut inactive.
    m_backend->unregisterHotKey(*changed);
    finishEarlierWork();
    EXPECT_FALSE(active("capture"));
}

TEST_F(KdeHotKeyBackendTest, ASwapMovesEachKeyAndAnEarlierRunsKeyIsTakenBack)
{
    const auto capture = registered(kCapture, 1, kSuperShift, 1);
    const auto explain = registered(kExplain, 0, kSuperShift, 2);
    ASSERT_TRUE(capture && explain);
    m_backend->retarget(*capture, kExplain);
    m_backend->retarget(*explain, kCapture);
    finishEarlierWork();
    EXPECT_EQ(keys("explain"), QList<int> {kSuperShiftS});
    EXPECT_EQ(keys("capture"), QList<int> {kSuperShiftA});

    // A new run: the service still has the keys of the last one.
    m_backend = std::make_unique<KdeHotKeyBackend>(connection());
    ASSERT_TRUE(registered(kCapture, 1, kSuperShift, 3));
    EXPECT_EQ(keys("capture"), QList<int> {kSuperShiftS});
    EXPECT_EQ(keys("explain"), QList<int> {});
}

TEST_F(KdeHotKeyBackendTest, ASlowServiceIsNotWaitedForAndAnswersComeInTheOrderAsked)
{
    hold("doRegister");
    const auto capture = ask(kCapture, 1, kSuperShift, 1);
    m_events.push_back("returned 1");
    const auto explain = ask(kExplain, 0, kSuperShift, 2);
    m_events.push_back("returned 2");
    ASSERT_TRUE(capture->request && capture->request->pending);
    ASSERT_TRUE(explain->request && explain->request->pending);
    // The service has the first call and has not answered it; the caller went on meanwhile.
    ASSERT_TRUE(waitUntilHeld("doRegister"));
    EXPECT_EQ(m_events, (std::vector<std::string> {"returned 1", "returned 2"}));

    release("doRegister");
    ASSERT_TRUE(waitForAnswer(*explain));
    EXPECT_EQ(m_events, (std::vector<std::string> {"returned 1", "returned 2", "answered 1", "answered 2"}));
    EXPECT_EQ(capture->answer, true);
    EXPECT_EQ(explain->answer, true);
    EXPECT_EQ(keys("capture"), QList<int> {kSuperShiftS});
    EXPECT_EQ(keys("explain"), QList<int> {kSuperShiftA});
}

TEST_F(KdeHotKeyBackendTest, AWithdrawnRequestIsNeverAnsweredAndTheKeyItWasGivenGoesBack)
{
    ASSERT_TRUE(registered(kCapture, 1, kSuperShift, 1));
    hold("setShortcut");
    const auto change = ask(kCapture, 0, kSuperShift, 2);
    ASSERT_TRUE(change->request);
    ASSERT_TRUE(waitUntilHeld("setShortcut"));
    // Withdrawn while the service works on it; the service then gives it the key all the same.
    m_backend->unregisterHotKey(change->request->ref);
    const auto explain = ask(kExplain, 0, kSuperShift, 3);
    release("setShortcut");

    ASSERT_TRUE(waitForAnswer(*explain));
    EXPECT_FALSE(change->answer) << "a withdrawn request is never answered";
    EXPECT_EQ(keys("capture"), QList<int> {kSuperShiftS}) << "the action has its registered key back";
    EXPECT_EQ(explain->answer, true) << "the withdrawn request's key is free again";
    EXPECT_EQ(keys("explain"), QList<int> {kSuperShiftA});
}

TEST_F(KdeHotKeyBackendTest, TheBackendEndingWithACallOnItsWayIgnoresTheLateReply)
{
    hold("setShortcut");
    const auto asked = ask(kCapture, 1, kSuperShift, 1);
    ASSERT_TRUE(waitUntilHeld("setShortcut"));
    m_backend.reset();
    release("setShortcut");

    // A new backend on the same connection: replies arrive in order, so once it has its answer
    // the ended backend's reply has arrived too, and found nobody.
    m_backend = std::make_unique<KdeHotKeyBackend>(connection());
    ASSERT_TRUE(registered(kExplain, 0, kSuperShift, 2));
    EXPECT_FALSE(asked->answer);

    // A backend that ends marks the shortcuts it leaves inactive, without waiting.
    m_backend.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !active("explain"); }, TestSupport::kPatientWaitMs));
}
