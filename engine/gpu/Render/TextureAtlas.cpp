#include "Render/TextureAtlas.h"

#include "RenderCore/IDevice.h"

#include <algorithm>

namespace Render {

using namespace Tarv::RenderCore;

TextureAtlas::PageAllocator::PageAllocator(int width, int height) : pageWidth(width), pageHeight(height)
{
    skyline.push_back({-1, 0, width + 2, -1});
}

int TextureAtlas::PageAllocator::highestOver(int x, int width) const
{
    int highest = 0;
    for (const Segment& s : skyline)
        if (s.x < x + width && s.x + s.width > x)
            highest = std::max(highest, s.height);
    return highest;
}

bool TextureAtlas::PageAllocator::place(const Key& key, int width, int height, Rect& out)
{
    if (cursor + width >= pageWidth)
        cursor = 0;
    int x = cursor;
    int y = highestOver(x, width);
    if (y + height >= pageHeight) {
        bool found = false;
        for (const Segment& s : skyline) {
            const int candidate = highestOver(s.x, width);
            if (s.x >= 0 && s.x + width < pageWidth && candidate + height < pageHeight) {
                x = s.x;
                y = candidate;
                cursor = x;
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    // Replace what the new segment covers; cut segments keep their outside parts.
    std::vector<Segment> next;
    const int end = x + width;
    bool inserted = false;
    for (const Segment& s : skyline) {
        const int sEnd = s.x + s.width;
        if (sEnd <= x || s.x >= end) {
            if (s.x >= end && !inserted) {
                next.push_back({x, y + height, width, -1});
                inserted = true;
            }
            next.push_back(s);
            continue;
        }
        if (s.x < x)
            next.push_back({s.x, s.height, x - s.x, s.tag});
        if (!inserted) {
            next.push_back({x, y + height, width, -1});
            inserted = true;
        }
        if (sEnd > end)
            next.push_back({end, s.height, sEnd - end, s.tag});
    }
    if (!inserted)
        next.push_back({x, y + height, width, -1});
    skyline = std::move(next);
    out = Rect{x, y, width, height};
    placements[key] = out;
    cursor += width;
    return true;
}

TextureAtlas::TextureAtlas(IDevice* device, int pageSize, int padding)
    : pageWidth(pageSize), pageHeight(pageSize), device_(device), padding_(std::max(padding, 0))
{
}

TextureAtlas::~TextureAtlas()
{
    for (auto& item : pages)
        if (device_ && item.second.texture)
            device_->destroyTexture(item.second.texture);
}

int TextureAtlas::addPage()
{
    const int id = pages.empty() ? 1 : pages.rbegin()->first + 1;
    Page page;
    if (device_) {
        page.texture = device_->createTexture(TextureTarget::Texture2D, pageWidth, pageHeight, TextureFormat::Alpha,
                                              5, 0);
        const std::vector<unsigned char> zeros(static_cast<size_t>(pageWidth) * pageHeight, 0);
        if (page.texture)
            device_->uploadTexture(page.texture, 0, zeros.data());
    }
    page.allocator.reset(new PageAllocator(pageWidth, pageHeight));
    pages[id] = std::move(page);
    changed = true;
    return id;
}

bool TextureAtlas::add(const Key& key, const void* holder, int width, int height, const unsigned char* pixels,
                       uint32_t& pageTexture, int& x, int& y)
{
    if (width < 1 || width > pageWidth || height < 1 || height > pageHeight)
        return false;
    const int paddedWidth = width + 2 * padding_;
    const int paddedHeight = height + 2 * padding_;
    // A padded bitmap that no empty page can take would add pages without end.
    if (paddedWidth >= pageWidth || paddedHeight >= pageHeight)
        return false;
    if (pages.empty())
        addPage();
    Rect placed;
    int page = pages.rbegin()->first;
    while (!pages[page].allocator->place(key, paddedWidth, paddedHeight, placed))
        page = addPage();
    const Rect rect{placed.x + padding_, placed.y + padding_, width, height};
    if (device_ && pages[page].texture && pixels)
        device_->updateTextureRegion(pages[page].texture, 0, rect.x, rect.y, width, height, pixels);
    Entry& entry = entries[key];
    entry.key = key;
    entry.page = page;
    entry.rect = rect;
    entry.holders.insert(holder);
    pages[page].allocator->placements[key] = rect;
    changed = true;
    pageTexture = pages[page].texture;
    x = rect.x;
    y = rect.y;
    return true;
}

bool TextureAtlas::find(const Key& key, const void* holder, uint32_t& pageTexture, int& x, int& y, int& width,
                        int& height)
{
    auto found = entries.find(key);
    if (found == entries.end())
        return false;
    found->second.holders.insert(holder);
    pageTexture = pages[found->second.page].texture;
    x = found->second.rect.x;
    y = found->second.rect.y;
    width = found->second.rect.width;
    height = found->second.rect.height;
    return true;
}

bool TextureAtlas::findTexture(const Key& key, const void* holder, uint32_t& pageTexture)
{
    int x, y, w, h;
    return find(key, holder, pageTexture, x, y, w, h);
}

void TextureAtlas::release(const void* holder)
{
    for (auto& item : entries)
        item.second.holders.erase(holder);
    changed = true;
}

void TextureAtlas::purge(int64_t now)
{
    if (now - lastPurgeTime < purgeInterval)
        return;
    lastPurgeTime = now;
    std::map<int, size_t> held;
    for (const auto& item : pages)
        held[item.first] = 0;
    for (const auto& item : entries)
        held[item.second.page] += item.second.holders.size();
    for (const auto& count : held) {
        if (count.second != 0)
            continue;
        auto page = pages.find(count.first);
        if (page == pages.end())
            continue;
        if (device_ && page->second.texture)
            device_->destroyTexture(page->second.texture);
        pages.erase(page);
        for (auto it = entries.begin(); it != entries.end();)
            it = it->second.page == count.first ? entries.erase(it) : std::next(it);
        changed = true;
    }
}

} // namespace Render
