#include "Icons/LevelOfDetailLayer.h"

#include <json/value.h>

#include "Tarv/JsonReaders.h"

namespace MapObject {

bool LevelOfDetailLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (name != "setLevel")
        return Tarv::IBaseLayer::executeCommand(name, params, replies);
    Json::Value result;
    int32_t level = level_;
    const bool ok = json_Int(result, params, "LevelOfDetailLayer", "setLevel", "level", level);
    if (ok && level >= 0 && level <= 30) {
        level_ = level;
        requestUpdate();
    }
    Tarv::appendResult(replies, result);
    return ok && level_ == level;
}

} // namespace MapObject
