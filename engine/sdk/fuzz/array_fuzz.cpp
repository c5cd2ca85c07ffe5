// Host array buffers as a data source hands them over: any bytes, any length.
#include <cstddef>
#include <cstdint>

#include "Tarv/Array.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Tarv::Array array;
    if (Tarv::Array::read(array, data, size)) {
        // What was read is exactly what the header announced.
        if (array.elements.size() != uint64_t(array.elementCount) * Tarv::Array::getElementSize(array.elementType))
            __builtin_trap();
        Tarv::Array::Header header;
        Tarv::Array::writeHeader(header, array.elementType, array.elementCount, array.userValue);
    }
    return 0;
}
