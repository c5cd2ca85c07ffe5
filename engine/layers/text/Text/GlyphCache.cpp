#include "Text/GlyphCache.h"

#include "Foundation/Log.h"
#include "Text/Font.h"

#include <algorithm>
#include <cmath>

namespace Foundation {

std::atomic<bool> GlyphCache::missingGlyph{false};

namespace {

const GlyphSlot kEmptyGlyph{};

bool isControl(uint32_t c)
{
    return c < 32 || c == 127 || (c >= 128 && c <= 159);
}

// Truncation toward zero that stays defined for any float a hostile font's
// metrics can produce.
int64_t truncate(float v)
{
    if (!(v == v))
        return 0;
    if (v >= 9.0e15f)
        return int64_t(9.0e15);
    if (v <= -9.0e15f)
        return -int64_t(9.0e15);
    return int64_t(v);
}
int32_t truncate32(float v)
{
    return int32_t(std::min<int64_t>(std::max<int64_t>(truncate(v), INT32_MIN), INT32_MAX));
}

void blankBitmap(Tarv::Bitmap& bitmap)
{
    bitmap.allocate(1, 1, Tarv::PixelFormat::Alpha8, 0);
}

} // namespace

GlyphCache& GlyphCache::global()
{
    static GlyphCache cache;
    return cache;
}

void GlyphCache::initialize(uint64_t bufferSize, uint64_t maxGlyphs)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (initialized_)
        return;
    buffer_.assign(bufferSize, 0);
    slots_.assign(maxGlyphs, GlyphSlot{});
    initialized_ = true;
}

void GlyphCache::reset()
{
    std::lock_guard<std::mutex> lock(lock_);
    initialized_ = false;
    fontInfo_ = nullptr;
    fontName_.clear();
    buffer_.clear();
    buffer_.shrink_to_fit();
    slots_.clear();
    ascent_ = descent_ = lineGap_ = 0;
    lastSlot_ = nextSlot_ = highestSlot_ = 0;
    lookups_ = hits_ = 0;
}

uint32_t GlyphCache::decodeUtf8(const std::string& text, size_t& pos)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    const uint8_t b0 = s[pos];
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int extra;
    uint32_t c, min;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, c = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return 0;
    }
    if (pos + size_t(extra) >= n) {
        ++pos;
        return 0;
    }
    for (int i = 1; i <= extra; ++i) {
        const uint8_t b = s[pos + i];
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return 0;
        }
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return 0;
    }
    pos += size_t(extra) + 1;
    return c;
}

std::string GlyphCache::normalizeText(const std::string& text)
{
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return std::string();
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\t')
            out.push_back(' ');
        else if (c == '\r')
            continue;  // CR LF becomes LF; a lone CR is dropped
        else
            out.push_back(c);
    }
    return out;
}

void GlyphCache::setFont(const stbtt_fontinfo* fontInfo, const std::string& fontName)
{
    if (fontName == fontName_) {
        fontInfo_ = fontInfo;
        return;
    }
    for (auto& slot : slots_)
        slot.valid = false;
    lastSlot_ = nextSlot_ = highestSlot_ = 0;
    fontName_ = fontName;
    fontInfo_ = fontInfo;
    ascent_ = descent_ = lineGap_ = 0;
    if (fontInfo_)
        stbtt_GetFontVMetrics(fontInfo_, &ascent_, &descent_, &lineGap_);
}

int32_t GlyphCache::kernAdvance(int glyph1, int glyph2) const
{
    return fontInfo_->kern ? stbtt_GetGlyphKernAdvance(fontInfo_, glyph1, glyph2) : 0;
}

GlyphSlot GlyphCache::findOrCreateGlyph(const stbtt_fontinfo* fontInfo, const std::string& fontName, uint64_t size,
                                        float widthFactor, uint32_t codepoint)
{
    if (fontInfo != fontInfo_ || fontName != fontName_)
        setFont(fontInfo, fontName);
    return findOrCreateCurrentGlyph(size, widthFactor, codepoint);
}

GlyphSlot GlyphCache::findOrCreateCurrentGlyph(uint64_t size, float widthFactor, uint32_t codepoint)
{
    ++lookups_;
    for (uint64_t i = 0; i <= highestSlot_ && i < slots_.size(); ++i) {
        const GlyphSlot& slot = slots_[i];
        if (slot.valid && slot.codepoint == codepoint && slot.size == uint16_t(size)) {
            ++hits_;
            return slot;
        }
    }
    return createGlyph(size, widthFactor, codepoint);
}

GlyphSlot GlyphCache::createGlyph(uint64_t size, float widthFactor, uint32_t codepoint)
{
    if (!fontInfo_ || slots_.empty())
        return kEmptyGlyph;
    const int glyph = stbtt_FindGlyphIndex(fontInfo_, int(codepoint));
    if (glyph == 0 && !isControl(codepoint))
        missingGlyph.store(true);
    const float scale = stbtt_ScaleForPixelHeight(fontInfo_, float(size));
    const float sx = scale * widthFactor;
    int x0, y0, x1, y1, advance, lsb;
    stbtt_GetGlyphBitmapBox(fontInfo_, glyph, sx, scale, &x0, &y0, &x1, &y1);
    stbtt_GetGlyphHMetrics(fontInfo_, glyph, &advance, &lsb);
    // A damaged outline box may be inverted: such a glyph is empty.
    x1 = std::max(x0, x1);
    y1 = std::max(y0, y1);
    const uint64_t w = uint64_t(int64_t(x1) - x0);
    const uint64_t h = uint64_t(int64_t(y1) - y0);
    if (w * h > buffer_.size()) {
        Log::print(Log::Error,
                   "Tried to create glyph (font) with a size larger than the GlyphCache buffer size: w = %u, h = %u, "
                   "font size = %zu. Skipping glyph to avoid trouble. See options to Tarv::kTerra::initialize() on "
                   "how to increase the GlyphCache buffer size if needed.",
                   unsigned(w), unsigned(h), size_t(size));
        if (widthFactor > 1.0f)
            Log::print(Log::Error,
                       "When text-width-factor is used in the feature style, a temp buffer with the same size as the "
                       "GlyphCache buffer is used to create the text bitmap, a large font along with a greater than "
                       "1.0 stretch can overflow this buffer. You will need to reduce font size/stretch or increase "
                       "the GlyphCache buffer.");
        return kEmptyGlyph;
    }
    const uint64_t offset = allocateBitmap(int32_t(w), int32_t(h));
    uint8_t* bytes = buffer_.empty() ? nullptr : buffer_.data() + offset;
    if (w && h)
        stbtt_MakeGlyphBitmap(fontInfo_, bytes, int(w), int(h), int(w), sx, scale, glyph);

    GlyphSlot& slot = slots_[nextSlot_];
    slot.codepoint = codepoint;
    slot.x0 = x0, slot.y0 = y0, slot.x1 = x1, slot.y1 = y1;
    slot.advance = advance;
    slot.leftSideBearing = lsb;
    slot.bitmap = bytes;
    slot.offset = offset;
    slot.size = uint16_t(size);
    slot.valid = true;

    // Older glyphs whose bytes the new one covered are gone.
    const uint64_t end = offset + w * h;
    for (uint64_t i = nextSlot_ + 1; nextSlot_ < highestSlot_ && i <= highestSlot_; ++i) {
        GlyphSlot& older = slots_[i];
        if (older.valid && older.offset >= end)
            break;
        older.valid = false;
    }
    lastSlot_ = nextSlot_;
    highestSlot_ = std::max(highestSlot_, nextSlot_);
    nextSlot_ = nextSlot_ + 1 == slots_.size() ? 0 : nextSlot_ + 1;
    return slot;
}

uint64_t GlyphCache::allocateBitmap(int32_t width, int32_t height)
{
    const GlyphSlot& last = slots_[lastSlot_];
    const int64_t previousEnd = last.valid ? int64_t(last.offset) + int64_t(last.width()) * last.height() : 0;
    const int64_t bytes = int64_t(width) * height;
    if (previousEnd + bytes > int64_t(buffer_.size()) - 1) {
        nextSlot_ = 0;
        return 0;
    }
    return uint64_t(previousEnd);
}

std::pair<uint32_t, uint32_t> GlyphCache::measureText(const std::string& text, float scale, float widthFactor,
                                                      const TextMargins& margins) const
{
    if (text.empty() || !fontInfo_)
        return {0, 0};
    const float sx = scale * widthFactor;
    float penX = 0.0f, right = 0.0f;
    int64_t lines = 1;
    size_t pos = 0;
    uint32_t c = decodeUtf8(text, pos);
    int g = stbtt_FindGlyphIndex(fontInfo_, int(c));
    for (;;) {
        int advance, lsb, x0, y0, x1, y1;
        stbtt_GetGlyphHMetrics(fontInfo_, g, &advance, &lsb);
        stbtt_GetGlyphBitmapBox(fontInfo_, g, sx, scale, &x0, &y0, &x1, &y1);
        if (c != '\n' && c != '\r')
            right = std::max(right, float(lsb) * sx + penX + (float(x1) - float(x0)));
        if (pos >= text.size())
            break;
        const uint32_t n = decodeUtf8(text, pos);
        const int gn = stbtt_FindGlyphIndex(fontInfo_, int(n));
        if (c == '\n') {
            ++lines;
            penX = 0.0f;
        } else {
            penX += float(kernAdvance(g, gn) + advance) * sx;
        }
        c = n;
        g = gn;
    }
    const int64_t width = int64_t(margins[0]) + margins[1] + truncate(right);
    const int64_t height =
        int64_t(margins[2]) + margins[3] + truncate(float(lines * (ascent_ - descent_ + lineGap_)) * scale);
    auto clamp = [](int64_t v) { return uint32_t(std::min<int64_t>(std::max<int64_t>(v, 0), UINT32_MAX)); };
    return {clamp(width), clamp(height)};
}

void GlyphCache::renderText(Tarv::Bitmap& bitmap, std::pair<uint32_t, uint32_t> size, const std::string& text,
                            float pixelSize, float scale, float widthFactor, const TextMargins& margins)
{
    const int32_t width = int32_t(size.first);
    const int32_t height = int32_t(size.second);
    bitmap.allocate(width, height, Tarv::PixelFormat::Alpha8, 0);
    if (text.empty() || bitmap.pixels.size() < size_t(width) * size_t(height))
        return;
    uint8_t* pixels = bitmap.pixels.data();
    const float sx = scale * widthFactor;
    const float lineHeight = float(ascent_ - descent_ + lineGap_) * scale;
    float penX = float(margins[0]);
    float baselineY = float(truncate32(float(ascent_) * scale) + int64_t(margins[2]));
    const uint64_t sizeKey = uint64_t(pixelSize);
    const stbtt_fontinfo* info = fontInfo_;
    // Kerning pairs need glyph indices; a font without a kerning table
    // advances by the glyphs' own widths.
    const bool kerned = info->kern != 0;

    size_t pos = 0;
    uint32_t c = decodeUtf8(text, pos);
    GlyphSlot slot = findOrCreateCurrentGlyph(sizeKey, widthFactor, c);
    for (;;) {
        if (!slot.valid) {
            if (pos >= text.size())
                break;
            c = decodeUtf8(text, pos);
            slot = findOrCreateCurrentGlyph(sizeKey, widthFactor, c);
            continue;
        }
        if (c != '\n' && c != 0 && slot.bitmap) {
            const int32_t w = slot.width(), h = slot.height();
            const int64_t top = std::max<int64_t>(0, truncate(baselineY) + slot.y0);
            const int64_t left = truncate(sx * float(slot.leftSideBearing) + penX);
            for (int32_t r = 0; r < h; ++r) {
                const int64_t row = top + r;
                if (row >= height)
                    break;
                const uint8_t* src = slot.bitmap + size_t(r) * size_t(w);
                uint8_t* dst = pixels + size_t(row) * size_t(width);
                for (int32_t i = 0; i < w; ++i) {
                    const int64_t col = left + i;
                    if (col < 0 || col >= width)
                        continue;
                    dst[col] = uint8_t(std::min(255, int(dst[col]) + int(src[i])));
                }
            }
        }
        if (pos >= text.size())
            break;
        const uint32_t n = decodeUtf8(text, pos);
        const GlyphSlot nextSlot = findOrCreateCurrentGlyph(sizeKey, widthFactor, n);
        if (c == '\n') {
            penX = float(margins[0]);
            baselineY += lineHeight;
        } else if (c != 0) {
            const int32_t kern =
                kerned ? kernAdvance(stbtt_FindGlyphIndex(info, int(c)), stbtt_FindGlyphIndex(info, int(n))) : 0;
            penX += float(kern + slot.advance) * sx;
        }
        c = n;
        slot = nextSlot;
    }
}

void GlyphCache::drawText(const stbtt_fontinfo* fontInfo, const std::string& fontName, const std::string& text,
                          float pixelSize, float widthFactor, const TextMargins& margins, Tarv::Bitmap& bitmap)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (fontInfo != fontInfo_ || fontName != fontName_)
        setFont(fontInfo, fontName);
    if (!fontInfo_) {
        Log::print(Log::Error, "No font to draw the string \"%s\" with.", text.c_str());
        blankBitmap(bitmap);
        return;
    }
    if (!std::isfinite(pixelSize) || pixelSize <= 0.0f || pixelSize > kMaxPixelSize || !std::isfinite(widthFactor) ||
        widthFactor <= 0.0f) {
        Log::print(Log::Error, "The string \"%s\" cannot be drawn at pixel size %g with width factor %g.",
                   text.c_str(), double(pixelSize), double(widthFactor));
        blankBitmap(bitmap);
        return;
    }
    const std::string normalized = normalizeText(text);
    const float scale = stbtt_ScaleForPixelHeight(fontInfo_, pixelSize);
    const auto size = measureText(normalized, scale, widthFactor, margins);
    if (size.first == 0 || size.second == 0) {
        Log::print(Log::Error, "The bitmap for the string \"%s\" has zero width and will thus not be seen on screen.",
                   text.c_str());
        blankBitmap(bitmap);
        return;
    }
    if (size.first > kMaxBitmapSide || size.second > kMaxBitmapSide) {
        Log::print(Log::Error,
                   "The bitmap for the string \"%s\" would be %u x %u pixels, more than %d on a side; it is not drawn.",
                   text.c_str(), size.first, size.second, int(kMaxBitmapSide));
        blankBitmap(bitmap);
        return;
    }
    renderText(bitmap, size, normalized, pixelSize, scale, widthFactor, margins);
}

void generateTextBitmap(const Font& font, const std::string& text, float pixelSize, float widthFactor,
                        const TextMargins& margins, Tarv::Bitmap& bitmap)
{
    GlyphCache& cache = GlyphCache::global();
    if (cache.bufferSize() == 0) {
        if (!cache.isInitialized())
            cache.initialize(16384, 64);
        Log::print(Log::Warning, "glyphCache is not initialized when generating bitmap. Consider enabling "
                                 "textRenderingMethod legacy, or use FeatureLayer.");
    }
    if (!font.isLoaded()) {
        Log::print(Log::Error, "The font \"%s\" is not loaded; the string \"%s\" is not drawn.", font.name.c_str(),
                   text.c_str());
        blankBitmap(bitmap);
        return;
    }
    if (widthFactor == 1.0f) {
        cache.drawText(&font.fontInfo, font.name, text, pixelSize, widthFactor, margins, bitmap);
        return;
    }
    // Stretched glyphs never enter the shared cache.
    GlyphCache stretched;
    stretched.initialize(cache.bufferSize(), 1);
    stretched.drawText(&font.fontInfo, font.name, text, pixelSize, widthFactor, margins, bitmap);
}

} // namespace Foundation
