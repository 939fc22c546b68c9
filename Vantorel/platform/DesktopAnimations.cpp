/*
 * Decides whether to reduce motion from two sources: a cached GNOME value, filled in by a
 * gsettings child process, and KDE's kdeglobals file, read afresh whenever GNOME has not already
 * said no. The first query starts the process without waiting for it, so a later query can answer
 * differently once the event loop has delivered the result.
 */
#include "platform/DesktopAnimations.h"

#include <optional>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

namespace {

// Empty until gsettings gives a usable answer; a later read that fails leaves the previous value
// in place.
std::optional<bool> s_gnomeAnimations;
bool s_started = false;

bool kdeAnimationsOff()
{
    const QString path = QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("kdeglobals"));
    if (path.isEmpty())
        return false;
    QSettings settings(path, QSettings::IniFormat);
    bool ok = false;
    const double factor = settings.value(QStringLiteral("KDE/AnimationDurationFactor")).toDouble(&ok);
    // A missing or non-numeric value leaves ok false and counts as animations on; 0 turns them
    // off, 0.5 does not.
    return ok && factor <= 0;
}

void readGnomeSetting()
{
    // Set before the early return, so a missing gsettings is not searched for again on each query.
    s_started = true;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (program.isEmpty() || !QCoreApplication::instance())
        return;
    auto* process = new QProcess(QCoreApplication::instance());
    QObject::connect(process, &QProcess::finished, process, [process](int exitCode, QProcess::ExitStatus status) {
        const QByteArray answer = process->readAllStandardOutput().trimmed();
        if (status == QProcess::NormalExit && exitCode == 0 && (answer == "true" || answer == "false"))
            s_gnomeAnimations = answer == "true";
        process->deleteLater();
    });
    // A program that fails to start emits no finished signal, so this handler frees the process.
    // After a crash both handlers run, and a second deleteLater is harmless.
    QObject::connect(
        process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError) { process->deleteLater(); });
    process->start(program,
        {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations")});
}

}  // namespace

namespace DesktopAnimations {

bool reducedMotion()
{
    if (!s_started)
        readGnomeSetting();
    // An empty optional does not equal false, so an unknown GNOME value goes on to KDE's setting,
    // as true does.
    if (s_gnomeAnimations == false)
        return true;
    return kdeAnimationsOff();
}

void refresh()
{
    readGnomeSetting();
}

}  // namespace DesktopAnimations
