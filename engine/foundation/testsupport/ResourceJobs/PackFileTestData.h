#pragma once

// Byte builder for package files: header, key tree, key characters, size
// block and entries, as the reader expects them.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace PackFileTestData {

std::vector<uint8_t> varint(uint32_t value);

struct Index {
    std::vector<uint8_t> tree;
    std::vector<uint8_t> keys;
};
// paths -> entry numbers (a path may carry several)
Index buildIndex(const std::map<std::u16string, std::vector<int32_t>>& paths);

std::vector<uint8_t> sizedBlock(const std::vector<uint8_t>& raw);

struct Package {
    std::vector<std::pair<std::string, std::string>> entries;  // inner path, bytes
    bool compressed = false;
    uint32_t firstEntryOffset = 0;  // 0: right after the head
    uint32_t entryGap = 0;
    uint32_t version = 1;
    const char* magic = "kTPK";
};
std::vector<uint8_t> build(const Package& package);

} // namespace PackFileTestData
