// Light files as addLights receives them, applied to a point and a spot cloud.
#include <cstddef>
#include <cstdint>

#include <json/value.h>

#include "Light/LightLayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Light::LightLayer layer(1);
    layer.registerCommands();
    Json::Value params(Json::objectValue), replies;
    params["id"] = 1;
    layer.executeCommand("addPointlightCloud", params, replies);
    params["id"] = 2;
    layer.executeCommand("addSpotlightCloud", params, replies);
    layer.readLightFile(data, size);
    for (const auto& entry : layer.clouds)
        if (entry.second->packedData.size() % entry.second->recordSize() != 0)
            __builtin_trap();
    return 0;
}
