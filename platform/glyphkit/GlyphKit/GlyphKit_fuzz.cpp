// Fuzzes both inputs of the kit: TrueType files through conversion, and font
// data blocks (as "slug" files carry them) through layout and rasterising.
#include "GlyphKit/GlyphKit.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

void exercise(const GlyphKit::FontData& font)
{
    GlyphKit::LayoutSettings settings;
    settings.fontSize = 10;
    const std::string text = "AVa b\nWj";
    GlyphKit::LayoutBuffer buffer;
    GlyphKit::layoutGlyphs(font, settings, text.data(), text.size(), -1, buffer);
    GlyphKit::LineRecord lines[4];
    const int32_t count =
        GlyphKit::breakLines(font, settings, text.data(), text.size(), 30.0f, {32}, {10}, {32}, 4, lines);
    int32_t vertexCount[2], triangleCount[2];
    GlyphKit::countGeometry(font, settings, text.data(), lines, count, vertexCount, triangleCount);
    std::vector<GlyphKit::Vertex> vertices(size_t(vertexCount[0]) + 1);
    std::vector<GlyphKit::Triangle> triangles(size_t(triangleCount[0]) + 1);
    GlyphKit::Vertex* v[2] = {vertices.data(), nullptr};
    GlyphKit::Triangle* t[2] = {triangles.data(), nullptr};
    int32_t vertexEnd[2], triangleEnd[2];
    GlyphKit::buildGeometry(font, settings, text.data(), lines, count, v, t, vertexEnd, triangleEnd);

    const GlyphKit::FontHeader& h = font.header();
    std::vector<uint8_t> curves(size_t(h.curveTextureWidth) * h.curveTextureHeight * 8);
    std::vector<uint8_t> bands(size_t(h.bandTextureWidth) * h.bandTextureHeight * 8);
    GlyphKit::extractCurvesAndBands(font, curves.data(), bands.data());
    for (uint32_t c : {uint32_t('A'), uint32_t('j'), 0x20u}) {
        const GlyphKit::GlyphRecord* g = font.glyph(font.glyphIndex(c));
        if (!g || g->empty() || !(g->xmax - g->xmin < 4) || !(g->ymax - g->ymin < 4))
            continue;
        const float scale[2] = {8, 8};
        const float offset[2] = {1 - 8 * g->xmin, 1 - 8 * g->ymin};
        uint8_t pixels[40 * 40];
        GlyphKit::rasterizeGlyph(*g, curves.data(), int32_t(h.curveTextureWidth), int32_t(h.curveTextureHeight),
                                 bands.data(), int32_t(h.bandTextureWidth), int32_t(h.bandTextureHeight), offset,
                                 scale, 0, pixels, 40, 40);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    GlyphKit::FontDescription description;
    if (GlyphKit::parseTrueType(data, size, description) == GlyphKit::kOk) {
        std::vector<uint8_t> out;
        const uint32_t block[18] = {};
        const bool converted =
            GlyphKit::convertFont(description, block, {{0x20, 0x7E}}, {}, [&](const void* bytes, size_t n) {
                out.insert(out.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
                return true;
            }, GlyphKit::kOutputSlug) == GlyphKit::kOk;
        GlyphKit::FontData font;
        if (converted && out.size() > 16 && GlyphKit::FontData::open(out.data() + 16, out.size() - 16, font))
            exercise(font);
    }
    // The same bytes taken as font data (aligned as a loaded file would be).
    std::vector<uint32_t> aligned((size + 3) / 4);
    if (size)
        std::memcpy(aligned.data(), data, size);
    GlyphKit::FontData font;
    if (GlyphKit::FontData::open(reinterpret_cast<const uint8_t*>(aligned.data()), size, font))
        exercise(font);
    return 0;
}
