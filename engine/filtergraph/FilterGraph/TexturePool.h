#pragma once

// The render targets of one compiled graph: textures shared by reference
// count among requests of the same key, and a cache of frame buffers by
// (colour, depth) pair. In dry-run mode nothing is created and ids count up,
// so that compilation can compare execute orders by the textures they need.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Tarv {
namespace FilterGraph {

class FilterGraphRenderInterfaceBase;

class TexturePool {
public:
    explicit TexturePool(FilterGraphRenderInterfaceBase* services) : renderServices(services) {}
    ~TexturePool() = default;

    int acquire(int preferred, const std::string& format, const std::set<std::string>& flags, int multiplier);
    bool addRef(int id, int amount, int& count);
    bool release(int id);
    int getRefCount(int id) const;
    int getFrameBuffer(int color, int depth, bool writesDepth);
    bool resolveFrameBufferPair(bool depthInput, bool writesDepth, int& color, int& depth, const std::string& format,
                                const std::set<std::string>& flags, int multiplier);
    void reset();

    static std::string textureKey(const std::string& format, const std::set<std::string>& flags, int multiplier);

    FilterGraphRenderInterfaceBase* renderServices;
    std::map<std::string, std::vector<std::pair<int, int>>> textures; // key -> (count, id)
    std::map<int, std::map<int, int>> frameBuffers;                   // colour -> depth -> frame buffer
    int totalRefCount = 0;
    int createdCount = 0;
    bool dryRun = false;
    int frameBufferCounter = 0;
    int failedTextureCounter = 0;

private:
    std::pair<int, int>* find(int id);
    // The colour texture that a depth texture is paired with, other than skip; 0 when none.
    int colorPairedWith(int depth, int skip) const;
    bool depthPaired(int depth) const;
};

} // namespace FilterGraph
} // namespace Tarv
