// A node file decoded for drawing: its own attributes give the tree's, the
// default shading of the layer gives the render layout. The same bytes also
// go through the point-buffer loader, as a node file and as raw interleaved
// points of a layout the first byte picks, at an offset the second picks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KVTR/ErrorReport.h"
#include "KVTR/Headers.h"
#include "PointCloud/AttributeInputs.h"
#include "PointCloud/Loaders.h"

namespace {

void fuzzPointBufferLoader(const uint8_t* data, size_t size, bool raw)
{
    if (size < 2)
        return;
    using namespace KVTR::AttributeType;
    namespace Role = KVTR::AttributeRole;
    const KVTR::AttributeSpecList layouts[] = {
        {{F32, Role::X, "X"}, {F32, Role::Y, "Y"}, {F32, Role::Z, "Z"}, {U8, Role::R, "R"}, {U8, Role::G, "G"},
         {U8, Role::B, "B"}},
        {{I32, Role::X, "X"}, {I32, Role::Y, "Y"}, {I32, Role::Z, "Z"}, {U16, Role::INTENSITY, "INTENSITY"}},
        {{M96, Role::POSITION, "POSITION"}, {U8, Role::CLASSIFICATION, "CLASSIFICATION"}},
        {{M192, Role::POSITION, "POSITION"}},
        {{F64, Role::X, "X"}, {F32, Role::Y, "Y"}, {F32, Role::Z, "Z"}},
        {{U8, Role::R, "R"}},
    };
    const size_t count = sizeof layouts / sizeof layouts[0];
    KVTR::PointBufferDescription description;
    description.rawData = raw;
    if (raw) {
        description.attributes = layouts[data[0] % count];
        description.dataOffset = int64_t(data[1] % 8) - 2;
    }
    KVTR::PointBufferLoader loader(description, KVTR::AttributeInputSet(), Render::PointCloudRenderOptions(), false);
    if (raw)
        loader.load(data + 2, size - 2);
    else
        loader.load(data, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (KVTR::setErrorSink([](int32_t, const std::string&) {}), true);
    (void)quiet;
    fuzzPointBufferLoader(data, size, true);
    KVTR::ChunkHeader chunk;
    KVTR::DataNodeHeader peek;
    const uint8_t* p = KVTR::readChunkHeader(data, data + size, chunk);
    if (!p || !KVTR::parseDataNodeHeader(p, data + size, peek) || peek.pointCount > 4096)
        return 0;
    fuzzPointBufferLoader(data, size, false);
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
