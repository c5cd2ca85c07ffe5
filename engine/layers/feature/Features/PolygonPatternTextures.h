#pragma once

// The fill patterns of polygon styles ("poly-mask-pattern"): 17 small white
// RGBA textures, repeated over the fill and multiplied with its colour.
// Index 0 is solid; the names of 1 to 16 are the style's (Style.cpp).

#include <cstdint>
#include <vector>

namespace Features {

class PolygonPatternTextures {
public:
    static constexpr int kCount = 17;

    // The pixels of pattern `index` (0 to 16), rows first row first, four
    // bytes each; false for an index outside the table.
    static bool pixels(int index, int& width, int& height, std::vector<uint8_t>& rgba);

    // On the render thread with a current context; once (a second call does
    // nothing). Without a context nothing is created and a later call tries again.
    void create();
    // Deletes the textures through the current context's device.
    void release();
    bool created() const { return created_; }
    // The texture of pattern `index`; 0 when there is none.
    uint32_t texture(int index) const;

private:
    bool created_ = false;
    int64_t ids_[kCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

} // namespace Features
