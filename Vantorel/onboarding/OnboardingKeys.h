#pragma once

#include <optional>

#include <QString>

class UserDefaults;

// The three defaults that remember how far onboarding got.
struct OnboardingKeyState {
    std::optional<bool> completed;
    std::optional<bool> inProgress;
    std::optional<bool> dismissed;

    friend bool operator==(const OnboardingKeyState&, const OnboardingKeyState&) = default;
};

namespace OnboardingKeys {

inline const QString kCompleted = QStringLiteral("vantorel.onboarding.completed.v1");
inline const QString kInProgress = QStringLiteral("vantorel.onboarding.inProgress.v1");
inline const QString kDismissed = QStringLiteral("vantorel.onboarding.dismissed.v1");

// Whether the guide still has to take the user through onboarding.
bool isPending(bool showsGuideOnLaunch, const OnboardingKeyState& state);
// The keys once the tour summary is shown (or history was found): completed, the others gone.
OnboardingKeyState completed(const OnboardingKeyState& state);
// The keys once the guide is shown: in progress unless already completed.
OnboardingKeyState guideShown(const OnboardingKeyState& state);

OnboardingKeyState read(const UserDefaults& defaults);
// Writes `state` (an absent value removes its key).
void write(UserDefaults& defaults, const OnboardingKeyState& state);

}  // namespace OnboardingKeys
