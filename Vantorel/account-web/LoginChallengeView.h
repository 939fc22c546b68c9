#pragma once

#include <functional>
#include <optional>

#include <QPoint>
#include <QString>
#include <QUrl>
#include <QVariantMap>

// What the security-verification window shows on screen and what the user and the page do
// there, apart from the window's state machine (LoginChallengeWindow), which decides everything.
// The program's view is LoginChallengeHelperView: the window and its web page live in a helper
// process, so the program itself never loads the web engine. Main thread only.
class LoginChallengeView {
public:
    // Fixed at showing.
    struct Presentation {
        QString title;
        QString retryTitle;
        QString browserTitle;
        QUrl pageURL;
        QString botCheckHost;
        // Whether the window has a web page at all; without one only the browser can verify.
        bool withPage = true;
        // The window's top-left corner; nothing: centred on the screen.
        std::optional<QPoint> position;
        // The native window to stay above (0: none).
        quintptr transientFor = 0;
    };
    // What one state shows.
    struct Rendering {
        QString status;
        QString detail;
        bool showsPage = false;
        bool spinning = false;
        bool browserEnabled = true;
    };

    virtual ~LoginChallengeView() = default;

    // Shows the window, keyed and in front.
    virtual void present(const Presentation& presentation) = 0;
    virtual void render(const Rendering& rendering) = 0;
    // Loads the page afresh as navigation `navigation`, its bridge keyed by `nonce`.
    virtual void load(quint64 navigation, const QString& nonce) = 0;
    // Stops the page's loading and drops its bridge until the next load.
    virtual void stop() = 0;
    // Closes the window for good.
    virtual void close() = 0;

    // Told of: a finished load of navigation `navigation` and whether it showed an HTML document.
    std::function<void(quint64 navigation, bool htmlDocument)> onPageFinished;
    // A failed load: an HTTP error status or the engine's (negative) network error code.
    std::function<void(quint64 navigation, bool httpError, int code)> onPageFailed;
    std::function<void(bool abnormal)> onPageProcessEnded;
    // A message the page posted to "loginChallenge" from its main frame, with the key it came
    // with and the address the page showed then.
    std::function<void(const QString& nonce, const QUrl& shownURL, const QVariantMap& body)> onScriptMessage;
    // A navigation or request the page's rules refused.
    std::function<void(const QUrl& url)> onRefused;
    std::function<void()> onRetry;
    std::function<void()> onUseBrowser;
    // The window was closed by the user.
    std::function<void()> onClosed;
    // The window went away without the user closing it (the process that showed it ended).
    std::function<void()> onStopped;
};
