#pragma once

#include <QString>

// What the first-launch guide shows for the state of its two gates: capture works here, and the
// capture hot key is registered. Texts are source texts.
struct GuideState {
    bool checking = false;  // a verification of capture access is running
    bool ready = false;  // the capture gate is passed
    bool shortcutAvailable = false;
    // The combination that now captures after a taken default was replaced; empty: none.
    QString repairedShortcut;
};

struct GuideContent {
    QString symbol;
    QString heading;
    QString detail;  // may hold one %@: the repaired shortcut
    QString primaryTitle;  // empty: the primary button is hidden
    QString primaryIdentifier;
    bool practiceVisible = false;  // the practice card, its highlight and the shortcut row

    friend bool operator==(const GuideContent&, const GuideContent&) = default;
};

namespace GuideContents {

GuideContent content(const GuideState& state);
// Whether the practice capture may start: the gate is passed and the hot key works.
bool canStartTour(const GuideState& state);

}  // namespace GuideContents
