#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>

#include "shell/AppLanguage.h"
#include "shell/LanguagePreferences.h"
#include "shell/ShortcutAction.h"
#include "shell/ShortcutConfiguration.h"
#include "widgets/UtilityWindow.h"

class AppUpdating;
class GlobalShortcutController;
class LoginItemController;
class ProductUsagePrivacyWindow;
class ProductUsageReporter;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;

// The settings window: launch at login and the usage-statistics privacy window, the
// automatic-update settings, the interface,
// translation and explanation languages, and the three keyboard shortcuts. Shortcuts are edited
// on a draft: a recorder button records the next combination pressed in the window (or a
// registered hot key pressed anywhere), and nothing takes effect until "保存快捷键" applies the
// whole draft through the shortcut controller. The other controls take effect at once.
class ShortcutSettingsWindow : public UtilityWindow {
    Q_OBJECT
public:
    // The page; the window is as large as the screen's available area allows, and the page
    // scrolls inside it when it does not fit.
    static constexpr int kWidthPoints = 490;
    static constexpr int kHeightPoints = 730;

    // No login item controller: one over the standard user defaults and the system's autostart
    // entry. No updater: the update controls are disabled. No usage reporter: no privacy link.
    ShortcutSettingsWindow(GlobalShortcutController& controller,
        std::unique_ptr<LoginItemController> loginItemController, LanguagePreferences languagePreferences,
        AppUpdating* updater, ProductUsageReporter* usageReporter = nullptr, QWidget* parent = nullptr);
    ~ShortcutSettingsWindow() override;

    // Called once the window has closed.
    std::function<void()> onDismiss;
    // Called after the shortcuts were saved.
    std::function<void()> onChange;
    // Asks for a relaunch in a newly chosen interface language.
    std::function<void(AppLanguage)> onApplyInterfaceLanguage;

    void startRecording(ShortcutAction action);
    // A combination pressed while recording (the modifier flags masked with the compared bits).
    void record(uint16_t keyCode, uint64_t modifierBits);
    void restoreDefaults();
    // Applies the draft; the window closes once it is in force, or shows why it is not. Where
    // the desktop answers later, the save button is disabled until it has.
    void saveShortcuts();
    bool isSaving() const { return m_saving; }
    void applyInterfaceLanguage();
    // Shows the usage-statistics privacy window, refreshed; the same window on every call.
    void openUsagePrivacy();
    // Shows a note under the shortcuts' title (the program's note when no tray host is
    // running), in a row as tall as its text; the page below it moves down.
    void setNote(const QString& text);
    // Sizes the window to its page, within `available` (a screen's available area less the
    // title bar); done for the window's screen whenever it is shown.
    void fitToArea(const QRect& available);

    const ShortcutConfiguration& draft() const { return m_draft; }
    std::optional<ShortcutAction> recording() const { return m_recording; }
    QLabel* statusLabel() const { return m_status; }
    bool statusIsError() const { return m_statusIsError; }
    QPushButton* recorderButton(ShortcutAction action) const;
    QPushButton* saveButton() const { return m_saveButton; }
    QPushButton* restoreButton() const { return m_restoreButton; }
    QCheckBox* loginToggle() const { return m_loginToggle; }
    QLabel* loginStatusLabel() const { return m_loginStatus; }
    QCheckBox* updateChecksToggle() const { return m_updateChecksToggle; }
    QCheckBox* updateDownloadsToggle() const { return m_updateDownloadsToggle; }
    QLabel* updateStatusLabel() const { return m_updateStatus; }
    QComboBox* interfacePicker() const { return m_interfacePicker; }
    QComboBox* translationPicker() const { return m_translationPicker; }
    QComboBox* explanationPicker() const { return m_explanationPicker; }
    QLabel* languageNote() const { return m_languageNote; }
    QPushButton* applyLanguageButton() const { return m_applyLanguageButton; }
    QLabel* noteLabel() const { return m_note; }
    QScrollArea* scrollArea() const { return m_scrollArea; }
    QWidget* content() const { return m_content; }
    // None without a usage reporter.
    QPushButton* privacyButton() const { return m_privacyButton; }
    // None until the privacy link was first used.
    ProductUsagePrivacyWindow* usagePrivacyWindow() const;

    // The control actions, as a click or a choice runs them.
    void toggleLoginItem();
    void refreshLoginItem();
    void toggleUpdateChecks();
    void toggleUpdateDownloads();
    void changeInterfaceLanguage(int index);
    void changeTranslationLanguage(int index);
    void changeExplanationLanguage(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildContent();
    void buildShortcutRow(ShortcutAction action, int baseY);
    void stopRecording();
    void shortcutsSaved(std::exception_ptr error);
    void refreshShortcutButtons();
    void refreshLoginItemControls();
    void refreshUpdateControls();
    void setStatus(const QString& text, bool isError);
    // Which hot keys are not registered, or the window's hint when all are.
    void showRegistrationStatus();
    bool handleKeyPress(QKeyEvent* event);
    // Places a widget by a frame measured from the bottom left of the page, in points.
    void place(QWidget* widget, int x, int y, int width, int height);
    void layoutContent();
    // Makes room for texts longer than the page's frames; part of the layout.
    void fitTexts();
    void fitToScreen();
    int contentHeight() const;
    int noteRowHeight() const;

    // The note's row: under the shortcuts' title (whose bottom is at kNoteRowY), across the page.
    static constexpr int kNoteRowY = 263;
    static constexpr int kNoteX = 30;
    static constexpr int kNoteWidth = 430;
    static constexpr int kNoteSpacing = 8;
    // Room kept for a window manager's title bar before the window is first shown.
    static constexpr int kTitleBarAllowance = 40;

    struct Placement {
        QPointer<QWidget> widget;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    std::vector<Placement> m_placements;
    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_content = nullptr;

    GlobalShortcutController& m_controller;
    std::unique_ptr<LoginItemController> m_loginItemController;
    LanguagePreferences m_languagePreferences;
    QPointer<AppUpdating> m_updater;
    QPointer<ProductUsageReporter> m_usageReporter;
    // Kept once opened, a child of this window: it lives as long as the settings window.
    QPointer<ProductUsagePrivacyWindow> m_usagePrivacy;
    ShortcutConfiguration m_draft;
    std::map<ShortcutAction, QPointer<QPushButton>> m_buttons;
    std::optional<ShortcutAction> m_recording;
    bool m_closed = false;
    bool m_saving = false;
    bool m_statusIsError = false;
    // The status line still shows the registrations' state (no edit, recording or error since).
    bool m_statusShowsRegistration = false;

    QLabel* m_status = nullptr;
    QLabel* m_note = nullptr;
    QCheckBox* m_loginToggle = nullptr;
    QLabel* m_loginStatus = nullptr;
    QComboBox* m_interfacePicker = nullptr;
    QComboBox* m_translationPicker = nullptr;
    QComboBox* m_explanationPicker = nullptr;
    QLabel* m_languageNote = nullptr;
    QPushButton* m_applyLanguageButton = nullptr;
    QCheckBox* m_updateChecksToggle = nullptr;
    QCheckBox* m_updateDownloadsToggle = nullptr;
    QLabel* m_updateStatus = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_restoreButton = nullptr;
    QPushButton* m_privacyButton = nullptr;
};
