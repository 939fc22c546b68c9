#pragma once

#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

// The OpenType math font the typesetter lays out with: glyph lookup (with the script-size
// alternates), glyph metrics, the MATH table's constants, size variants and glyph assemblies.
// Every length is in ems of the font (font units divided by units per em), so the layout
// multiplies by the size it works at. Loaded once per process; safe to use from any thread.
class MathFont {
public:
    // The MATH table constants the layout uses, in ems (the two percentages as fractions).
    enum class Constant {
        ScriptPercentScaleDown,
        ScriptScriptPercentScaleDown,
        DelimitedSubFormulaMinHeight,
        DisplayOperatorMinHeight,
        AxisHeight,
        AccentBaseHeight,
        SubscriptShiftDown,
        SubscriptTopMax,
        SubscriptBaselineDropMin,
        SuperscriptShiftUp,
        SuperscriptShiftUpCramped,
        SuperscriptBottomMin,
        SuperscriptBaselineDropMax,
        SubSuperscriptGapMin,
        SuperscriptBottomMaxWithSubscript,
        SpaceAfterScript,
        UpperLimitGapMin,
        UpperLimitBaselineRiseMin,
        LowerLimitGapMin,
        LowerLimitBaselineDropMin,
        StackTopShiftUp,
        StackTopDisplayStyleShiftUp,
        StackBottomShiftDown,
        StackBottomDisplayStyleShiftDown,
        StackGapMin,
        StackDisplayStyleGapMin,
        StretchStackGapAboveMin,
        StretchStackGapBelowMin,
        FractionNumeratorShiftUp,
        FractionNumeratorDisplayStyleShiftUp,
        FractionDenominatorShiftDown,
        FractionDenominatorDisplayStyleShiftDown,
        FractionNumeratorGapMin,
        FractionNumDisplayStyleGapMin,
        FractionRuleThickness,
        FractionDenominatorGapMin,
        FractionDenomDisplayStyleGapMin,
        OverbarVerticalGap,
        OverbarRuleThickness,
        OverbarExtraAscender,
        UnderbarVerticalGap,
        UnderbarRuleThickness,
        UnderbarExtraDescender,
        RadicalVerticalGap,
        RadicalDisplayStyleVerticalGap,
        RadicalRuleThickness,
        RadicalExtraAscender,
        RadicalKernBeforeDegree,
        RadicalKernAfterDegree,
        RadicalDegreeBottomRaisePercent,
        Count
    };

    struct GlyphMetrics {
        double advance = 0;
        // Ink above and below the baseline.
        double height = 0;
        double depth = 0;
        double italicCorrection = 0;
        // Where an accent above attaches, from the glyph's origin (half the advance when the
        // font gives none; left of the origin for combining marks).
        double topAccentAttachment = 0;
    };

    struct Variant {
        quint32 glyph = 0;
        double advance = 0;
    };

    struct Part {
        quint32 glyph = 0;
        double startConnector = 0;
        double endConnector = 0;
        double fullAdvance = 0;
        bool extender = false;
    };

    // The process's math font, or null when it cannot be loaded.
    static const MathFont* instance();
    static QString defaultPath();

    ~MathFont();

    const QByteArray& data() const { return m_data; }
    double constant(Constant constant) const { return m_constants[static_cast<int>(constant)]; }
    // The glyph for `character` (0 when the font has none); `scriptLevel` 1 and 2 pick the
    // font's alternates drawn for script and script-script sizes.
    quint32 glyph(char32_t character, int scriptLevel = 0) const;
    GlyphMetrics metrics(quint32 glyph) const;
    // Larger versions of `glyph` along the vertical or horizontal axis, smallest first (the
    // glyph itself included).
    std::vector<Variant> variants(quint32 glyph, bool vertical) const;
    // The pieces to build `glyph` of any size from, bottom (or left) first; empty when none.
    std::vector<Part> assembly(quint32 glyph, bool vertical) const;
    double minConnectorOverlap(bool vertical) const;

private:
    struct Private;
    MathFont(QByteArray data, std::unique_ptr<Private> d);

    QByteArray m_data;
    std::unique_ptr<Private> m_d;
    std::vector<double> m_constants;
    std::vector<GlyphMetrics> m_metrics;
};
