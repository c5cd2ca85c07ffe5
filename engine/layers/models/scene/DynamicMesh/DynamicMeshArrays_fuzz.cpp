// Array buffers as a host serves them, applied to a dynamic mesh under every
// name it accepts, then written as an update.
#include <cstddef>
#include <cstdint>

#include "DynamicMesh/DynamicMeshLayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Tarv::Array parsed;
    if (!DynamicMesh::ArrayLoader::parse(data, size, parsed))
        return 0;
    if (parsed.elements.size() != static_cast<size_t>(parsed.elementCount) * Tarv::Array::getElementSize(parsed.elementType))
        __builtin_trap();
    DynamicMesh::DynamicMeshLayer layer(1);
    layer.registerCommands();
    layer.coloredTrianglesMode = true;
    static const char* const kNames[] = {"alpha", "coloredvertices", "edgeindices", "pointindices",
                                         "pointvertices", "texturedvertices", "triangleindices", "bogus"};
    for (const char* name : kNames) {
        auto loader = std::make_shared<DynamicMesh::ArrayLoader>();
        loader->array = parsed;
        loader->setState(Resource::Handler::Active);
        DynamicMesh::ArrayData holder(loader);
        layer.applyArray(name, holder);
        layer.updateArray(name, holder);
        holder.loader.reset();
    }
    return 0;
}
