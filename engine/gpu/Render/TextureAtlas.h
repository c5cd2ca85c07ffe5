#pragma once

// The text texture atlas of a render context: equally sized single-channel
// pages into which small bitmaps are packed once and shared by every caller
// that asks for them by key. Pages whose bitmaps have no holder left are
// freed by a periodic purge.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace Tarv {
namespace RenderCore {
class IDevice;
}
} // namespace Tarv

namespace Render {

class TextureAtlas {
public:
    struct Key {
        std::string text;
        int first = 0;
        unsigned second = 0;
        bool operator<(const Key& o) const
        {
            return std::tie(text, first, second) < std::tie(o.text, o.first, o.second);
        }
    };
    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    };

    class PageAllocator {
    public:
        struct Segment {
            int x, height, width, tag;
        };
        PageAllocator(int width, int height);
        bool place(const Key& key, int width, int height, Rect& out);

        std::map<Key, Rect> placements;
        std::vector<Segment> skyline;
        int pageWidth, pageHeight;
        int cursor = 0;

    private:
        int highestOver(int x, int width) const;
    };

    // The device, page size and padding are the owning context's.
    TextureAtlas(Tarv::RenderCore::IDevice* device, int pageSize, int padding);
    ~TextureAtlas();
    TextureAtlas(const TextureAtlas&) = delete;
    TextureAtlas& operator=(const TextureAtlas&) = delete;

    bool add(const Key& key, const void* holder, int width, int height, const unsigned char* pixels,
             uint32_t& pageTexture, int& x, int& y);
    bool find(const Key& key, const void* holder, uint32_t& pageTexture, int& x, int& y, int& width, int& height);
    bool findTexture(const Key& key, const void* holder, uint32_t& pageTexture);
    void release(const void* holder);
    void purge(int64_t nowMilliseconds);

    int pageWidth, pageHeight;
    int64_t lastPurgeTime = 0;
    int64_t purgeInterval = 500;
    struct Page {
        uint32_t texture = 0;
        std::unique_ptr<PageAllocator> allocator;
    };
    std::map<int, Page> pages;
    struct Entry {
        Key key;
        int page = 0;
        Rect rect;
        std::set<const void*> holders;
    };
    std::map<Key, Entry> entries;
    bool changed = true;

private:
    int addPage();
    Tarv::RenderCore::IDevice* device_;
    int padding_;
};

} // namespace Render
