#pragma once

// What a picked point of a point-cloud layer reports: the layer's element
// identification mode (read from "element-identification") and the writers
// of the identification values into the host's JSON.

#include <json/value.h>

#include <cstdint>

#include "PointCloud/ShaderConfig.h"

namespace KVTR {

enum ElementIdentificationMode : uint32_t {
    NodeIdentification = 0,
    NodeAndNodePointIdentification = 1,
    InputFileIdentification = 2,
    InputFileAndFilePointIdentification = 3,
    FilePointIdentification = 4,
};

// Reads "element-identification" into the options' mode; changed is set when
// the mode differs. Unknown texts and non-string values change nothing.
void configureElementIdentification(const Json::Value& params, Render::PointCloudRenderOptions& options,
                                    bool& changed);

void writeNodeId(uint8_t level, int32_t subtreeIndex, uint64_t x, uint64_t y, uint64_t z, Json::Value& target);
void writeNodePointId(uint8_t level, int32_t subtreeIndex, uint64_t x, uint64_t y, uint64_t z, int32_t pointIndex,
                      Json::Value& target);
void writeBufferId(int32_t bufferId, Json::Value& target);
void writeBufferPointId(int32_t bufferId, int32_t pointId, Json::Value& target);
void writeInputFileId(int32_t id, Json::Value& target);
void writeInputFilePointId(int32_t fileId, int32_t pointId, Json::Value& target);
void writeFilePointId(int32_t id, Json::Value& target);

} // namespace KVTR
