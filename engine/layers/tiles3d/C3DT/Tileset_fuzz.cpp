// Tile content from arbitrary bytes: tileset documents, batched models, point
// tiles (with a styled property) and lookup-texture bodies.

#include "C3DT/C3DTLayer.h"
#include "C3DT/PointCloudLoader.h"
#include "C3DT/Tileset.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    C3DT::C3DTDataLoader loader;
    loader.processBytes("tiles/tileset.json", data, size);
    static C3DTStyle::StylingExpression* style = [] {
        auto* s = new C3DTStyle::StylingExpression();
        s->setColor("${Intensity} > 1 ? color('red') : rgb(${Classification}, 0, 0)");
        s->prepareShader();
        return s;
    }();
    C3DT::PointCloudLoader points;
    points.styleAttributeVariables = style->attributeVariables;
    points.parse(data, size);
    C3DT::LookupTextureEntry entry;
    C3DT::LookupLoader lookup(&entry);
    lookup.readBody(data, size);
    return 0;
}
