#pragma once

// The tree file's "APRT" header (every stored version) and the metadata JSON
// that the parsed header keeps in its comment for every version.

#include <cstdint>
#include <string>

namespace KVTR {

struct TreeHeader {
    uint32_t version = 0;
    uint8_t minLevel = 0, maxLevel = 0;
    uint32_t nodeSize = 0, maxNodeSize = 0;
    uint64_t rootOffset[3] = {0, 0, 0};
    double boundingBox[6] = {-666.0, -666.0, -666.0, -666.0, -666.0, -666.0};
    double scale[3] = {-666.0, -666.0, -666.0};
    uint32_t reserved1 = 0;
    uint64_t timeStamp = 0;
    std::string name, basePath, comment;
    std::string author, projectionWkt, sourceProjectionWkt;
    int32_t projectionEpsg = 0, sourceProjectionEpsg = 0;
    double extra[3] = {0, 0, 0};
    uint8_t extraByte = 0;
    uint64_t pointCount = 0;
    std::string metaUrl;
    uint64_t reserved2 = 0;
    uint32_t treeWord = 0;
    uint8_t progressiveFlag = 0;
    double origin[3] = {-666.0, -666.0, -666.0};
    uint32_t densityReferenceCount = 0;
};

// Largest packed or unpacked metadata comment accepted (16 MB).
constexpr uint64_t kMaxCommentBytes = uint64_t(16) << 20;

// Parses a stored tree header behind the "APRT" chunk header; returns the
// position behind its last field, or null when the bytes end early or a
// packed comment does not unpack (or declares more than kMaxCommentBytes).
const uint8_t* parseTreeHeader(const uint8_t* position, const uint8_t* end, TreeHeader& header);

// A JSON object kept as text.
class MetadataJson {
public:
    explicit MetadataJson(std::string& text) : text_(text) {}

    // False when the key holds a forbidden character or the current text is
    // neither empty nor JSON; the text is then unchanged.
    bool setString(const std::string& key, const std::string& value);
    bool setInt(const std::string& key, int64_t value);
    // The text, or "{\n}" when it is empty.
    std::string text() const;

private:
    template <class V>
    bool set(const std::string& key, const V& value);
    std::string& text_;
};

} // namespace KVTR
