/*
 * Builds a fixed-size dark panel once, with an icon, a cue and a caption, and refills it in
 * configure() for each phase. The icon is also the moving part: a looping animation slides or
 * scales it around its base position at kIconX, kIconY. Calling configure() again with the same
 * phase restarts the hint from its beginning, which the coach uses when it refuses a close.
 */
#include "onboarding/PinPracticeCoachWindow.h"

#include <cmath>

#include <QFontDatabase>
#include <QLabel>

#include "platform/DesktopAnimations.h"
#include "platform/SymbolImage.h"
#include "platform/WindowLevel.h"
#include "shell/LocalizedText.h"
#include "widgets/SystemFont.h"

namespace {

constexpr int kIconX = 16;
constexpr int kIconY = 23;
constexpr int kIconSide = 30;

}  // namespace

PinPracticeCoachWindow::PinPracticeCoachWindow(AppLanguage language)
    : QWidget(nullptr)
    , m_language(language)
{
    setObjectName(QStringLiteral("pin-practice-coach"));
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(QStringLiteral("#pin-practice-coach { background: rgb(31,31,31); "
                                 "border: 1px solid rgba(255,255,255,36); border-radius: 12px; }"));
    setFixedSize(kWidth, kHeight);
    WindowLevel::apply(this, WindowLevel::kFloating);
    // WA_TransparentForMouseEvents works within this application; this flag makes the window
    // system pass input to whatever lies beneath. Changing window flags hides a visible window, so
    // it is done before the first show.
    setWindowFlag(Qt::WindowTransparentForInput, true);
    WindowLevel::setNonActivating(this, true);

    m_icon = new QLabel(this);
    m_icon->setGeometry(kIconX, kIconY, kIconSide, kIconSide);
    m_cue = new QLabel(this);
    m_cue->setGeometry(49, 28, 25, 20);
    m_cue->setFont(systemFont(13, QFont::Medium));
    m_cue->setStyleSheet(QStringLiteral("color: rgba(235,235,245,153);"));
    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("pin-practice-instruction"));
    m_caption->setGeometry(82, 18, 184, 40);
    m_caption->setWordWrap(true);
    m_caption->setFont(systemFont(14, QFont::DemiBold));
    m_caption->setStyleSheet(QStringLiteral("color: white;"));
}

void PinPracticeCoachWindow::configure(PinPracticeSteps::Phase phase)
{
    const PinPracticeSteps::PhaseContent content = PinPracticeSteps::content(phase);
    const QString caption = localizedText(content.caption, m_language);
    setWindowTitle(caption);
    m_caption->setText(caption);
    m_cue->setText(content.cue);
    m_icon->setVisible(SymbolImage::has(content.symbol));
    if (SymbolImage::has(content.symbol))
        m_icon->setPixmap(SymbolImage::icon(content.symbol, 22, Qt::white).pixmap(kIconSide, kIconSide));
    // Centres the caption by its wrapped height, at least 20: a 17 px line gives height 20 at y
    // 28, and two lines of 34 px give y 21.
    const int height = std::max(m_caption->heightForWidth(184), 20);
    m_caption->setGeometry(82, int(std::round((kHeight - height) / 2.0)), 184, height);

    // The old animation has to stop before the icon is moved back, or its next value would
    // displace it again.
    if (m_hint) {
        m_hint->stop();
        m_hint->deleteLater();
    }
    m_hint = nullptr;
    m_icon->move(kIconX, kIconY);
    if (DesktopAnimations::reducedMotion())
        return;
    auto* hint = new QVariantAnimation(this);
    hint->setDuration(content.durationMs);
    // `values` and `keyTimes` are read in parallel, so they need equal lengths.
    for (qsizetype i = 0; i < content.values.size(); ++i)
        hint->setKeyValueAt(content.keyTimes[i], content.values[i]);
    hint->setLoopCount(-1);
    const bool scales = content.scales;
    connect(hint, &QVariantAnimation::valueChanged, this, [this, scales](const QVariant& value) {
        const double v = value.toDouble();
        // Shrinks about the icon's centre: 0.76 gives side 23 and offset 3, so the label sits at
        // 19, 26. Scaled contents make the pixmap follow the label's size.
        if (scales) {
            const int side = int(std::round(kIconSide * v));
            const int offset = (kIconSide - side) / 2;
            m_icon->setGeometry(kIconX + offset, kIconY + offset, side, side);
            m_icon->setScaledContents(true);
        } else {
            m_icon->move(kIconX + int(std::round(v)), kIconY);
        }
    });
    m_hint = hint;
    hint->start();
}

bool PinPracticeCoachWindow::isHintAnimating() const
{
    return m_hint && m_hint->state() == QAbstractAnimation::Running;
}
