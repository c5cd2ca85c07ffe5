#include "Text/Font.h"

#include "Foundation/Log.h"
#include "GlyphKit/GlyphKit.h"
#include "ResourceJobs/Job.h"
#include "Resource/Manager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace Foundation {

namespace {

// Zero bytes kept behind the file. stb_truetype follows 16-bit offsets inside
// some tables (cmap segment ranges, glyph point lists) without checking them
// against the file's end; the tail keeps such reads inside our own memory.
constexpr size_t kTailPadding = 1 << 19;

uint16_t fontBe16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

// Length of a table of the (checked) directory at fontOffset; 0 when absent.
uint32_t fontTableLength(const uint8_t* data, uint32_t fontOffset, const char* tag)
{
    const uint32_t numTables = fontBe16(data + fontOffset + 4);
    for (uint32_t i = 0; i < numTables; ++i) {
        const uint8_t* record = data + fontOffset + 12 + 16 * i;
        if (std::memcmp(record, tag, 4) == 0)
            return (uint32_t(record[12]) << 24) | (uint32_t(record[13]) << 16) | (uint32_t(record[14]) << 8) |
                   uint32_t(record[15]);
    }
    return 0;
}

} // namespace

Font::Font() : Resource::Handler(100) {}

Font::~Font() = default;

bool Font::isValidFontData(const uint8_t* data, uint32_t size, std::string* why)
{
    return GlyphKit::isTrueTypeData(data, size, why);
}

bool Font::hasSaneTables(const uint8_t* data, uint32_t size, uint32_t fontOffset, std::string* why)
{
    return GlyphKit::hasSaneTrueTypeTables(data, size, fontOffset, why);
}

bool Font::loadFromMemory(const uint8_t* bytes, uint64_t size, const std::string& address)
{
    name = address;
    data.clear();
    bool ok = false;
    // Why the data was refused, logged beside the system's own message.
    std::string why;
    if (size > UINT32_MAX - kTailPadding) {
        why = "the file of " + std::to_string(size) + " bytes is larger than a font can be";
    } else {
        data.reserve(size + kTailPadding);
        if (size)
            data.assign(bytes, bytes + size);
        const uint32_t size32 = uint32_t(size);
        if (isValidFontData(data.data(), size32, &why)) {
            const int offset = stbtt_GetFontOffsetForIndex(data.data(), 0);
            if (offset < 0)
                why = "the collection's first font cannot be found";
            if (offset >= 0 && hasSaneTables(data.data(), size32, uint32_t(offset), &why)) {
                data.resize(size + kTailPadding, 0);
                ok = stbtt_InitFont(&fontInfo, data.data(), offset) != 0;
                if (!ok)
                    why = "stb_truetype could not set it up (a table it needs is missing: 'loca', 'glyf' or a "
                          "character map it reads)";
                // Kerning comes from the 'kern' table only; a kern table too
                // short for its pair count is treated as absent.
                fontInfo.gpos = 0;
                if (ok && fontInfo.kern) {
                    const uint64_t kern = uint64_t(fontInfo.kern);
                    const uint64_t length = fontTableLength(data.data(), uint32_t(offset), "kern");
                    if (length < 18 || 18 + 6 * uint64_t(fontBe16(data.data() + kern + 10)) > length)
                        fontInfo.kern = 0;
                }
            }
        }
    }
    if (!ok) {
        Log::print(Log::Error, "Exception triggered in STB while loading font data from file %s.", name.c_str());
        Log::print(Log::Error, "The font data of file %s is refused: %s.", name.c_str(), why.c_str());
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
    const int32_t hheaAscender = int16_t(fontBe16(hhea + 4));
    const int32_t hheaDescender = int16_t(fontBe16(hhea + 6));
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

bool FontManager::loading(int32_t compositeId) const
{
    for (const auto& entry : fonts_) {
        if (compositeId != -1 && entry.first.first != compositeId)
            continue;
        const FontPtr& font = entry.second;
        if (outwaited_.count(font.get()))
            continue;
        const int32_t state = font->getState();
        const bool inFlight =
            state == Resource::Handler::Queued || state == Resource::Handler::Loaded || state == Resource::Handler::Activating;
        if (inFlight && font->loadState.load() == Font::NotLoaded)
            return true;
    }
    return false;
}

bool FontManager::awaitFonts(const std::vector<int32_t>& composites, int64_t waitMilliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
    const auto waiting = [&] {
        std::vector<int32_t> owners;
        for (int32_t id : composites)
            if (loading(id))
                owners.push_back(id);
        return owners;
    };
    for (std::vector<int32_t> owners = waiting(); !owners.empty(); owners = waiting()) {
        const std::shared_ptr<Resource::Manager> manager = Resource::Manager::instance();
        if (!manager || std::chrono::steady_clock::now() >= deadline) {
            for (const auto& entry : fonts_)
                if (std::find(owners.begin(), owners.end(), entry.first.first) != owners.end())
                    outwaited_.insert(entry.second.get());
            return false;
        }
        // The pump starts the reads and hands the bytes to the workers,
        // which go on by themselves meanwhile.
        for (int32_t id : owners)
            manager->update(id, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace Foundation
