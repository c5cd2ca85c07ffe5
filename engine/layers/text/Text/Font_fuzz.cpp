// Font file reader: validation, stb_truetype set-up, glyph look-up, metrics
// and one small text drawn through a private glyph cache.
#include "Text/Font.h"
#include "Text/GlyphCache.h"

#include "Foundation/Log.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = [] {
        Foundation::Log::setSink([](int, const std::string&) {});
        return true;
    }();
    (void)quiet;
    Foundation::Font font;
    if (!font.loadFromMemory(data, size, "fuzz.ttf"))
        return 0;
    font.setMetricsSize(20, 2.0f);
    float ascender, descender, capHeight;
    std::string name;
    font.getMetrics(ascender, descender, capHeight, name);

    Foundation::GlyphCache cache;
    cache.initialize(4096, 8);
    Tarv::Bitmap bitmap;
    cache.drawText(&font.fontInfo, font.name, "AV\xC3\xA9\n\x01z", 12.0f, 1.0f, {1, 1, 1, 1}, bitmap);
    return 0;
}
