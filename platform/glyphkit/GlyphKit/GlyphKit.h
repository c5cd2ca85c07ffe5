#pragma once

// A small text and vector-glyph kit: converts TrueType outlines into a
// compact font data block (glyph table, quadratic curves in a curve texture,
// horizontal bands of curve references in a band texture, metric entries),
// lays text out into glyph quads, breaks lines, and rasterises glyphs from
// the curve and band data on the CPU.
//
// Font data layout (little-endian, after the 16-byte file header that
// "slug" files begin with): FontHeader, then the sections the header points
// to. Curve texels are four half floats (x1, y1, x2, y2); a quadratic curve
// takes two texels: (p0, p1) and (p2, unused). Band texels are four 16-bit
// values: a glyph's band headers (curve count, list start low, list start
// high, 0), then the band lists (curve texel low, curve texel high, 0, 0).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace GlyphKit {

constexpr uint32_t makeTag(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
           uint32_t(uint8_t(d));
}

// Result codes of parsing and conversion; 0 is success.
enum Result : uint32_t {
    kOk = 0,
    kInvalid = makeTag('I', 'N', 'V', 'L'),
    kCorrupt = makeTag('C', 'R', 'P', 'T'),
    kFontIndex = makeTag('I', 'F', 'I', 'D'),
    kUnits = makeTag('U', 'N', 'I', 'T'),
    kLocaFormat = makeTag('L', 'O', 'C', 'A'),
    kMaxpVersion = makeTag('M', 'A', 'X', 'P'),
    kHheaData = makeTag('H', 'H', 'E', 'A'),
    kCmapData = makeTag('C', 'M', 'A', 'P'),
    kMissingName = makeTag('M', 'N', 'A', 'M'),
    kMissingLoca = makeTag('M', 'S', 'L', 'O'),
    kMissingMaxp = makeTag('M', 'S', 'M', 'P'),
    kMissingHhea = makeTag('M', 'S', 'H', 'H'),
    kMissingCmap = makeTag('M', 'S', 'C', 'M'),
    kMissingHmtx = makeTag('M', 'S', 'H', 'M'),
    kMissingGlyf = makeTag('M', 'S', 'G', 'L'),
    kWrite = makeTag('W', 'R', 'I', 'T'),
    kSize = makeTag('S', 'I', 'Z', 'E'),
};

constexpr uint32_t kOutputSlug = makeTag('s', 'l', 'u', 'g');
constexpr uint32_t kGeometryQuad = makeTag('Q', 'U', 'A', 'D');
constexpr uint32_t kAlignLeft = makeTag('L', 'E', 'F', 'T');
constexpr uint32_t kAlignCenter = makeTag('C', 'E', 'N', 'T');
constexpr uint32_t kGlyphListEnd = 0xFFFFFF;
constexpr uint32_t kFileMagic = makeTag('S', 'L', 'U', 'G');
constexpr uint32_t kDataMagic = makeTag('G', 'K', 'F', 'D');
constexpr int kCurveTextureWidth = 4096;
constexpr int kBandTextureWidth = 4096;
constexpr int kMaxTextureHeight = 4096;

struct FontHeader {
    uint32_t magic;
    uint32_t glyphCount;
    uint32_t curveTextureWidth, curveTextureHeight;
    uint32_t bandTextureWidth, bandTextureHeight;
    uint32_t cmapCount, kernCount, entryCount;
    uint32_t glyphOffset, cmapOffset, kernOffset, entryOffset, curveOffset, bandOffset;
    uint32_t size;  // of the whole font data
};

// Em units: the em square is 1 x 1.
struct GlyphRecord {
    float xmin, ymin, xmax, ymax;
    float advance;
    uint32_t curveStart, curveCount;  // first curve texel, curves
    uint32_t bandStart, bandCount;    // first band header texel, bands
    bool empty() const { return !(xmax > xmin && ymax > ymin); }
};

struct CmapEntry {
    uint32_t codepoint, glyph;
};
struct KernEntry {
    uint32_t first, second;
    float value;  // em
};

// A view of font data whose every section was checked against its size.
class FontData {
public:
    // False when the bytes are no font data of this kit or a section does
    // not fit inside them.
    static bool open(const uint8_t* data, size_t size, FontData& out);

    const FontHeader& header() const { return *header_; }
    uint32_t glyphCount() const { return header_->glyphCount; }
    // 0 (the missing glyph) for a code point the font does not map.
    uint32_t glyphIndex(uint32_t codepoint) const;
    const GlyphRecord* glyph(uint32_t index) const;
    float kerning(uint32_t first, uint32_t second) const;
    // The values of a data entry, or null; count receives their number.
    const float* entry(uint32_t tag, uint32_t* count) const;
    const uint8_t* curveBytes() const { return base_ + header_->curveOffset; }
    const uint8_t* bandBytes() const { return base_ + header_->bandOffset; }

private:
    const uint8_t* base_ = nullptr;
    const FontHeader* header_ = nullptr;
};

// Layout settings of a font.
struct LayoutSettings {
    uint32_t geometryType = kGeometryQuad;
    float fontSize = 1.0f;
    float layoutScale = 1.0f;  // scales advances and kerning
    float settings3 = 0.0f, settings4 = 0.0f;
    float lineSpacing = 1.2f;
    float settings6 = 0.0f;
    uint32_t alignment = kAlignLeft;
    uint32_t flags = 0;    // 0x10: no kerning
    uint32_t variant = 0;  // rasterisation variant
};

enum GlyphFlags : uint32_t { kGlyphSkipped = 1, kGlyphNewline = 2 };

// The working area of a layout.
struct LayoutBuffer {
    LayoutSettings settings;
    std::vector<uint32_t> codepoints;  // one per glyph, the end marker excluded
    std::vector<uint32_t> glyphs;      // ends with kGlyphListEnd
    std::vector<uint32_t> glyphFlags;
};

struct LineRecord {
    int32_t start = -1, end = -1;  // byte offsets in the text, end exclusive
    float width = 0;               // em x font size
    int32_t glyphs = -1;
    int32_t flags = 0;
};

// 17 words per vertex: 0-1 position, 2-3 reserved, 4-5 em coordinates,
// 6-7 band data (first band texel, band count), 8-11 reserved, 12-15 band
// transform (scale, offset) and curve location (first texel, count),
// 16 colour (RGBA8).
struct Vertex {
    float position[2];
    float reserved0[2];
    float em[2];
    float bandData[2];
    float reserved1[4];
    float glyphData[4];
    uint32_t color;
};
static_assert(sizeof(Vertex) == 68, "kit vertices have 17 words");

struct Triangle {
    uint16_t index[3];
};
static_assert(sizeof(Triangle) == 6, "kit triangles have three 16-bit indices");

struct Range {
    uint32_t min, max;
};

// Decoded length of the UTF-8 character that starts with the byte at text:
// 1 to 4; 1 for a stray continuation or invalid lead byte.
int utf8CharLength(const char* text);
// Decodes one character at pos and moves past it; invalid sequences give
// U+FFFD and move one byte.
uint32_t decodeUtf8(const char* text, size_t length, size_t& pos);

// Code points, glyph indices (ending with kGlyphListEnd) and flags of a text;
// lineCount < 0: the whole text. Returns the number of glyphs.
uint32_t layoutGlyphs(const FontData& font, const LayoutSettings& settings, const char* text, size_t length,
                      int32_t lineCount, LayoutBuffer& buffer);

// Breaks the text into at most capacity lines; returns how many it wrote.
int32_t breakLines(const FontData& font, const LayoutSettings& settings, const char* text, size_t length,
                   float maxWidth, const std::vector<uint32_t>& breakChars, const std::vector<uint32_t>& newlineChars,
                   const std::vector<uint32_t>& trimChars, int32_t capacity, LineRecord* lines);

// Vertex and triangle counts of the two geometry layers (the second layer,
// for effects, is empty in this kit).
void countGeometry(const FontData& font, const LayoutSettings& settings, const char* text, const LineRecord* lines,
                   int32_t lineCount, int32_t vertexCount[2], int32_t triangleCount[2]);
// Writes the glyph quads (vertices bottom left, bottom right, top right, top
// left; triangles (0, 1, 2) and (1, 2, 3) of each quad, the second to be
// reordered by the user); vertexEnd and triangleEnd receive the counts written.
void buildGeometry(const FontData& font, const LayoutSettings& settings, const char* text, const LineRecord* lines,
                   int32_t lineCount, Vertex* vertices[2], Triangle* triangles[2], int32_t vertexEnd[2],
                   int32_t triangleEnd[2]);

// Copies the curve and band textures (8 bytes per texel, sizes as the
// header declares) into the buffers.
void extractCurvesAndBands(const FontData& font, uint8_t* curveData, uint8_t* bandData);

// Coverage of a glyph: one byte per texel of a width x height bitmap, rows
// bottom up; an em point p lands on texel p * scale + offset.
bool rasterizeGlyph(const GlyphRecord& glyph, const uint8_t* curveData, int32_t curveWidth, int32_t curveHeight,
                    const uint8_t* bandData, int32_t bandWidth, int32_t bandHeight, const float offset[2],
                    const float scale[2], uint32_t variant, uint8_t* pixels, int32_t width, int32_t height);

// A parsed TrueType font.
class FontDescription {
public:
    FontDescription();
    ~FontDescription();
    FontDescription(const FontDescription&) = delete;
    FontDescription& operator=(const FontDescription&) = delete;
    struct Impl;
    std::unique_ptr<Impl> impl;
};

uint32_t parseTrueType(const uint8_t* data, size_t size, FontDescription& out);

// TrueType structure checks that must pass before stb_truetype reads a font
// (it trusts the offsets it follows). A font file or collection whose
// signature is known and whose (first font's) table directory lies inside
// the data:
bool isTrueTypeData(const uint8_t* data, uint32_t size, std::string* why = nullptr);
// The tables stb_truetype reads while it initialises a font and looks glyphs
// up, checked against the data: directory, cmap subtables, metrics, glyph
// locations, simple outlines and acyclic composite glyphs.
// Both say in *why (when given) which structure is wrong and how, when they
// refuse the data.
bool hasSaneTrueTypeTables(const uint8_t* data, uint32_t size, uint32_t fontOffset, std::string* why = nullptr);

using Writer = std::function<bool(const void* bytes, size_t size)>;

// Writes the font's file (16-byte header and font data) through the writer.
// Glyphs of code points inside the include ranges (all of the Basic
// Multilingual Plane when there are none) and outside the exclude ranges.
// settings: the 18-word conversion block; word 3 is the curve texture
// width (as a float), word 7 the band count limit per glyph.
uint32_t convertFont(const FontDescription& font, const uint32_t settings[18], const std::vector<Range>& include,
                     const std::vector<Range>& exclude, const Writer& writer, uint32_t outputType);

} // namespace GlyphKit
