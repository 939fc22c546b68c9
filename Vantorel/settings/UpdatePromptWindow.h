#pragma once

#include <functional>
#include <optional>

#include "platform/UpdateFeed.h"
#include "widgets/UtilityWindow.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The update prompt: a newer release with its notes (as plain text) and the choice to install it
// now or later; or the answer of a manual check that found nothing newer or failed.
class UpdatePromptWindow : public UtilityWindow {
    Q_OBJECT
public:
    static constexpr int kWidthPoints = 460;
    static constexpr int kHeightPoints = 320;

    enum class State { available, installing, upToDate, failed };

    explicit UpdatePromptWindow(QWidget* parent = nullptr);

    // `installsInPlace`: the install button replaces this AppImage and relaunches; otherwise it
    // opens the release's download page.
    void showAvailable(const UpdateFeedItem& item, const QString& currentVersion, bool installsInPlace);
    void showUpToDate(const QString& currentVersion);
    void showFailure(const QString& message);
    // The end of an installation started here.
    void showInstallResult(bool succeeded, const QString& message);

    // The user chose to install the shown release.
    std::function<void(const UpdateFeedItem&)> onInstall;
    std::function<void()> onDismiss;

    State state() const { return m_state; }
    const std::optional<UpdateFeedItem>& item() const { return m_item; }
    QLabel* headingLabel() const { return m_heading; }
    QLabel* detailLabel() const { return m_detail; }
    QPlainTextEdit* notesView() const { return m_notes; }
    QPushButton* installButton() const { return m_install; }
    QPushButton* laterButton() const { return m_later; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void install();

    State m_state = State::upToDate;
    std::optional<UpdateFeedItem> m_item;
    bool m_installsInPlace = false;
    bool m_closed = false;
    bool m_installFailed = false;
    QLabel* m_heading = nullptr;
    QLabel* m_detail = nullptr;
    QPlainTextEdit* m_notes = nullptr;
    QPushButton* m_install = nullptr;
    QPushButton* m_later = nullptr;
};
