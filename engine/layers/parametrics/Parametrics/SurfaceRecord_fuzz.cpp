// Surface descriptions from outside: bytes as a JSON "g-types" array (first
// byte 0), as a parametric data file (first byte 1) or as a raw blob
// (otherwise), through the check and into every tessellator.

#include <json/reader.h>
#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Parametrics/DataFile.h"
#include "Parametrics/SurfaceRecord.h"
#include "Parametrics/Tessellator.h"

namespace {

void tessellateAll(const Parametrics::SurfaceBlob& view)
{
    Parametrics::Tessellator t;
    t.setBlob(view);
    t.setSubdivision(8);
    size_t vertices = 0;
    t.setVertexCallback([](void* c, float, float, float, uint32_t) { ++*static_cast<size_t*>(c); }, &vertices);
    for (size_t i = 0; i < view.entryCount(); ++i)
        t.tessellate(i);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] == 0) {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errors;
        const char* text = reinterpret_cast<const char*>(data + 1);
        if (!reader->parse(text, text + size - 1, &root, &errors))
            return 0;
        std::vector<uint8_t> blob;
        std::string error;
        if (!Parametrics::blobFromJson(root, blob, error))
            return 0;
        Parametrics::SurfaceBlob view;
        if (Parametrics::checkSurfaceBlob(blob, view, error))
            tessellateAll(view);
        return 0;
    }
    if (data[0] == 1) {
        Parametrics::ModelGeometry geometry;
        std::string error;
        Parametrics::readParametricFile(data + 1, size - 1, 8, geometry, error);
        return 0;
    }
    std::vector<uint8_t> blob(data + 1, data + size);
    Parametrics::SurfaceBlob view;
    std::string error;
    if (Parametrics::checkSurfaceBlob(blob, view, error))
        tessellateAll(view);
    return 0;
}
