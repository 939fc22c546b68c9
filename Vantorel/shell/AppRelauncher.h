#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "platform/CancellationToken.h"

// Restarts the application. In the running instance (the parent) it starts a second
// instance of the same application with "--vantorel-relaunch-parent <pid>" (and
// "--vantorel-resume-guide" when asked) and reports the new process's id; the caller then
// saves and terminates the parent. In the new instance (the replacement) it waits, before
// start-up, until the parent named on its command line has exited.
//
// The application's location is what the relaunch starts: the AppImage file when the program
// runs from one, otherwise the installed executable (`<prefix>/bin/vantorel` with
// `<prefix>/share/vantorel/` beside it). A program run from a build tree is not an installed
// application and cannot relaunch itself.
//
// All operations run on the main thread.
class AppRelauncher {
public:
    static inline const QString kRelaunchParentArgument = QStringLiteral("--vantorel-relaunch-parent");
    static inline const QString kResumeGuideArgument = QStringLiteral("--vantorel-resume-guide");
    // The longest pause between two looks at the parent.
    static constexpr double kPollIntervalSeconds = 0.1;

    class RelaunchError : public std::exception {
    public:
        enum class Kind {
            invalidApplicationBundle,
            alreadyLaunching,
            replacementNotStarted,
            invalidParentArgument,
            unrelatedParent,
            parentDidNotExit,
        };
        explicit RelaunchError(Kind kind)
            : m_kind(kind)
        { }
        Kind kind() const { return m_kind; }
        // The text in the launch interface language.
        QString localizedDescription() const;
        const char* what() const noexcept override;
        bool operator==(const RelaunchError& other) const { return m_kind == other.m_kind; }

    private:
        Kind m_kind;
        mutable std::string m_what;
    };

    struct ProcessState {
        enum class Kind { running, exited };
        Kind kind = Kind::exited;
        // While running: the location of the application the process runs, absent when it
        // runs none (or it cannot be told).
        std::optional<QString> location;

        static ProcessState running(std::optional<QString> location) { return {Kind::running, std::move(location)}; }
        static ProcessState exited() { return {Kind::exited, std::nullopt}; }
        bool operator==(const ProcessState&) const = default;
    };

    // Starts an instance of the application at a location with arguments; its process id.
    using LaunchOperation = std::function<QCoro::Task<qint32>(QString location, QStringList arguments)>;
    using ProcessLookup = std::function<ProcessState(qint32 processID)>;
    // Seconds on a monotonic clock.
    using UptimeOperation = std::function<double()>;
    // Waits for the seconds given; throws TaskCancelled when the token is cancelled.
    using SleepOperation = std::function<QCoro::Task<>(double seconds, CancellationToken token)>;

    // An operation left empty gets its default: the detached start of a new process,
    // lookUpProcess, the system uptime and a timer.
    AppRelauncher(QString bundleURL, qint32 processID, QStringList arguments, LaunchOperation launch = {},
        ProcessLookup processLookup = {}, UptimeOperation uptime = {}, SleepOperation sleep = {});

    // The running application's location (the AppImage file, else the executable).
    static QString currentApplicationLocation();

    // Starts the replacement; returns once its process id is known. Never ends this process.
    QCoro::Task<> relaunch(bool resumeGuide, CancellationToken token = {});
    // In a replacement, returns once the parent has exited; at once in an ordinary launch.
    QCoro::Task<> waitForParentExit(double timeoutSeconds, CancellationToken token = {});

    // The parent's process id named on the command line, or nothing for an ordinary launch.
    static std::optional<qint32> parseParentProcessID(const QStringList& arguments, qint32 currentProcessID);
    // The validated, normalised application location.
    QString validateApplicationBundle() const;
    static ProcessState lookUpProcess(qint32 processID);

    // The standardised absolute path with symbolic links resolved (as far as the path exists).
    static QString normalisedLocation(const QString& location);
    // Whether a normalised location is an installed application: the AppImage this program
    // runs from ($APPIMAGE), or `<prefix>/bin/vantorel` with `<prefix>/share/vantorel/`.
    static bool isApplicationLocation(const QString& normalisedLocation);

    const QString& bundleURL() const { return m_bundleURL; }
    qint32 processID() const { return m_processID; }
    const QStringList& arguments() const { return m_arguments; }
    bool launching() const { return m_launching; }
    std::optional<qint32> replacementPID() const { return m_replacementPID; }

private:
    QString m_bundleURL;
    qint32 m_processID;
    QStringList m_arguments;
    LaunchOperation m_launch;
    ProcessLookup m_processLookup;
    UptimeOperation m_uptime;
    SleepOperation m_sleep;
    bool m_launching = false;
    std::optional<qint32> m_replacementPID;
};
