/*
 * Answers questions about the delegate's windows from one table that gives four flags for each
 * window. The single-window functions each read one flag, and the list functions combine that flag
 * over the open windows, so changing a row changes every answer drawn from it.
 */
#include "app/DelegateWindowRule.h"

#include <algorithm>

namespace DelegateWindowRule {

namespace {

// The table rows are filled by position, so reordering these fields silently changes what each row
// means.
struct Entry {
    bool suspendsCapture;
    bool holdsRelaunch;
    bool holdsFirstLaunchGuide;
    bool bringsGuideBackOnClose;
};

Entry entry(DelegateWindow window)
{
    switch (window) {
    case DelegateWindow::settings:
        return {true, true, true, true};
    case DelegateWindow::about:
        return {true, true, true, false};
    case DelegateWindow::permission:
        // It is the window that relaunches.
        return {true, false, true, false};
    case DelegateWindow::signIn:
        // Signing in is often what a tour step or the guide was waiting for.
        return {true, false, true, true};
    case DelegateWindow::guide:
        return {false, false, true, false};
    }
    return {false, false, false, false};
}

}  // namespace

bool suspendsCapture(DelegateWindow window)
{
    return entry(window).suspendsCapture;
}

bool holdsRelaunch(DelegateWindow window)
{
    return entry(window).holdsRelaunch;
}

bool holdsFirstLaunchGuide(DelegateWindow window)
{
    return entry(window).holdsFirstLaunchGuide;
}

bool bringsGuideBackOnClose(DelegateWindow window)
{
    return entry(window).bringsGuideBackOnClose;
}

bool captureMayResume(const QList<DelegateWindow>& open)
{
    // An empty list gives true. With only the guide open the answer is true as well; adding
    // settings makes it false.
    return std::none_of(open.begin(), open.end(), &suspendsCapture);
}

bool anyHoldsRelaunch(const QList<DelegateWindow>& open)
{
    return std::any_of(open.begin(), open.end(), &holdsRelaunch);
}

bool anyHoldsFirstLaunchGuide(const QList<DelegateWindow>& open)
{
    return std::any_of(open.begin(), open.end(), &holdsFirstLaunchGuide);
}

}  // namespace DelegateWindowRule
