#include "Zat/cZat_ModelLayer.h"

#include <json/value.h>

#include <cstring>

#include "VelmarView/View_Data.h"
#include "Zat/cZat_Geometry.h"

namespace zatm {

namespace {

void modelPlacement(const velmar_view::cView_Data& d, float out[16])
{
    if (!d.poseForm) {
        std::memcpy(out, d.matrix, sizeof(d.matrix));
        return;
    }
    EulerRotation(d.pose[3], d.pose[4], d.pose[5], out);
    out[3] = out[7] = out[11] = 0;
    out[12] = d.pose[0];
    out[13] = d.pose[1];
    out[14] = d.pose[2];
    out[15] = 1;
}

Json::Value modelMatrix(const float m[16])
{
    Json::Value a(Json::arrayValue);
    for (int i = 0; i < 16; ++i)
        a.append(double(m[i]));
    return a;
}

velmar_view::cView_CADModelData* modelData(velmar_view::cView_Event* event)
{
    auto* data = dynamic_cast<velmar_view::cView_DataEvent*>(event);
    return data ? dynamic_cast<velmar_view::cView_CADModelData*>(data->data) : nullptr;
}

} // namespace

cZat_ModelLayer::cZat_ModelLayer(int32_t contextId, int32_t compositeId, int32_t layerId)
    : cZat_LayerBase(contextId, compositeId, layerId)
{
}

cZat_ModelLayer::~cZat_ModelLayer() = default;

bool cZat_ModelLayer::Create(const velmar_view::sView_Properties* properties, cZat_LayerBase* parent)
{
    cZat_LayerBase::Create(properties, parent);
    Json::Value both(Json::arrayValue);
    Json::Value create = command("createLayer");
    create["type"] = "Model";
    both.append(create);
    // The model layer itself draws only when asked.
    Json::Value configure = command("configure");
    configure["continuous-rendering"] = false;
    both.append(configure);
    send(both);
    Json::Value visible = command("setLayerVisible");
    visible["visible"] = properties ? properties->visible : true;
    return send(visible);
}

bool cZat_ModelLayer::ApplyProperties(const velmar_view::sView_Properties*)
{
    return true;
}

int32_t cZat_ModelLayer::AddModel(velmar_view::cView_Event* event)
{
    if (modelIds_.count(event->handle))
        return eZat_NoAction;
    velmar_view::cView_CADModelData* d = modelData(event);
    if (!d)
        return eZat_NoAction;
    const int32_t id = d->elementId;
    modelIds_[event->handle] = id;
    float m[16];
    modelPlacement(*d, m);
    Json::Value all(Json::arrayValue);
    Json::Value add = command("add");
    add["id"] = id;
    add["execute-on-hidden"] = true;
    add["url"] = d->fileName;
    all.append(add);
    Json::Value matrix = command("setMatrix");
    matrix["id"] = id;
    matrix["execute-on-hidden"] = true;
    matrix["matrix"] = modelMatrix(m);
    all.append(matrix);
    Json::Value visible = command("setModelVisible");
    visible["id"] = id;
    visible["execute-on-hidden"] = true;
    visible["visible"] = d->visible;
    all.append(visible);
    send(all);
    return eZat_Added;
}

int32_t cZat_ModelLayer::HandleEvent(velmar_view::cView_Event* event)
{
    velmar_view::cView_CADModelData* d = modelData(event);
    if (!d)
        return eZat_NoAction;
    auto it = modelIds_.find(event->handle);
    // An object this layer never added has no model to move.
    if (it == modelIds_.end())
        return eZat_NoAction;
    float m[16];
    modelPlacement(*d, m);
    Json::Value all(Json::arrayValue);
    Json::Value visible = command("setModelVisible");
    visible["id"] = it->second;
    visible["visible"] = d->visible;
    all.append(visible);
    Json::Value matrix = command("setMatrix");
    matrix["id"] = it->second;
    matrix["matrix"] = modelMatrix(m);
    all.append(matrix);
    send(all);
    return eZat_Updated;
}

} // namespace zatm
