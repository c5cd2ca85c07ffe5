#include "Text/Font.h"

#include "Foundation/Log.h"
#include "ResourceJobs/Job.h"
#include "Resource/Manager.h"

#include <cstring>

namespace Foundation {

namespace {

// Zero bytes kept behind the file. stb_truetype follows 16-bit offsets inside
// some tables (cmap segment ranges, glyph point lists) without checking them
// against the file's end; the tail keeps such reads inside our own memory.
constexpr size_t kTailPadding = 1 << 19;

uint16_t be16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}
uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

bool isSignature(const uint8_t* d)
{
    static const uint8_t kSignatures[][4] = {
        {'1', 0, 0, 0}, {'t', 'y', 'p', '1'}, {'O', 'T', 'T', 'O'}, {0, 1, 0, 0}, {'t', 'r', 'u', 'e'},
    };
    for (const auto& s : kSignatures)
        if (std::memcmp(d, s, 4) == 0)
            return true;
    return false;
}

// Table directory of one font at offset: every record inside the data.
bool directoryFits(const uint8_t* data, uint32_t size, uint32_t offset)
{
    if (uint64_t(offset) + 12 > size)
        return false;
    const uint64_t numTables = be16(data + offset + 4);
    if (uint64_t(offset) + 12 + 16 * numTables > size)
        return false;
    for (uint64_t i = 0; i < numTables; ++i) {
        const uint8_t* record = data + offset + 12 + 16 * i;
        const uint64_t tableOffset = be32(record + 8);
        const uint64_t length = be32(record + 12);
        if (tableOffset > size || tableOffset + length > size)
            return false;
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
        if (std::memcmp(record, tag, 4) == 0)
            return {be32(record + 8), be32(record + 12), true};
    }
    return {};
}

bool cmapSubtableFits(const uint8_t* data, uint32_t size, uint64_t at)
{
    if (at + 4 > size)
        return false;
    const uint16_t format = be16(data + at);
    switch (format) {
    case 0:
    case 2:
    case 4:
    case 6: {
        const uint64_t length = be16(data + at + 2);
        if (at + length > size || length < 6)
            return false;
        if (format == 4) {
            if (length < 14)
                return false;
            const uint64_t segCountX2 = be16(data + at + 6);
            const uint64_t rangeShift = be16(data + at + 12);
            // end codes, pad, start codes, deltas and range offsets
            if (14 + segCountX2 * 4 + 2 > length || rangeShift > segCountX2)
                return false;
        } else if (format == 6) {
            if (length < 10 || 10 + 2 * uint64_t(be16(data + at + 8)) > length)
                return false;
        }
        return true;
    }
    case 12:
    case 13: {
        if (at + 16 > size)
            return false;
        const uint64_t groups = be32(data + at + 12);
        return at + 16 + groups * 12 <= size;
    }
    default:
        return true;  // stb_truetype answers glyph 0 for formats it does not read
    }
}

// A simple glyph's contour ends must rise and its flags fit the glyph. stb
// also reads one point past a contour that starts off the curve at the very
// last point, so such an outline is refused.
bool simpleGlyphIsSane(const uint8_t* glyph, uint64_t length, int16_t contours)
{
    if (contours == 0)
        return true;
    const uint64_t endsEnd = 10 + 2 * uint64_t(contours);
    if (endsEnd + 2 > length)
        return false;
    std::vector<uint32_t> starts;
    int64_t previous = -1;
    for (int16_t j = 0; j < contours; ++j) {
        const int64_t e = be16(glyph + 10 + 2 * j);
        if (e <= previous)
            return false;
        starts.push_back(uint32_t(previous + 1));
        previous = e;
    }
    const uint64_t points = uint64_t(previous) + 1;
    uint64_t at = endsEnd + 2 + be16(glyph + endsEnd);  // past the instructions
    std::vector<uint8_t> flags;
    flags.reserve(points);
    while (flags.size() < points) {
        if (at >= length)
            return false;
        const uint8_t f = glyph[at++];
        flags.push_back(f);
        if (f & 8) {
            if (at >= length)
                return false;
            for (uint32_t r = glyph[at++]; r > 0 && flags.size() < points; --r)
                flags.push_back(f);
        }
    }
    for (uint32_t s : starts)
        if (s + 1 >= points && !(flags[s] & 1))
            return false;
    return true;
}

// Composite glyphs name other glyphs; a chain that leads back to itself would
// make stb_truetype recurse without end while it builds the outline.
bool compositesAreAcyclic(const uint8_t* data, const Table& glyf, const Table& loca, const Table& head,
                          const Table& maxp)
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
                return false;
            continue;
        }
        if (end - start < 10)
            return false;  // too short for the header stb_truetype reads anyway
        const uint8_t* p = data + glyf.offset + start;
        const int16_t contours = int16_t(be16(p));
        if (contours >= 0) {
            if (!simpleGlyphIsSane(p, end - start, contours))
                return false;
            continue;
        }
        uint64_t at = start + 10;
        for (;;) {
            if (at + 4 > end)
                return false;  // a component record cut short
            const uint16_t flags = be16(data + glyf.offset + at);
            const uint16_t child = be16(data + glyf.offset + at + 2);
            if (child < numGlyphs)
                children[g].push_back(child);
            at += 4 + ((flags & 1) ? 4 : 2);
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
    // exhaust the stack here either.
    std::vector<uint8_t> colour(numGlyphs, 0);
    std::vector<std::pair<uint32_t, size_t>> stack;
    for (uint32_t root = 0; root < numGlyphs; ++root) {
        if (colour[root] || children[root].empty())
            continue;
        stack.push_back({root, 0});
        colour[root] = 1;
        while (!stack.empty()) {
            auto& top = stack.back();
            if (top.second == children[top.first].size()) {
                colour[top.first] = 2;
                stack.pop_back();
                continue;
            }
            const uint32_t next = children[top.first][top.second++];
            if (colour[next] == 1)
                return false;
            if (colour[next] == 0) {
                colour[next] = 1;
                stack.push_back({next, 0});
            }
        }
    }
    return true;
}

} // namespace

Font::Font() : Resource::Handler(100) {}

Font::~Font() = default;

bool Font::isValidFontData(const uint8_t* data, uint32_t size)
{
    if (!data || size < 4)
        return false;
    if (std::memcmp(data, "ttcf", 4) == 0) {
        // A collection: its header and its first font's directory must be
        // present, since the first font is the one used.
        if (size < 16 || be32(data + 8) == 0)
            return false;
        return directoryFits(data, size, be32(data + 12));
    }
    if (!isSignature(data))
        return false;
    return directoryFits(data, size, 0);
}

bool Font::hasSaneTables(const uint8_t* data, uint32_t size, uint32_t fontOffset)
{
    if (!directoryFits(data, size, fontOffset))
        return false;
    const Table cmap = findTable(data, fontOffset, "cmap");
    const Table head = findTable(data, fontOffset, "head");
    const Table hhea = findTable(data, fontOffset, "hhea");
    const Table hmtx = findTable(data, fontOffset, "hmtx");
    const Table maxp = findTable(data, fontOffset, "maxp");
    const Table loca = findTable(data, fontOffset, "loca");
    const Table glyf = findTable(data, fontOffset, "glyf");
    if (!cmap.present || !head.present || !hhea.present || !hmtx.present)
        return false;
    if (cmap.length < 4 || head.length < 54 || hhea.length < 36 || (maxp.present && maxp.length < 6))
        return false;

    const uint64_t numEncodings = be16(data + cmap.offset + 2);
    if (4 + numEncodings * 8 > cmap.length)
        return false;
    for (uint64_t i = 0; i < numEncodings; ++i) {
        const uint64_t sub = be32(data + cmap.offset + 4 + 8 * i + 4);
        if (sub >= cmap.length || !cmapSubtableFits(data, size, cmap.offset + sub))
            return false;
    }

    if (!compositesAreAcyclic(data, glyf, loca, head, maxp))
        return false;
    const uint64_t numGlyphs = maxp.present ? be16(data + maxp.offset + 4) : 0xffff;
    // Text is laid out by the vertical extent; a font without one cannot be.
    if (int16_t(be16(data + hhea.offset + 4)) <= int16_t(be16(data + hhea.offset + 6)))
        return false;
    const uint64_t numHMetrics = be16(data + hhea.offset + 34);
    if (numHMetrics == 0 || numHMetrics * 4 > hmtx.length)
        return false;
    if (glyf.present) {
        if (!loca.present || !maxp.present)
            return false;
        const bool longOffsets = be16(data + head.offset + 50) != 0;
        const uint64_t entry = longOffsets ? 4 : 2;
        if ((numGlyphs + 1) * entry > loca.length)
            return false;
        for (uint64_t g = 0; g <= numGlyphs; ++g) {
            const uint8_t* p = data + loca.offset + g * entry;
            const uint64_t at = longOffsets ? be32(p) : uint64_t(be16(p)) * 2;
            if (at > glyf.length)
                return false;
        }
    }
    return true;
}

bool Font::loadFromMemory(const uint8_t* bytes, uint64_t size, const std::string& address)
{
    name = address;
    data.clear();
    bool ok = false;
    if (size <= UINT32_MAX - kTailPadding) {
        data.reserve(size + kTailPadding);
        if (size)
            data.assign(bytes, bytes + size);
        const uint32_t size32 = uint32_t(size);
        if (isValidFontData(data.data(), size32)) {
            const int offset = stbtt_GetFontOffsetForIndex(data.data(), 0);
            if (offset >= 0 && hasSaneTables(data.data(), size32, uint32_t(offset))) {
                data.resize(size + kTailPadding, 0);
                ok = stbtt_InitFont(&fontInfo, data.data(), offset) != 0;
                // Kerning comes from the 'kern' table only; a kern table too
                // short for its pair count is treated as absent.
                fontInfo.gpos = 0;
                if (ok && fontInfo.kern) {
                    const uint64_t kern = uint64_t(fontInfo.kern);
                    const Table t = findTable(data.data(), uint32_t(offset), "kern");
                    if (t.length < 18 || 18 + 6 * uint64_t(be16(data.data() + kern + 10)) > t.length)
                        fontInfo.kern = 0;
                }
            } else {
                Log::print(Log::Error, "Exception triggered in STB while loading font data from file %s.",
                           name.c_str());
            }
        } else {
            Log::print(Log::Error, "Exception triggered in STB while loading font data from file %s.",
                       name.c_str());
        }
    }
    if (!ok) {
        data.clear();
        data.shrink_to_fit();
        fontInfo = stbtt_fontinfo{};
    }
    loadState.store(ok ? Loaded : LoadFailed);
    return ok;
}

int32_t Font::process(Resource::Job& job)
{
    const bool ok = loadFromMemory(job.data.data(), job.data.size(), job.request.url);
    return ok ? 1 : 0;
}

void Font::setMetricsSize(int32_t pointSize, float bitmapScale)
{
    metricsPointSize = pointSize;
    metricsBitmapScale = bitmapScale;
}

void Font::getMetrics(float& ascender, float& descender, float& capHeight, std::string& outName) const
{
    outName = name;
    ascender = descender = capHeight = 0.0f;
    if (!isLoaded() || metricsBitmapScale == 0.0f)
        return;
    const uint8_t* hhea = fontInfo.data + fontInfo.hhea;
    const int32_t hheaAscender = int16_t(be16(hhea + 4));
    const int32_t hheaDescender = int16_t(be16(hhea + 6));
    if (hheaAscender == hheaDescender)
        return;
    // A font without an outline for 'I' has no cap height to report: 0.
    int capTop = 0;
    const int glyph = stbtt_FindGlyphIndex(&fontInfo, 'I');
    int x0, y0, x1, y1;
    if (glyph != 0 && stbtt_GetGlyphBox(&fontInfo, glyph, &x0, &y0, &x1, &y1))
        capTop = y1;
    const float pixels = float(metricsPointSize) * metricsBitmapScale / float(hheaAscender - hheaDescender);
    ascender = float(hheaAscender) * pixels / metricsBitmapScale;
    descender = float(hheaDescender) * pixels / metricsBitmapScale;
    capHeight = float(capTop) * pixels / metricsBitmapScale;
}

FontPtr requestFont(const FontPtr& font, int32_t ownerId, const Resource::Request& request)
{
    auto& manager = Resource::Manager::instance();
    if (!manager || !font)
        return nullptr;
    return std::dynamic_pointer_cast<Font>(manager->loadWithHandler(font, ownerId, request));
}

// --- font cache ----------------------------------------------------------

FontCache::~FontCache()
{
    releaseAll();
}

std::shared_ptr<FontCache>& FontCache::instance()
{
    static std::shared_ptr<FontCache> cache = std::make_shared<FontCache>();
    return cache;
}

void FontCache::create()
{
    instance() = std::make_shared<FontCache>();
}

void FontCache::setFontList(const std::vector<std::string>& addresses)
{
    addresses_ = addresses;
    enabled_ = true;
}

bool FontCache::isEnabled()
{
    std::lock_guard<std::mutex> lock(lock_);
    return enabled_;
}

bool FontCache::needsComposite(int32_t compositeId)
{
    std::lock_guard<std::mutex> lock(lock_);
    return enabled_ && composites_.count(compositeId) == 0;
}

void FontCache::addComposite(int32_t compositeId)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (!enabled_ || composites_.count(compositeId))
        return;
    composites_.insert(compositeId);
    for (const auto& address : addresses_)
        loadFont(address, compositeId);
}

void FontCache::removeComposite(int32_t compositeId)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (!enabled_ || !composites_.count(compositeId))
        return;
    composites_.erase(compositeId);
    for (const auto& address : addresses_)
        unloadFont(address, compositeId);
}

FontPtr FontCache::find(const std::string& address, int32_t compositeId)
{
    std::lock_guard<std::mutex> lock(lock_);
    auto it = fonts_.find(makeKey(address, compositeId));
    return it == fonts_.end() ? nullptr : it->second;
}

std::string FontCache::makeKey(const std::string& address, int32_t compositeId)
{
    return std::to_string(compositeId) + address;
}

void FontCache::loadFont(const std::string& address, int32_t compositeId)
{
    auto font = std::make_shared<Font>();
    font->priority = kPriority;
    Resource::Request request;
    request.url = address;
    fonts_.emplace(makeKey(address, compositeId), requestFont(font, compositeId, request));
}

void FontCache::unloadFont(const std::string& address, int32_t compositeId)
{
    auto it = fonts_.find(makeKey(address, compositeId));
    if (it == fonts_.end())
        return;
    auto& manager = Resource::Manager::instance();
    if (it->second && manager)
        manager->cancel(it->second);
    fonts_.erase(it);
}

void FontCache::releaseAll()
{
    auto& manager = Resource::Manager::instance();
    for (auto& entry : fonts_) {
        if (entry.second && manager)
            manager->cancel(entry.second);
        entry.second.reset();
    }
}

// --- font manager --------------------------------------------------------

std::shared_ptr<FontManager>& FontManager::instance()
{
    static std::shared_ptr<FontManager> manager = std::make_shared<FontManager>();
    return manager;
}

void FontManager::create(bool useFontCache)
{
    auto fresh = std::make_shared<FontManager>();
    fresh->useFontCache = useFontCache;
    instance() = fresh;
}

FontPtr FontManager::getFont(const std::string& address, int32_t compositeId)
{
    const auto key = std::make_pair(compositeId, address);
    auto it = fonts_.find(key);
    if (it != fonts_.end())
        return it->second;
    auto font = std::make_shared<Font>();
    font->priority = FontCache::kPriority;
    // Named before the request: once queued, the worker owns the record.
    font->name = address;
    Resource::Request request;
    request.url = address;
    FontPtr served = requestFont(font, compositeId, request);
    // A refused request is not remembered, so a later call can try again.
    if (!served)
        return nullptr;
    fonts_.emplace(key, served);
    return served;
}

} // namespace Foundation
