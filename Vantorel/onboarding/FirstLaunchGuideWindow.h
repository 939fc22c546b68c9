#pragma once

#include <functional>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QPushButton>

#include "onboarding/GuideContent.h"
#include "platform/CancellationToken.h"
#include "shell/AppLanguage.h"
#include "shell/ShortcutBinding.h"
#include "widgets/UtilityWindow.h"

class GuidePracticeHighlightView;
class QLabel;
class QTimer;

// The small dark window a first launch opens: it checks that capturing works here, shows the
// capture keys over a practice card the first capture is meant to frame, and offers to set
// another shortcut when the capture hot key is taken. The application delegate owns it and
// reacts to its callbacks.
class FirstLaunchGuideWindow : public UtilityWindow {
    Q_OBJECT
public:
    struct Options {
        ShortcutBinding captureBinding;
        bool shortcutAvailable = false;
        AppLanguage language = AppLanguage::system;
        // Whether capturing is permitted now.
        std::function<bool()> permissionGranted;
        // Takes a real capture to see that it works.
        std::function<QCoro::Task<bool>()> verifyAccess;
        bool mustVerifyAccess = false;
        double accessVerificationTimeoutSeconds = 8;
        // The combination that replaced a taken default capture shortcut; empty: none.
        QString repairedShortcut;
    };

    explicit FirstLaunchGuideWindow(Options options);
    ~FirstLaunchGuideWindow() override;

    std::function<void()> onStartTour;
    std::function<void()> onRepairShortcut;
    std::function<void(bool dismissedByUser)> onDismiss;

    // There is no permission page to open on this desktop.
    static bool openSettings() { return false; }

    void refreshPermissionState();
    void setCaptureBinding(const ShortcutBinding& binding, bool shortcutAvailable);
    void updateShortcutDisplay();
    // Starts the practice when both gates are passed.
    void startTourIfReady();
    // Points the user at what to do next (the shortcut row, or the primary button).
    void highlightNextAction();
    void performPrimaryAction();
    // Brings the guide with its practice card to the front and lets it paint before the screens
    // are frozen for the practice capture. Throws TaskCancelled when the capture is cancelled or
    // the guide cannot show its card (closed, hidden, or a gate not passed).
    static QCoro::Task<> prepareForPracticeCapture(QPointer<FirstLaunchGuideWindow> guide, CancellationToken token);
    void startAccessCheck();

    bool isPermissionReady() const { return m_ready; }
    bool isCheckingPermission() const { return m_checking; }
    bool isClosed() const { return m_closed; }
    QWidget* sample() const { return m_sample; }
    // The practice card in global coordinates.
    QRectF practiceCardScreenRect() const;
    GuidePracticeHighlightView* sampleHighlight() const { return m_highlight; }
    QLabel* heading() const { return m_heading; }
    QLabel* detail() const { return m_detail; }
    // None while the state offers no action.
    QPushButton* primaryButton() const { return m_primary; }
    QWidget* shortcutRow() const { return m_shortcutRow; }
    QLabel* shortcutLabel() const { return m_shortcutLabel; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool showsPracticeCard() const;
    static QCoro::Task<> runAccessCheck(QPointer<FirstLaunchGuideWindow> guide, int id);
    void finishAccessCheck(bool granted, int id);
    void cancelAccessCheck();
    void updateContent();
    void buildPracticeCard();
    void layoutContent();

    Options m_options;
    bool m_ready = false;
    bool m_checking = false;
    bool m_verifiedAccess = false;
    bool m_verificationFailed = false;
    bool m_closed = false;
    bool m_checkOnReturn = false;
    int m_accessCheckID = 0;
    QTimer* m_accessTimeout = nullptr;
    QLabel* m_symbol = nullptr;
    QLabel* m_heading = nullptr;
    QLabel* m_detail = nullptr;
    QWidget* m_sample = nullptr;
    GuidePracticeHighlightView* m_highlight = nullptr;
    // Only while the state offers an action.
    QPointer<QPushButton> m_primary;
    QWidget* m_shortcutRow = nullptr;
    QLabel* m_shortcutIcon = nullptr;
    QLabel* m_shortcutLabel = nullptr;
    int m_sampleHeight = 110;
};
