#include "MapGeometry/MapGeometryLayerDeprecated.h"

#include "Tarv/EngineLog.h"

namespace MapGeometry {

bool MapGeometryLayerDeprecated::executeCommand(const std::string& name, const Json::Value& params,
                                                Json::Value& replies)
{
    if (name != "configure")
        return Tarv::IBaseLayer::executeCommand(name, params, replies);
    Tarv::printMessage(Tarv::LogWarning, nullptr,
                       "MapGeometry has been merged with the Map layer. The configuration options can be moved to "
                       "the 'Map' layer configure command");
    storedConfiguration = params;
    return true;
}

} // namespace MapGeometry
