#include "PointCloud/Identification.h"

#include "Tarv/EngineLog.h"

namespace KVTR {

void configureElementIdentification(const Json::Value& params, Render::PointCloudRenderOptions& options, bool& changed)
{
    if (!params.isObject() || !params.isMember("element-identification"))
        return;
    const Json::Value& value = params["element-identification"];
    if (!value.isString())
        return;
    static const char* const kIdentificationTexts[5] = {
        "node-identification", "node-and-node-point-identification", "input-file-identification",
        "input-file-and-file-point-identification", "file-point-identification"};
    const std::string text = value.asString();
    for (uint32_t mode = 0; mode < 5; ++mode)
        if (text == kIdentificationTexts[mode]) {
            if (options.identificationMode != mode) {
                options.identificationMode = mode;
                changed = true;
            }
            return;
        }
    if (text == "inside-outside-identification")
        Tarv::printMessage(Tarv::LogError, nullptr, "configureKVTRShader: inside-outside-identification not yet done.");
}

void writeNodeId(uint8_t level, int32_t subtreeIndex, uint64_t x, uint64_t y, uint64_t z, Json::Value& target)
{
    Json::Value node(Json::objectValue);
    node["lod"] = static_cast<Json::Int>(level);
    node["subtreeIndex"] = subtreeIndex;
    node["x"] = static_cast<Json::UInt64>(x);
    node["y"] = static_cast<Json::UInt64>(y);
    node["z"] = static_cast<Json::UInt64>(z);
    target["node-id"] = node;
}

void writeNodePointId(uint8_t level, int32_t subtreeIndex, uint64_t x, uint64_t y, uint64_t z, int32_t pointIndex,
                      Json::Value& target)
{
    writeNodeId(level, subtreeIndex, x, y, z, target);
    target["node-point-id"] = pointIndex;
}

void writeBufferId(int32_t bufferId, Json::Value& target)
{
    target["buffer-id"] = bufferId;
}

void writeBufferPointId(int32_t bufferId, int32_t pointId, Json::Value& target)
{
    target["buffer-id"] = bufferId;
    target["buffer-point-id"] = pointId;
}

void writeInputFileId(int32_t id, Json::Value& target)
{
    target["input-file-id"] = id;
}

void writeInputFilePointId(int32_t fileId, int32_t pointId, Json::Value& target)
{
    target["input-file-id"] = fileId;
    target["file-point-id"] = pointId;
}

void writeFilePointId(int32_t id, Json::Value& target)
{
    target["file-point-id"] = id;
}

} // namespace KVTR
