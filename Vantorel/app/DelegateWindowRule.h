#pragma once

#include <QList>

// The delegate's own windows that stand beside a capture.
enum class DelegateWindow {
    settings,
    about,
    permission,
    signIn,
    guide,
};

// The one rule the delegate's windows follow, free of widgets: which of them put a running
// capture aside while they are open, which hold back a relaunch or the first-launch guide, and
// what comes back when each closes. Every caller asks here instead of listing windows itself.
namespace DelegateWindowRule {

// While the window is open a running capture is put aside (its windows ordered out) and waits.
// A practice capture cannot wait under its tour: the tour ends with it.
bool suspendsCapture(DelegateWindow window);
// While the window is open, relaunching would lose what it shows: the permission window says so
// before it relaunches.
bool holdsRelaunch(DelegateWindow window);
// While the window is open the first-launch check shows no guide.
bool holdsFirstLaunchGuide(DelegateWindow window);
// When the window closes, an open first-launch guide comes forward again.
bool bringsGuideBackOnClose(DelegateWindow window);
// A capture put aside resumes once none of the windows still open suspends it.
bool captureMayResume(const QList<DelegateWindow>& open);
bool anyHoldsRelaunch(const QList<DelegateWindow>& open);
bool anyHoldsFirstLaunchGuide(const QList<DelegateWindow>& open);

}  // namespace DelegateWindowRule
