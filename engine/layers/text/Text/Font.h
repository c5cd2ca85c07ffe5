#pragma once

#include "ResourceJobs/Handler.h"
#include "ResourceJobs/Request.h"

#include <stb_truetype.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Resource {
class Job;
class Manager;
} // namespace Resource

namespace Foundation {

// A TrueType/OpenType font loaded through the resource manager. Holds the
// whole file and the stb_truetype record that points into it; clients use the
// record only once loadState reads 1.
class Font : public Resource::Handler {
public:
    enum LoadState : int32_t { NotLoaded = 0, Loaded = 1, LoadFailed = 2 };

    Font();
    ~Font() override;

    // Worker thread: takes the job's bytes and address. 1 on success, 0 on failure.
    int32_t process(Resource::Job& job) override;
    // A font needs no upload on the render thread.
    bool wantsActivation(Resource::Manager*, Resource::Job&) override { return false; }
    int64_t memoryBytes() override { return int64_t(data.size()) + 256; }

    // Loads from bytes already in memory (the path process takes); sets name
    // and loadState. True when the font record is usable.
    bool loadFromMemory(const uint8_t* bytes, uint64_t size, const std::string& address);

    // Signature and table directory check before stb_truetype sees the data.
    // Each says in *why (when given) what it found wrong.
    static bool isValidFontData(const uint8_t* data, uint32_t size, std::string* why = nullptr);
    // Deeper structural check of the tables stb_truetype reads while it
    // initialises a font and looks glyphs up, which it does not bound itself.
    static bool hasSaneTables(const uint8_t* data, uint32_t size, uint32_t fontOffset, std::string* why = nullptr);

    void setMetricsSize(int32_t pointSize, float bitmapScale);
    // Ascender, descender (negative) and cap height in points for the size
    // last set, and the font's name.
    void getMetrics(float& ascender, float& descender, float& capHeight, std::string& outName) const;

    bool isLoaded() const { return loadState.load() == Loaded; }

    stbtt_fontinfo fontInfo{};
    std::string name;
    std::vector<uint8_t> data;
    int32_t metricsPointSize = 0;
    float metricsBitmapScale = 1.0f;
    std::atomic<int32_t> loadState{NotLoaded};
};

using FontPtr = std::shared_ptr<Font>;

// Hands a font to the running resource manager for the owner (composite)
// and answers the font the manager registered; empty when there is no
// manager or it refuses the request.
FontPtr requestFont(const FontPtr& font, int32_t ownerId, const Resource::Request& request);

// Fonts named by the "preloadFonts" option, loaded for every composite at its
// first update and dropped when it is destroyed.
class FontCache {
public:
    static constexpr float kPriority = 1000000.0f;

    ~FontCache();

    // The process-wide instance; create replaces (and destroys) the previous one.
    static std::shared_ptr<FontCache>& instance();
    static void create();

    void setFontList(const std::vector<std::string>& addresses);
    bool isEnabled();
    bool needsComposite(int32_t compositeId);
    void addComposite(int32_t compositeId);
    void removeComposite(int32_t compositeId);
    FontPtr find(const std::string& address, int32_t compositeId);
    void releaseAll();

    static std::string makeKey(const std::string& address, int32_t compositeId);

private:
    void loadFont(const std::string& address, int32_t compositeId);
    void unloadFont(const std::string& address, int32_t compositeId);

    std::map<std::string, FontPtr> fonts_;
    std::vector<std::string> addresses_;
    std::set<int32_t> composites_;
    std::mutex lock_;
    bool enabled_ = false;
};

// With "useFontCache", every font requested for a (composite, address) pair
// is created once and kept until the engine is initialised again.
class FontManager {
public:
    static std::shared_ptr<FontManager>& instance();
    static void create(bool useFontCache);

    // The font for the pair; empty when the resource manager refuses it.
    FontPtr getFont(const std::string& address, int32_t compositeId);
    // Whether a font handed out for the composite (-1: any) is still on its
    // way: queued, reading or being read into its record.
    bool loading(int32_t compositeId) const;
    // Drives the resource manager for the composites until their fonts have
    // arrived (or failed), for at most waitMilliseconds. A font is a small
    // file the first frame of its labels cannot do without: drawn before it
    // arrives, that frame shows no labels and its arrival asks for another.
    // True when none is left on its way. A font that outlasts the wait is
    // not waited for again: the frame after its arrival shows it.
    bool awaitFonts(const std::vector<int32_t>& composites, int64_t waitMilliseconds);

    bool useFontCache = false;

private:
    std::map<std::pair<int32_t, std::string>, FontPtr> fonts_;
    std::set<const Font*> outwaited_;
};

} // namespace Foundation
