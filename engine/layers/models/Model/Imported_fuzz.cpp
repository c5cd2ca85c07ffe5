// STL and IFC files from outside, read through the model import library: the
// load step walks whatever node tree and faces the library hands back
// (corners past the vertices, empty meshes, polygons to cut) and must skip
// what it cannot draw, never read past the library's arrays.

#include "Model/AssimpData.h"

#include <cstddef>
#include <cstdint>

// The library leaks the mesh it was building when it gives up on a file (an
// ASCII STL facet cut short): two small blocks per refused file, inside the
// library, which the application cannot free either. They add up: a run of
// several minutes (about 800,000 inputs) ends out of memory; fuzz it with
// -fork or in shorter runs.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libassimp\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the file's ending (the library chooses its reader
    // by it), the rest is the file.
    if (size < 1)
        return 0;
    Model::AssimpData model;
    if (model.import(data + 1, size - 1, (data[0] & 1) ? "fuzz/model.ifc" : "fuzz/model.stl"))
        model.activate();
    return 0;
}
