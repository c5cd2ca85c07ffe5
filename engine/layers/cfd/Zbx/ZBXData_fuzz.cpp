// Any bytes as a city mesh file: both passes stay inside the data and every
// index names a vertex the file produced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Zbx/ZBXData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZBXData mesh(nullptr);
    if (!mesh.read(data, size))
        return 0;
    const size_t vertexCount = mesh.vertices.size() / 4;
    for (uint32_t index : mesh.indices)
        if (index >= vertexCount)
            std::abort();
    return 0;
}
