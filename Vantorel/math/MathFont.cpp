/*
 * Reads one OpenType math font through HarfBuzz and gives its glyph measures and layout constants
 * as fractions of an em or plain ratios. instance() loads the file once and hands its bytes and
 * the HarfBuzz objects to the constructor, which copies the constants and each glyph's metrics
 * into tables. Later metric lookups read those tables, while size variants, assembly parts and
 * connector overlaps are asked of HarfBuzz on each call. Script-size glyphs are found by shaping
 * on first use and kept in a cache that a mutex guards.
 */
#include "math/MathFont.h"

#include <array>
#include <mutex>
#include <unordered_map>

#include <QFile>

#include <hb-ot.h>
#include <hb.h>

namespace {

constexpr const char* kLatinModernMathPath = "/usr/share/texmf/fonts/opentype/public/lm-math/latinmodern-math.otf";

// Our constants in the order of MathFont::Constant.
constexpr std::array<hb_ot_math_constant_t, static_cast<int>(MathFont::Constant::Count)> kConstants = {
    HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN,
    HB_OT_MATH_CONSTANT_SCRIPT_SCRIPT_PERCENT_SCALE_DOWN,
    HB_OT_MATH_CONSTANT_DELIMITED_SUB_FORMULA_MIN_HEIGHT,
    HB_OT_MATH_CONSTANT_DISPLAY_OPERATOR_MIN_HEIGHT,
    HB_OT_MATH_CONSTANT_AXIS_HEIGHT,
    HB_OT_MATH_CONSTANT_ACCENT_BASE_HEIGHT,
    HB_OT_MATH_CONSTANT_SUBSCRIPT_SHIFT_DOWN,
    HB_OT_MATH_CONSTANT_SUBSCRIPT_TOP_MAX,
    HB_OT_MATH_CONSTANT_SUBSCRIPT_BASELINE_DROP_MIN,
    HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP,
    HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP_CRAMPED,
    HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MIN,
    HB_OT_MATH_CONSTANT_SUPERSCRIPT_BASELINE_DROP_MAX,
    HB_OT_MATH_CONSTANT_SUB_SUPERSCRIPT_GAP_MIN,
    HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MAX_WITH_SUBSCRIPT,
    HB_OT_MATH_CONSTANT_SPACE_AFTER_SCRIPT,
    HB_OT_MATH_CONSTANT_UPPER_LIMIT_GAP_MIN,
    HB_OT_MATH_CONSTANT_UPPER_LIMIT_BASELINE_RISE_MIN,
    HB_OT_MATH_CONSTANT_LOWER_LIMIT_GAP_MIN,
    HB_OT_MATH_CONSTANT_LOWER_LIMIT_BASELINE_DROP_MIN,
    HB_OT_MATH_CONSTANT_STACK_TOP_SHIFT_UP,
    HB_OT_MATH_CONSTANT_STACK_TOP_DISPLAY_STYLE_SHIFT_UP,
    HB_OT_MATH_CONSTANT_STACK_BOTTOM_SHIFT_DOWN,
    HB_OT_MATH_CONSTANT_STACK_BOTTOM_DISPLAY_STYLE_SHIFT_DOWN,
    HB_OT_MATH_CONSTANT_STACK_GAP_MIN,
    HB_OT_MATH_CONSTANT_STACK_DISPLAY_STYLE_GAP_MIN,
    HB_OT_MATH_CONSTANT_STRETCH_STACK_GAP_ABOVE_MIN,
    HB_OT_MATH_CONSTANT_STRETCH_STACK_GAP_BELOW_MIN,
    HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_SHIFT_UP,
    HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_DISPLAY_STYLE_SHIFT_UP,
    HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_SHIFT_DOWN,
    HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_DISPLAY_STYLE_SHIFT_DOWN,
    HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_GAP_MIN,
    HB_OT_MATH_CONSTANT_FRACTION_NUM_DISPLAY_STYLE_GAP_MIN,
    HB_OT_MATH_CONSTANT_FRACTION_RULE_THICKNESS,
    HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_GAP_MIN,
    HB_OT_MATH_CONSTANT_FRACTION_DENOM_DISPLAY_STYLE_GAP_MIN,
    HB_OT_MATH_CONSTANT_OVERBAR_VERTICAL_GAP,
    HB_OT_MATH_CONSTANT_OVERBAR_RULE_THICKNESS,
    HB_OT_MATH_CONSTANT_OVERBAR_EXTRA_ASCENDER,
    HB_OT_MATH_CONSTANT_UNDERBAR_VERTICAL_GAP,
    HB_OT_MATH_CONSTANT_UNDERBAR_RULE_THICKNESS,
    HB_OT_MATH_CONSTANT_UNDERBAR_EXTRA_DESCENDER,
    HB_OT_MATH_CONSTANT_RADICAL_VERTICAL_GAP,
    HB_OT_MATH_CONSTANT_RADICAL_DISPLAY_STYLE_VERTICAL_GAP,
    HB_OT_MATH_CONSTANT_RADICAL_RULE_THICKNESS,
    HB_OT_MATH_CONSTANT_RADICAL_EXTRA_ASCENDER,
    HB_OT_MATH_CONSTANT_RADICAL_KERN_BEFORE_DEGREE,
    HB_OT_MATH_CONSTANT_RADICAL_KERN_AFTER_DEGREE,
    HB_OT_MATH_CONSTANT_RADICAL_DEGREE_BOTTOM_RAISE_PERCENT,
};

// HarfBuzz gives these three as whole percentages and the rest as lengths in font units, so the
// constructor must divide them by 100 rather than by the em.
bool isPercentage(int index)
{
    return index == static_cast<int>(MathFont::Constant::ScriptPercentScaleDown)
        || index == static_cast<int>(MathFont::Constant::ScriptScriptPercentScaleDown)
        || index == static_cast<int>(MathFont::Constant::RadicalDegreeBottomRaisePercent);
}

}  // namespace

// Owns one reference to each HarfBuzz object. The handles start null, so an instance dropped
// partway through loading releases only what it got.
struct MathFont::Private {
    hb_blob_t* blob = nullptr;
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;
    double unitsPerEm = 1000;
    hb_script_t mathScript = HB_SCRIPT_UNKNOWN;
    // Script-size alternates found by shaping, keyed by character and level.
    mutable std::mutex scriptGlyphsMutex;
    // Mutable because the const glyph() fills it; hold scriptGlyphsMutex for reads as well as
    // writes.
    mutable std::unordered_map<quint64, quint32> scriptGlyphs;

    ~Private()
    {
        if (font)
            hb_font_destroy(font);
        if (face)
            hb_face_destroy(face);
        if (blob)
            hb_blob_destroy(blob);
    }
};

QString MathFont::defaultPath()
{
    return QString::fromLatin1(kLatinModernMathPath);
}

// Null when the font file can't be opened or has no math table, so callers must check. The static
// keeps that answer too: a font installed later is not seen until the program starts again.
const MathFont* MathFont::instance()
{
    static const MathFont* const font = []() -> const MathFont* {
        QFile file(defaultPath());
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        QByteArray data = file.readAll();
        auto d = std::make_unique<Private>();
        // The blob borrows the bytes; the QByteArray lives as long as the font.
        d->blob = hb_blob_create(
            data.constData(), static_cast<unsigned>(data.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        d->face = hb_face_create(d->blob, 0);
        d->font = hb_font_create(d->face);
        // Bytes that are no font at all end here too, since HarfBuzz then yields an empty face
        // without math data. On this return `d` is destroyed before `data`, so the blob never
        // outlives its bytes.
        if (!hb_ot_math_has_data(d->face))
            return nullptr;
        d->unitsPerEm = hb_face_get_upem(d->face);
        // With the scale equal to the units per em, HarfBuzz answers in the font's own design
        // units. Dividing by the em then gives size-free values: an advance of 500 in a 1000-unit
        // font becomes 0.5.
        hb_font_set_scale(d->font, static_cast<int>(d->unitsPerEm), static_cast<int>(d->unitsPerEm));
        d->mathScript = hb_script_from_string("Zmth", -1);
        // Moving the QByteArray hands over its heap buffer without copying, so the address the
        // blob holds stays valid.
        return new MathFont(std::move(data), std::move(d));
    }();
    return font;
}

MathFont::MathFont(QByteArray data, std::unique_ptr<Private> d)
    : m_data(std::move(data))
    , m_d(std::move(d))
{
    const double em = m_d->unitsPerEm;
    m_constants.resize(kConstants.size());
    for (size_t i = 0; i < kConstants.size(); ++i) {
        const double value = hb_ot_math_get_constant(m_d->font, kConstants[i]);
        // The index means the same entry in kConstants, in MathFont::Constant and in m_constants,
        // so an entry added to one list must go at the same place in the other. A percentage of 70
        // becomes 0.7; a length of 250 in a 1000-unit font becomes 0.25.
        m_constants[i] = isPercentage(static_cast<int>(i)) ? value / 100.0 : value / em;
    }
    // Every glyph's metrics up front (a few thousand), so lookups need no lock.
    const unsigned count = hb_face_get_glyph_count(m_d->face);
    m_metrics.resize(count);
    for (unsigned glyph = 0; glyph < count; ++glyph) {
        GlyphMetrics& metrics = m_metrics[glyph];
        metrics.advance = hb_font_get_glyph_h_advance(m_d->font, glyph) / em;
        hb_glyph_extents_t extents {};
        if (hb_font_get_glyph_extents(m_d->font, glyph, &extents)) {
            metrics.height = extents.y_bearing / em;
            // With y growing upward the extent's height is negative, measured from the top edge
            // down. A bearing of 700 and a height of -900 put the bottom at -200, which is a depth
            // of 0.2 em at 1000 units.
            metrics.depth = -(extents.y_bearing + extents.height) / em;
        }
        metrics.italicCorrection = hb_ot_math_get_glyph_italics_correction(m_d->font, glyph) / em;
        const hb_position_t attachment = hb_ot_math_get_glyph_top_accent_attachment(m_d->font, glyph);
        // HarfBuzz answers half the advance when the font gives no attachment point.
        metrics.topAccentAttachment = attachment / em;
    }
}

MathFont::~MathFont() = default;

// Level 0 or below gives the plain glyph of the character, and 0 when the font has none. Higher
// levels ask the font for its script-size alternate.
quint32 MathFont::glyph(char32_t character, int scriptLevel) const
{
    if (scriptLevel <= 0) {
        hb_codepoint_t glyph = 0;
        return hb_font_get_nominal_glyph(m_d->font, character, &glyph) ? glyph : 0;
    }
    // Two low bits hold the level, which is capped at 2: 'x' (120) gives 481 at level 1 and 482 at
    // level 2 or deeper.
    const quint64 key = (static_cast<quint64>(character) << 2) | static_cast<quint64>(std::min(scriptLevel, 2));
    {
        // The lock is let go before shaping, so threads don't wait for each other's shaping; two
        // may then shape the same character at once.
        std::lock_guard lock(m_d->scriptGlyphsMutex);
        const auto found = m_d->scriptGlyphs.find(key);
        if (found != m_d->scriptGlyphs.end())
            return found->second;
    }
    hb_buffer_t* buffer = hb_buffer_create();
    const uint32_t text[1] = {character};
    hb_buffer_add_utf32(buffer, text, 1, 0, 1);
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, m_d->mathScript);
    // The value of `ssty` picks the alternate, 1 for scripts and 2 for scripts of scripts; the
    // range from 0 to the largest unsigned covers the whole buffer.
    hb_feature_t feature {
        HB_TAG('s', 's', 't', 'y'), static_cast<uint32_t>(std::min(scriptLevel, 2)), 0, static_cast<unsigned>(-1)};
    hb_shape(m_d->font, buffer, &feature, 1);
    unsigned length = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &length);
    // After shaping, `codepoint` holds a glyph index, no longer a character. Should shaping yield
    // anything but one glyph, the full-size glyph stands in. The infos belong to the buffer, so
    // this comes before its release.
    const quint32 glyph = length == 1 ? infos[0].codepoint : this->glyph(character, 0);
    hb_buffer_destroy(buffer);
    std::lock_guard lock(m_d->scriptGlyphsMutex);
    // If another thread stored this key meanwhile, emplace leaves that entry as it is.
    m_d->scriptGlyphs.emplace(key, glyph);
    return glyph;
}

// An index beyond the font's glyphs gets default metrics instead of reading past the table.
MathFont::GlyphMetrics MathFont::metrics(quint32 glyph) const
{
    return glyph < m_metrics.size() ? m_metrics[glyph] : GlyphMetrics {};
}

// The ready-made larger sizes of a glyph, each with its extent along the stretching direction in
// ems; empty when the font lists none.
std::vector<MathFont::Variant> MathFont::variants(quint32 glyph, bool vertical) const
{
    const hb_direction_t direction = vertical ? HB_DIRECTION_BTT : HB_DIRECTION_LTR;
    std::array<hb_ot_math_glyph_variant_t, 32> buffer {};
    std::vector<Variant> result;
    unsigned start = 0;
    for (;;) {
        // `count` goes in as the room in the buffer and comes back as the number written, so each
        // round must set it again. With 40 variants the first round takes 32 and the second 8,
        // which brings `start` to the total.
        unsigned count = buffer.size();
        const unsigned total = hb_ot_math_get_glyph_variants(m_d->font, glyph, direction, start, &count, buffer.data());
        for (unsigned i = 0; i < count; ++i)
            result.push_back({buffer[i].glyph, buffer[i].advance / m_d->unitsPerEm});
        start += count;
        if (count == 0 || start >= total)
            break;
    }
    return result;
}

// The pieces from which a glyph of any length can be built, read in rounds of 16 as in variants().
// Extender pieces are the ones that may be repeated or left out; the result is empty when the font
// has no assembly for the glyph.
std::vector<MathFont::Part> MathFont::assembly(quint32 glyph, bool vertical) const
{
    const hb_direction_t direction = vertical ? HB_DIRECTION_BTT : HB_DIRECTION_LTR;
    std::array<hb_ot_math_glyph_part_t, 16> buffer {};
    std::vector<Part> result;
    unsigned start = 0;
    for (;;) {
        unsigned count = buffer.size();
        hb_position_t italic = 0;
        const unsigned total = hb_ot_math_get_glyph_assembly(
            m_d->font, glyph, direction, start, &count, buffer.data(), &italic);
        const double em = m_d->unitsPerEm;
        for (unsigned i = 0; i < count; ++i) {
            const hb_ot_math_glyph_part_t& part = buffer[i];
            result.push_back({part.glyph, part.start_connector_length / em, part.end_connector_length / em,
                part.full_advance / em, (part.flags & HB_OT_MATH_GLYPH_PART_FLAG_EXTENDER) != 0});
        }
        start += count;
        if (count == 0 || start >= total)
            break;
    }
    return result;
}

// The least overlap, in ems, between neighbouring pieces of an assembly() in the same direction.
double MathFont::minConnectorOverlap(bool vertical) const
{
    return hb_ot_math_get_min_connector_overlap(m_d->font, vertical ? HB_DIRECTION_BTT : HB_DIRECTION_LTR)
        / m_d->unitsPerEm;
}
