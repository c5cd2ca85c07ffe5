#include "GlyphKit/GlyphKit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

// The kit's own copy of the outline reader: internal to this file, so it
// never meets another copy linked into the same library.
#define STBTT_STATIC
#define STBTT_assert(x) ((void)0)
#define STB_TRUETYPE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_truetype.h>
#pragma GCC diagnostic pop

namespace GlyphKit {

namespace {

// Zero bytes behind a font file: the outline reader follows 16-bit offsets
// in some tables without checking them against the file's end.
constexpr size_t kTailPadding = 1 << 19;
constexpr uint32_t kMaxCurvesPerGlyph = 4096;
constexpr int kMaxBands = 16;
constexpr int kFlattenSteps = 8;

uint16_t be16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}
uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint16_t toHalf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const int32_t exponent = int32_t((bits >> 23) & 0xFF) - 127 + 15;
    uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent <= 0) {
        if (exponent < -10)
            return uint16_t(sign);
        mantissa |= 0x800000u;
        const uint32_t shift = uint32_t(14 - exponent);
        uint32_t half = mantissa >> shift;
        if ((mantissa >> (shift - 1)) & 1u)
            ++half;
        return uint16_t(sign | half);
    }
    if (exponent >= 31)
        return uint16_t(sign | 0x7C00u);
    uint32_t half = (uint32_t(exponent) << 10) | (mantissa >> 13);
    if (mantissa & 0x1000u)
        ++half;  // round to nearest
    return uint16_t(sign | half);
}

float fromHalf(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    int32_t exponent = (h >> 10) & 0x1F;
    uint32_t mantissa = h & 0x3FFu;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            exponent = 1;
            while (!(mantissa & 0x400u)) {
                mantissa <<= 1;
                --exponent;
            }
            mantissa &= 0x3FFu;
            bits = sign | (uint32_t(exponent - 15 + 127) << 23) | (mantissa << 13);
        }
    } else if (exponent == 31) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
        bits = sign | (uint32_t(exponent - 15 + 127) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

struct Point {
    float x, y;
};
struct Curve {
    Point p0, p1, p2;
};

bool contains(const std::vector<uint32_t>& list, uint32_t c)
{
    return std::find(list.begin(), list.end(), c) != list.end();
}

bool isControl(uint32_t c)
{
    return c < 32 || c == 127 || (c >= 128 && c <= 159);
}

float kernScale(const LayoutSettings& s)
{
    return (s.flags & 0x10) ? 0.0f : 1.0f;
}

} // namespace

// ---------------------------------------------------------------- font data ---

bool FontData::open(const uint8_t* data, size_t size, FontData& out)
{
    if (!data || size < sizeof(FontHeader) || reinterpret_cast<uintptr_t>(data) % 4 != 0)
        return false;
    const auto* h = reinterpret_cast<const FontHeader*>(data);
    if (h->magic != kDataMagic || h->size > size || h->size < sizeof(FontHeader))
        return false;
    const uint64_t total = h->size;
    auto fits = [&](uint64_t offset, uint64_t count, uint64_t unit) {
        return offset % 4 == 0 && offset <= total && count <= (total - offset) / unit;
    };
    if (h->curveTextureWidth > uint32_t(kCurveTextureWidth) || h->curveTextureHeight > uint32_t(kMaxTextureHeight) ||
        h->bandTextureWidth > uint32_t(kBandTextureWidth) || h->bandTextureHeight > uint32_t(kMaxTextureHeight))
        return false;
    if (!fits(h->glyphOffset, h->glyphCount, sizeof(GlyphRecord)) || !fits(h->cmapOffset, h->cmapCount, 8) ||
        !fits(h->kernOffset, h->kernCount, 12) ||
        !fits(h->curveOffset, uint64_t(h->curveTextureWidth) * h->curveTextureHeight, 8) ||
        !fits(h->bandOffset, uint64_t(h->bandTextureWidth) * h->bandTextureHeight, 8))
        return false;
    // Entries: tag, count, count values each.
    uint64_t at = h->entryOffset;
    if (at % 4 != 0 || at > total)
        return false;
    for (uint32_t i = 0; i < h->entryCount; ++i) {
        if (total - at < 8)
            return false;
        uint32_t count;
        std::memcpy(&count, data + at + 4, 4);
        at += 8;
        if (count > (total - at) / 4)
            return false;
        at += uint64_t(count) * 4;
    }
    out.base_ = data;
    out.header_ = h;
    return true;
}

uint32_t FontData::glyphIndex(uint32_t codepoint) const
{
    const auto* cmap = reinterpret_cast<const CmapEntry*>(base_ + header_->cmapOffset);
    const CmapEntry* end = cmap + header_->cmapCount;
    const CmapEntry* it =
        std::lower_bound(cmap, end, codepoint, [](const CmapEntry& e, uint32_t c) { return e.codepoint < c; });
    if (it == end || it->codepoint != codepoint || it->glyph >= header_->glyphCount)
        return 0;
    return it->glyph;
}

const GlyphRecord* FontData::glyph(uint32_t index) const
{
    if (index >= header_->glyphCount)
        return nullptr;
    return reinterpret_cast<const GlyphRecord*>(base_ + header_->glyphOffset) + index;
}

float FontData::kerning(uint32_t first, uint32_t second) const
{
    const auto* kern = reinterpret_cast<const KernEntry*>(base_ + header_->kernOffset);
    const KernEntry* end = kern + header_->kernCount;
    const KernEntry* it = std::lower_bound(kern, end, std::make_pair(first, second), [](const KernEntry& e, auto k) {
        return e.first != k.first ? e.first < k.first : e.second < k.second;
    });
    return it != end && it->first == first && it->second == second ? it->value : 0.0f;
}

const float* FontData::entry(uint32_t tag, uint32_t* count) const
{
    const uint8_t* at = base_ + header_->entryOffset;
    for (uint32_t i = 0; i < header_->entryCount; ++i) {
        uint32_t t, n;
        std::memcpy(&t, at, 4);
        std::memcpy(&n, at + 4, 4);
        if (t == tag) {
            if (count)
                *count = n;
            return reinterpret_cast<const float*>(at + 8);
        }
        at += 8 + size_t(n) * 4;
    }
    return nullptr;
}

// ---------------------------------------------------------------- UTF-8 -------

int utf8CharLength(const char* text)
{
    const uint8_t c = static_cast<uint8_t>(*text);
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0)
        return 2;
    if ((c & 0xF0) == 0xE0)
        return 3;
    if ((c & 0xF8) == 0xF0)
        return 4;
    return 1;
}

uint32_t decodeUtf8(const char* text, size_t length, size_t& pos)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    const uint8_t c = s[pos];
    const int n = utf8CharLength(text + pos);
    if (n == 1) {
        ++pos;
        return c < 0x80 ? c : 0xFFFD;
    }
    if (pos + n > length) {
        ++pos;
        return 0xFFFD;
    }
    uint32_t cp = c & (0xFF >> (n + 1));
    for (int i = 1; i < n; ++i) {
        if ((s[pos + i] & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (s[pos + i] & 0x3F);
    }
    static const uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += n;
    return cp;
}

// --------------------------------------------------------------- layout -------

uint32_t layoutGlyphs(const FontData& font, const LayoutSettings& settings, const char* text, size_t length,
                      int32_t, LayoutBuffer& buffer)
{
    buffer.settings = settings;
    buffer.codepoints.clear();
    buffer.glyphs.clear();
    buffer.glyphFlags.clear();
    for (size_t pos = 0; pos < length;) {
        const uint32_t c = decodeUtf8(text, length, pos);
        uint32_t flags = 0;
        uint32_t glyph = 0;
        if (c == '\n')
            flags = kGlyphNewline | kGlyphSkipped;
        else if (isControl(c))
            flags = kGlyphSkipped;
        else
            glyph = font.glyphIndex(c);
        buffer.codepoints.push_back(c);
        buffer.glyphs.push_back(glyph);
        buffer.glyphFlags.push_back(flags);
    }
    buffer.glyphs.push_back(kGlyphListEnd);
    return static_cast<uint32_t>(buffer.codepoints.size());
}

int32_t breakLines(const FontData& font, const LayoutSettings& settings, const char* text, size_t length,
                   float maxWidth, const std::vector<uint32_t>& breakChars, const std::vector<uint32_t>& newlineChars,
                   const std::vector<uint32_t>& trimChars, int32_t capacity, LineRecord* lines)
{
    if (capacity <= 0 || !lines)
        return 0;
    const float unit = settings.fontSize * settings.layoutScale;
    int32_t count = 0;
    size_t start = 0;
    auto finish = [&](size_t end, float width, int32_t glyphs) {
        // Trailing trim characters leave the line.
        size_t trimmedEnd = end;
        while (trimmedEnd > start && contains(trimChars, static_cast<uint8_t>(text[trimmedEnd - 1])))
            --trimmedEnd;
        LineRecord& line = lines[count++];
        line.start = static_cast<int32_t>(start);
        line.end = static_cast<int32_t>(trimmedEnd);
        line.width = width;
        line.glyphs = glyphs;
        line.flags = 0;
    };
    while (start < length && count < capacity) {
        float width = 0;
        uint32_t previous = 0;
        int32_t glyphs = 0;
        size_t pos = start;
        size_t lastBreak = 0;  // position after a break character, 0: none
        float widthAtBreak = 0;
        int32_t glyphsAtBreak = 0;
        bool done = false;
        while (pos < length) {
            const size_t at = pos;
            const uint32_t c = decodeUtf8(text, length, pos);
            if (contains(newlineChars, c)) {
                finish(at, width, glyphs);
                start = pos;
                done = true;
                break;
            }
            const uint32_t g = isControl(c) ? 0 : font.glyphIndex(c);
            const GlyphRecord* record = isControl(c) ? nullptr : font.glyph(g);
            float advance = record ? record->advance * unit : 0.0f;
            if (glyphs > 0 && record)
                advance += font.kerning(previous, g) * unit * kernScale(settings);
            if (width + advance > maxWidth && lastBreak > start) {
                finish(lastBreak, widthAtBreak, glyphsAtBreak);
                start = lastBreak;
                while (start < length && contains(trimChars, static_cast<uint8_t>(text[start])))
                    ++start;
                done = true;
                break;
            }
            width += advance;
            ++glyphs;
            previous = g;
            if (contains(breakChars, c)) {
                lastBreak = pos;
                widthAtBreak = width;
                glyphsAtBreak = glyphs;
            }
        }
        if (!done) {
            finish(length, width, glyphs);
            start = length;
        }
    }
    return count;
}

namespace {

// Calls emit(glyph record, x, baseline y) for every glyph with an outline,
// lines going down the y axis as the layout counts it.
template <class Emit>
void walkGlyphs(const FontData& font, const LayoutSettings& settings, const char* text, const LineRecord* lines,
                int32_t lineCount, Emit emit)
{
    const float unit = settings.fontSize * settings.layoutScale;
    for (int32_t li = 0; li < lineCount; ++li) {
        const LineRecord& line = lines[li];
        if (line.start < 0 || line.end < line.start)
            continue;
        const float baseline = static_cast<float>(li) * settings.lineSpacing * settings.fontSize;
        float pen = settings.alignment == kAlignCenter ? -0.5f * line.width : 0.0f;
        uint32_t previous = 0;
        bool first = true;
        const size_t end = static_cast<size_t>(line.end);
        for (size_t pos = static_cast<size_t>(line.start); pos < end;) {
            const uint32_t c = decodeUtf8(text, end, pos);
            if (isControl(c))
                continue;
            const uint32_t g = font.glyphIndex(c);
            const GlyphRecord* record = font.glyph(g);
            if (!record)
                continue;
            if (!first)
                pen += font.kerning(previous, g) * unit * kernScale(settings);
            if (!record->empty())
                emit(*record, pen, baseline);
            pen += record->advance * unit;
            previous = g;
            first = false;
        }
    }
}

} // namespace

void countGeometry(const FontData& font, const LayoutSettings& settings, const char* text, const LineRecord* lines,
                   int32_t lineCount, int32_t vertexCount[2], int32_t triangleCount[2])
{
    int32_t quads = 0;
    walkGlyphs(font, settings, text, lines, lineCount, [&](const GlyphRecord&, float, float) { ++quads; });
    // 16-bit indices: at most 16384 quads.
    quads = std::min(quads, 16384);
    vertexCount[0] = quads * 4;
    triangleCount[0] = quads * 2;
    vertexCount[1] = triangleCount[1] = 0;
}

void buildGeometry(const FontData& font, const LayoutSettings& settings, const char* text, const LineRecord* lines,
                   int32_t lineCount, Vertex* vertices[2], Triangle* triangles[2], int32_t vertexEnd[2],
                   int32_t triangleEnd[2])
{
    const float fs = settings.fontSize;
    int32_t quad = 0;
    walkGlyphs(font, settings, text, lines, lineCount, [&](const GlyphRecord& g, float pen, float baseline) {
        if (quad >= 16384)
            return;
        // y counts downwards: the glyph's top is above the baseline.
        const float x0 = pen + g.xmin * fs, x1 = pen + g.xmax * fs;
        const float yBottom = baseline - g.ymin * fs, yTop = baseline - g.ymax * fs;
        const float bandScale = static_cast<float>(g.bandCount) / (g.ymax - g.ymin);
        const struct {
            float x, y, u, v;
        } corners[4] = {{x0, yBottom, g.xmin, g.ymin},
                        {x1, yBottom, g.xmax, g.ymin},
                        {x1, yTop, g.xmax, g.ymax},
                        {x0, yTop, g.xmin, g.ymax}};
        for (int i = 0; i < 4; ++i) {
            Vertex& v = vertices[0][quad * 4 + i];
            std::memset(&v, 0, sizeof v);
            v.position[0] = corners[i].x;
            v.position[1] = corners[i].y;
            v.em[0] = corners[i].u;
            v.em[1] = corners[i].v;
            v.bandData[0] = static_cast<float>(g.bandStart);
            v.bandData[1] = static_cast<float>(g.bandCount);
            v.glyphData[0] = bandScale;
            v.glyphData[1] = -g.ymin * bandScale;
            v.glyphData[2] = static_cast<float>(g.curveStart);
            v.glyphData[3] = static_cast<float>(g.curveCount);
            v.color = 0xFFFFFFFFu;
        }
        const uint16_t b = static_cast<uint16_t>(quad * 4);
        triangles[0][quad * 2] = Triangle{{b, uint16_t(b + 1), uint16_t(b + 2)}};
        // The second triangle as the layout hands it on: (1, 2, 3); its
        // users turn it into (0, 3, 2) so that the pair covers the quad.
        triangles[0][quad * 2 + 1] = Triangle{{uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 3)}};
        ++quad;
    });
    vertexEnd[0] = quad * 4;
    triangleEnd[0] = quad * 2;
    vertexEnd[1] = triangleEnd[1] = 0;
}

void extractCurvesAndBands(const FontData& font, uint8_t* curveData, uint8_t* bandData)
{
    const FontHeader& h = font.header();
    if (curveData)
        std::memcpy(curveData, font.curveBytes(), size_t(h.curveTextureWidth) * h.curveTextureHeight * 8);
    if (bandData)
        std::memcpy(bandData, font.bandBytes(), size_t(h.bandTextureWidth) * h.bandTextureHeight * 8);
}

// ------------------------------------------------------------ rasteriser ------

bool rasterizeGlyph(const GlyphRecord& glyph, const uint8_t* curveData, int32_t curveWidth, int32_t curveHeight,
                    const uint8_t* bandData, int32_t bandWidth, int32_t bandHeight, const float offset[2],
                    const float scale[2], uint32_t, uint8_t* pixels, int32_t width, int32_t height)
{
    if (!pixels || width <= 0 || height <= 0 || !curveData || !bandData || curveWidth <= 0 || curveHeight <= 0 ||
        bandWidth <= 0 || bandHeight <= 0 || !(scale[0] > 0) || !(scale[1] > 0))
        return false;
    std::memset(pixels, 0, size_t(width) * height);
    if (glyph.empty() || glyph.bandCount == 0)
        return true;
    const uint64_t curveTexels = uint64_t(curveWidth) * curveHeight;
    const uint64_t bandTexels = uint64_t(bandWidth) * bandHeight;
    auto bandTexel = [&](uint64_t index, uint16_t out[4]) {
        if (index >= bandTexels)
            return false;
        std::memcpy(out, bandData + index * 8, 8);
        return true;
    };
    auto curveTexel = [&](uint64_t index, float out[4]) {
        if (index >= curveTexels)
            return false;
        uint16_t h[4];
        std::memcpy(h, curveData + index * 8, 8);
        for (int i = 0; i < 4; ++i)
            out[i] = fromHalf(h[i]);
        return true;
    };

    // Each band's curves, flattened into segments in texel space.
    struct Segment {
        float x0, y0, x1, y1;
    };
    const uint32_t bands = std::min<uint32_t>(glyph.bandCount, kMaxBands);
    std::vector<std::vector<Segment>> segments(bands);
    for (uint32_t b = 0; b < bands; ++b) {
        uint16_t header[4];
        if (!bandTexel(uint64_t(glyph.bandStart) + b, header))
            return false;
        const uint64_t listStart = uint64_t(header[1]) | (uint64_t(header[2]) << 16);
        for (uint32_t k = 0; k < header[0]; ++k) {
            uint16_t ref[4];
            if (!bandTexel(listStart + k, ref))
                return false;
            const uint64_t c = uint64_t(ref[0]) | (uint64_t(ref[1]) << 16);
            float a[4], d[4];
            if (!curveTexel(c, a) || !curveTexel(c + 1, d))
                return false;
            const Point p0{a[0] * scale[0] + offset[0], a[1] * scale[1] + offset[1]};
            const Point p1{a[2] * scale[0] + offset[0], a[3] * scale[1] + offset[1]};
            const Point p2{d[0] * scale[0] + offset[0], d[1] * scale[1] + offset[1]};
            Point last = p0;
            for (int s = 1; s <= kFlattenSteps; ++s) {
                const float t = static_cast<float>(s) / kFlattenSteps, u = 1 - t;
                const Point p{u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x, u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y};
                segments[b].push_back({last.x, last.y, p.x, p.y});
                last = p;
            }
        }
    }

    const float bandLow = glyph.ymin * scale[1] + offset[1];
    const float bandSpan = (glyph.ymax - glyph.ymin) * scale[1];
    constexpr int kSub = 4;
    std::vector<float> row(size_t(width) + 1);
    std::vector<std::pair<float, int>> crossings;
    for (int32_t y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), 0.0f);
        for (int s = 0; s < kSub; ++s) {
            const float sy = static_cast<float>(y) + (static_cast<float>(s) + 0.5f) / kSub;
            int b = static_cast<int>(std::floor((sy - bandLow) / bandSpan * static_cast<float>(bands)));
            b = std::max(0, std::min(static_cast<int>(bands) - 1, b));
            crossings.clear();
            for (const Segment& g : segments[b]) {
                // Half-open in y so shared end points count once.
                if ((g.y0 <= sy && g.y1 > sy) || (g.y1 <= sy && g.y0 > sy)) {
                    const float t = (sy - g.y0) / (g.y1 - g.y0);
                    crossings.push_back({g.x0 + t * (g.x1 - g.x0), g.y1 > g.y0 ? 1 : -1});
                }
            }
            std::sort(crossings.begin(), crossings.end());
            int winding = 0;
            for (size_t i = 0; i + 1 < crossings.size(); ++i) {
                winding += crossings[i].second;
                if (winding == 0)
                    continue;
                // Span [xa, xb) covered on this sub-scanline.
                const float xa = std::max(0.0f, crossings[i].first);
                const float xb = std::min(static_cast<float>(width), crossings[i + 1].first);
                if (!(xb > xa))
                    continue;
                const int ia = static_cast<int>(xa), ib = static_cast<int>(xb);
                if (ia == ib) {
                    row[ia] += (xb - xa) / kSub;
                    continue;
                }
                row[ia] += (static_cast<float>(ia + 1) - xa) / kSub;
                for (int x = ia + 1; x < ib; ++x)
                    row[x] += 1.0f / kSub;
                if (ib < width)
                    row[ib] += (xb - static_cast<float>(ib)) / kSub;
            }
        }
        for (int32_t x = 0; x < width; ++x)
            pixels[size_t(y) * width + x] =
                static_cast<uint8_t>(std::lround(std::min(1.0f, std::max(0.0f, row[x])) * 255.0f));
    }
    return true;
}

// ------------------------------------------------------------- conversion -----

struct FontDescription::Impl {
    std::vector<uint8_t> bytes;  // the file and a zero tail
    size_t size = 0;
    uint32_t fontOffset = 0;
    stbtt_fontinfo info{};
    uint32_t tables[16] = {};    // offsets of the tables below, 0: missing
    uint32_t lengths[16] = {};
    int unitsPerEm = 0;
};

FontDescription::FontDescription() = default;
FontDescription::~FontDescription() = default;

namespace {

// ------------------------------------------------ TrueType structure checks ---
// The outline reader trusts the tables it follows; these checks run first.

// What a check found wrong, for the caller's message (when it wants one).
bool refuseFont(std::string* why, const std::string& what)
{
    if (why)
        *why = what;
    return false;
}

std::string tableTag(const uint8_t* tag)
{
    std::string text = "'";
    for (int i = 0; i < 4; ++i)
        text += tag[i] >= 0x20 && tag[i] < 0x7F ? char(tag[i]) : '?';
    return text + "'";
}

// Table directory of one font at offset: every record inside the data.
bool directoryFits(const uint8_t* data, uint32_t size, uint32_t offset, std::string* why = nullptr)
{
    if (uint64_t(offset) + 12 > size)
        return refuseFont(why, "the font's table directory starts past the end of the data");
    const uint64_t numTables = be16(data + offset + 4);
    if (uint64_t(offset) + 12 + 16 * numTables > size)
        return refuseFont(why, "the table directory of " + std::to_string(numTables) +
                                   " tables runs past the end of the data");
    for (uint64_t i = 0; i < numTables; ++i) {
        const uint8_t* record = data + offset + 12 + 16 * i;
        const uint64_t tableOffset = be32(record + 8);
        const uint64_t length = be32(record + 12);
        if (tableOffset > size || tableOffset + length > size)
            return refuseFont(why, "table " + tableTag(record) + " (offset " + std::to_string(tableOffset) +
                                       ", length " + std::to_string(length) + ") runs past the end of the data (" +
                                       std::to_string(size) + " bytes)");
    }
    return true;
}

struct Table {
    uint32_t offset = 0;
    uint32_t length = 0;
    bool present = false;
};

Table findTable(const uint8_t* data, uint32_t fontOffset, const char* tag)
{
    const uint32_t numTables = be16(data + fontOffset + 4);
    for (uint32_t i = 0; i < numTables; ++i) {
        const uint8_t* record = data + fontOffset + 12 + 16 * i;
        if (std::memcmp(record, tag, 4) != 0)
            continue;
        // stb_truetype's look-up answers 0 for a missing table, so it takes a
        // table at offset 0 for one the font lacks (no 'maxp': 65535 glyphs).
        // The checks see the tables it reads, or they would check others.
        const uint32_t offset = be32(record + 8);
        if (offset == 0)
            return {};
        return {offset, be32(record + 12), true};
    }
    return {};
}

bool cmapSubtableFits(const uint8_t* data, uint32_t size, uint64_t at, std::string* why)
{
    if (at + 4 > size)
        return refuseFont(why, "runs past the end of the data");
    const uint16_t format = be16(data + at);
    switch (format) {
    case 0:
    case 2:
    case 4:
    case 6: {
        const uint64_t length = be16(data + at + 2);
        if (at + length > size || length < 6)
            return refuseFont(why, "of format " + std::to_string(format) + " and length " + std::to_string(length) +
                                       (length < 6 ? " is too short" : " runs past the end of the data"));
        if (format == 4) {
            if (length < 14)
                return refuseFont(why, "of format 4 is too short for its header");
            const uint64_t segCountX2 = be16(data + at + 6);
            const uint64_t rangeShift = be16(data + at + 12);
            // end codes, pad, start codes, deltas and range offsets
            if (14 + segCountX2 * 4 + 2 > length || rangeShift > segCountX2)
                return refuseFont(why, "of format 4 has segments (" + std::to_string(segCountX2 / 2) +
                                           ") or a range shift that its length does not hold");
        } else if (format == 6) {
            if (length < 10 || 10 + 2 * uint64_t(be16(data + at + 8)) > length)
                return refuseFont(why, "of format 6 has more glyph ids than its length holds");
        }
        return true;
    }
    case 12:
    case 13: {
        if (at + 16 > size)
            return refuseFont(why, "of format " + std::to_string(format) + " runs past the end of the data");
        const uint64_t groups = be32(data + at + 12);
        if (at + 16 + groups * 12 > size)
            return refuseFont(why, "of format " + std::to_string(format) + " has " + std::to_string(groups) +
                                       " groups, more than the data holds");
        // Glyph ids are 16-bit, but these groups carry 32-bit ones, which
        // stb_truetype hands on unchecked: its metrics look-up reads at twice
        // the id past the 'hmtx' table, far outside the font.
        for (uint64_t g = 0; g < groups; ++g) {
            const uint8_t* group = data + at + 16 + 12 * g;
            const uint64_t first = be32(group), last = be32(group + 4), glyph = be32(group + 8);
            if (first <= last && glyph + (format == 12 ? last - first : 0) > 0xFFFF)
                return refuseFont(why, "of format " + std::to_string(format) + " maps characters to glyph " +
                                           std::to_string(glyph + (format == 12 ? last - first : 0)) +
                                           ", past the 16-bit glyph ids");
        }
        return true;
    }
    default:
        return true;  // stb_truetype answers glyph 0 for formats it does not read
    }
}

// A simple glyph's contour ends must rise and its flags fit the glyph. stb
// also reads one point past a contour that starts off the curve at the very
// last point, so such an outline is refused.
bool simpleGlyphIsSane(const uint8_t* glyph, uint64_t length, int16_t contours, std::string* why)
{
    if (contours == 0)
        return true;
    const uint64_t endsEnd = 10 + 2 * uint64_t(contours);
    if (endsEnd + 2 > length)
        return refuseFont(why, "its " + std::to_string(contours) + " contour ends run past the glyph");
    std::vector<uint32_t> starts;
    int64_t previous = -1;
    for (int16_t j = 0; j < contours; ++j) {
        const int64_t e = be16(glyph + 10 + 2 * j);
        if (e <= previous)
            return refuseFont(why, "its contour ends do not rise");
        starts.push_back(uint32_t(previous + 1));
        previous = e;
    }
    const uint64_t points = uint64_t(previous) + 1;
    uint64_t at = endsEnd + 2 + be16(glyph + endsEnd);  // past the instructions
    std::vector<uint8_t> flags;
    flags.reserve(points);
    while (flags.size() < points) {
        if (at >= length)
            return refuseFont(why, "its point flags run past the glyph");
        const uint8_t f = glyph[at++];
        flags.push_back(f);
        if (f & 8) {
            if (at >= length)
                return refuseFont(why, "its point flags run past the glyph");
            for (uint32_t r = glyph[at++]; r > 0 && flags.size() < points; --r)
                flags.push_back(f);
        }
    }
    for (uint32_t s : starts)
        if (s + 1 >= points && !(flags[s] & 1))
            return refuseFont(why, "a contour starts off the curve at its last point");
    return true;
}

// Composite glyphs name other glyphs; a chain that leads back to itself would
// make stb_truetype recurse without end while it builds the outline.
bool compositesAreAcyclic(const uint8_t* data, const Table& glyf, const Table& loca, const Table& head,
                          const Table& maxp, std::string* why)
{
    if (!glyf.present || !loca.present || !maxp.present || head.length < 54)
        return true;  // checked by the caller
    const uint32_t numGlyphs = be16(data + maxp.offset + 4);
    const bool longOffsets = be16(data + head.offset + 50) != 0;
    const uint64_t entry = longOffsets ? 4 : 2;
    if ((uint64_t(numGlyphs) + 1) * entry > loca.length)
        return true;
    auto glyphRange = [&](uint32_t g, uint64_t& start, uint64_t& end) {
        const uint8_t* p = data + loca.offset + g * entry;
        start = longOffsets ? be32(p) : uint64_t(be16(p)) * 2;
        end = longOffsets ? be32(p + entry) : uint64_t(be16(p + entry)) * 2;
        return start < end && end <= glyf.length;
    };
    std::vector<std::vector<uint32_t>> children(numGlyphs);
    for (uint32_t g = 0; g < numGlyphs; ++g) {
        uint64_t start, end;
        if (!glyphRange(g, start, end)) {
            // stb_truetype reads a glyph whose end lies before its start as
            // if it had data: such a glyph could hide a loop of components.
            if (start > end)
                return refuseFont(why, "'glyf': glyph " + std::to_string(g) + " ends before it starts ('loca')");
            continue;
        }
        if (end - start < 10)  // too short for the header stb_truetype reads anyway
            return refuseFont(why, "'glyf': glyph " + std::to_string(g) + " is " + std::to_string(end - start) +
                                       " bytes long, too short for its header");
        const uint8_t* p = data + glyf.offset + start;
        const int16_t contours = int16_t(be16(p));
        if (contours >= 0) {
            if (!simpleGlyphIsSane(p, end - start, contours, why)) {
                if (why)
                    *why = "'glyf': glyph " + std::to_string(g) + ": " + *why;
                return false;
            }
            continue;
        }
        uint64_t at = start + 10;
        for (;;) {
            if (at + 4 > end)
                return refuseFont(why, "'glyf': glyph " + std::to_string(g) + " has a component record cut short");
            const uint16_t flags = be16(data + glyf.offset + at);
            const uint16_t child = be16(data + glyf.offset + at + 2);
            if (child < numGlyphs)
                children[g].push_back(child);
            // stb_truetype reads the two arguments only when they are offsets
            // (ARGS_ARE_XY_VALUES); for matched points it reads the next field
            // where the arguments lie. The walk follows its reading, since the
            // loops it would recurse into are the ones that matter.
            at += 4 + ((flags & 2) ? ((flags & 1) ? 4 : 2) : 0);
            if (flags & 8)
                at += 2;
            else if (flags & 0x40)
                at += 4;
            else if (flags & 0x80)
                at += 8;
            if (!(flags & 0x20))
                break;
        }
    }
    // Depth-first walk with three colours; iterative so hostile data cannot
    // exhaust the stack here either. A long chain without a loop would exhaust
    // stb_truetype's stack all the same (one call per level, on a reader
    // thread's stack), so the levels of nesting are counted too: fonts nest
    // components a few levels deep.
    constexpr uint32_t kMaxComponentLevels = 32;
    std::vector<uint8_t> colour(numGlyphs, 0);
    std::vector<uint32_t> levels(numGlyphs, 1);
    std::vector<std::pair<uint32_t, size_t>> stack;
    for (uint32_t root = 0; root < numGlyphs; ++root) {
        if (colour[root] || children[root].empty())
            continue;
        stack.push_back({root, 0});
        colour[root] = 1;
        while (!stack.empty()) {
            auto& top = stack.back();
            if (top.second == children[top.first].size()) {
                for (uint32_t child : children[top.first])
                    levels[top.first] = std::max(levels[top.first], levels[child] + 1);
                if (levels[top.first] > kMaxComponentLevels)
                    return refuseFont(why, "'glyf': the components of glyph " + std::to_string(top.first) +
                                               " nest more than " + std::to_string(kMaxComponentLevels) + " levels");
                colour[top.first] = 2;
                stack.pop_back();
                continue;
            }
            const uint32_t next = children[top.first][top.second++];
            if (colour[next] == 1)
                return refuseFont(why, "'glyf': the components of glyph " + std::to_string(next) +
                                           " lead back to it");
            if (colour[next] == 0) {
                colour[next] = 1;
                stack.push_back({next, 0});
            }
        }
    }
    return true;
}

bool checkTrueTypeTables(const uint8_t* data, uint32_t size, uint32_t fontOffset, std::string* why = nullptr)
{
    if (!directoryFits(data, size, fontOffset, why))
        return false;
    const Table cmap = findTable(data, fontOffset, "cmap");
    const Table head = findTable(data, fontOffset, "head");
    const Table hhea = findTable(data, fontOffset, "hhea");
    const Table hmtx = findTable(data, fontOffset, "hmtx");
    const Table maxp = findTable(data, fontOffset, "maxp");
    const Table loca = findTable(data, fontOffset, "loca");
    const Table glyf = findTable(data, fontOffset, "glyf");
    // A 'maxp' may be missing (stb_truetype then counts 65535 glyphs).
    const struct {
        const Table& table;
        const char* tag;
        uint32_t least;  // bytes read without a look at the length
        bool optional;
    } needed[] = {{cmap, "cmap", 4, false},
                  {head, "head", 54, false},
                  {hhea, "hhea", 36, false},
                  {hmtx, "hmtx", 0, false},
                  {maxp, "maxp", 6, true}};
    for (const auto& n : needed) {
        if (!n.table.present && n.optional)
            continue;
        if (!n.table.present)
            return refuseFont(why, std::string("no '") + n.tag + "' table (or one at offset 0)");
        if (n.table.length < n.least)
            return refuseFont(why, std::string("the '") + n.tag + "' table is " + std::to_string(n.table.length) +
                                       " bytes long, shorter than the " + std::to_string(n.least) + " read from it");
    }

    const uint64_t numEncodings = be16(data + cmap.offset + 2);
    if (4 + numEncodings * 8 > cmap.length)
        return refuseFont(why, "the " + std::to_string(numEncodings) + " encoding records of 'cmap' run past its " +
                                   std::to_string(cmap.length) + " bytes");
    for (uint64_t i = 0; i < numEncodings; ++i) {
        const uint64_t sub = be32(data + cmap.offset + 4 + 8 * i + 4);
        if (sub >= cmap.length)
            return refuseFont(why, "'cmap' subtable " + std::to_string(i) + " starts at " + std::to_string(sub) +
                                       ", past the table's " + std::to_string(cmap.length) + " bytes");
        if (!cmapSubtableFits(data, size, cmap.offset + sub, why)) {
            if (why)
                *why = "'cmap' subtable " + std::to_string(i) + " " + *why;
            return false;
        }
    }

    if (!compositesAreAcyclic(data, glyf, loca, head, maxp, why))
        return false;
    const uint64_t numGlyphs = maxp.present ? be16(data + maxp.offset + 4) : 0xffff;
    // Text is laid out by the vertical extent; a font without one cannot be.
    const int16_t ascender = int16_t(be16(data + hhea.offset + 4)), descender = int16_t(be16(data + hhea.offset + 6));
    if (ascender <= descender)
        return refuseFont(why, "'hhea' gives an ascender (" + std::to_string(ascender) +
                                   ") not above its descender (" + std::to_string(descender) + ")");
    const uint64_t numHMetrics = be16(data + hhea.offset + 34);
    if (numHMetrics == 0 || numHMetrics * 4 > hmtx.length)
        return refuseFont(why, "'hhea' gives " + std::to_string(numHMetrics) + " horizontal metrics, which the " +
                                   std::to_string(hmtx.length) + " bytes of 'hmtx' " +
                                   (numHMetrics == 0 ? "cannot serve" : "do not hold"));
    if (glyf.present) {
        if (!loca.present || !maxp.present)
            return refuseFont(why, std::string("a 'glyf' table without ") + (loca.present ? "'maxp'" : "'loca'"));
        const bool longOffsets = be16(data + head.offset + 50) != 0;
        const uint64_t entry = longOffsets ? 4 : 2;
        if ((numGlyphs + 1) * entry > loca.length)
            return refuseFont(why, "'loca' (" + std::to_string(loca.length) + " bytes) is too short for the " +
                                       std::to_string(numGlyphs) + " glyphs of 'maxp'");
        for (uint64_t g = 0; g <= numGlyphs; ++g) {
            const uint8_t* p = data + loca.offset + g * entry;
            const uint64_t at = longOffsets ? be32(p) : uint64_t(be16(p)) * 2;
            if (at > glyf.length)
                return refuseFont(why, "'loca' places glyph " + std::to_string(g) + " at " + std::to_string(at) +
                                           ", past the " + std::to_string(glyf.length) + " bytes of 'glyf'");
        }
    }
    return true;
}


enum TableSlot { kCmap, kGlyf, kLoca, kHhea, kHmtx, kMaxp, kHead, kName, kOs2, kPost, kSlotCount };
const char* const kTableTags[kSlotCount] = {"cmap", "glyf", "loca", "hhea", "hmtx", "maxp", "head", "name", "OS/2",
                                            "post"};

bool isKnownSignature(const uint8_t* d)
{
    static const uint8_t kSignatures[][4] = {
        {'1', 0, 0, 0}, {'t', 'y', 'p', '1'}, {'O', 'T', 'T', 'O'}, {0, 1, 0, 0}, {'t', 'r', 'u', 'e'},
    };
    for (const auto& sig : kSignatures)
        if (std::memcmp(d, sig, 4) == 0)
            return true;
    return false;
}

} // namespace

bool isTrueTypeData(const uint8_t* data, uint32_t size, std::string* why)
{
    if (!data || size < 4)
        return refuseFont(why, "the data is " + std::to_string(data ? size : 0) + " bytes long, too short for a font");
    if (std::memcmp(data, "ttcf", 4) == 0) {
        // A collection: its header and its first font's directory must be
        // present, since the first font is the one used.
        if (size < 16)
            return refuseFont(why, "the collection's header is cut short");
        if (be32(data + 8) == 0)
            return refuseFont(why, "the collection holds no font");
        return directoryFits(data, size, be32(data + 12), why);
    }
    if (!isKnownSignature(data))
        return refuseFont(why, "no font signature (TrueType, OpenType or collection) at its start");
    return directoryFits(data, size, 0, why);
}

bool hasSaneTrueTypeTables(const uint8_t* data, uint32_t size, uint32_t fontOffset, std::string* why)
{
    if (!data)
        return refuseFont(why, "no data");
    return checkTrueTypeTables(data, size, fontOffset, why);
}

uint32_t parseTrueType(const uint8_t* data, size_t size, FontDescription& out)
{
    out.impl.reset();
    if (!data || size < 12 || size > (size_t(1) << 30))
        return kInvalid;
    uint32_t offset = 0;
    const uint32_t signature = be32(data);
    if (signature == makeTag('t', 't', 'c', 'f')) {
        if (size < 16)
            return kCorrupt;
        if (be32(data + 8) == 0)
            return kFontIndex;
        offset = be32(data + 12);
        if (offset > size - 12)
            return kCorrupt;
    }
    const uint32_t version = be32(data + offset);
    if (version != 0x00010000u && version != makeTag('t', 'r', 'u', 'e') && version != makeTag('O', 'T', 'T', 'O'))
        return kInvalid;
    const uint32_t numTables = be16(data + offset + 4);
    if (uint64_t(offset) + 12 + uint64_t(numTables) * 16 > size)
        return kCorrupt;
    auto impl = std::make_unique<FontDescription::Impl>();
    for (uint32_t i = 0; i < numTables; ++i) {
        const uint8_t* record = data + offset + 12 + i * 16;
        const uint32_t tableOffset = be32(record + 8), length = be32(record + 12);
        if (tableOffset > size || length > size - tableOffset)
            return kCorrupt;
        for (int slot = 0; slot < kSlotCount; ++slot)
            if (std::memcmp(record, kTableTags[slot], 4) == 0) {
                impl->tables[slot] = tableOffset;
                impl->lengths[slot] = length;
            }
    }
    const struct {
        TableSlot slot;
        Result missing;
    } required[] = {{kHead, kCorrupt}, {kName, kMissingName}, {kMaxp, kMissingMaxp}, {kHhea, kMissingHhea},
                    {kHmtx, kMissingHmtx}, {kCmap, kMissingCmap}, {kLoca, kMissingLoca}, {kGlyf, kMissingGlyf}};
    for (const auto& r : required)
        if (impl->tables[r.slot] == 0)
            return r.missing;
    if (impl->lengths[kHead] < 54)
        return kCorrupt;
    const uint8_t* head = data + impl->tables[kHead];
    impl->unitsPerEm = be16(head + 18);
    if (impl->unitsPerEm < 16 || impl->unitsPerEm > 16384)
        return kUnits;
    if (be16(head + 50) > 1)
        return kLocaFormat;
    if (impl->lengths[kMaxp] < 6)
        return kCorrupt;
    const uint32_t maxpVersion = be32(data + impl->tables[kMaxp]);
    if (maxpVersion != 0x00005000u && maxpVersion != 0x00010000u)
        return kMaxpVersion;
    if (impl->lengths[kHhea] < 36)
        return kHheaData;
    if (!checkTrueTypeTables(data, static_cast<uint32_t>(size), offset))
        return kCorrupt;

    impl->size = size;
    impl->fontOffset = offset;
    impl->bytes.assign(data, data + size);
    impl->bytes.resize(size + kTailPadding, 0);
    if (!stbtt_InitFont(&impl->info, impl->bytes.data(), static_cast<int>(offset)))
        return kCorrupt;
    if (impl->info.index_map == 0)
        return kCmapData;
    // Glyph locations must lie inside the file.
    if (impl->info.numGlyphs <= 0 || impl->info.numGlyphs > 65535)
        return kCorrupt;
    const uint64_t locaNeed = uint64_t(impl->info.numGlyphs + 1) * (impl->info.indexToLocFormat ? 4 : 2);
    if (locaNeed > impl->lengths[kLoca])
        return kCorrupt;
    out.impl = std::move(impl);
    return kOk;
}

namespace {

// Outline of one glyph as quadratic curves in em units.
bool glyphCurves(const FontDescription::Impl& font, int glyph, std::vector<Curve>& curves)
{
    curves.clear();
    // A glyph's outline must lie inside the 'glyf' table.
    const stbtt_fontinfo& info = font.info;
    const uint8_t* loca = font.bytes.data() + font.tables[kLoca];
    uint32_t start, end;
    if (info.indexToLocFormat == 0) {
        start = uint32_t(be16(loca + glyph * 2)) * 2;
        end = uint32_t(be16(loca + glyph * 2 + 2)) * 2;
    } else {
        start = be32(loca + glyph * 4);
        end = be32(loca + glyph * 4 + 4);
    }
    if (start > end || end > font.lengths[kGlyf])
        return false;
    stbtt_vertex* vertices = nullptr;
    const int count = stbtt_GetGlyphShape(&info, glyph, &vertices);
    const float s = 1.0f / static_cast<float>(font.unitsPerEm);
    Point pen{0, 0};
    Point startPoint{0, 0};
    for (int i = 0; i < count; ++i) {
        const stbtt_vertex& v = vertices[i];
        const Point p{v.x * s, v.y * s};
        switch (v.type) {
        case STBTT_vmove:
            if (pen.x != startPoint.x || pen.y != startPoint.y)
                curves.push_back({pen, {(pen.x + startPoint.x) * 0.5f, (pen.y + startPoint.y) * 0.5f}, startPoint});
            startPoint = p;
            break;
        case STBTT_vline:
            curves.push_back({pen, {(pen.x + p.x) * 0.5f, (pen.y + p.y) * 0.5f}, p});
            break;
        case STBTT_vcurve:
            curves.push_back({pen, {v.cx * s, v.cy * s}, p});
            break;
        case STBTT_vcubic: {
            // Two quadratics approximate the cubic.
            const Point c1{v.cx * s, v.cy * s}, c2{v.cx1 * s, v.cy1 * s};
            const Point mid{(pen.x + 3 * c1.x + 3 * c2.x + p.x) / 8, (pen.y + 3 * c1.y + 3 * c2.y + p.y) / 8};
            curves.push_back({pen, {(pen.x + 3 * c1.x) / 4, (pen.y + 3 * c1.y) / 4}, mid});
            curves.push_back({mid, {(3 * c2.x + p.x) / 4, (3 * c2.y + p.y) / 4}, p});
            break;
        }
        default:
            break;
        }
        pen = p;
        if (curves.size() > kMaxCurvesPerGlyph)
            break;
    }
    if (pen.x != startPoint.x || pen.y != startPoint.y)
        curves.push_back({pen, {(pen.x + startPoint.x) * 0.5f, (pen.y + startPoint.y) * 0.5f}, startPoint});
    stbtt_FreeShape(&info, vertices);
    if (curves.size() > kMaxCurvesPerGlyph)
        curves.resize(kMaxCurvesPerGlyph);
    return true;
}

void appendEntry(std::vector<uint8_t>& out, uint32_t tag, std::initializer_list<float> values)
{
    const uint32_t count = static_cast<uint32_t>(values.size());
    const size_t at = out.size();
    out.resize(at + 8 + values.size() * 4);
    std::memcpy(&out[at], &tag, 4);
    std::memcpy(&out[at + 4], &count, 4);
    size_t i = 0;
    for (float v : values)
        std::memcpy(&out[at + 8 + 4 * i++], &v, 4);
}

// The code points of the ranges (the basic plane when none is given) that
// the font has a glyph for, less the excluded ones, sorted and unique; their
// glyphs are marked used.
std::vector<CmapEntry> collectCmap(const stbtt_fontinfo& info, const std::vector<Range>& include,
                                   const std::vector<Range>& exclude, std::vector<bool>& used)
{
    std::vector<Range> ranges = include.empty() ? std::vector<Range>{{0, 0xFFFF}} : include;
    std::vector<CmapEntry> cmap;
    for (const Range& r : ranges) {
        const uint32_t lo = r.min, hi = std::min<uint32_t>(r.max, 0x10FFFF);
        for (uint32_t c = lo; c <= hi && c >= lo; ++c) {
            bool excluded = false;
            for (const Range& e : exclude)
                excluded = excluded || (c >= e.min && c <= e.max);
            if (excluded)
                continue;
            const int g = stbtt_FindGlyphIndex(&info, static_cast<int>(c));
            if (g <= 0 || g >= info.numGlyphs)
                continue;
            cmap.push_back({c, static_cast<uint32_t>(g)});
            used[size_t(g)] = true;
            if (c == 0xFFFFFFFFu)
                break;
        }
    }
    std::sort(cmap.begin(), cmap.end(), [](const CmapEntry& a, const CmapEntry& b) { return a.codepoint < b.codepoint; });
    cmap.erase(std::unique(cmap.begin(), cmap.end(),
                           [](const CmapEntry& a, const CmapEntry& b) { return a.codepoint == b.codepoint; }),
               cmap.end());
    return cmap;
}

// Glyph records with the curve and band textures they point into; the
// heights are in rows once the textures are padded.
struct SlugTextures {
    std::vector<GlyphRecord> glyphs;
    std::vector<uint16_t> curveTexels;  // 4 halves per texel
    std::vector<uint16_t> bandTexels;   // 4 values per texel
    uint32_t curveHeight = 0, bandHeight = 0;
};

// A header texel per band, then each band's list of the curves that reach
// into its height.
void appendGlyphBands(GlyphRecord& record, const std::vector<Curve>& curves, std::vector<uint16_t>& bandTexels)
{
    const uint32_t bands =
        std::max<uint32_t>(1, std::min<uint32_t>(kMaxBands, static_cast<uint32_t>((curves.size() + 3) / 4)));
    record.bandStart = static_cast<uint32_t>(bandTexels.size() / 4);
    record.bandCount = bands;
    const size_t headerAt = bandTexels.size();
    bandTexels.resize(headerAt + size_t(bands) * 4, 0);
    const float height = record.ymax - record.ymin;
    for (uint32_t b = 0; b < bands; ++b) {
        // Half-float curves may stray a little past the glyph box.
        const float lo = record.ymin + height * static_cast<float>(b) / bands - 0.01f;
        const float hi = record.ymin + height * static_cast<float>(b + 1) / bands + 0.01f;
        const uint32_t listStart = static_cast<uint32_t>(bandTexels.size() / 4);
        uint16_t count = 0;
        for (size_t i = 0; i < curves.size(); ++i) {
            const Curve& c = curves[i];
            const float cmin = std::min({c.p0.y, c.p1.y, c.p2.y}), cmax = std::max({c.p0.y, c.p1.y, c.p2.y});
            if (cmax < lo || cmin > hi)
                continue;
            const uint32_t texel = record.curveStart + static_cast<uint32_t>(i) * 2;
            const uint16_t ref[4] = {uint16_t(texel & 0xFFFF), uint16_t(texel >> 16), 0, 0};
            bandTexels.insert(bandTexels.end(), ref, ref + 4);
            ++count;
        }
        uint16_t* header = &bandTexels[headerAt + size_t(b) * 4];
        header[0] = count;
        header[1] = uint16_t(listStart & 0xFFFF);
        header[2] = uint16_t(listStart >> 16);
    }
}

void buildGlyphTextures(const FontDescription::Impl& font, const std::vector<bool>& used, float em,
                        SlugTextures& out)
{
    const stbtt_fontinfo& info = font.info;
    out.glyphs.resize(size_t(info.numGlyphs));
    std::vector<uint16_t>& curveTexels = out.curveTexels;
    std::vector<Curve> curves;
    for (int g = 0; g < info.numGlyphs; ++g) {
        GlyphRecord& record = out.glyphs[size_t(g)];
        std::memset(&record, 0, sizeof record);
        if (!used[size_t(g)])
            continue;
        int advance = 0, lsb = 0;
        stbtt_GetGlyphHMetrics(&info, g, &advance, &lsb);
        record.advance = advance * em;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        if (!stbtt_GetGlyphBox(&info, g, &x0, &y0, &x1, &y1) || !glyphCurves(font, g, curves) || curves.empty())
            continue;
        record.xmin = x0 * em, record.ymin = y0 * em, record.xmax = x1 * em, record.ymax = y1 * em;
        if (record.empty())
            continue;
        record.curveStart = static_cast<uint32_t>(curveTexels.size() / 4);
        record.curveCount = static_cast<uint32_t>(curves.size());
        for (const Curve& c : curves) {
            const uint16_t texels[8] = {toHalf(c.p0.x), toHalf(c.p0.y), toHalf(c.p1.x), toHalf(c.p1.y),
                                        toHalf(c.p2.x), toHalf(c.p2.y), 0, 0};
            curveTexels.insert(curveTexels.end(), texels, texels + 8);
        }
        appendGlyphBands(record, curves, out.bandTexels);
    }
}

// Pads both textures to whole rows; false when either would be taller than
// a texture may be.
bool padSlugTextures(SlugTextures& t)
{
    const uint64_t curveCount = t.curveTexels.size() / 4, bandCount = t.bandTexels.size() / 4;
    t.curveHeight = static_cast<uint32_t>((curveCount + kCurveTextureWidth - 1) / kCurveTextureWidth);
    t.bandHeight = static_cast<uint32_t>((bandCount + kBandTextureWidth - 1) / kBandTextureWidth);
    if (t.curveHeight > uint32_t(kMaxTextureHeight) || t.bandHeight > uint32_t(kMaxTextureHeight))
        return false;
    t.curveTexels.resize(size_t(std::max(1u, t.curveHeight)) * kCurveTextureWidth * 4, 0);
    t.bandTexels.resize(size_t(std::max(1u, t.bandHeight)) * kBandTextureWidth * 4, 0);
    return true;
}

// Kerning pairs as the outline reader answers them (its positioning table
// first, else the 'kern' table): the pairs the 'kern' table lists, and every
// pair of a small glyph set.
std::vector<KernEntry> collectKerning(const stbtt_fontinfo& info, const std::vector<bool>& used, float em)
{
    std::vector<KernEntry> kern;
    auto addPair = [&](int a, int b) {
        const int advance = stbtt_GetGlyphKernAdvance(&info, a, b);
        if (advance != 0)
            kern.push_back({uint32_t(a), uint32_t(b), advance * em});
    };
    const int kernLength = stbtt_GetKerningTableLength(&info);
    if (kernLength > 0 && kernLength < (1 << 20)) {
        std::vector<stbtt_kerningentry> table(static_cast<size_t>(kernLength));
        const int n = stbtt_GetKerningTable(&info, table.data(), kernLength);
        for (int i = 0; i < n; ++i) {
            const int a = table[size_t(i)].glyph1, b = table[size_t(i)].glyph2;
            if (a > 0 && b > 0 && a < info.numGlyphs && b < info.numGlyphs && used[size_t(a)] && used[size_t(b)])
                addPair(a, b);
        }
    }
    std::vector<int> usedGlyphs;
    for (int g = 1; g < info.numGlyphs; ++g)
        if (used[size_t(g)])
            usedGlyphs.push_back(g);
    if (usedGlyphs.size() <= 512)
        for (int a : usedGlyphs)
            for (int b : usedGlyphs)
                addPair(a, b);
    std::sort(kern.begin(), kern.end(), [](const KernEntry& x, const KernEntry& y) {
        return x.first != y.first ? x.first < y.first : x.second < y.second;
    });
    kern.erase(std::unique(kern.begin(), kern.end(),
                           [](const KernEntry& x, const KernEntry& y) {
                               return x.first == y.first && x.second == y.second;
                           }),
               kern.end());
    return kern;
}

// Font-wide metric entries: line metrics always, strike-out, cap and x
// heights and underline when the font's tables hold them.
std::vector<uint8_t> metricEntries(const FontDescription::Impl& font, float em, uint32_t& entryCount)
{
    const stbtt_fontinfo& info = font.info;
    std::vector<uint8_t> entries;
    int ascent = 0, descent = 0, lineGap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &lineGap);
    appendEntry(entries, makeTag('M', 'T', 'R', 'C'), {ascent * em, descent * em, lineGap * em});
    ++entryCount;
    const uint8_t* bytes = font.bytes.data();
    if (font.tables[kOs2] && font.lengths[kOs2] >= 30) {
        const uint8_t* os2 = bytes + font.tables[kOs2];
        appendEntry(entries, makeTag('S', 'T', 'R', 'K'),
                    {int16_t(be16(os2 + 26)) * em, int16_t(be16(os2 + 28)) * em});
        ++entryCount;
        // Cap and x heights from version 2 on.
        if (font.lengths[kOs2] >= 90 && be16(os2) >= 2) {
            appendEntry(entries, makeTag('H', 'I', 'T', 'E'),
                        {int16_t(be16(os2 + 88)) * em, int16_t(be16(os2 + 86)) * em});
            ++entryCount;
        }
    }
    if (font.tables[kPost] && font.lengths[kPost] >= 12) {
        const uint8_t* post = bytes + font.tables[kPost];
        appendEntry(entries, makeTag('U', 'N', 'D', 'R'), {int16_t(be16(post + 10)) * em, int16_t(be16(post + 8)) * em});
        ++entryCount;
    }
    return entries;
}

// The font header with the offsets of the sections that follow it; false
// when the whole would pass 2 GiB.
bool layOutFontHeader(const SlugTextures& t, size_t cmapCount, size_t kernCount, size_t entryBytes,
                      uint32_t entryCount, FontHeader& header)
{
    header.magic = kDataMagic;
    header.glyphCount = static_cast<uint32_t>(t.glyphs.size());
    header.curveTextureWidth = kCurveTextureWidth;
    header.curveTextureHeight = std::max(1u, t.curveHeight);
    header.bandTextureWidth = kBandTextureWidth;
    header.bandTextureHeight = std::max(1u, t.bandHeight);
    header.cmapCount = static_cast<uint32_t>(cmapCount);
    header.kernCount = static_cast<uint32_t>(kernCount);
    header.entryCount = entryCount;
    uint64_t at = sizeof(FontHeader);
    header.glyphOffset = static_cast<uint32_t>(at);
    at += t.glyphs.size() * sizeof(GlyphRecord);
    header.cmapOffset = static_cast<uint32_t>(at);
    at += cmapCount * sizeof(CmapEntry);
    header.kernOffset = static_cast<uint32_t>(at);
    at += kernCount * sizeof(KernEntry);
    header.entryOffset = static_cast<uint32_t>(at);
    at += entryBytes;
    header.curveOffset = static_cast<uint32_t>(at);
    at += t.curveTexels.size() * 2;
    header.bandOffset = static_cast<uint32_t>(at);
    at += t.bandTexels.size() * 2;
    if (at > 0x7FFFFFFFu)
        return false;
    header.size = static_cast<uint32_t>(at);
    return true;
}

// File header, font header, then the sections in the order of their offsets.
bool writeSlugFont(const Writer& writer, const FontHeader& header, const SlugTextures& t,
                   const std::vector<CmapEntry>& cmap, const std::vector<KernEntry>& kern,
                   const std::vector<uint8_t>& entries)
{
    const uint32_t fileHeader[4] = {kFileMagic, 1, header.size, 0};
    return writer(fileHeader, sizeof fileHeader) && writer(&header, sizeof header) &&
           writer(t.glyphs.data(), t.glyphs.size() * sizeof(GlyphRecord)) &&
           (cmap.empty() || writer(cmap.data(), cmap.size() * sizeof(CmapEntry))) &&
           (kern.empty() || writer(kern.data(), kern.size() * sizeof(KernEntry))) &&
           writer(entries.data(), entries.size()) && writer(t.curveTexels.data(), t.curveTexels.size() * 2) &&
           writer(t.bandTexels.data(), t.bandTexels.size() * 2);
}

} // namespace

uint32_t convertFont(const FontDescription& description, const uint32_t[18], const std::vector<Range>& include,
                     const std::vector<Range>& exclude, const Writer& writer, uint32_t outputType)
{
    if (!description.impl)
        return kInvalid;
    if (outputType != kOutputSlug || !writer)
        return kWrite;
    const FontDescription::Impl& font = *description.impl;
    const stbtt_fontinfo& info = font.info;
    const float em = 1.0f / static_cast<float>(font.unitsPerEm);
    std::vector<bool> used(size_t(info.numGlyphs), false);
    used[0] = true;
    const std::vector<CmapEntry> cmap = collectCmap(info, include, exclude, used);
    SlugTextures textures;
    buildGlyphTextures(font, used, em, textures);
    if (!padSlugTextures(textures))
        return kSize;
    const std::vector<KernEntry> kern = collectKerning(info, used, em);
    uint32_t entryCount = 0;
    const std::vector<uint8_t> entries = metricEntries(font, em, entryCount);
    FontHeader header{};
    if (!layOutFontHeader(textures, cmap.size(), kern.size(), entries.size(), entryCount, header))
        return kSize;
    return writeSlugFont(writer, header, textures, cmap, kern, entries) ? kOk : kWrite;
}

} // namespace GlyphKit
