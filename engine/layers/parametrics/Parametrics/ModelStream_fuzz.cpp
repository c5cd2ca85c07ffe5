// The files of a streamed model from outside: the first byte chooses the
// reader (0 tree file, 1 string table, otherwise metadata archive), the
// rest is the file.

#include <json/value.h>

#include <cstdint>

#include "Parametrics/ModelStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t* bytes = data + 1;
    const size_t length = size - 1;
    if (data[0] == 0) {
        Collision::TreeFileData tree;
        if (Collision::readTreeFile(bytes, length, tree) &&
            (tree.leafBoxes.size() != tree.tree.leafNumbers.size() || tree.leafBoxes.size() != tree.leafValues.size()))
            __builtin_trap();  // every leaf position has its number and value
    } else if (data[0] == 1) {
        Parametrics::StringTable table;
        Parametrics::readStringTable(bytes, length, table);
    } else {
        Json::Value options;
        Parametrics::metaOptionsFromArchive(bytes, length, "0.meta", 2, options);
    }
    return 0;
}
