#pragma once

// Rubber-band selection of a view window, and the overlay that can draw the
// rubber band in the engine (an outline in normalised device coordinates).

#include <cstdint>
#include <string>

#include "Zat/cZat_PointerInput.h"

namespace zatm {

class cZat_SelectRectangle {
public:
    cZat_SelectRectangle(int32_t contextId, int32_t compositeId, int32_t layerId);
    void Show(float x, float y);
    int32_t Update(const sZat_PointerInput& input);
    void Hide();
    void SetViewportSize(int32_t width, int32_t height);
    void SetColor(float r, float g, float b);

private:
    void toDevice(float x, float y, float& nx, float& ny) const;
    void sendOutline();

    int32_t contextId_, compositeId_, layerId_;
    float start_[2] = {}, end_[2] = {};
    float width_ = 100, height_ = 100;
    float color_[3] = {0, 1, 0};
    std::string reply_;
};

class cZat_RectangleSelection {
public:
    cZat_RectangleSelection(int32_t contextId, int32_t compositeId, cZat_SelectRectangle* overlay);
    ~cZat_RectangleSelection();
    void Begin(float x, float y);
    int32_t Update(const sZat_PointerInput& input);
    void End(float x, float y);
    void Cancel();
    void SetViewportSize(int32_t width, int32_t height);

private:
    int32_t contextId_, compositeId_;
    float start_[2] = {};
    float width_ = 100, height_ = 100;
    cZat_SelectRectangle* overlay_;
    std::string reply_;
};

} // namespace zatm
