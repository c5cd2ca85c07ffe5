#include "Parametrics/DataFile.h"

#include <cstring>

#include "Tarv/EngineLog.h"

namespace Parametrics {

namespace {

constexpr uint32_t kFileMagic = 0x52507674u;  // "tvPR" read little-endian
constexpr size_t kFileHeader = 8;

uint32_t dfU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint64_t dfU64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

struct FileEntry {
    uint64_t word0, subtreeEnd, dataOffset;
};

// The entries of the table, without the terminating one, and where the data
// area starts.
bool dfReadTable(const uint8_t* bytes, size_t size, uint32_t version, std::vector<FileEntry>& entries,
                 uint64_t& dataStart, std::string& error)
{
    entries.clear();
    if (version == 5) {
        for (size_t at = kFileHeader;; at += 24) {
            if (at + 24 > size) {
                error = "the record table has no end";
                return false;
            }
            const FileEntry e{dfU64(bytes + at), dfU64(bytes + at + 8), dfU64(bytes + at + 16)};
            if ((e.word0 & 0xFF) == 0) {
                dataStart = at + 24;
                return true;
            }
            entries.push_back(e);
        }
    }
    // Versions 3 and 4: the first entry's data offset marks the table's end.
    if (size < kFileHeader + 20) {
        error = "the record table has no end";
        return false;
    }
    const uint64_t first = dfU64(bytes + kFileHeader + 12);
    if (first < kFileHeader + 20 || first > size || (first - kFileHeader) % 20 != 0) {
        error = "the record table does not fit the file";
        return false;
    }
    const size_t count = static_cast<size_t>((first - kFileHeader) / 20);
    for (size_t k = 0; k < count; ++k) {
        const uint8_t* p = bytes + kFileHeader + 20 * k;
        if (p[0] == 0)
            break;
        const uint64_t renderId = uint64_t(p[1]) | (uint64_t(p[2]) << 8) | (uint64_t(p[3]) << 16);
        // Entry k of the packed table is entry k of the upgraded one.
        const uint64_t end = dfU64(p + 4);
        const uint64_t endIndex = end >= kFileHeader ? (end - kFileHeader) / 20 : 0;
        entries.push_back({uint64_t(p[0]) | (renderId << 16), kFileHeader + 24 * endIndex, dfU64(p + 12)});
    }
    dataStart = first;
    return true;
}

} // namespace

bool checkFileVersion(const uint8_t* bytes, size_t size, uint32_t maximumVersion)
{
    if (!bytes || size < kFileHeader)
        return false;
    if (dfU32(bytes) != kFileMagic) {
        Tarv::printMessage(Tarv::LogWarning, nullptr, "Parametric file version check failed. 0x%08x 0x%08x",
                           dfU32(bytes), kFileMagic);
        return false;
    }
    const uint32_t version = dfU32(bytes + 4);
    if (version >= 3 && version <= maximumVersion)
        return true;
    Tarv::printMessage(Tarv::LogWarning, nullptr, "Parametric file version check failed.");
    return false;
}

bool surfaceBlobFromFile(const uint8_t* bytes, size_t size, std::vector<uint8_t>& blob, size_t& headerBytes,
                         std::string& error)
{
    blob.clear();
    headerBytes = 0;
    if (!checkFileVersion(bytes, size, 5)) {
        error = "not a parametric data file of version 3, 4 or 5";
        return false;
    }
    std::vector<FileEntry> entries;
    uint64_t dataStart = 0;
    if (!dfReadTable(bytes, size, dfU32(bytes + 4), entries, dataStart, error))
        return false;
    headerBytes = entries.size() * 24;
    blob.resize(headerBytes + (size - dataStart));
    for (size_t k = 0; k < entries.size(); ++k) {
        const FileEntry& e = entries[k];
        if (e.dataOffset < dataStart || e.dataOffset > size) {
            error = "record " + std::to_string(k) + " has its data outside the data area";
            blob.clear();
            return false;
        }
        // Subtree ends name entries by floor(offset / 24) from the table's
        // start, whether or not they count the file header.
        const uint64_t words[3] = {e.word0, 24 * (e.subtreeEnd / 24), e.dataOffset - dataStart + headerBytes};
        std::memcpy(blob.data() + 24 * k, words, 24);
    }
    if (size > dataStart)
        std::memcpy(blob.data() + headerBytes, bytes + dataStart, size - dataStart);
    return true;
}

bool readParametricFile(const uint8_t* bytes, size_t size, int32_t subdivision, ModelGeometry& out,
                        std::string& error, bool rawMaterialIds, bool reducedIndexRange,
                        const LeafReadOptions& options)
{
    out = ModelGeometry{};
    if (!checkFileVersion(bytes, size, 5)) {
        Tarv::printMessage(Tarv::LogWarning, nullptr, "Wrong version!");
        error = "not a parametric data file of version 3, 4 or 5";
        return false;
    }
    std::vector<uint8_t> blob;
    size_t headerBytes = 0;
    if (!surfaceBlobFromFile(bytes, size, blob, headerBytes, error))
        return false;
    SurfaceBlob view;
    if (!blob.empty() && !checkSurfaceBlob(blob.data(), blob.size(), headerBytes, view, error))
        return false;
    buildModelGeometry(view, subdivision, out, rawMaterialIds, !rawMaterialIds, reducedIndexRange, options);
    return true;
}

std::shared_ptr<const SharedTemplates> readSharedTemplates(const std::vector<uint8_t>& file, std::string& error)
{
    error.clear();
    if (file.empty())
        return nullptr;
    auto shared = std::make_shared<SharedTemplates>();
    size_t headerBytes = 0;
    if (!surfaceBlobFromFile(file.data(), file.size(), shared->blob, headerBytes, error))
        return nullptr;
    if (shared->blob.empty())
        return nullptr;
    if (!checkSurfaceBlob(shared->blob.data(), shared->blob.size(), headerBytes, shared->view, error))
        return nullptr;
    return shared;
}

} // namespace Parametrics
