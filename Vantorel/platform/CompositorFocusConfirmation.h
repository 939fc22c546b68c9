#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QObject>
#include <QTimer>

// Makes sure a Wayland compositor that runs the X server (XWayland) hands the keyboard to an
// override-redirect window the program gave the X input focus.
//
// Mutter gives the Wayland keyboard to an XWayland window only while its own focus is that
// window, and it learns that an override-redirect window took the X focus from the window's
// focus-in event, which it hears only once it has handled the window's map. An overlay focused
// right after it is mapped, before mutter caught up (seconds on a busy machine), holds the X
// focus while mutter's focus — the _NET_ACTIVE_WINDOW it publishes — is none, and no key
// reaches the program until something else moves the focus. Giving the window the focus again
// repairs that once mutter knows the window; it goes by way of PointerRoot, since focusing the
// window that already holds the X focus sends no event anybody hears.
//
// The same looks serve KWin, which ignores a request to activate a managed window it has not
// managed yet: there `refocus` asks for the activation again, and the window stands in for the X
// focus while it is shown.
//
// This class knows no X: it looks at the focus through `read` and gives it again through
// `refocus`, every `intervalMs` from the start, until the compositor's active
// window is the window, the X focus has gone to another window (nothing to repair, and not the
// program's to take back), the window is gone, or `maxRefocus` repeats did not help.
class CompositorFocusConfirmation : public QObject {
    Q_OBJECT

public:
    struct Focus {
        std::uint32_t inputFocus = 0;  // the X server's input focus
        std::uint32_t activeWindow = 0;  // the compositor's active window; 0: none
    };
    enum class Outcome { confirmed, focusMovedOn, windowGone, gaveUp };
    Q_ENUM(Outcome)

    static constexpr int kIntervalMs = 100;
    // A busy machine was seen taking seconds for mutter to handle a map; past this the
    // compositor is taken not to follow override-redirect windows at all.
    static constexpr int kMaxRefocus = 100;

    // `read` gives the focus now, or nothing once the window is hidden or destroyed.
    CompositorFocusConfirmation(std::uint32_t window, std::function<std::optional<Focus>()> read,
        std::function<void()> refocus, QObject* parent = nullptr, int intervalMs = kIntervalMs,
        int maxRefocus = kMaxRefocus);

    // The first look comes one interval after the focus was given: the compositor gets that
    // long to follow on its own. `finished` reports the end.
    void start();
    // Ends the looks without a verdict (another window is being made key).
    void stop();
    bool isRunning() const;
    int refocusCount() const { return m_refocusCount; }

signals:
    void finished(CompositorFocusConfirmation::Outcome outcome);

private:
    void look();
    void finish(Outcome outcome);

    std::uint32_t m_window;
    std::function<std::optional<Focus>()> m_read;
    std::function<void()> m_refocus;
    int m_maxRefocus;
    int m_refocusCount = 0;
    QTimer m_timer;
};
