// Batched-model containers from outside: header lengths, feature and batch
// tables and the embedded glTF must be checked against the data.

#include "Model/B3dm.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Model::B3dm model;
    if (model.loadB3dm(data, size, "fuzz/tile.b3dm", nullptr))
        for (const auto& p : model.batchProperties)
            for (uint32_t i = 0; i < model.batchLength && i < 4; ++i)
                model.binaryElement(*p.second, i);
    return 0;
}
