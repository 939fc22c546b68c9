/*
 * Builds a native dialog of two labels and two buttons and hands the user's actions on through the
 * callbacks inherited from the view interface. The constructor makes and wires the widgets,
 * present() fills in the fixed texts and shows them, and render() then updates them for each
 * state. m_closed is shared by the handlers, close() and the destructor: whoever sets it first
 * decides whether the end of the window is reported through onClosed.
 */
#include "account-web/LoginChallengeBrowserView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/UtilityWindow.h"

namespace {

constexpr int kContentWidthPoints = 440;
constexpr int kMarginPoints = 20;

}  // namespace

LoginChallengeBrowserView::LoginChallengeBrowserView()
{
    // The window has no parent and deletes itself on close. m_window is a QPointer and turns null
    // then, which is why present() and render() test it first.
    m_window = new UtilityWindow(nullptr, Qt::Dialog);
    m_window->setAttribute(Qt::WA_DeleteOnClose);
    m_window->setFixedWidth(kContentWidthPoints);
    m_status = new QLabel(m_window);
    m_status->setWordWrap(true);
    QFont statusFont = m_status->font();
    statusFont.setPixelSize(14);
    statusFont.setBold(true);
    m_status->setFont(statusFont);
    m_detail = new QLabel(m_window);
    m_detail->setWordWrap(true);
    QFont detailFont = m_detail->font();
    detailFont.setPixelSize(12);
    m_detail->setFont(detailFont);
    m_retry = new QPushButton(m_window);
    m_browser = new QPushButton(m_window);
    m_browser->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_retry);
    buttons->addWidget(m_browser);
    buttons->setSpacing(8);
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(kMarginPoints, kMarginPoints, kMarginPoints, 16);
    layout->addWidget(m_status);
    layout->addWidget(m_detail);
    layout->addStretch();
    layout->addLayout(buttons);

    QObject::connect(m_retry, &QPushButton::clicked, m_window, [this] {
        if (!m_closed && onRetry)
            onRetry();
    });
    QObject::connect(m_browser, &QPushButton::clicked, m_window, [this] {
        if (!m_closed && onUseBrowser)
            onUseBrowser();
    });
    // The user's close (its button or Ctrl+W) deletes the window.
    QObject::connect(m_window, &QObject::destroyed, [this] {
        // close() and the destructor set m_closed before the window goes, so only a close that
        // came from the user gets past this test and is reported.
        if (m_closed)
            return;
        m_closed = true;
        if (onClosed)
            onClosed();
    });
}

LoginChallengeBrowserView::~LoginChallengeBrowserView()
{
    // Must come before the delete, which runs the destroyed handler at once; with m_closed still
    // false it would report a user's close from a view that is being destroyed.
    m_closed = true;
    delete m_window.data();
}

QWidget* LoginChallengeBrowserView::window() const
{
    return m_window.data();
}

void LoginChallengeBrowserView::present(const Presentation& presentation)
{
    if (!m_window)
        return;
    m_window->setWindowTitle(presentation.title);
    m_retry->setText(presentation.retryTitle);
    m_browser->setText(presentation.browserTitle);
    m_window->adjustSize();
    if (presentation.position)
        m_window->move(*presentation.position);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void LoginChallengeBrowserView::render(const Rendering& rendering)
{
    if (!m_window)
        return;
    m_status->setText(rendering.status);
    m_detail->setText(rendering.detail);
    m_browser->setEnabled(rendering.browserEnabled);
}

void LoginChallengeBrowserView::load(quint64, const QString&)
{ }

void LoginChallengeBrowserView::stop()
{ }

void LoginChallengeBrowserView::close()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_window)
        m_window->close();
}
