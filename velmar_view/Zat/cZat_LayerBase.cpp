#include "Zat/cZat_LayerBase.h"

#include <json/value.h>

#include <algorithm>
#include <cstring>

#include "VelmarView/View_EventDispatcher.h"

namespace zatm {

std::string& sZat_Settings::FontFolder()
{
    static std::string folder;
    return folder;
}

int32_t& sZat_Settings::LabelTextSize()
{
    static int32_t size = 16;
    return size;
}

int32_t& sZat_Settings::OverlaySize()
{
    static int32_t size = 100;
    return size;
}

cZat_LayerBase::cZat_LayerBase(int32_t contextId, int32_t compositeId, int32_t layerId)
    : contextId_(contextId), compositeId_(compositeId), layerId_(layerId)
{
    std::fill(std::begin(placement_), std::end(placement_), kUnset);
}

cZat_LayerBase::~cZat_LayerBase() = default;

bool cZat_LayerBase::Create(const velmar_view::sView_Properties*, cZat_LayerBase* parent)
{
    parent_ = parent;
    if (parent)
        std::memcpy(placement_, parent->placement_, sizeof(placement_));
    return true;
}

bool cZat_LayerBase::ApplyProperties(const velmar_view::sView_Properties*)
{
    return false;
}

int32_t cZat_LayerBase::HandleEvent(velmar_view::cView_Event*)
{
    return eZat_NoAction;
}

bool cZat_LayerBase::GetBoundingBox(float[3], float[3])
{
    return false;
}

std::string cZat_LayerBase::GetStyle(int32_t)
{
    return std::string();
}

Json::Value cZat_LayerBase::command(const char* name) const
{
    Json::Value c(Json::objectValue);
    c["command"] = name;
    c["composite"] = compositeId_;
    c["layer"] = layerId_;
    return c;
}

bool cZat_LayerBase::send(Json::Value& c)
{
    return velmar_view::ExecuteJson(c, reply_, contextId_);
}

bool cZat_LayerBase::sendText(const std::string& text)
{
    return velmar_view::ExecuteText(text, reply_, contextId_);
}

} // namespace zatm
