#include "Zat/cZat_RectangleSelection.h"

#include <json/value.h>

#include "VelmarView/View_EventDispatcher.h"

namespace zatm {

cZat_SelectRectangle::cZat_SelectRectangle(int32_t contextId, int32_t compositeId, int32_t layerId)
    : contextId_(contextId), compositeId_(compositeId), layerId_(layerId)
{
    Json::Value create(Json::arrayValue);
    Json::Value layer(Json::objectValue);
    layer["command"] = "createLayer";
    layer["composite"] = compositeId_;
    layer["type"] = "DynamicMesh";
    layer["name"] = "SelectRectangle";
    layer["layer"] = layerId_;
    layer["priority"] = 1;
    create.append(layer);
    Json::Value configure(Json::objectValue);
    configure["command"] = "configure";
    configure["composite"] = compositeId_;
    configure["layer"] = layerId_;
    configure["overlay-rendering"] = true;
    configure["continuous-rendering"] = false;
    create.append(configure);
    velmar_view::ExecuteJson(create, reply_, contextId_);
    Json::Value options(Json::objectValue);
    options["command"] = "setRenderOptions";
    options["composite"] = compositeId_;
    options["layer"] = layerId_;
    options["linewidth"] = 1.0;
    velmar_view::ExecuteJson(options, reply_, contextId_);
}

void cZat_SelectRectangle::toDevice(float x, float y, float& nx, float& ny) const
{
    nx = x / width_ * 2 - 1;
    ny = (height_ - y) / height_ * 2 - 1;
}

void cZat_SelectRectangle::sendOutline()
{
    Json::Value c(Json::objectValue);
    c["command"] = "setMesh";
    c["composite"] = compositeId_;
    c["layer"] = layerId_;
    const float sx = start_[0], sy = start_[1], ex = end_[0], ey = end_[1];
    const float v[18] = {sx, sy, 0, sx, ey, 0, ex, ey, 0, sx, sy, 0, ex, sy, 0, ex, ey, 0};
    for (float f : v)
        c["vertices"].append(double(f));
    for (int i : {0, 1, 1, 2, 3, 4, 4, 5})
        c["edgeindices"].append(i);
    Json::Value color(Json::arrayValue);
    for (float f : color_)
        color.append(double(f));
    c["colortable"].append(color);
    for (int i = 0; i < 6; ++i)
        c["colorindices"].append(0);
    velmar_view::ExecuteJson(c, reply_, contextId_);
}

void cZat_SelectRectangle::Show(float x, float y)
{
    Json::Value c(Json::objectValue);
    c["command"] = "configure";
    c["composite"] = compositeId_;
    c["layer"] = layerId_;
    c["continuous-rendering"] = true;
    velmar_view::ExecuteJson(c, reply_, contextId_);
    Json::Value v(Json::objectValue);
    v["command"] = "setLayerVisible";
    v["composite"] = compositeId_;
    v["layer"] = layerId_;
    v["visible"] = true;
    velmar_view::ExecuteJson(v, reply_, contextId_);
    toDevice(x, y, start_[0], start_[1]);
    end_[0] = start_[0];
    end_[1] = start_[1];
    sendOutline();
}

int32_t cZat_SelectRectangle::Update(const sZat_PointerInput& input)
{
    toDevice(input.x, input.y, end_[0], end_[1]);
    sendOutline();
    return 1;
}

void cZat_SelectRectangle::Hide()
{
    Json::Value v(Json::objectValue);
    v["command"] = "setLayerVisible";
    v["composite"] = compositeId_;
    v["layer"] = layerId_;
    v["visible"] = false;
    velmar_view::ExecuteJson(v, reply_, contextId_);
    Json::Value c(Json::objectValue);
    c["command"] = "configure";
    c["composite"] = compositeId_;
    c["layer"] = layerId_;
    c["continuous-rendering"] = false;
    velmar_view::ExecuteJson(c, reply_, contextId_);
}

void cZat_SelectRectangle::SetViewportSize(int32_t width, int32_t height)
{
    width_ = float(width);
    height_ = float(height);
}

void cZat_SelectRectangle::SetColor(float r, float g, float b)
{
    color_[0] = r, color_[1] = g, color_[2] = b;
}

cZat_RectangleSelection::cZat_RectangleSelection(int32_t contextId, int32_t compositeId,
                                                 cZat_SelectRectangle* overlay)
    : contextId_(contextId), compositeId_(compositeId), overlay_(overlay)
{
}

cZat_RectangleSelection::~cZat_RectangleSelection()
{
    overlay_ = nullptr;
}

void cZat_RectangleSelection::Begin(float x, float y)
{
    start_[0] = x;
    start_[1] = y;
    if (overlay_)
        overlay_->Show(x, y);
}

int32_t cZat_RectangleSelection::Update(const sZat_PointerInput& input)
{
    if (overlay_)
        overlay_->Update(input);
    return 1;
}

void cZat_RectangleSelection::End(float x, float y)
{
    if (overlay_)
        overlay_->Hide();
    Json::Value c(Json::objectValue);
    c["command"] = "getElementIntersectingBBox";
    c["composite"] = compositeId_;
    c["x0"] = double(start_[0]);
    c["y0"] = double(height_ - start_[1]);
    c["x1"] = double(x);
    c["y1"] = double(height_ - y);
    c["return-occluded-elements"] = true;
    velmar_view::ExecuteJson(c, reply_, contextId_);
}

void cZat_RectangleSelection::Cancel()
{
    if (overlay_)
        overlay_->Hide();
}

void cZat_RectangleSelection::SetViewportSize(int32_t width, int32_t height)
{
    width_ = float(width);
    height_ = float(height);
    if (overlay_)
        overlay_->SetViewportSize(width, height);
}

} // namespace zatm
