/*
 * Keeps a table of hot-key registrations by binding and changes it through queued operations, one
 * at a time. A repair or an apply works on its own copy of the configuration and the table, and
 * goes from one binding to the next inside the callback it hands to registerBinding. The
 * configuration in force is replaced only in finishRepair and adopt, after the store has saved the
 * new one. An operation must end in endOperation, or the queue stays blocked and the functions
 * given to whenAnswered keep waiting. Presses arrive in handleHotKey, which looks up the binding
 * in the configuration in force at that moment.
 */
#include "shell/GlobalShortcutController.h"

#include <algorithm>
#include <utility>

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include "platform/UserDefaults.h"
#include "shell/LocalizedText.h"
#include "shell/ShortcutError.h"
#include "shell/ShortcutSettingsStore.h"

// A repair in progress: the candidate configuration and the registrations made for it.
struct GlobalShortcutController::Repair {
    ShortcutConfiguration candidate;
    // Starts as a copy of the table in force and shares its registrations, so the working hot keys
    // stay held while new ones are added.
    Registrations registrations;
    QList<ShortcutAction> failed;
    qsizetype action = 0;
    // The next fallback set to try for the current action; it has already moved on while a request
    // is out.
    size_t modifierSet = 0;
};

// An apply in progress.
struct GlobalShortcutController::Application {
    ShortcutConfiguration configuration;
    Registrations registrations;
    // Emptied by endApply before it is called, so it runs at most once.
    Applied onApplied;
    qsizetype action = 0;
};

const QList<ShortcutAction>& GlobalShortcutController::registeredActions()
{
    static const QList<ShortcutAction> actions {ShortcutAction::capture, ShortcutAction::explain};
    return actions;
}

GlobalShortcutController::GlobalShortcutController(ShortcutSettingsStore& store, RegisterOperation registerOperation,
    Handler onCapture, Handler onExplain, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_register(std::move(registerOperation))
    , m_onCapture(std::move(onCapture))
    , m_onExplain(std::move(onExplain))
    , m_configuration(store.load())
{ }

GlobalShortcutController::~GlobalShortcutController()
{
    // Nothing will answer any more: those waiting hear that the controller has ended.
    const std::vector<std::function<void()>> waiters = std::exchange(m_answerWaiters, {});
    for (const std::function<void()>& waiter : waiters)
        waiter();
}

// The handler carries the binding, not the action. A registration that passes from one action to
// the other therefore needs no new handler.
GlobalShortcutController::Handler GlobalShortcutController::handlerFor(const ShortcutBinding& binding)
{
    return [controller = QPointer<GlobalShortcutController>(this), binding] {
        if (controller)
            controller->handleHotKey(binding);
    };
}

// ---- Registering --------------------------------------------------------------------------

QList<ShortcutAction> GlobalShortcutController::registerAll()
{
    for (ShortcutAction action : registeredActions()) {
        const ShortcutBinding binding = m_configuration.binding(action);
        // Registered and pending bindings both have an entry, so a repeated call asks only for the
        // missing ones.
        if (m_registrations.contains(binding))
            continue;
        std::shared_ptr<ShortcutRegistration> registration = m_register(
            action, binding.keyCode, binding.modifierBits, handlerFor(binding));
        // A refusal leaves no entry, and a missing entry is what failedActions() reports.
        if (!registration || registration->state() == ShortcutRegistration::State::refused) {
            m_registrations.remove(binding);
            continue;
        }
        if (registration->state() == ShortcutRegistration::State::pending) {
            // The callback is stored in the registration itself, so a shared pointer in it would
            // keep the registration alive for good. The weak one still lets the answer be matched
            // to its table entry.
            registration->onAnswer = [controller = QPointer<GlobalShortcutController>(this), binding,
                                         weak = std::weak_ptr<ShortcutRegistration>(registration)](bool registered) {
                if (controller)
                    controller->registrationAnswered(binding, weak.lock(), registered);
            };
        }
        m_registrations.insert(binding, std::move(registration));
    }
    return failedActions();
}

void GlobalShortcutController::registrationAnswered(
    const ShortcutBinding& binding, const std::shared_ptr<ShortcutRegistration>& registration, bool registered)
{
    // The binding is registered anew or no longer used: this answer is old news.
    if (registration && m_registrations.value(binding) == registration) {
        if (!registered)
            m_registrations.remove(binding);
        emit answered();
    }
    // The last outstanding answer starts the waiting repair, even when that answer itself was out
    // of date. The slot is emptied before the call.
    if (m_afterRegistrations && !registrationsPending())
        std::exchange(m_afterRegistrations, nullptr)();
    settle();
}

// With an immediate answer, onRegistered runs before this returns and may already have carried the
// whole operation to its end. Callers therefore return right after the call and leave the rest to
// the callback.
void GlobalShortcutController::registerBinding(
    ShortcutAction action, const ShortcutBinding& binding, Registered onRegistered)
{
    std::shared_ptr<ShortcutRegistration> registration = m_register(
        action, binding.keyCode, binding.modifierBits, handlerFor(binding));
    if (!registration || registration->state() != ShortcutRegistration::State::pending) {
        const bool live = registration && registration->state() == ShortcutRegistration::State::registered;
        onRegistered(live ? std::move(registration) : nullptr);
        return;
    }
    // Makes endOperation emit answered(), since the outcome now comes after the call that asked
    // for it.
    m_operationWaited = true;
    // The controller holds the registration until its answer; dropping it withdraws it.
    registration->onAnswer = [controller = QPointer<GlobalShortcutController>(this), asked = registration.get(),
                                 onRegistered = std::move(onRegistered)](bool registered) {
        if (!controller)
            return;
        auto& asking = controller->m_asking;
        const auto it = std::find_if(asking.begin(), asking.end(),
            [asked](const std::shared_ptr<ShortcutRegistration>& held) { return held.get() == asked; });
        if (it == asking.end())
            return;
        // Taken out of m_asking before the callback runs, because onRegistered may ask for the
        // next binding and append to the same vector, which would invalidate the iterator.
        std::shared_ptr<ShortcutRegistration> answeredRegistration = std::move(*it);
        asking.erase(it);
        onRegistered(registered ? std::move(answeredRegistration) : nullptr);
    };
    m_asking.push_back(std::move(registration));
}

// Looks only at the adopted table. Registrations in m_asking belong to a running operation, which
// isAwaitingAnswers() covers through m_operating.
bool GlobalShortcutController::registrationsPending() const
{
    return std::any_of(m_registrations.cbegin(), m_registrations.cend(),
        [](const std::shared_ptr<ShortcutRegistration>& registration) {
            return registration->state() == ShortcutRegistration::State::pending;
        });
}

// An operation's copy of the table can hold an entry that was pending when copied and refused
// since. registrationAnswered removes it from m_registrations only, so the copy is filtered here
// before it is adopted.
GlobalShortcutController::Registrations GlobalShortcutController::live(Registrations registrations)
{
    registrations.removeIf([](const Registrations::iterator& it) {
        return !it.value() || it.value()->state() == ShortcutRegistration::State::refused;
    });
    return registrations;
}

QList<ShortcutAction> GlobalShortcutController::failedActions() const
{
    QList<ShortcutAction> failed;
    for (ShortcutAction action : registeredActions()) {
        if (!m_registrations.contains(m_configuration.binding(action)))
            failed.append(action);
    }
    return failed;
}

// ---- Waiting for answers --------------------------------------------------------------------

bool GlobalShortcutController::isAwaitingAnswers() const
{
    return m_operating || registrationsPending();
}

void GlobalShortcutController::whenAnswered(std::function<void()> then)
{
    if (!isAwaitingAnswers()) {
        then();
        return;
    }
    m_answerWaiters.push_back(std::move(then));
}

void GlobalShortcutController::settle()
{
    if (isAwaitingAnswers())
        return;
    // The list is emptied first: a waiter that starts new work and waits again adds to the member,
    // not to the vector being walked.
    const std::vector<std::function<void()>> waiters = std::exchange(m_answerWaiters, {});
    for (const std::function<void()>& waiter : waiters)
        waiter();
}

QCoro::Task<> GlobalShortcutController::untilAnswered(
    QPointer<GlobalShortcutController> controller, std::chrono::milliseconds bound)
{
    if (!controller || !controller->isAwaitingAnswers())
        co_return;
    // The timer is the frame's; the controller only holds it weakly.
    auto wake = std::make_shared<QTimer>();
    wake->setSingleShot(true);
    // The bound is the timer's first interval. An answer restarts it with 0, so the coroutine
    // resumes from the event loop and not inside settle(). With a bound of 2000 ms and an answer
    // after 300 ms, it resumes just after 300 ms.
    wake->start(bound);
    // Once the bound has passed, this waiter may outlive the coroutine; the expired weak pointer
    // then makes it do nothing.
    controller->whenAnswered([weak = std::weak_ptr<QTimer>(wake)] {
        if (const std::shared_ptr<QTimer> timer = weak.lock())
            timer->start(0);
    });
    co_await qCoro(wake.get()).waitForTimeout();
}

// ---- Operations -----------------------------------------------------------------------------

void GlobalShortcutController::runOperation(std::function<void()> start)
{
    m_operations.push_back(std::move(start));
    startOperations();
}

void GlobalShortcutController::startOperations()
{
    // An operation that ends while it starts returns here, to this loop.
    if (m_startingOperations)
        return;
    m_startingOperations = true;
    // An operation that ends at once clears m_operating and the loop takes the next one, so a long
    // queue does not nest calls. One that waits leaves the flag set, which stops the loop until
    // endOperation.
    while (!m_operating && !m_operations.empty()) {
        m_operating = true;
        m_operationWaited = false;
        // Moved out of the queue before the call, as the operation may append to the deque while
        // it runs.
        const std::function<void()> next = std::move(m_operations.front());
        m_operations.pop_front();
        next();
    }
    m_startingOperations = false;
    settle();
}

void GlobalShortcutController::endOperation()
{
    // Both flags are reset before answered() goes out, so a slot sees this operation as ended and
    // can queue another.
    const bool waited = std::exchange(m_operationWaited, false);
    m_operating = false;
    if (waited)
        emit answered();
    startOperations();
}

// ---- Repair ---------------------------------------------------------------------------------

void GlobalShortcutController::repairDefaultShortcuts()
{
    runOperation([this] {
        // Which actions failed is known once the registrations made so far are answered.
        if (registrationsPending()) {
            m_operationWaited = true;
            // m_operating stays set meanwhile, so an apply asked for now waits behind this repair.
            m_afterRegistrations = [this] { repairNow(); };
            return;
        }
        repairNow();
    });
}

void GlobalShortcutController::repairNow()
{
    // Shortcuts the user saved, even ones that no longer load, are the user's; only the
    // standard ones are moved.
    if (m_store.defaults().contains(m_store.storageKey())) {
        endOperation();
        return;
    }
    const QList<ShortcutAction> failed = failedActions();
    if (failed.isEmpty()) {
        endOperation();
        return;
    }
    repairStep(std::make_shared<Repair>(Repair {m_configuration, m_registrations, failed}));
}

// Tries one fallback per request and is called again by the answer. If both sets are refused,
// modifierSet goes from 0 to 1 to 2, which equals the number of sets; the action then keeps its
// old binding and the next one starts at set 0.
void GlobalShortcutController::repairStep(const std::shared_ptr<Repair>& repair)
{
    while (repair->action < repair->failed.size()) {
        const ShortcutAction action = repair->failed.at(repair->action);
        if (repair->modifierSet >= kFallbackModifierSets.size()) {
            ++repair->action;
            repair->modifierSet = 0;
            continue;
        }
        const ShortcutBinding fallback {
            repair->candidate.binding(action).keyCode, kFallbackModifierSets.at(repair->modifierSet++)};
        const ShortcutConfiguration& candidate = repair->candidate;
        // Compares with the candidate, so a combination given to an earlier action in this repair
        // is skipped too. The pin binding counts as taken although it is not registered here.
        if (fallback == candidate.capture || fallback == candidate.explain || fallback == candidate.pin)
            continue;
        registerBinding(action, fallback,
            [controller = QPointer<GlobalShortcutController>(this), repair, action, fallback](
                std::shared_ptr<ShortcutRegistration> registration) {
                if (!controller)
                    return;
                // Without a registration nothing is reset, so the next step goes on with the
                // following modifier set.
                if (registration) {
                    repair->candidate.setBinding(fallback, action);
                    repair->registrations.insert(fallback, std::move(registration));
                    ++repair->action;
                    repair->modifierSet = 0;
                }
                controller->repairStep(repair);
            });
        return;
    }
    finishRepair(repair);
}

void GlobalShortcutController::finishRepair(const std::shared_ptr<Repair>& repair)
{
    if (repair->candidate == m_configuration) {
        endOperation();
        return;
    }
    try {
        m_store.save(repair->candidate);
    } catch (const ShortcutError&) {
        // Nothing is adopted; the registrations made for the repair end with it.
        endOperation();
        return;
    }
    m_configuration = repair->candidate;
    // The moved actions had no entry under their old bindings, so there is nothing to release,
    // unlike in adopt.
    m_registrations = live(std::move(repair->registrations));
    endOperation();
}

// ---- Apply ----------------------------------------------------------------------------------

void GlobalShortcutController::apply(const ShortcutConfiguration& configuration, Applied onApplied)
{
    // Validated before queuing, so an invalid configuration is reported at once, even while
    // another operation runs.
    try {
        configuration.validate();
    } catch (const ShortcutError&) {
        onApplied(std::current_exception());
        return;
    }
    // The table is copied when the operation starts, not when apply is called, so a queued apply
    // builds on the result of the one before it.
    runOperation([this, configuration, onApplied = std::move(onApplied)] {
        applyStep(std::make_shared<Application>(Application {configuration, m_registrations, onApplied}));
    });
}

void GlobalShortcutController::applyStep(const std::shared_ptr<Application>& application)
{
    while (application->action < registeredActions().size()) {
        // The index moves on before the request, so the callback continues with the next action.
        const ShortcutAction action = registeredActions().at(application->action++);
        const ShortcutBinding binding = application->configuration.binding(action);
        // A binding that moves from one action to the other keeps its registration.
        if (application->registrations.contains(binding))
            continue;
        registerBinding(action, binding,
            [controller = QPointer<GlobalShortcutController>(this), application, binding](
                std::shared_ptr<ShortcutRegistration> registration) {
                if (!controller)
                    return;
                // One refusal ends the whole apply. If capture was registered and explain is
                // refused, endApply drops the new capture registration as well.
                if (!registration) {
                    controller->endApply(application,
                        std::make_exception_ptr(ShortcutError(localizedText(
                            QStringLiteral("%@ 无法注册，可能已被系统或其他应用占用。原快捷键保持不变。"),
                            {binding.displayText()}))));
                    return;
                }
                application->registrations.insert(binding, std::move(registration));
                controller->applyStep(application);
            });
        return;
    }
    adopt(application);
}

void GlobalShortcutController::adopt(const std::shared_ptr<Application>& application)
{
    const ShortcutConfiguration& configuration = application->configuration;
    // Saving comes before any member changes, so a store error leaves the old configuration and
    // hot keys in force.
    try {
        m_store.save(configuration);
    } catch (...) {
        endApply(application, std::current_exception());
        return;
    }
    const ShortcutConfiguration previous = std::exchange(m_configuration, configuration);
    Registrations registrations = live(std::move(application->registrations));
    // Keeps only the bindings of capture and explain. The others lose their last reference in the
    // table when m_registrations is replaced below.
    for (auto it = registrations.begin(); it != registrations.end();) {
        if (it.key() == configuration.capture || it.key() == configuration.explain)
            ++it;
        else
            it = registrations.erase(it);
    }
    // A combination that moved from one action to the other kept its registration; it now
    // runs the other action.
    for (ShortcutAction action : registeredActions()) {
        const ShortcutBinding binding = configuration.binding(action);
        // If capture had A and explain had B and they are swapped, capture now finds B under the
        // previous explain, and explain finds A under the previous capture. Both registrations are
        // told their new action.
        const bool moved = (binding == previous.capture && action != ShortcutAction::capture)
            || (binding == previous.explain && action != ShortcutAction::explain);
        if (moved && registrations.value(binding))
            registrations.value(binding)->serve(action);
    }
    m_registrations = std::move(registrations);
    endApply(application, nullptr);
}

void GlobalShortcutController::endApply(const std::shared_ptr<Application>& application, std::exception_ptr error)
{
    // Registrations made for a refused apply end here, before its caller hears of it.
    application->registrations.clear();
    const Applied onApplied = std::exchange(application->onApplied, nullptr);
    // The callback may destroy the controller, so it is checked before any member is used again.
    // The operation ends only afterwards, so an apply requested inside the callback is queued
    // behind this one.
    const QPointer<GlobalShortcutController> self(this);
    if (onApplied)
        onApplied(error);
    if (self)
        endOperation();
}

// ---- Presses --------------------------------------------------------------------------------

void GlobalShortcutController::setRecordShortcut(RecordShortcut recordShortcut)
{
    m_recordShortcut = std::move(recordShortcut);
}

void GlobalShortcutController::performAction(ShortcutAction action)
{
    if (registeredActions().contains(action))
        handleHotKey(m_configuration.binding(action));
}

// Recording takes precedence over both actions. A press whose binding is no longer in the
// configuration matches neither branch and does nothing.
void GlobalShortcutController::handleHotKey(const ShortcutBinding& binding)
{
    if (m_recordShortcut) {
        m_recordShortcut(binding.keyCode, binding.modifierBits);
        return;
    }
    if (binding == m_configuration.capture) {
        if (m_onCapture)
            m_onCapture();
    } else if (binding == m_configuration.explain) {
        if (m_onExplain)
            m_onExplain();
    }
}
