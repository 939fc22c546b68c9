/*
 * Works out how much the interface must grow under XWayland and hands the factor to Qt through the
 * environment. applyBeforeApplication reads kwinrc first and asks for the X resources only when
 * the scale found there is not 1; interfaceFactor then divides the one by what the other already
 * provides.
 */
#include "platform/wayland/kde/KdeXwaylandScale.h"

#include <cmath>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcKdeScale, "com.vantorel.platform.kde", QtInfoMsg)

namespace KdeXwaylandScale {

namespace {

constexpr double kBaseDpi = 96;

}  // namespace

std::optional<double> interfaceFactor(double xwaylandScale, std::optional<double> xftDpi)
{
    // Written as a negated test so that NaN, which compares false with everything, is turned away
    // too.
    if (!(xwaylandScale > 0) || !std::isfinite(xwaylandScale))
        return std::nullopt;
    // With scale 2, a dpi of 96 or none gives 2 / 1 = 2; 144 gives 2 / 1.5 = 1.33; 192 gives 2 / 2
    // = 1, so nothing is left to add.
    const double fromResources = xftDpi && *xftDpi > 0 ? *xftDpi / kBaseDpi : 1.0;
    const double factor = xwaylandScale / fromResources;
    if (std::abs(factor - 1.0) < 0.01)
        return std::nullopt;
    return factor;
}

double xwaylandScale(const QByteArray& kwinrc)
{
    bool inGroup = false;
    for (const QByteArray& rawLine : kwinrc.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            // Any other group header ends the group, so a Scale key elsewhere is not taken.
            inGroup = line == "[Xwayland]";
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0 || line.left(equals).trimmed() != "Scale")
            continue;
        bool ok = false;
        const double scale = line.mid(equals + 1).trimmed().toDouble(&ok);
        // The first Scale in the group decides, even when its value is unusable and 1 is returned.
        return ok && scale > 0 && std::isfinite(scale) ? scale : 1.0;
    }
    return 1.0;
}

std::optional<double> xftDpi(const QByteArray& resources)
{
    for (const QByteArray& rawLine : resources.split('\n')) {
        const qsizetype colon = rawLine.indexOf(':');
        if (colon < 0 || rawLine.left(colon).trimmed() != "Xft.dpi")
            continue;
        bool ok = false;
        const double dpi = rawLine.mid(colon + 1).trimmed().toDouble(&ok);
        // Here an unusable value is passed over, and a later Xft.dpi line can still supply one.
        if (ok && dpi > 0 && std::isfinite(dpi))
            return dpi;
    }
    return std::nullopt;
}

QString applyBeforeApplication(const std::function<QByteArray()>& readXResources)
{
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR") || qEnvironmentVariableIsSet("QT_SCREEN_SCALE_FACTORS"))
        return {};
    QFile kwinrc(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                     .filePath(QStringLiteral("kwinrc")));
    if (!kwinrc.open(QIODevice::ReadOnly))
        return {};
    const double scale = xwaylandScale(kwinrc.readAll());
    // An exact comparison works because xwaylandScale returns the literal 1.0 for a missing or
    // unusable value.
    if (scale == 1.0)
        return {};
    const std::optional<double> dpi = xftDpi(readXResources());
    const std::optional<double> factor = interfaceFactor(scale, dpi);
    if (!factor)
        return {};
    qputenv("QT_SCALE_FACTOR", QByteArray::number(*factor, 'g', 6));
    const QString line = QStringLiteral("KWin lays XWayland out at scale %1 (Xft.dpi %2): interface scale %3")
                             .arg(scale)
                             .arg(dpi ? QString::number(*dpi) : QStringLiteral("unset"))
                             .arg(*factor);
    qCInfo(lcKdeScale, "%s", qPrintable(line));
    return line;
}

}  // namespace KdeXwaylandScale
