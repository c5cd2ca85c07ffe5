#pragma once

#include "Image/Bitmap.h"

#include <stb_truetype.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Foundation {

class Font;

// One cached glyph: its box relative to the pen on the baseline (pixels, y
// down), metrics in font units, and its coverage bytes inside the cache.
struct GlyphSlot {
    uint32_t codepoint = 0;
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int32_t advance = 0;
    int32_t leftSideBearing = 0;
    const uint8_t* bitmap = nullptr;
    uint64_t offset = 0;  // of bitmap within the buffer
    uint16_t size = 0;
    bool valid = false;

    int32_t width() const { return x1 - x0; }
    int32_t height() const { return y1 - y0; }
};

// Margins in pixels: left, right, top, bottom.
using TextMargins = std::array<int32_t, 4>;

// Rasterised glyphs of one font in a fixed byte buffer used as a ring and a
// fixed table of slots. drawText holds the lock for a whole text; the other
// operations are its steps and expect the caller to hold it (or to be the
// only user, as a private cache is).
class GlyphCache {
public:
    // Pixel sizes from this on cannot be keyed (16-bit slot size).
    static constexpr float kMaxPixelSize = 65535.0f;
    // Longest side of a text bitmap; a text texture cannot be larger.
    static constexpr int64_t kMaxBitmapSide = 16384;

    static GlyphCache& global();
    // A codepoint without a glyph in the font was asked for since the flag
    // was last cleared (control characters excepted).
    static std::atomic<bool> missingGlyph;

    void initialize(uint64_t bufferSize, uint64_t maxGlyphs);
    void reset();
    bool isInitialized() const { return initialized_; }
    uint64_t bufferSize() const { return buffer_.size(); }
    uint64_t slotCount() const { return slots_.size(); }
    const std::vector<GlyphSlot>& slots() const { return slots_; }
    uint64_t highestSlot() const { return highestSlot_; }
    uint64_t nextSlot() const { return nextSlot_; }

    void drawText(const stbtt_fontinfo* fontInfo, const std::string& fontName, const std::string& text,
                  float pixelSize, float widthFactor, const TextMargins& margins, Tarv::Bitmap& bitmap);

    void setFont(const stbtt_fontinfo* fontInfo, const std::string& fontName);
    GlyphSlot findOrCreateGlyph(const stbtt_fontinfo* fontInfo, const std::string& fontName, uint64_t size,
                                float widthFactor, uint32_t codepoint);
    // findOrCreateGlyph for the font the cache holds now.
    GlyphSlot findOrCreateCurrentGlyph(uint64_t size, float widthFactor, uint32_t codepoint);
    GlyphSlot createGlyph(uint64_t size, float widthFactor, uint32_t codepoint);
    // Offset in the buffer for w x h bytes; may start a new pass at slot 0.
    uint64_t allocateBitmap(int32_t width, int32_t height);
    std::pair<uint32_t, uint32_t> measureText(const std::string& text, float scale, float widthFactor,
                                              const TextMargins& margins) const;
    void renderText(Tarv::Bitmap& bitmap, std::pair<uint32_t, uint32_t> size, const std::string& text,
                    float pixelSize, float scale, float widthFactor, const TextMargins& margins);

    static std::string normalizeText(const std::string& text);
    // Standard UTF-8 decoding of the codepoint at pos, which moves past it;
    // a malformed sequence yields 0 and moves one byte.
    static uint32_t decodeUtf8(const std::string& text, size_t& pos);

    // Glyph lookups since the last reset, and those a slot answered.
    uint64_t lookups() const { return lookups_; }
    uint64_t hits() const { return hits_; }

    const std::string& fontName() const { return fontName_; }
    int32_t ascent() const { return ascent_; }
    int32_t descent() const { return descent_; }
    int32_t lineGap() const { return lineGap_; }

private:
    int32_t kernAdvance(int glyph1, int glyph2) const;

    bool initialized_ = false;
    const stbtt_fontinfo* fontInfo_ = nullptr;
    std::string fontName_;
    std::vector<uint8_t> buffer_;
    std::vector<GlyphSlot> slots_;
    int32_t ascent_ = 0, descent_ = 0, lineGap_ = 0;
    std::mutex lock_;
    uint64_t lastSlot_ = 0;
    uint64_t nextSlot_ = 0;
    uint64_t highestSlot_ = 0;
    uint64_t lookups_ = 0;
    uint64_t hits_ = 0;
};

// Rasterises a UTF-8 text with the font into a single-channel bitmap
// (coverage only), through the process-wide glyph cache.
void generateTextBitmap(const Font& font, const std::string& text, float pixelSize, float widthFactor,
                        const TextMargins& margins, Tarv::Bitmap& bitmap);

} // namespace Foundation
