/*
 * Looks for a new release in a signed feed, then puts it in place or opens its page. Timer looks
 * and manual requests meet in runCheck, which fetches, parses and compares; a find is either
 * announced or passed straight to installUpdate. The two long operations are coroutines that hold
 * the driver through a QPointer, because it may be destroyed while they wait. m_checking and
 * m_installing keep new checks from starting meanwhile, and both are changed before onChange is
 * called.
 */
#include "shell/AppUpdateDriver.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QPointer>
#include <QSaveFile>

#include "platform/UpdateFeedClient.h"
#include "platform/UserDefaults.h"
#include "shell/LocalizedText.h"

namespace {

Q_LOGGING_CATEGORY(lcUpdates, "com.vantorel.app.updates", QtInfoMsg)

QString failureText(UpdateFeed::Error error)
{
    switch (error) {
    case UpdateFeed::Error::unsigned_:
    case UpdateFeed::Error::badSignature:
        return localizedText(QStringLiteral("更新信息未通过签名校验，已忽略。"));
    case UpdateFeed::Error::tooLarge:
    case UpdateFeed::Error::malformed:
        break;
    }
    return localizedText(QStringLiteral("更新信息无效，已忽略。"));
}

}  // namespace

AppUpdateDriver::AppUpdateDriver(
    AppUpdateConfiguration configuration, UserDefaults& defaults, QString currentVersion, Clock now, OpenURL openURL)
    : m_configuration(std::move(configuration))
    , m_defaults(defaults)
    , m_currentVersion(std::move(currentVersion))
    , m_now(now ? std::move(now) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
    , m_openURL(openURL ? std::move(openURL) : OpenURL([](const QUrl& url) { return QDesktopServices::openUrl(url); }))
    , m_client(std::make_unique<UpdateFeedClient>(m_configuration.allowsLoopbackHTTP))
{
    m_dueTimer.setSingleShot(false);
    connect(&m_dueTimer, &QTimer::timeout, this, &AppUpdateDriver::checkIfDue);
    // A download under way must not keep the program from ending, nor leave its part behind.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &AppUpdateDriver::cancelInstall);
}

AppUpdateDriver::~AppUpdateDriver()
{
    cancelInstall();
}

void AppUpdateDriver::cancelInstall()
{
    if (!m_installTask)
        return;
    m_installTask->cancel();
    m_installTask.reset();
    // Discarded at once: the download may never get to do it itself.
    if (const std::shared_ptr<QSaveFile> file = m_installFile.lock(); file && file->isOpen()) {
        // After cancelWriting, commit does not rename the partial file over the target; it closes
        // and removes it.
        file->cancelWriting();
        file->commit();
    }
    m_installFile.reset();
}

bool AppUpdateDriver::start()
{
    if (m_started)
        return true;
    m_started = true;
    // The first look waits until start-up has settled; then hourly looks find the daily check.
    QTimer::singleShot(kFirstDueCheckDelayMs, this, &AppUpdateDriver::checkIfDue);
    m_dueTimer.start(kDuePollIntervalMs);
    return true;
}

bool AppUpdateDriver::canCheckForUpdates() const
{
    return m_started && !m_checking && !m_installing;
}

bool AppUpdateDriver::automaticallyChecksForUpdates() const
{
    return m_defaults.boolValue(kAutomaticChecksKey).value_or(true);
}

void AppUpdateDriver::setAutomaticallyChecksForUpdates(bool enabled)
{
    // A value never stored is written even if it equals the default: the first setting to true is
    // saved, while a second one changes nothing and skips onChange.
    if (enabled == automaticallyChecksForUpdates() && m_defaults.contains(kAutomaticChecksKey))
        return;
    m_defaults.setBool(kAutomaticChecksKey, enabled);
    if (onChange)
        onChange();
}

bool AppUpdateDriver::automaticallyDownloadsUpdates() const
{
    return m_defaults.boolValue(kAutomaticDownloadsKey).value_or(false);
}

void AppUpdateDriver::setAutomaticallyDownloadsUpdates(bool enabled)
{
    if (enabled == automaticallyDownloadsUpdates() && m_defaults.contains(kAutomaticDownloadsKey))
        return;
    m_defaults.setBool(kAutomaticDownloadsKey, enabled);
    if (onChange)
        onChange();
}

void AppUpdateDriver::checkForUpdates()
{
    if (!canCheckForUpdates())
        return;
    runCheck(QPointer<AppUpdateDriver>(this), true);
}

void AppUpdateDriver::checkIfDue()
{
    if (!m_started || m_checking || m_installing || !automaticallyChecksForUpdates())
        return;
    // runCheck stores this time for manual checks too, so one made by the user also puts off the
    // next automatic one.
    const std::optional<double> last = m_defaults.doubleValue(kLastCheckKey);
    const qint64 now = m_now().toSecsSinceEpoch();
    // A last check in the future (a clock set back) counts as due.
    if (last && *last <= now && now - qint64(*last) < kAutomaticCheckIntervalSeconds)
        return;
    runCheck(QPointer<AppUpdateDriver>(this), false);
}

void AppUpdateDriver::setChecking(bool checking)
{
    if (m_checking == checking)
        return;
    m_checking = checking;
    if (onChange)
        onChange();
}

QCoro::Task<> AppUpdateDriver::runCheck(QPointer<AppUpdateDriver> driver, bool userInitiated)
{
    // A QCoro task runs at once up to its first suspension, so m_checking is on before the caller
    // continues and a second check cannot slip in.
    driver->setChecking(true);
    // Stored before the fetch, so a failed check also counts and the automatic retry waits a full
    // interval.
    driver->m_defaults.setDouble(kLastCheckKey, double(driver->m_now().toSecsSinceEpoch()));
    const QUrl feedURL = driver->m_configuration.feedURL;
    const QByteArray publicKey = QByteArray::fromBase64(driver->m_configuration.publicKey.toLatin1());
    QByteArray xml;
    std::optional<QString> failure;
    try {
        QCoro::Task<QByteArray> fetch = driver->m_client->fetch(feedURL, UpdateFeed::kMaxFeedBytes);
        xml = co_await fetch;
    } catch (const UpdateFeedClient::Failure& error) {
        qCInfo(lcUpdates, "Update feed not read: %s", error.what());
        failure = error.kind() == UpdateFeedClient::Failure::Kind::tooLarge
            ? failureText(UpdateFeed::Error::tooLarge)
            : localizedText(QStringLiteral("暂时无法连接更新服务，请稍后重试。"));
    }
    // The driver may have been destroyed during the await; nothing of it may be touched before
    // this test.
    if (!driver)
        co_return;
    driver->setChecking(false);
    // Failures are signalled only for a check the user asked for; an automatic one just logs them.
    if (failure) {
        if (userInitiated)
            emit driver->checkFailed(*failure);
        co_return;
    }
    const auto parsed = UpdateFeed::parse(xml, publicKey);
    if (const auto* error = std::get_if<UpdateFeed::Error>(&parsed)) {
        qCWarning(lcUpdates, "Update feed refused (%d)", int(*error));
        if (userInitiated)
            emit driver->checkFailed(failureText(*error));
        co_return;
    }
    const std::optional<UpdateFeedItem> newest = std::get<UpdateFeed>(parsed).newestAfter(driver->m_currentVersion);
    if (!newest) {
        if (userInitiated)
            emit driver->upToDate();
        co_return;
    }
    qCInfo(lcUpdates, "Update available: %s", qPrintable(newest->version));
    // With automatic installation on, a release found by the daily check of an AppImage is put
    // in place at once; it runs from the next launch.
    if (!userInitiated && driver->automaticallyDownloadsUpdates()
        && driver->m_configuration.installation == AppUpdateConfiguration::Installation::replaceAppImage) {
        // updateFound is not sent on this path; the outcome arrives through installFinished.
        driver->installUpdate(*newest);
        co_return;
    }
    emit driver->updateFound(*newest, userInitiated);
}

void AppUpdateDriver::installUpdate(const UpdateFeedItem& item)
{
    if (m_installing)
        return;
    if (m_configuration.installation == AppUpdateConfiguration::Installation::openDownloadPage) {
        // An item without a page falls back to the address of the file itself. Nothing is
        // signalled when the page opens, only when it does not.
        const QUrl page = item.downloadPage.isEmpty() ? item.downloadURL : item.downloadPage;
        if (!m_openURL(page)) {
            emit installFinished(
                false, localizedText(QStringLiteral("未能打开下载页面，请在浏览器访问 %@。"), {page.toString()}));
        }
        return;
    }
    // Set before onChange, so that a listener asking canCheckForUpdates() gets false.
    m_installing = true;
    if (onChange)
        onChange();
    // Each installation gets its own token; runInstall receives it as well and compares the two at
    // the end.
    m_installTask = CancellationToken();
    runInstall(QPointer<AppUpdateDriver>(this), item, *m_installTask);
}

QCoro::Task<> AppUpdateDriver::runInstall(
    QPointer<AppUpdateDriver> driver, UpdateFeedItem item, CancellationToken token)
{
    // The new file is written beside the old one and renamed over it only once the download is
    // complete and matches the signed length and hash: the running AppImage is never half
    // replaced, and a bad download leaves it untouched.
    auto file = std::make_shared<QSaveFile>(driver->m_configuration.appImagePath);
    auto hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
    bool succeeded = false;
    // A weak reference: through it cancelInstall can discard the file, but it does not keep the
    // file alive.
    driver->m_installFile = file;
    if (file->open(QIODevice::WriteOnly)) {
        // Each chunk goes into the hash as it arrives, so the file need not be read again. A short
        // write, such as on a full disk, gives false.
        const UpdateFeedClient::Sink write = [file, hash](const QByteArray& chunk) {
            hash->addData(chunk);
            return file->write(chunk) == chunk.size();
        };
        try {
            QCoro::Task<> download = driver->m_client->stream(
                item.downloadURL, item.length, std::chrono::milliseconds(kDownloadTimeoutMs), write, token);
            co_await download;
            // The token comes first because cancelInstall may already have closed the file. Length
            // and hash must both match the feed item: 900 bytes received for a length of 1000 fail
            // on size alone.
            succeeded = !token.isCancelled() && file->size() == item.length && hash->result() == item.sha256;
        } catch (const UpdateFeedClient::Failure& error) {
            qCWarning(lcUpdates, "Update download failed: %s", error.what());
        }
    }
    if (succeeded) {
        // Set before the rename, because AppRelauncher refuses to start a file without execute
        // permission.
        file->setPermissions(file->permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
        // commit does the rename, which can still fail after a good download; the installation is
        // then reported as failed.
        succeeded = file->commit();
    } else if (file->isOpen()) {
        // Discards the partial file.
        file->cancelWriting();
        file->commit();
    }
    if (!driver)
        co_return;
    // If cancelInstall ran, m_installTask is already empty; the comparison clears only this
    // installation's own token.
    if (driver->m_installTask == token)
        driver->m_installTask.reset();
    driver->m_installing = false;
    if (driver->onChange)
        driver->onChange();
    emit driver->installFinished(succeeded,
        succeeded ? localizedText(QStringLiteral("更新已安装，重新打开 Vantorel 后生效。"))
                  : localizedText(QStringLiteral("未能安装更新，当前版本保持不变。")));
}
