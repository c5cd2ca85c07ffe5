// The feature layer's command table under arbitrary commands: the input is
// a JSON array of command objects ({"command": name, ...parameters}), run in
// order against one layer without a composite.
#include <json/reader.h>
#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Features/FeatureLayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 64;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value commands;
    std::string errors;
    const char* text = reinterpret_cast<const char*>(data);
    bool parsed = false;
    try {
        parsed = reader->parse(text, text + size, &commands, &errors);
    } catch (const std::exception&) {
        parsed = false;
    }
    if (!parsed || !commands.isArray())
        return 0;
    Features::FeatureLayer layer(2);
    layer.mType = "Features";
    layer.mName = "fuzz";
    layer.registerCommands();
    for (const Json::Value& command : commands) {
        if (!command.isObject() || !command["command"].isString())
            continue;
        Json::Value replies;
        layer.executeCommand(command["command"].asString(), command, replies);
    }
    layer.release();
    return 0;
}
