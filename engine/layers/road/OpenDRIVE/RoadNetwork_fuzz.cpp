// Any bytes as a road-network file: read, sectioned, tessellated at the
// loading level and merged, as a layer's worker does it.
#include "OpenDRIVE/OpenDRIVELayer.h"

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    OpenDRIVE::OpenDRIVELayer layer(1);
    layer.registerCommands();
    Json::Value params(Json::objectValue), replies(Json::arrayValue);
    params["url"] = "fuzz.xodr";
    layer.executeCommand("loadData", params, replies);
    if (layer.data())
        layer.data()->processText(std::string(reinterpret_cast<const char*>(bytes), size), nullptr);
    layer.release();
    return 0;
}
