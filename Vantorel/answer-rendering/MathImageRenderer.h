#pragma once

#include <functional>
#include <optional>

#include <QString>

#include "answer-rendering/ConversationMathAttachment.h"
#include "math/MathTypesetter.h"

class AttributedText;

// Turns one formula found by the math tokenizer into an image that sits in answer text like a
// character: a cheap acceptance check, typesetting at 13 pt in light grey, rasterising at
// twice the size, and the process-wide formula cache behind a lock. Every rejection returns
// nothing, and the caller shows the source instead.
class MathImageRenderer {
public:
    static constexpr int kMaximumLatexBytes = 4'096;
    static constexpr int kMaximumSourceBytes = 4'112;
    static constexpr int kMaximumBraceDepth = 32;
    static constexpr int kMaximumEscapes = 128;
    static constexpr double kFontPoints = 13;
    static constexpr double kWhiteLevel = 0.92;
    static constexpr double kRasterScale = 2;
    static constexpr double kMaximumWidthPoints = 8'192;
    static constexpr double kMaximumHeightPoints = 2'048;
    static constexpr double kMaximumAreaSquarePoints = 262'144;

    // The typesetter used; tests put a stand-in here.
    using Typesetter = std::function<MathTypesetResult(const QString& latex, MathMode mode, double pointSize)>;

    static bool isRenderableLatex(const QString& latex);
    static std::optional<ConversationMathAttachment> renderMathImage(
        const QString& latex, const QString& source, bool display, const Typesetter& typesetter = {});
    // Gives every formula attachment of `text` a copy with `maximumWidth` as its cap (its own
    // cap when `maximumWidth` is not finite or not above 0).
    static void limitMathAttachmentWidth(AttributedText& text, double maximumWidth);
    static QString cacheKey(const QString& latex, bool display);
    // How many times a formula was handed to the typesetter in this process (tests and
    // benchmarks).
    static quint64 typesetCount();
};
