/*
 * Builds the settings page and carries out what the user changes on it. Login item, update and
 * language choices are passed on as soon as they are made, while shortcut edits gather in m_draft
 * until saveShortcuts hands it to the controller, whose answer closes the window or shows an
 * error. Key presses reach record by two ways: the application-wide event filter, and a callback
 * registered with the controller while recording. For the layout, buildContent notes frames
 * measured from the page's bottom, and layoutContent turns them into geometry, lets longer texts
 * grow and fits the window to the screen. m_closed marks a window whose late notifications are to
 * be ignored.
 */
#include "settings/ShortcutSettingsWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStringList>
#include <QStyle>
#include <QVBoxLayout>

#include "settings/WindowAppearance.h"
#include "shell/AppUpdating.h"
#include "shell/GlobalShortcutController.h"
#include "shell/LocalizedText.h"
#include "shell/LoginItemController.h"
#include "shell/ResultLanguage.h"
#include "shell/ShortcutRecording.h"
#include "usage-window/ProductUsagePrivacyWindow.h"
#include "usage/ProductUsageReporter.h"
#include "widgets/CloseCommandMonitor.h"

namespace {

constexpr qreal kGroupTitlePointSize = 20;
constexpr qreal kSmallPointSize = 11;
constexpr qreal kLinkPointSize = 12;
// Heights of the three recorder buttons above the page's bottom edge, 52 points apart, with the
// first row highest.
constexpr int kCaptureRowBaseY = 208;
constexpr int kExplainRowBaseY = 156;
constexpr int kPinRowBaseY = 104;
// The page's text margins, and the least room kept between two controls on one line.
constexpr int kPageLeftPoints = 24;
constexpr int kPageRightPoints = 466;
constexpr int kTextGapPoints = 8;
// The language note lies under the pickers, above the separator at this height of the page.
constexpr int kLanguageSeparatorY = 303;
constexpr int kLanguageNoteGapPoints = 6;
constexpr int kLanguageNoteMinimumWidthPoints = 180;
// Right end of the first group title's frame, as buildContent places it: x 28 and width 180, so
// 208.
constexpr int kGeneralTitleRightPoints = 28 + 180;

// Widens `button` to its text, toward the page's left edge or its right edge, no further than
// `limit` (the free side's last point).
void growToText(QWidget* button, bool towardLeft, int limit)
{
    // The privacy button is created only when there is a usage reporter, so a null button is
    // passed over.
    if (!button)
        return;
    const QRect frame = button->geometry();
    const int needed = button->sizeHint().width();
    // This can only widen. A button goes back to its narrower frame because layoutContent sets the
    // placed frame again before each fitting.
    if (needed <= frame.width())
        return;
    if (towardLeft) {
        // QRect::right() is the last point inside, hence the + 1. A button at x 310 and 150 wide
        // ends before 460; needing 200, it moves its left edge to 260 and keeps its right one.
        const int left = std::max(limit, frame.right() + 1 - needed);
        button->setGeometry(left, frame.y(), frame.right() + 1 - left, frame.height());
    } else {
        // The limit is itself usable: from x 24 with a limit of 466, the width can reach 443.
        button->setGeometry(frame.x(), frame.y(), std::min(needed, limit + 1 - frame.x()), frame.height());
    }
}

// Both are source texts; localizedText translates them at the moment they are shown.
const QString kRecordingTitle = QStringLiteral("请按组合键…");
const QString kPendingSaveText = QStringLiteral("点击保存后生效。");

QPushButton* makeButton(QWidget* parent, const QString& title, bool link)
{
    // A title's "&" is a character ("Privacy & Usage…"), not the mark of a mnemonic.
    auto* button = new QPushButton(QString(title).replace(u'&', QStringLiteral("&&")), parent);
    // The tooltip and the accessible name take the title without the doubled ampersands, which
    // serve the button's own label.
    button->setToolTip(title);
    button->setAccessibleName(title);
    button->setFlat(link);
    // Reached with Tab like the window's other controls; Space and Return press it.
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAutoDefault(true);
    if (link) {
        // A flat button draws no frame of its own, so it shows its focus with an outline.
        button->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid transparent; border-radius: 5px; "
                                             "background: transparent; padding: 0 6px; }"
                                             "QPushButton:pressed { background: palette(midlight); }"
                                             "QPushButton:focus { border-color: palette(highlight); }"));
        QFont font = button->font();
        // Used as a pixel size, in line with the page's frames, which are given in widget
        // coordinates as well.
        font.setPixelSize(int(kLinkPointSize));
        font.setWeight(QFont::Medium);
        button->setFont(font);
    }
    return button;
}

QFrame* makeSeparator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

QString subtitle(ShortcutAction action)
{
    // Returns source text; buildShortcutRow passes it through localizedText.
    return action == ShortcutAction::pin ? QStringLiteral("当前截图或 AI 结果") : QStringLiteral("全局快捷键");
}

}  // namespace

ShortcutSettingsWindow::ShortcutSettingsWindow(GlobalShortcutController& controller,
    std::unique_ptr<LoginItemController> loginItemController, LanguagePreferences languagePreferences,
    AppUpdating* updater, ProductUsageReporter* usageReporter, QWidget* parent)
    : UtilityWindow(parent)
    , m_controller(controller)
    , m_loginItemController(std::move(loginItemController))
    , m_languagePreferences(std::move(languagePreferences))
    , m_updater(updater)
    , m_usageReporter(usageReporter)
    , m_draft(controller.configuration())
{
    // With a controller guaranteed from here on, the login item methods use the pointer without
    // testing it.
    if (!m_loginItemController)
        m_loginItemController = std::make_unique<LoginItemController>();
    setWindowTitle(localizedText(QStringLiteral("设置")));
    // Closing hides the window and leaves the object alive, so the handlers that can still run
    // afterwards test m_closed.
    setAttribute(Qt::WA_DeleteOnClose, false);
    WindowAppearance::applyDark(this);
    // The page scrolls inside the window when the screen is too small for all of it.
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    // The content keeps the size layoutContent gives it; a resizable content would be stretched or
    // squeezed to the viewport, and the fixed frames would no longer fit it.
    m_scrollArea->setWidgetResizable(false);
    m_scrollArea->viewport()->setBackgroundRole(QPalette::Window);
    // Created without a parent, as setWidget hands it over to the scroll area.
    m_content = new QWidget;
    buildContent();
    m_scrollArea->setWidget(m_content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scrollArea);
    const AppLanguage resolved = resolveAppLanguage(
        m_languagePreferences.interfaceLanguage(), preferredLanguageCodes());
    // Offers the relaunch when the saved choice differs from the language this run started with.
    // It has to be settled before layoutContent, because fitTexts gives the note more width when
    // the button is hidden.
    m_applyLanguageButton->setVisible(resolved != launchInterfaceLanguage());
    layoutContent();

    // Installed on the application, so it sees key events for whichever child has the focus;
    // eventFilter sorts out those of other windows.
    qApp->installEventFilter(this);

    showRegistrationStatus();
    // Where the desktop answers the registrations later, its answers may come while the window
    // is open: until the user starts an edit, the window follows them.
    connect(&m_controller, &GlobalShortcutController::answered, this, [this] {
        // The flag drops as soon as another message is shown, which happens when a recording
        // starts or the defaults are restored. From then on the draft holds the user's edit, and
        // an answer must not overwrite it.
        if (m_closed || !m_statusShowsRegistration || m_recording || m_saving)
            return;
        m_draft = m_controller.configuration();
        refreshShortcutButtons();
        showRegistrationStatus();
    });

    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // The login item may have been changed in the desktop's settings while another application
        // was in front.
        if (state == Qt::ApplicationActive && !m_closed)
            refreshLoginItem();
    });
    if (m_updater) {
        connect(m_updater, &AppUpdating::updaterChanged, this, [this] {
            if (!m_closed)
                refreshUpdateControls();
        });
    }

    // The controls read the controller's stored status, so it is refreshed before they are filled.
    m_loginItemController->refresh();
    refreshLoginItemControls();
    refreshUpdateControls();
}

ShortcutSettingsWindow::~ShortcutSettingsWindow()
{
    qApp->removeEventFilter(this);
    // The window can be destroyed without having been closed, and a recording would then still be
    // registered with the controller.
    if (m_recording)
        m_controller.setRecordShortcut({});
}

void ShortcutSettingsWindow::place(QWidget* widget, int x, int y, int width, int height)
{
    // Records the frame without applying it. The y value is the distance from the page's bottom to
    // the widget's lower edge, and layoutContent converts it to Qt's downward coordinates.
    m_placements.push_back({widget, x, y, width, height});
}

int ShortcutSettingsWindow::contentHeight() const
{
    return kHeightPoints + noteRowHeight();
}

int ShortcutSettingsWindow::noteRowHeight() const
{
    // isHidden() tells whether the note itself was hidden; isVisible() would be false for it as
    // long as the window has not been shown, and the first layout would miss its row.
    if (!m_note || m_note->isHidden() || m_note->text().isEmpty())
        return 0;
    return m_note->heightForWidth(kNoteWidth) + kNoteSpacing;
}

void ShortcutSettingsWindow::layoutContent()
{
    // Frames are measured from the bottom left of the fixed page; what lies below the
    // shortcuts' title moves down by the note's row.
    const int height = contentHeight();
    for (const Placement& placement : m_placements) {
        if (!placement.widget)
            continue;
        // Frames at or above kNoteRowY keep their distance from the top. A lower one, such as y
        // 208 with height 32, gets a top of height - 240 and so moves down by exactly the note's
        // row.
        const int pageHeight = placement.y >= kNoteRowY ? kHeightPoints : height;
        placement.widget->setGeometry(
            placement.x, pageHeight - placement.y - placement.height, placement.width, placement.height);
    }
    // The note is not among the placements, because its height depends on its text. With no row to
    // fill it is hidden, and its old geometry does not matter.
    if (const int noteHeight = noteRowHeight())
        m_note->setGeometry(kNoteX, kHeightPoints - kNoteRowY, kNoteWidth, noteHeight - kNoteSpacing);
    // The order counts: fitTexts widens the frames set just above, and fitToScreen reads the
    // content size set here.
    m_content->setFixedSize(kWidthPoints, height);
    fitTexts();
    fitToScreen();
}

void ShortcutSettingsWindow::fitTexts()
{
    // Frames of the fixed page that a language's longer texts outgrow: the buttons widen toward
    // their free side, and the language note takes the width the apply button leaves and as
    // many lines as the room between the pickers and the separator holds.
    growToText(m_loginToggle, false, kPageRightPoints);
    // The restore button takes its width first, and the save button's limit is then measured from
    // the result.
    growToText(m_restoreButton, false, kPageRightPoints);
    growToText(m_saveButton, true, m_restoreButton->geometry().right() + 1 + kTextGapPoints);
    // Cuts the restore button back where it still comes too near. At x 24 and 300 wide it ends at
    // 323; with the save button at 310 it loses 22 and ends at 301, which leaves the 8 points from
    // 302 to 309 free.
    if (m_restoreButton->geometry().right() + kTextGapPoints >= m_saveButton->x())
        m_restoreButton->setGeometry(m_restoreButton->geometry().adjusted(
            0, 0, m_saveButton->x() - kTextGapPoints - 1 - m_restoreButton->geometry().right(), 0));
    // The limit is 208 + 8 = 216, so from its placed x of 234 the button can gain at most 18
    // points.
    growToText(m_privacyButton, true, kGeneralTitleRightPoints + kTextGapPoints);
    // Stops at 24 + 180 + 8 = 212, which keeps a readable width for the note on its left.
    growToText(m_applyLanguageButton, true, kPageLeftPoints + kLanguageNoteMinimumWidthPoints + kTextGapPoints);

    // The picker's lower edge lies 356 points above the page's bottom, so the note begins at 350.
    // It has to end at 306, two points above the separator, which leaves 44 points for its lines.
    const int top = m_explanationPicker->geometry().bottom() + 1 + kLanguageNoteGapPoints;
    const int bottom = kHeightPoints - kLanguageSeparatorY - 1 - 2;
    // Without the button the note may run to 460, where the separators end as well.
    const int right = m_applyLanguageButton->isHidden() ? kPageRightPoints - 6
                                                        : m_applyLanguageButton->x() - kTextGapPoints;
    const int width = right - kNoteX;
    // A text that needs more height than there is room for gets the room and no more, so it cannot
    // run over the separator.
    m_languageNote->setGeometry(kNoteX, top, width, std::min(m_languageNote->heightForWidth(width), bottom - top));
    if (!m_applyLanguageButton->isHidden()) {
        // Beside the note's first lines.
        QRect apply = m_applyLanguageButton->geometry();
        apply.moveTop(top);
        m_applyLanguageButton->setGeometry(apply);
    }
}

void ShortcutSettingsWindow::fitToScreen()
{
    // Falls back to the primary screen; with no screen at all the window keeps the size it has.
    const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!shown)
        return;
    // The window manager's title bar counts too: it is known once the window is shown.
    const int frame = isVisible() ? std::max(0, frameGeometry().height() - height()) : 0;
    // Before the window is shown its frame is unknown and the fixed allowance stands in;
    // afterwards the larger of the two counts.
    fitToArea(shown->availableGeometry().adjusted(0, 0, 0, -std::max(frame, kTitleBarAllowance)));
}

void ShortcutSettingsWindow::fitToArea(const QRect& available)
{
    const QSize page = m_content->size();
    const int scrollBar = m_scrollArea->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scrollArea);
    // For a page of 500 by 700, a scroll bar of 10 and a free area of 800 by 600, the height is
    // cut to 600 and the width becomes 510.
    int height = std::min(page.height(), available.height());
    // A page cut in height scrolls, and its scroll bar needs room beside it.
    int width = std::min(page.width() + (height < page.height() ? scrollBar : 0), available.width());
    // A width that was cut brings a horizontal scroll bar, which needs height in turn: with 400 by
    // 900 free, the same page gets a window of 400 by 710.
    if (width < page.width())
        height = std::min(page.height() + scrollBar, available.height());
    // An area smaller than the title bar allowance would give a height of zero or less, so each
    // side is kept to at least 1.
    setFixedSize(std::max(width, 1), std::max(height, 1));
}

void ShortcutSettingsWindow::showEvent(QShowEvent* event)
{
    UtilityWindow::showEvent(event);
    // Fitted again now that the window counts as visible, so the measured frame can take part in
    // the height.
    fitToScreen();
}

void ShortcutSettingsWindow::buildContent()
{
    using WindowAppearance::kLabelColor;
    using WindowAppearance::kSecondaryLabelColor;
    using WindowAppearance::makeLabel;

    // General.
    place(makeLabel(m_content, localizedText(QStringLiteral("常规")), kGroupTitlePointSize, true, kLabelColor), 28, 678,
        180, 30);
    // Without a reporter there is nothing for the privacy window to work on, so m_privacyButton is
    // not created and the places that use it have to allow for that.
    if (m_usageReporter) {
        m_privacyButton = makeButton(m_content, localizedText(QStringLiteral("隐私与使用统计…")), true);
        place(m_privacyButton, 234, 679, 230, 28);
        connect(m_privacyButton, &QPushButton::clicked, this, [this] { openUsagePrivacy(); });
    }
    m_loginToggle = new QCheckBox(localizedText(QStringLiteral("登录时自动启动")), m_content);
    // The third state stands for a registration that waits for approval. A click also steps the
    // box through its states, so toggleLoginItem goes by the controller's status and not by the
    // box.
    m_loginToggle->setTristate(true);
    m_loginToggle->setAccessibleName(m_loginToggle->text());
    place(m_loginToggle, 30, 644, 230, 24);
    // clicked is sent for the user's action and not for setCheckState, so refreshing the box does
    // not start another toggle.
    connect(m_loginToggle, &QCheckBox::clicked, this, [this] { toggleLoginItem(); });
    m_loginStatus = makeLabel(m_content, QString(), kSmallPointSize, false, kSecondaryLabelColor);
    m_loginStatus->setWordWrap(true);
    m_loginStatus->setAccessibleName(localizedText(QStringLiteral("自动启动状态")));
    place(m_loginStatus, 30, 604, 430, 34);
    place(makeSeparator(m_content), 30, 587, 430, 1);

    // Updates.
    m_updateChecksToggle = new QCheckBox(localizedText(QStringLiteral("自动检查更新")), m_content);
    m_updateChecksToggle->setAccessibleName(m_updateChecksToggle->text());
    place(m_updateChecksToggle, 30, 552, 430, 24);
    connect(m_updateChecksToggle, &QCheckBox::clicked, this, [this] { toggleUpdateChecks(); });
    m_updateDownloadsToggle = new QCheckBox(localizedText(QStringLiteral("自动下载并安装更新")), m_content);
    m_updateDownloadsToggle->setAccessibleName(m_updateDownloadsToggle->text());
    place(m_updateDownloadsToggle, 30, 524, 430, 24);
    connect(m_updateDownloadsToggle, &QCheckBox::clicked, this, [this] { toggleUpdateDownloads(); });
    m_updateStatus = makeLabel(m_content, QString(), kSmallPointSize, false, kSecondaryLabelColor);
    m_updateStatus->setWordWrap(true);
    place(m_updateStatus, 30, 490, 430, 32);
    place(makeSeparator(m_content), 30, 487, 430, 1);

    // Languages.
    const auto picker = [this](const QString& title, int labelWidth, int y) {
        place(makeLabel(m_content, localizedText(title), 13, false, kLabelColor), 30, y + 4, labelWidth, 22);
        auto* box = new QComboBox(m_content);
        box->setAccessibleName(localizedText(title));
        place(box, 256, y, 204, 28);
        return box;
    };
    m_interfacePicker = picker(QStringLiteral("界面语言"), 208, 444);
    for (AppLanguage language : AppLanguages::allCases())
        m_interfacePicker->addItem(AppLanguages::nativeName(language));
    // indexOf gives -1 for a language that is not in the list, and the first entry is then
    // selected.
    m_interfacePicker->setCurrentIndex(
        std::max<qsizetype>(0, AppLanguages::allCases().indexOf(m_languagePreferences.interfaceLanguage())));
    m_translationPicker = picker(QStringLiteral("翻译目标语言"), 220, 400);
    // Entry 0 means that no language is set, which moves the result languages up by one. The
    // change handlers take that one off again.
    m_translationPicker->addItem(localizedText(QStringLiteral("自动判断")));
    m_explanationPicker = picker(QStringLiteral("AI 解释语言"), 220, 356);
    m_explanationPicker->addItem(localizedText(QStringLiteral("跟随系统")));
    for (ResultLanguage language : ResultLanguages::allCases()) {
        m_translationPicker->addItem(ResultLanguages::nativeName(language));
        m_explanationPicker->addItem(ResultLanguages::nativeName(language));
    }
    // An unset language gives 0 and the third in the list gives 3. One missing from the list gives
    // 1 + -1 = 0, so it too shows as unset.
    const auto resultIndex = [](const std::optional<ResultLanguage>& language) {
        return language ? 1 + int(ResultLanguages::allCases().indexOf(*language)) : 0;
    };
    m_translationPicker->setCurrentIndex(resultIndex(m_languagePreferences.translationLanguage()));
    m_explanationPicker->setCurrentIndex(resultIndex(m_languagePreferences.explanationLanguage()));
    // activated reports the user's choice and not setCurrentIndex, so filling the pickers above
    // saves nothing.
    connect(m_interfacePicker, &QComboBox::activated, this, [this](int index) { changeInterfaceLanguage(index); });
    connect(m_translationPicker, &QComboBox::activated, this, [this](int index) { changeTranslationLanguage(index); });
    connect(m_explanationPicker, &QComboBox::activated, this, [this](int index) { changeExplanationLanguage(index); });

    m_languageNote = makeLabel(m_content, localizedText(QStringLiteral("翻译与解释语言分别设置，下次请求生效。")),
        kSmallPointSize, false, kSecondaryLabelColor);
    m_languageNote->setWordWrap(true);
    place(m_languageNote, 30, 320, 292, 32);
    m_applyLanguageButton = makeButton(m_content, localizedText(QStringLiteral("重新打开并应用")), true);
    place(m_applyLanguageButton, 324, 322, 140, 30);
    connect(m_applyLanguageButton, &QPushButton::clicked, this, [this] { applyInterfaceLanguage(); });
    place(makeSeparator(m_content), 30, 303, 430, 1);

    // Keyboard shortcuts.
    place(makeLabel(m_content, localizedText(QStringLiteral("快捷键")), kGroupTitlePointSize, true, kLabelColor), 28,
        263, 400, 30);
    // The note takes a row of its own under the group's title, as tall as its text.
    m_note = makeLabel(m_content, QString(), kSmallPointSize, false, kSecondaryLabelColor);
    m_note->setWordWrap(true);
    m_note->hide();
    buildShortcutRow(ShortcutAction::capture, kCaptureRowBaseY);
    buildShortcutRow(ShortcutAction::explain, kExplainRowBaseY);
    buildShortcutRow(ShortcutAction::pin, kPinRowBaseY);
    m_status = makeLabel(m_content, QString(), kSmallPointSize, false, kSecondaryLabelColor);
    m_status->setWordWrap(true);
    place(m_status, 30, 50, 430, 40);
    m_restoreButton = makeButton(m_content, localizedText(QStringLiteral("恢复默认")), true);
    place(m_restoreButton, 24, 16, 140, 30);
    connect(m_restoreButton, &QPushButton::clicked, this, [this] { restoreDefaults(); });
    m_saveButton = makeButton(m_content, localizedText(QStringLiteral("保存快捷键")), false);
    place(m_saveButton, 310, 16, 150, 30);
    connect(m_saveButton, &QPushButton::clicked, this, [this] { saveShortcuts(); });
}

void ShortcutSettingsWindow::buildShortcutRow(ShortcutAction action, int baseY)
{
    // The button's lower edge sits at baseY, with the title 8 points above that line and the
    // subtitle 8 below it. The button's text comes from m_draft, which the constructor fills
    // before it builds the page.
    const QString title = localizedText(ShortcutActions::title(action));
    place(WindowAppearance::makeLabel(m_content, title, 13, false, WindowAppearance::kLabelColor), 30, baseY + 8, 230,
        20);
    place(WindowAppearance::makeLabel(m_content, localizedText(subtitle(action)), kSmallPointSize, false,
              WindowAppearance::kSecondaryLabelColor),
        30, baseY - 8, 230, 16);
    QPushButton* button = makeButton(m_content, m_draft.binding(action).displayText(), false);
    // makeButton used the key combination as name and tooltip. The name is replaced so that a
    // screen reader can tell which action the button belongs to.
    button->setAccessibleName(localizedText(QStringLiteral("%@快捷键"), {title}));
    button->setToolTip(localizedText(QStringLiteral("点击后按下新组合键；Esc 取消录入")));
    place(button, 280, baseY, 180, 32);
    connect(button, &QPushButton::clicked, this, [this, action] { startRecording(action); });
    m_buttons[action] = button;
}

QPushButton* ShortcutSettingsWindow::recorderButton(ShortcutAction action) const
{
    // Gives null for an action without a row or a button that no longer exists, so callers test
    // the result.
    const auto it = m_buttons.find(action);
    return it == m_buttons.end() ? nullptr : it->second.data();
}

void ShortcutSettingsWindow::setNote(const QString& text)
{
    m_note->setText(text);
    m_note->setVisible(!text.isEmpty());
    // The row appears, vanishes or changes height with the text, which moves the shortcut rows and
    // resizes the window.
    layoutContent();
}

void ShortcutSettingsWindow::showRegistrationStatus()
{
    // Names the actions whose registration failed, joined by commas and in red; with none failed
    // it shows the general hint.
    const QList<ShortcutAction> failed = m_controller.failedActions();
    if (!failed.isEmpty()) {
        QStringList titles;
        for (ShortcutAction action : failed)
            titles.append(localizedText(ShortcutActions::title(action)));
        setStatus(localizedText(
                      QStringLiteral("%@的快捷键未注册，请换一个组合后保存。"), {titles.join(QStringLiteral(", "))}),
            true);
    } else {
        setStatus(localizedText(QStringLiteral("点击右侧组合键修改；普通复制、粘贴和撤销保持系统习惯。")), false);
    }
    // Set last, because setStatus clears it. While it holds, later answers from the controller may
    // replace the draft and this text.
    m_statusShowsRegistration = true;
}

void ShortcutSettingsWindow::setStatus(const QString& text, bool isError)
{
    // Whatever is shown through here counts as something other than the registration state, so the
    // window stops following the controller's answers.
    m_statusShowsRegistration = false;
    m_status->setText(text);
    m_statusIsError = isError;
    WindowAppearance::setTextColor(
        m_status, isError ? WindowAppearance::kRedColor : WindowAppearance::kSecondaryLabelColor);
}

// ---- Recording -------------------------------------------------------------------------------

void ShortcutSettingsWindow::stopRecording()
{
    // May be called with no recording in progress. The reset comes before the refresh, which puts
    // the draft's combination back on a button that was asking for keys.
    m_recording.reset();
    m_controller.setRecordShortcut({});
    refreshShortcutButtons();
}

void ShortcutSettingsWindow::startRecording(ShortcutAction action)
{
    // Ends a recording in another row first, so a single button at a time waits for keys.
    stopRecording();
    m_recording = action;
    refreshShortcutButtons();
    if (QPushButton* button = recorderButton(action))
        button->setText(localizedText(kRecordingTitle));
    // The controller keeps the callback and may call it after the window has gone, so the callback
    // holds a pointer that turns null.
    const QPointer<ShortcutSettingsWindow> window(this);
    m_controller.setRecordShortcut([window](uint16_t keyCode, uint64_t modifierBits) {
        if (window)
            window->record(keyCode, modifierBits);
    });
    setStatus(localizedText(QStringLiteral("请按包含 Ctrl、Alt 或 Meta 的组合键，Esc 取消。")), false);
}

void ShortcutSettingsWindow::record(uint16_t keyCode, uint64_t modifierBits)
{
    // A key can still arrive through the controller's callback after the recording has ended, and
    // there would be no action to give it to.
    if (!m_recording)
        return;
    // A refused combination leaves the recording on, so the user can try another without clicking
    // the button again.
    switch (ShortcutRecording::classify(keyCode, modifierBits)) {
    case ShortcutRecording::Verdict::reserved:
        setStatus(localizedText(QStringLiteral("这个组合用于常用编辑或窗口操作，请换一个。")), true);
        return;
    case ShortcutRecording::Verdict::needsModifier:
        setStatus(localizedText(QStringLiteral("请使用包含 Ctrl、Alt 或 Meta 的组合键。")), true);
        return;
    case ShortcutRecording::Verdict::accepted:
        break;
    }
    // m_recording is read here, before stopRecording clears it; the refresh inside that call then
    // shows the new combination on the button.
    m_draft.setBinding(ShortcutBinding {keyCode, modifierBits}, *m_recording);
    stopRecording();
    setStatus(localizedText(kPendingSaveText), false);
}

void ShortcutSettingsWindow::refreshShortcutButtons()
{
    for (ShortcutAction action : ShortcutActions::allCases()) {
        if (QPushButton* button = recorderButton(action))
            button->setText(m_draft.binding(action).displayText());
    }
}

void ShortcutSettingsWindow::restoreDefaults()
{
    stopRecording();
    // Changes the draft alone; the shortcuts in use stay as they are until the user saves.
    m_draft = ShortcutConfiguration::standard();
    refreshShortcutButtons();
    setStatus(localizedText(kPendingSaveText), false);
}

void ShortcutSettingsWindow::saveShortcuts()
{
    // Ended before the test, so a click closes an open recording even while an earlier save waits
    // for its answer.
    stopRecording();
    if (m_saving)
        return;
    // The desktop may answer the registrations later; the button waits for the answer.
    m_saving = true;
    m_saveButton->setEnabled(false);
    // The flag and the button are set before this call, so an answer given within it finds them
    // set and shortcutsSaved can undo them. The window may be gone when a late answer comes, hence
    // the QPointer.
    m_controller.apply(m_draft, [window = QPointer<ShortcutSettingsWindow>(this)](std::exception_ptr error) {
        if (window)
            window->shortcutsSaved(error);
    });
}

void ShortcutSettingsWindow::shortcutsSaved(std::exception_ptr error)
{
    // Undone on both outcomes, so the user can save again after a failure.
    m_saving = false;
    m_saveButton->setEnabled(true);
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            // ShortcutError and the store's errors carry their localised text.
            setStatus(QString::fromUtf8(failure.what()), true);
        }
        return;
    }
    // After an error the window stays open with the draft intact. A success reports the change
    // first and then closes, which leads through closeEvent to onDismiss.
    if (onChange)
        onChange();
    close();
}

bool ShortcutSettingsWindow::handleKeyPress(QKeyEvent* event)
{
    // Tested before the recording state, so the close command works in the middle of a recording
    // too.
    if (CloseCommandMonitor::isCloseCommand(event)) {
        // Never recorded: Ctrl+W closes the window as its close button would.
        performCloseCommand();
        return true;
    }
    // Outside a recording the key goes on to the focused control as usual.
    if (!m_recording)
        return false;
    const std::optional<ShortcutBinding> pressed = ShortcutBinding::fromKeyEvent(*event);
    // Compares the key alone, so Escape cancels with modifiers held as well.
    if (pressed && pressed->keyCode == ShortcutRecording::kEscapeKeyCode) {
        stopRecording();
        setStatus(localizedText(QStringLiteral("已取消录入。")), false);
        return true;
    }
    // A lone modifier press is the start of a combination, not one.
    switch (event->key()) {
    // Swallowed without a verdict: on the way to Ctrl+K the press of Ctrl arrives first, and it
    // must not be judged as a combination of its own.
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
        return true;
    default:
        break;
    }
    // A key that gives no binding is passed on too, so it gets a verdict like other keys and the
    // press does not go by without a word.
    if (pressed)
        record(pressed->keyCode, pressed->modifierBits);
    else
        record(0xFFFF, 0);
    return true;
}

bool ShortcutSettingsWindow::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Sorted out by type first, because this filter is called for the events of every object in
    // the application.
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Keys that belong to other windows pass through untouched, as do those sent to objects that
    // are not widgets.
    if (m_closed || !widget || widget->window() != this)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::ShortcutOverride) {
        // While recording, every key belongs to the recorder rather than to a menu shortcut.
        if (m_recording || CloseCommandMonitor::isCloseCommand(key)) {
            // Accepting the override makes Qt send the key as an ordinary press instead of running
            // a matching shortcut; that press then comes back here and goes to handleKeyPress.
            event->accept();
            return true;
        }
        return false;
    }
    return handleKeyPress(key);
}

void ShortcutSettingsWindow::changeEvent(QEvent* event)
{
    UtilityWindow::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || m_closed)
        return;
    // Gaining activation reads states that may have changed elsewhere. Losing it ends a recording,
    // so the controller's callback does not pick up keys pressed for another window.
    if (isActiveWindow()) {
        refreshLoginItem();
        refreshUpdateControls();
    } else if (m_recording) {
        stopRecording();
    }
}

void ShortcutSettingsWindow::closeEvent(QCloseEvent* event)
{
    UtilityWindow::closeEvent(event);
    // The base class may refuse the close, and a second close must not report onDismiss again.
    if (!event->isAccepted() || m_closed)
        return;
    m_closed = true;
    // Also takes the callback back from the controller, which would otherwise go on recording for
    // a closed window.
    stopRecording();
    qApp->removeEventFilter(this);
    // The connections to the controller and the application stay in place; their handlers return
    // when m_closed is set.
    if (m_updater)
        disconnect(m_updater, nullptr, this, nullptr);
    if (onDismiss)
        onDismiss();
}

// ---- Login item --------------------------------------------------------------------------------

void ShortcutSettingsWindow::refreshLoginItemControls()
{
    const LoginItemStatus status = m_loginItemController->status();
    // With the status unavailable there is nothing a click could switch, so the box is greyed out.
    m_loginToggle->setEnabled(status != LoginItemStatus::unavailable);
    QString tooltip = localizedText(QStringLiteral("立即生效；下次登录时在菜单栏运行。"));
    QString text;
    Qt::CheckState state = Qt::Unchecked;
    switch (status) {
    case LoginItemStatus::notRegistered:
        text = QStringLiteral("关闭时，仅在你打开应用后运行。");
        break;
    case LoginItemStatus::enabled:
        state = Qt::Checked;
        text = QStringLiteral("登录后在菜单栏待命。");
        break;
    case LoginItemStatus::requiresApproval:
        // Neither on nor off: the item is registered but still waits for approval, and the tooltip
        // says that a click withdraws it.
        state = Qt::PartiallyChecked;
        text = QStringLiteral("尚未开启。请在桌面的自动启动设置中允许 Vantorel。");
        tooltip = localizedText(QStringLiteral("等待系统允许；点击可取消自动启动。"));
        break;
    case LoginItemStatus::notFound:
        text = QStringLiteral("系统未找到可注册的应用。请从安装好的 Vantorel 启动后重试。");
        break;
    case LoginItemStatus::unavailable:
        text = QStringLiteral("系统暂时无法提供登录项状态。");
        break;
    }
    m_loginToggle->setCheckState(state);
    m_loginToggle->setToolTip(tooltip);
    const std::optional<QString>& error = m_loginItemController->errorMessage();
    // An error takes the place of the description and is shown as it comes, while the description
    // is still source text and is translated here.
    m_loginStatus->setText(error ? *error : localizedText(text));
    WindowAppearance::setTextColor(
        m_loginStatus, error ? WindowAppearance::kRedColor : WindowAppearance::kSecondaryLabelColor);
}

void ShortcutSettingsWindow::toggleLoginItem()
{
    // Read anew, so the click acts on the present state and not on the one last displayed.
    m_loginItemController->refresh();
    switch (m_loginItemController->status()) {
    case LoginItemStatus::enabled:
    // Waiting for approval counts as switched on, so a click cancels the request.
    case LoginItemStatus::requiresApproval:
        m_loginItemController->setEnabled(false);
        break;
    case LoginItemStatus::notRegistered:
    case LoginItemStatus::notFound:
        m_loginItemController->setEnabled(true);
        break;
    case LoginItemStatus::unavailable:
        break;
    }
    // Puts the box back to the controller's status, whatever state the click left it in or the
    // request led to.
    refreshLoginItemControls();
}

void ShortcutSettingsWindow::refreshLoginItem()
{
    m_loginItemController->refresh();
    refreshLoginItemControls();
}

// ---- Updates -------------------------------------------------------------------------------------

void ShortcutSettingsWindow::refreshUpdateControls()
{
    // Without an updater both boxes are clear and greyed out; an updater without a driver still
    // shows its stored choices, greyed out.
    const bool running = m_updater && m_updater->hasDriver();
    const bool checks = m_updater && m_updater->automaticallyChecksForUpdates();
    m_updateChecksToggle->setChecked(checks);
    m_updateChecksToggle->setEnabled(running);
    m_updateDownloadsToggle->setChecked(m_updater && m_updater->automaticallyDownloadsUpdates());
    // Automatic installing depends on automatic checks. With checks off, a stored choice for
    // downloads stays ticked but cannot be changed.
    m_updateDownloadsToggle->setEnabled(running && checks);
    if (running)
        m_updateStatus->setText(localizedText(QStringLiteral("关闭自动安装时，会在安装前询问你。")));
    else if (m_updater && m_updater->failedToStart())
        m_updateStatus->setText(AppUpdating::failedToStartText());
    else
        m_updateStatus->setText(AppUpdating::noUpdateText());
}

void ShortcutSettingsWindow::toggleUpdateChecks()
{
    if (m_updater)
        m_updater->setAutomaticallyChecksForUpdates(m_updateChecksToggle->isChecked());
    // Reads the values back from the updater, and frees or greys out the download box to match the
    // new choice.
    refreshUpdateControls();
}

void ShortcutSettingsWindow::toggleUpdateDownloads()
{
    if (m_updater)
        m_updater->setAutomaticallyDownloadsUpdates(m_updateDownloadsToggle->isChecked());
    refreshUpdateControls();
}

// ---- Languages -----------------------------------------------------------------------------------

void ShortcutSettingsWindow::changeInterfaceLanguage(int index)
{
    const QList<AppLanguage>& languages = AppLanguages::allCases();
    // The index is a position in allCases(), the order in which buildContent filled the picker.
    if (index < 0 || index >= languages.size())
        return;
    const AppLanguage chosen = languages.at(index);
    m_languagePreferences.setInterfaceLanguage(chosen);
    // Compares what the choices resolve to and not the choices themselves: two different choices
    // that lead to the same language need no relaunch.
    const bool isLaunchLanguage = resolveAppLanguage(chosen, preferredLanguageCodes()) == launchInterfaceLanguage();
    m_applyLanguageButton->setVisible(!isLaunchLanguage);
    // Shown in the language just chosen, which the relaunch would bring.
    const AppLanguage shown = resolveAppLanguage(chosen, preferredLanguageCodes());
    m_languageNote->setText(localizedText(QStringLiteral("重新打开 Vantorel 以应用界面语言。"), shown));
    m_applyLanguageButton->setText(localizedText(QStringLiteral("重新打开并应用"), shown));
    // Both texts and the button's visibility may have changed, and fitTexts shares the line's
    // width out by them.
    layoutContent();
    // The choice asks for the relaunch right away. The button stays visible for a user who puts it
    // off, and makes the same request through applyInterfaceLanguage.
    if (!isLaunchLanguage && onApplyInterfaceLanguage)
        onApplyInterfaceLanguage(chosen);
}

void ShortcutSettingsWindow::applyInterfaceLanguage()
{
    if (onApplyInterfaceLanguage)
        onApplyInterfaceLanguage(m_languagePreferences.interfaceLanguage());
}

ProductUsagePrivacyWindow* ShortcutSettingsWindow::usagePrivacyWindow() const
{
    return m_usagePrivacy.data();
}

void ShortcutSettingsWindow::openUsagePrivacy()
{
    // Created on first use and reused afterwards, with this window as its parent.
    if (!m_usagePrivacy) {
        if (!m_usageReporter)
            return;
        m_usagePrivacy = new ProductUsagePrivacyWindow(*m_usageReporter, this);
    }
    // A change made while the window was hidden shows now.
    m_usagePrivacy->refresh();
    m_usagePrivacy->show();
    m_usagePrivacy->raise();
    m_usagePrivacy->activateWindow();
}

void ShortcutSettingsWindow::changeTranslationLanguage(int index)
{
    const QList<ResultLanguage>& languages = ResultLanguages::allCases();
    // Entry 0 clears the language and entry 3 stores languages.at(2). An index outside the list
    // leaves without touching the preference or the note.
    if (index == 0)
        m_languagePreferences.setTranslationLanguage(std::nullopt);
    else if (index >= 1 && index <= languages.size())
        m_languagePreferences.setTranslationLanguage(languages.at(index - 1));
    else
        return;
    m_languageNote->setText(localizedText(QStringLiteral("翻译语言已保存，下次翻译生效。")));
    // The new sentence may need another number of lines, so the note's frame is worked out again.
    layoutContent();
}

void ShortcutSettingsWindow::changeExplanationLanguage(int index)
{
    const QList<ResultLanguage>& languages = ResultLanguages::allCases();
    // Uses the same shift by one as the translation picker; here the unset value means following
    // the system.
    if (index == 0)
        m_languagePreferences.setExplanationLanguage(std::nullopt);
    else if (index >= 1 && index <= languages.size())
        m_languagePreferences.setExplanationLanguage(languages.at(index - 1));
    else
        return;
    m_languageNote->setText(localizedText(QStringLiteral("解释语言已保存，下次解释或追问生效。")));
    layoutContent();
}
