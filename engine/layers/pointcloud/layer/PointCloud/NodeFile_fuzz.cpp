// A node file decoded for drawing: its own attributes give the tree's, the
// default shading of the layer gives the render layout.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KVTR/ErrorReport.h"
#include "KVTR/Headers.h"
#include "PointCloud/AttributeInputs.h"
#include "PointCloud/Loaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (KVTR::setErrorSink([](int32_t, const std::string&) {}), true);
    (void)quiet;
    KVTR::ChunkHeader chunk;
    KVTR::DataNodeHeader peek;
    const uint8_t* p = KVTR::readChunkHeader(data, data + size, chunk);
    if (!p || !KVTR::parseDataNodeHeader(p, data + size, peek) || peek.pointCount > 4096)
        return 0;
    KVTR::Tree info;
    info.attributes = peek.attributes;
    for (int a = 0; a < 3; ++a)
        info.header.scale[a] = 0.01;
    Render::PointCloudShaderConfig config;
    KVTR::AttributeInputSet inputs;
    KVTR::defaultAttributeInputs(info.attributes, inputs, config.attributes, config.variables, config.renderActions,
                                 config.nodeActions);
    KVTR::usePositionFloat(config.attributes, config.variables, config.renderActions);
    KVTR::DataNodeHeader header;
    std::vector<uint8_t> points;
    double offset[3], extent[3];
    KVTR::decodeNodeForRender(data, size, info, config.attributes, config.renderStride() + config.renderPadding(),
                              header, points, offset, extent);
    return 0;
}
