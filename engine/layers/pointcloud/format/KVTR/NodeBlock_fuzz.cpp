// A node file and its data block (byte planes or arithmetic code), decoded
// for rendering and for the point query.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KVTR/ErrorReport.h"
#include "KVTR/NodeDecoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (KVTR::setErrorSink([](int32_t, const std::string&) {}), true);
    (void)quiet;
    KVTR::DataNodeHeader header;
    const uint8_t* end = data + size;
    KVTR::ChunkHeader chunk;
    const uint8_t* p = KVTR::readChunkHeader(data, end, chunk);
    if (!p || !KVTR::parseDataNodeHeader(p, end, header))
        return 0;
    // Keep the fuzzer's memory bounded: big counts are the unit tests' concern.
    if (header.pointCount > 4096)
        return 0;
    for (uint8_t format : {uint8_t(6), uint8_t(8), uint8_t(10)}) {
        KVTR::DecompressionAttributeList list;
        uint32_t stride = 0;
        if (!KVTR::configureDecompressionAttributes(format, 0.5, 0.5, 0.5, 255, header.attributes, list, stride))
            continue;
        std::vector<uint8_t> buffer;
        KVTR::DataNodeHeader parsed;
        KVTR::loadNodeData(list, stride, data, size, buffer, parsed, 4, 4);
        std::vector<uint8_t> output(size_t(stride) * header.pointCount + 1);
        KVTR::NodeDecompressSettings settings;
        settings.positionFormat = format;
        settings.pointStride = stride;
        KVTR::decompressNodeData(output.data(), output.size(), settings, data, size);
    }
    return 0;
}
