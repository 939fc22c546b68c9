/*
 * Builds a fixed-size window whose mode is settled once in the constructor, from the store URL and
 * the updater; the texts and the button's effect follow from it. A click passes through
 * openStoreClicked to the coroutine runOpening, which either asks the updater to check or awaits
 * the open action and then reports in the feedback label. m_isOpening bars a second opening while
 * one is awaited, and m_hasClosed, set in closeEvent, keeps late results out of the label. The
 * coroutine holds the window by QPointer because it can be destroyed during the wait.
 */
#include "settings/AboutWindow.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "platform/BuildInfo.h"
#include "settings/WindowAppearance.h"
#include "shell/AppUpdating.h"
#include "shell/LocalizedText.h"

namespace {

constexpr int kDescriptionMarginPoints = 12;

constexpr int kIconSizePoints = 58;
constexpr int kButtonHeightPoints = 30;
constexpr int kButtonPaddingPoints = 28;

// The desktop could not open a destination.
class StoreOpenError : public std::exception {
public:
    const char* what() const noexcept override { return "unavailable"; }
};

// Never suspends, but being a coroutine it keeps the exception in the task, so a failure surfaces
// at the caller's co_await.
QCoro::Task<> openWithDesktop(AboutWindow::StoreDestination destination)
{
    if (!QDesktopServices::openUrl(destination.url))
        throw StoreOpenError();
    co_return;
}

// Untranslated UTF-8 literals; the constructor passes them through localizedText.
struct ModeTexts {
    const char* description;
    const char* button;
};

ModeTexts textsFor(AboutWindow::Mode mode)
{
    switch (mode) {
    case AboutWindow::Mode::updater:
        return {"检查、下载并安装 Vantorel 更新。\n自动更新偏好可在设置中更改。", "检查更新…"};
    case AboutWindow::Mode::website:
        return {"Vantorel 通过官网发布。\n请前往官网查看发布与下载信息。", "查看官网发布信息"};
    case AboutWindow::Mode::store:
        break;
    }
    return {"更新由应用商店提供。\n可在商店中查看和安装可用更新。", "在应用商店检查更新"};
}

}  // namespace

AboutWindow::AboutWindow(
    std::optional<AboutMetadata> metadata, AppUpdating* updater, OpenStoreAction openStore, QWidget* parent)
    : UtilityWindow(parent)
    , m_metadata(metadata ? std::move(*metadata) : AboutMetadata::fromInfoDictionary(BuildInfo::infoDictionary()))
    , m_openStoreAction(openStore ? std::move(openStore) : OpenStoreAction(openWithDesktop))
{
    // With a store URL m_updater stays null, so the updater is neither connected nor asked to
    // check.
    if (!m_metadata.storeURL)
        m_updater = updater;
    // The store wins over an updater, and the website is what remains. Mode::updater therefore
    // implies a non-null updater here, which the connect below relies on.
    m_mode = m_metadata.storeURL ? Mode::store : (m_updater ? Mode::updater : Mode::website);

    setWindowTitle(localizedText(QStringLiteral("关于 %@"), {m_metadata.name}));
    setFixedSize(kWidthPoints, kHeightPoints);
    WindowAppearance::applyDark(this);

    auto* icon = new QLabel(this);
    icon->setAlignment(Qt::AlignCenter);
    if (!m_metadata.icon.isNull()) {
        icon->setPixmap(QPixmap::fromImage(
            m_metadata.icon.scaled(kIconSizePoints, kIconSizePoints, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    place(icon, 151, 198, kIconSizePoints, kIconSizePoints);

    using WindowAppearance::makeLabel;
    QLabel* name = makeLabel(this, m_metadata.name, 20, true, WindowAppearance::kLabelColor);
    name->setAlignment(Qt::AlignCenter);
    place(name, 28, 169, 304, 26);
    m_version = makeLabel(this, localizedText(QStringLiteral("版本 %@ (%@)"), {m_metadata.version, m_metadata.build}),
        11, false, WindowAppearance::kSecondaryLabelColor);
    m_version->setAlignment(Qt::AlignCenter);
    place(m_version, 28, 146, 304, 18);

    const ModeTexts texts = textsFor(m_mode);
    m_description = makeLabel(
        this, localizedText(QString::fromUtf8(texts.description)), 11, false, WindowAppearance::kSecondaryLabelColor);
    m_description->setAlignment(Qt::AlignCenter);
    // Its two lines take the window's width less a narrow margin: some languages' lines are
    // longer than the other texts' column.
    place(m_description, kDescriptionMarginPoints, 101, kWidthPoints - 2 * kDescriptionMarginPoints, 34);

    m_button = new QPushButton(localizedText(QString::fromUtf8(texts.button)), this);
    m_button->setAutoDefault(false);
    // The width follows the translated text: a hint of 100 gives a button 128 wide, placed at x =
    // (360 - 128) / 2 = 116.
    const int buttonWidth = m_button->sizeHint().width() + kButtonPaddingPoints;
    place(m_button, (kWidthPoints - buttonWidth) / 2, 62, buttonWidth, kButtonHeightPoints);
    connect(m_button, &QPushButton::clicked, this, [this] { openStoreClicked(); });

    m_feedback = makeLabel(this, QString(), 11, false, WindowAppearance::kSecondaryLabelColor);
    m_feedback->setAlignment(Qt::AlignCenter);
    m_feedback->setWordWrap(true);
    m_feedback->setAccessibleName(localizedText(QStringLiteral("更新提示")));
    place(m_feedback, 28, 14, 304, 36);

    if (m_mode == Mode::updater) {
        connect(m_updater, &AppUpdating::updaterChanged, this, [this] { refreshUpdater(); });
        // The signal only tells of later changes, so the present state is read once here, after
        // the button and the feedback label exist.
        refreshUpdater();
    }
}

AboutWindow::~AboutWindow()
{
    if (m_openingTask)
        m_openingTask->cancel();
}

// y is the distance from the window's bottom edge to the widget's lower edge, while Qt counts from
// the top. The icon, at y 198 and 58 high, gets the top 270 - 198 - 58 = 14.
void AboutWindow::place(QWidget* widget, int x, int y, int width, int height)
{
    widget->setGeometry(x, kHeightPoints - y - height, width, height);
}

void AboutWindow::refreshUpdater()
{
    // The QPointer is also null once the updater has been destroyed; the button and text then stay
    // as they were.
    if (!m_updater || m_hasClosed)
        return;
    m_button->setEnabled(m_updater->canCheckForUpdates());
    if (m_updater->hasDriver())
        m_feedback->setText(QString());
    else if (m_updater->failedToStart())
        m_feedback->setText(AppUpdating::failedToStartText());
    else
        m_feedback->setText(AppUpdating::noUpdateText());
}

void AboutWindow::openStoreClicked()
{
    if (m_isOpening)
        return;
    if (m_openingTask)
        m_openingTask->cancel();
    const CancellationToken task;
    m_openingTask = task;
    runOpening(QPointer<AboutWindow>(this), task);
}

// Static, with its arguments held in the coroutine's frame, so that resuming does not depend on a
// live `this`.
QCoro::Task<> AboutWindow::runOpening(QPointer<AboutWindow> window, CancellationToken task)
{
    if (!window || window->m_isOpening || window->m_hasClosed)
        co_return;
    // This branch ends without awaiting, so m_isOpening is never set for it.
    if (window->m_mode == Mode::updater) {
        if (window->m_updater && window->m_updater->canCheckForUpdates())
            window->m_updater->checkForUpdates();
        window->refreshUpdater();
        co_return;
    }
    const bool store = window->m_mode == Mode::store;
    window->m_isOpening = true;
    window->m_button->setEnabled(false);
    window->m_feedback->setText(
        localizedText(store ? QStringLiteral("正在打开应用商店…") : QStringLiteral("正在打开 Vantorel 官网…")));
    StoreDestination destination;
    if (store) {
        // The URL is present, since Mode::store is chosen only when it is.
        destination = {StoreDestination::Kind::product, *window->m_metadata.storeURL};
    } else {
        destination = {StoreDestination::Kind::website,
            AboutMetadata::websiteURL(launchInterfaceLanguage(), BuildInfo::websiteURL())};
    }
    // Kept apart from the window, which may close while the page opens.
    const OpenStoreAction open = window->m_openStoreAction;
    bool opened = true;
    try {
        co_await open(destination);
    } catch (...) {
        // The reason is not shown: the failure text says what the user can do.
        opened = false;
    }
    // The window may have been destroyed during the await; its members can be touched only after
    // this check.
    if (!window)
        co_return;
    if (!window->m_hasClosed && !task.isCancelled()) {
        QString text;
        if (store) {
            text = opened ? localizedText(QStringLiteral("请在应用商店中查看是否有可用更新。"))
                          : localizedText(QStringLiteral("未能打开应用商店，请稍后重试或手动打开。"));
        } else {
            text = opened ? localizedText(QStringLiteral("已打开官网。下载开放状态以官网为准。"))
                          : localizedText(QStringLiteral("未能打开官网，请重试或在浏览器访问 %@。"),
                              {BuildInfo::websiteURL().host()});
        }
        window->m_feedback->setText(text);
    }
    // Reset after a cancelled opening too, or a window that still exists would keep its button
    // disabled.
    window->m_isOpening = false;
    window->m_button->setEnabled(true);
}

void AboutWindow::closeEvent(QCloseEvent* event)
{
    // The base class decides first: if the event ends up not accepted, the window stays open and
    // nothing is torn down.
    UtilityWindow::closeEvent(event);
    if (!event->isAccepted() || m_hasClosed)
        return;
    // Set before the callback, so a repeated close event returns above and onDismiss runs once at
    // most.
    m_hasClosed = true;
    if (m_openingTask) {
        m_openingTask->cancel();
        m_openingTask.reset();
    }
    if (m_updater)
        disconnect(m_updater, nullptr, this, nullptr);
    // Comes last, when the opening is cancelled and the updater disconnected; no member is used
    // after the callback returns.
    if (onDismiss)
        onDismiss();
}
