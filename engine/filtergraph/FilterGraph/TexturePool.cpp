#include "FilterGraph/TexturePool.h"

#include "FilterGraph/Log.h"
#include "FilterGraph/RenderServices.h"

namespace Tarv {
namespace FilterGraph {

std::string TexturePool::textureKey(const std::string& format, const std::set<std::string>& flags, int multiplier)
{
    std::string key = format;
    for (const std::string& flag : flags)
        if (flag != "UNIQUE" && flag != "FROM_START")
            key += flag;
    key += "x" + std::to_string(multiplier);
    return key;
}

std::pair<int, int>* TexturePool::find(int id)
{
    for (auto& list : textures)
        for (auto& entry : list.second)
            if (entry.second == id)
                return &entry;
    return nullptr;
}

int TexturePool::getRefCount(int id) const
{
    for (const auto& list : textures)
        for (const auto& entry : list.second)
            if (entry.second == id)
                return entry.first;
    return 0;
}

int TexturePool::acquire(int preferred, const std::string& format, const std::set<std::string>& flags,
                         int multiplier)
{
    const std::string key = textureKey(format, flags, multiplier);
    if (!flags.count("UNIQUE"))
        ++totalRefCount;
    auto known = textures.find(key);
    if (known != textures.end()) {
        std::pair<int, int>* chosen = nullptr;
        if (preferred != 0)
            for (auto& entry : known->second)
                if (entry.first == 0 && entry.second == preferred) {
                    chosen = &entry;
                    break;
                }
        if (!chosen)
            for (auto& entry : known->second)
                if (entry.first == 0) {
                    chosen = &entry;
                    break;
                }
        if (chosen) {
            chosen->first = 1;
            return chosen->second;
        }
    }
    int id;
    if (dryRun) {
        id = createdCount + 1;
    } else {
        id = static_cast<int>(renderServices->createTexture(format, flags));
        if (id == 0)
            id = --failedTextureCounter;
    }
    textures[key].emplace_back(1, id);
    ++createdCount;
    return id;
}

bool TexturePool::addRef(int id, int amount, int& count)
{
    if (std::pair<int, int>* entry = find(id)) {
        totalRefCount += amount;
        entry->first += amount;
        count = entry->first;
        return true;
    }
    if (!dryRun)
        logError("(FilterGraph) Error: Did not find texture %d when attempting to addref it.\n", id);
    count = 0;
    return false;
}

bool TexturePool::release(int id)
{
    if (id == 0)
        return true;
    std::pair<int, int>* entry = find(id);
    if (!entry) {
        if (!dryRun)
            logError("(FilterGraph) Error: Did not find texture %d when attempting to unref it.\n", id);
        return false;
    }
    if (entry->first <= 0) {
        if (!dryRun)
            logError("(FilterGraph) Error: Dereffing texture %d which is already at 0 refcount.\n", id);
        return false;
    }
    --entry->first;
    --totalRefCount;
    return true;
}

int TexturePool::getFrameBuffer(int color, int depth, bool writesDepth)
{
    auto byColor = frameBuffers.find(color);
    if (byColor != frameBuffers.end()) {
        auto byDepth = byColor->second.find(depth);
        if (byDepth != byColor->second.end())
            return byDepth->second;
    }
    int id;
    if (dryRun)
        id = frameBufferCounter + 1;
    else
        id = static_cast<int>(renderServices->createFrameBuffer(static_cast<uint32_t>(color),
                                                                 depth < 0 ? 0u : static_cast<uint32_t>(depth),
                                                                 writesDepth));
    frameBuffers[color][depth] = id;
    ++frameBufferCounter;
    return id;
}

int TexturePool::colorPairedWith(int depth, int skip) const
{
    for (const auto& byColor : frameBuffers)
        if (byColor.first != skip && byColor.second.count(depth))
            return byColor.first;
    return 0;
}

bool TexturePool::depthPaired(int depth) const
{
    for (const auto& byColor : frameBuffers)
        if (byColor.second.count(depth))
            return true;
    return false;
}

bool TexturePool::resolveFrameBufferPair(bool depthInput, bool writesDepth, int& color, int& depth,
                                         const std::string& format, const std::set<std::string>& flags,
                                         int multiplier)
{
    if (renderServices && renderServices->allowsAnyFrameBufferPair())
        return true;
    bool replaceColor = false;
    bool adoptedDepth = false;
    const bool colorKnown = frameBuffers.count(color) != 0;
    if (colorKnown) {
        if (depth == 0 && !depthInput) {
            const int first = frameBuffers[color].empty() ? 0 : frameBuffers[color].begin()->first;
            if (first == 0)
                return false;
            int count = 0;
            addRef(first, 1, count);
            if (count != 1) {
                release(first);
            } else {
                depth = first;
                adoptedDepth = true;
            }
        }
        const auto& pairs = frameBuffers[color];
        // A depth taken over from the colour's pair is a changed id: the
        // caller must keep it, and with it the reference just added, or the
        // reference is lost and the graph never balances.
        if (pairs.count(depth))
            return !adoptedDepth;
        replaceColor = true;
    }
    const int otherColor = depth != 0 ? colorPairedWith(depth, color) : 0;
    if (!colorKnown && !(depth != 0 && depthPaired(depth)))
        return true;
    if (depth != 0 && otherColor != 0 && getRefCount(otherColor) == 0) {
        release(color);
        color = otherColor;
        int count = 0;
        addRef(color, 1, count);
        if (count == 1)
            return false;
        release(color);
        color = 0;
        replaceColor = true;
    }
    if (!writesDepth) {
        if (depth != 0)
            release(depth);
        depth = 0;
    } else if (depth != 0 && depthPaired(depth)) {
        // The old depth goes back first so that its reference is not lost.
        release(depth);
        std::vector<int> skipped;
        int candidate = acquire(0, "DEPTH", flags, multiplier);
        while (depthPaired(candidate)) {
            skipped.push_back(candidate);
            candidate = acquire(0, "DEPTH", flags, multiplier);
        }
        for (int id : skipped)
            release(id);
        depth = candidate;
    }
    if (replaceColor) {
        if (color != 0)
            release(color);
        std::vector<int> skipped;
        int candidate = acquire(0, format, flags, multiplier);
        while (frameBuffers.count(candidate) && !frameBuffers[candidate].count(depth)) {
            skipped.push_back(candidate);
            candidate = acquire(0, format, flags, multiplier);
        }
        for (int id : skipped)
            release(id);
        color = candidate;
    }
    return false;
}

void TexturePool::reset()
{
    if (!dryRun && renderServices) {
        std::set<int> destroyed;
        for (const auto& list : textures)
            for (const auto& entry : list.second)
                if (entry.second > 0 && destroyed.insert(entry.second).second)
                    renderServices->destroyTexture(static_cast<uint32_t>(entry.second));
        for (const auto& byColor : frameBuffers)
            for (const auto& byDepth : byColor.second)
                if (byDepth.second > 0)
                    renderServices->destroyFrameBuffer(static_cast<uint32_t>(byDepth.second));
    }
    textures.clear();
    frameBuffers.clear();
    totalRefCount = 0;
    createdCount = 0;
    frameBufferCounter = 0;
    failedTextureCounter = 0;
}

} // namespace FilterGraph
} // namespace Tarv
