#pragma once

// Typed element buffers a host serves through its data sources: a 20-byte
// little-endian header ("tvAr", buffer size, element type, element count,
// user value) followed by the tightly packed elements.

#include <cstdint>
#include <vector>

#include "ORQ_Export.h"

namespace Tarv {

struct ORQ_API Array {
    static constexpr uint32_t kHeaderSize = 20;
    static constexpr uint32_t kNoElements = 11;  // the element type of an empty layout

    // Up to eight runs of (component type, component count); the component
    // types are the render core's vertex component codes.
    struct ElementLayout {
        struct Component {
            int32_t type = 0;
            int32_t count = 0;
        };
        Component components[8];
        int32_t componentCount = 0;
    };

    struct Header {
        uint8_t bytes[kHeaderSize] = {};
    };

    uint32_t elementType = kNoElements;
    uint32_t elementCount = 0;
    int32_t userValue = 0;
    std::vector<uint8_t> elements;

    // count x element size + 20; 0 (and an error in the log) when that does
    // not fit an unsigned 32-bit size.
    static uint32_t getBufferSize(uint32_t elementType, uint32_t count);
    static void writeHeader(Header& out, uint32_t elementType, uint32_t count, int32_t userValue);
    // False for a buffer shorter than its header, without the magic, or
    // shorter than the elements its header announces.
    static bool read(Array& out, const void* buffer, uint64_t size);
    // 0 for type 11 and unknown types.
    static uint32_t getElementSize(uint32_t elementType);
    // False for type 11 and unknown types.
    static bool getLayout(uint32_t elementType, ElementLayout& out);
    // Bytes of one component of a render-core component type; 0 for unknown codes.
    static uint32_t getComponentSize(int32_t componentType);
};

} // namespace Tarv
