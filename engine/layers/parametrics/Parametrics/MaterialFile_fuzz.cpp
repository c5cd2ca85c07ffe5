// Material files from outside: the first byte chooses the form (0 the JSON
// material chunk, otherwise legacy material records), the rest is the chunk.
// Whatever is read must pack into the material matrix.

#include <cstdint>
#include <string>
#include <vector>

#include "Parametrics/MaterialFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Parametrics::MaterialFileData file;
    if (data[0] == 0) {
        file.loadMTRS(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    } else {
        std::vector<Parametrics::LegacyMaterialParameters> records;
        Parametrics::readLegacyMaterialRecords(data + 1, size - 1, records);
        file.setFromLegacy(records);
        for (const Parametrics::Material& m : file.materials)
            if (m.textureIndex < -1 || m.textureIndex >= int32_t(file.textures.size()))
                __builtin_trap();  // every texture index names an entry of the list
    }
    file.appendBuiltInMaterials();
    std::vector<const Parametrics::Material*> sequence;
    for (const Parametrics::Material& m : file.materials)
        sequence.push_back(&m);
    if (Parametrics::packMaterialMatrix(sequence).size() != 65536)
        __builtin_trap();
    return 0;
}
