#include "Map2D/Map2DGenericInputLayer.h"

#include "Compositing/Composite.h"
#include "Map2D/Map2DLayer.h"
#include "Projection/IProjection.h"
#include "Tarv/JsonReaders.h"

namespace Map2D {

Map2DGenericInputLayer::Map2DGenericInputLayer(Map2DLayer& layer) : Map::OrthoInputLayer(layer.mId), owner(layer)
{
    mComposite = layer.mComposite;
    mType = "Map2DGenericInputLayer";
    registerCommands();
}

bool Map2DGenericInputLayer::executeCommand(const std::string& name, const Json::Value& params,
                                            Json::Value& replies)
{
    if (name == "getScreenCoordinateForPosition") {
        Json::Value result;
        const bool ok = getScreenCoordinateForPosition(params, result);
        Tarv::appendResult(replies, result);
        return ok;
    }
    return Map::OrthoInputLayer::executeCommand(name, params, replies);
}

bool Map2DGenericInputLayer::getScreenCoordinateForPosition(const Json::Value& params, Json::Value& result)
{
    const char* owner = "Map2DGenericInputLayer";
    const char* cmd = "getScreenCoordinateForPosition";
    double p[3] = {0, 0, 0};
    const bool plain = Tarv::findMember(params, "x") && Tarv::findMember(params, "y");
    if (plain) {
        if (!json_Real(result, params, owner, cmd, "x", p[0]) || !json_Real(result, params, owner, cmd, "y", p[1]))
            return false;
        json_Real_Opt(result, params, owner, cmd, "z", p[2]);
    } else {
        if (!json_Real(result, params, owner, cmd, "longitude", p[0]) ||
            !json_Real(result, params, owner, cmd, "latitude", p[1]))
            return false;
        json_Real_Opt(result, params, owner, cmd, "height", p[2]);
        if (mComposite)
            mComposite->globalToProjected(p, p);
    }
    if (!mComposite)
        return false;
    Foundation::Vector3<double> w(p[0], p[1], p[2]);
    const bool projected = mComposite->camera.project(w);
    double y = w.y;
    bool flipY = true;
    json_Bool_Opt(result, params, owner, cmd, "flip-y", flipY);
    if (flipY)
        y = mComposite->camera.viewportHeight - y;
    const bool inside = projected && w.z >= 0 && w.z <= 1;
    Tarv::resultMember(result, "x") = inside ? w.x : -999.0;
    Tarv::resultMember(result, "y") = inside ? y : -999.0;
    Tarv::resultMember(result, "z") = inside ? w.z : -999.0;
    return true;
}

} // namespace Map2D
