/*
 * Decides whether onboarding is still due and moves its three flags between UserDefaults and a
 * plain value. The state functions touch no storage, so a change takes a read, a transformation
 * and a write.
 */
#include "onboarding/OnboardingKeys.h"

#include "platform/UserDefaults.h"

namespace OnboardingKeys {

bool isPending(bool showsGuideOnLaunch, const OnboardingKeyState& state)
{
    if (!showsGuideOnLaunch || state.completed == true)
        return false;
    // A run under way outranks a dismissal. An absent value compares unequal to true, so a state
    // with no keys at all is pending too.
    if (state.inProgress == true)
        return true;
    return state.dismissed != true;
}

OnboardingKeyState completed(const OnboardingKeyState&)
{
    return {true, std::nullopt, std::nullopt};
}

OnboardingKeyState guideShown(const OnboardingKeyState& state)
{
    if (state.completed == true)
        return state;
    return {state.completed, true, std::nullopt};
}

OnboardingKeyState read(const UserDefaults& defaults)
{
    return {defaults.boolValue(kCompleted), defaults.boolValue(kInProgress), defaults.boolValue(kDismissed)};
}

void write(UserDefaults& defaults, const OnboardingKeyState& state)
{
    const auto put = [&defaults](const QString& key, std::optional<bool> value) {
        if (value)
            defaults.setBool(key, *value);
        else if (defaults.contains(key))
            defaults.remove(key);
    };
    put(kCompleted, state.completed);
    put(kInProgress, state.inProgress);
    put(kDismissed, state.dismissed);
}

}  // namespace OnboardingKeys
