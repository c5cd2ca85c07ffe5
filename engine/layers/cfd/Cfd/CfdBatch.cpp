#include "Cfd/CfdBatch.h"

namespace Render {

void CFDBatch::reset()
{
    std::vector<float>().swap(vertices);
    id = -1;
    screenSpace = 0;
    instanceMatrices.clear();
    instanceColors.clear();
    style = CFDStyle();
    type = 0;
}

void CFDBatch::release()
{
    reset();
    std::vector<float>().swap(instanceMatrices);
    std::vector<float>().swap(instanceColors);
}

void CFDIndexSet::reset()
{
    triangles.style = CFDStyle();
    outlines.style = CFDStyle();
    std::vector<int32_t>().swap(triangles.indices);
    std::vector<int32_t>().swap(outlines.indices);
}

void CFDBatchSet::reset()
{
    main.reset();
    indexSet.reset();
    second.reset();
    for (CFDBatch& batch : extra)
        batch.release();
    extra.clear();
}

} // namespace Render
