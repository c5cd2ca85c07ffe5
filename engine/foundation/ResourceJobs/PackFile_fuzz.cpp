// Arbitrary bytes as a package head, then index searches for paths taken
// from the input itself.
#include "ResourceJobs/PackFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Resource::PackFile pack;
    pack.decodeHead(data, size);
    std::u16string path;
    for (size_t i = 0; i < size && i < 64; ++i)
        path.push_back(char16_t(data[size - 1 - i]));
    std::vector<int32_t> found;
    for (size_t n = 0; n <= path.size(); n += 7)
        pack.findEntries(path.substr(0, n), found);
    // the raw bytes as a key tree and key characters
    Resource::PackFile raw;
    raw.setIndex(data, size / 2, data + size / 2, size - size / 2);
    raw.findEntries(path, found);
    raw.findEntries(u"a", found);
    return 0;
}
