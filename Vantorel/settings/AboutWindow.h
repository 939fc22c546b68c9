#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include "platform/CancellationToken.h"
#include "shell/AboutMetadata.h"
#include "widgets/UtilityWindow.h"

class AppUpdating;
class QLabel;
class QPushButton;

// The About window: the application's icon, name, version and build, how this build is
// updated, and one button that checks for updates (updater mode), opens the maker's website
// (website mode) or the store's product page (store mode, when the build carries a store id).
class AboutWindow : public UtilityWindow {
    Q_OBJECT
public:
    static constexpr int kWidthPoints = 360;
    static constexpr int kHeightPoints = 270;

    enum class Mode { updater, website, store };

    struct StoreDestination {
        enum class Kind { website, product };
        Kind kind = Kind::website;
        QUrl url;
        bool operator==(const StoreDestination&) const = default;
    };
    // Opens a destination; throws when it cannot be opened.
    using OpenStoreAction = std::function<QCoro::Task<>(StoreDestination destination)>;

    // No metadata: the running build's. An updater is dropped when the build carries a store
    // id. No open operation: the desktop's URL handler.
    AboutWindow(std::optional<AboutMetadata> metadata, AppUpdating* updater, OpenStoreAction openStore = {},
        QWidget* parent = nullptr);
    ~AboutWindow() override;

    // Called once the window has closed.
    std::function<void()> onDismiss;

    void openStoreClicked();
    void refreshUpdater();

    Mode mode() const { return m_mode; }
    const AboutMetadata& metadata() const { return m_metadata; }
    QPushButton* button() const { return m_button; }
    QLabel* statusLabel() const { return m_feedback; }
    QLabel* descriptionLabel() const { return m_description; }
    QLabel* versionLabel() const { return m_version; }
    bool isOpening() const { return m_isOpening; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    static QCoro::Task<> runOpening(QPointer<AboutWindow> window, CancellationToken task);
    void place(QWidget* widget, int x, int y, int width, int height);

    AboutMetadata m_metadata;
    QPointer<AppUpdating> m_updater;
    OpenStoreAction m_openStoreAction;
    Mode m_mode = Mode::website;
    std::optional<CancellationToken> m_openingTask;
    bool m_isOpening = false;
    bool m_hasClosed = false;

    QLabel* m_version = nullptr;
    QLabel* m_description = nullptr;
    QPushButton* m_button = nullptr;
    QLabel* m_feedback = nullptr;
};
