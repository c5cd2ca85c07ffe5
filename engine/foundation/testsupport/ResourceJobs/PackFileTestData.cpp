#include "ResourceJobs/PackFileTestData.h"

#include <zlib.h>

#include <cstring>

namespace PackFileTestData {
namespace {

void putU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

using Item = std::pair<std::u16string, std::vector<int32_t>>;

std::vector<uint8_t> encodeNode(const std::vector<Item>& items, size_t depth, std::vector<uint8_t>& keys)
{
    // longest common run from depth
    size_t common = 0;
    for (;;) {
        const size_t at = depth + common;
        if (at >= items[0].first.size())
            break;
        bool same = true;
        for (const Item& it : items)
            if (at >= it.first.size() || it.first[at] != items[0].first[at])
                same = false;
        if (!same)
            break;
        ++common;
    }
    std::vector<uint8_t> node;
    append(node, varint(uint32_t(keys.size())));
    for (size_t k = 0; k < common; ++k)
        append(keys, varint(items[0].first[depth + k]));
    append(node, varint(uint32_t(common)));
    const size_t split = depth + common;
    if (items.size() == 1 && split == items[0].first.size()) {
        const std::vector<int32_t>& entries = items[0].second;
        append(node, varint(uint32_t(1 - int32_t(entries.size()))));
        for (int32_t e : entries)
            append(node, varint(uint32_t(e)));
        return node;
    }
    std::map<char16_t, std::vector<Item>> groups;
    for (const Item& it : items)
        groups[it.first[split]].push_back(it);
    append(node, varint(uint32_t(groups.size())));
    std::vector<uint8_t> children;
    for (auto& g : groups) {
        append(node, varint(uint32_t(children.size())));
        append(node, varint(g.first));
        append(children, encodeNode(g.second, split + 1, keys));
    }
    append(node, children);
    return node;
}

std::u16string utf16(const std::string& text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(c);
            i += 1;
        } else if ((c & 0xE0) == 0xC0) {
            out.push_back(char16_t(((c & 0x1F) << 6) | (text[i + 1] & 0x3F)));
            i += 2;
        } else {
            out.push_back(char16_t(((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F)));
            i += 3;
        }
    }
    return out;
}

} // namespace

std::vector<uint8_t> varint(uint32_t value)
{
    std::vector<uint8_t> groups;
    do {
        groups.insert(groups.begin(), uint8_t(value & 0x7F));
        value >>= 7;
    } while (value);
    for (size_t i = 0; i + 1 < groups.size(); ++i)
        groups[i] |= 0x80;
    return groups;
}

Index buildIndex(const std::map<std::u16string, std::vector<int32_t>>& paths)
{
    std::vector<Item> items;
    for (const auto& p : paths) {
        std::u16string key = p.first;
        key.push_back(0);  // the terminator is part of every key
        items.push_back({key, p.second});
    }
    Index index;
    index.tree = encodeNode(items, 0, index.keys);
    return index;
}

std::vector<uint8_t> sizedBlock(const std::vector<uint8_t>& raw)
{
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> z(size);
    compress(z.data(), &size, raw.empty() ? reinterpret_cast<const Bytef*>("") : raw.data(), uLong(raw.size()));
    z.resize(size);
    std::vector<uint8_t> out;
    putU32(out, uint32_t(raw.size()));
    append(out, z);
    return out;
}

std::vector<uint8_t> build(const Package& package)
{
    std::map<std::u16string, std::vector<int32_t>> paths;
    std::vector<uint8_t> sizes;
    std::vector<std::vector<uint8_t>> stored;
    for (size_t i = 0; i < package.entries.size(); ++i) {
        const std::string& p = package.entries[i].first;
        paths[utf16(p)].push_back(int32_t(i));
        std::vector<uint8_t> bytes(package.entries[i].second.begin(), package.entries[i].second.end());
        if (package.compressed)
            bytes = sizedBlock(bytes);
        putU32(sizes, uint32_t(bytes.size()));
        stored.push_back(bytes);
    }
    const Index index = buildIndex(paths);
    std::vector<uint8_t> indexRaw = index.tree;
    append(indexRaw, index.keys);
    const std::vector<uint8_t> indexBlock = sizedBlock(indexRaw);
    const std::vector<uint8_t> sizeBlock = sizedBlock(sizes);
    const uint32_t headEnd = uint32_t(56 + indexBlock.size() + sizeBlock.size());
    const uint32_t first = package.firstEntryOffset ? package.firstEntryOffset : headEnd;

    std::vector<uint8_t> out(package.magic, package.magic + 4);
    putU32(out, package.version);
    putU32(out, package.compressed ? 1 : 0);
    putU32(out, uint32_t(package.entries.size()));
    putU32(out, uint32_t(index.tree.size()));
    putU32(out, uint32_t(index.keys.size()));
    putU32(out, uint32_t(indexBlock.size()));
    putU32(out, uint32_t(sizeBlock.size()));
    putU32(out, first);
    putU32(out, package.entryGap);
    out.resize(56, 0);
    append(out, indexBlock);
    append(out, sizeBlock);
    if (out.size() < first)
        out.resize(first, 0xEE);
    for (const std::vector<uint8_t>& bytes : stored) {
        append(out, bytes);
        out.insert(out.end(), package.entryGap, 0xEE);
    }
    return out;
}

} // namespace PackFileTestData
