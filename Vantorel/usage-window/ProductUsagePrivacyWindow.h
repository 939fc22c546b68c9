#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QUrl>

#include "widgets/UtilityWindow.h"

class ProductUsageReporter;
class QCheckBox;
class QLabel;
class QPushButton;

// The usage-statistics privacy window: what is collected, a switch mirroring the on/off
// setting, a status line, the privacy policy and a button that turns statistics off. It only
// talks to the usage reporter and shows no error; turning statistics off returns at once,
// the deletion request runs on by itself. The settings window creates one, keeps it and calls
// `refresh()` before each showing; closing only hides it.
class ProductUsagePrivacyWindow : public UtilityWindow {
    Q_OBJECT
public:
    explicit ProductUsagePrivacyWindow(ProductUsageReporter& reporter, QWidget* parent = nullptr);

    // Brings the switch, the erase button and the status line in line with the setting.
    void refresh();

    // The privacy page of the maker's website ("/privacy"); nothing for an address that
    // cannot be formed.
    static std::optional<QUrl> privacyPolicyURL(const QUrl& website);

    // Opens a web address in the default browser; replaceable for tests.
    std::function<void(const QUrl&)> openURL;

    QCheckBox* toggle() const { return m_toggle; }
    QLabel* status() const { return m_status; }
    QPushButton* eraseButton() const { return m_eraseButton; }
    QPushButton* privacyButton() const { return m_privacyButton; }
    QLabel* heading() const { return m_heading; }
    QLabel* explanation() const { return m_explanation; }

private:
    void changeSharing();
    void fitButtonsToTheirTexts();
    void openPrivacyPolicy();

    QPointer<ProductUsageReporter> m_reporter;
    QLabel* m_heading = nullptr;
    QLabel* m_explanation = nullptr;
    QCheckBox* m_toggle = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_privacyButton = nullptr;
    QPushButton* m_eraseButton = nullptr;
};
