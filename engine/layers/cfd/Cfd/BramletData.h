#pragma once

// One loaded CFD scene file: a small header, then a flat run of chunks (tag,
// body size, body). Every known tag becomes a chunk object that reads its
// own body; the scene keeps them in file order, with its lights, labels,
// object tree, bounds and the light set derived from its LIGH and ENV
// chunks. Every read stays inside the bytes given: a chunk whose size runs
// past the data ends the walk, and the chunks before it stay.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Cfd/CfdBatch.h"
#include "Cfd/GLObject.h"

namespace CFD {

struct TreeEntry {
    std::string name;
    int32_t gid = 0;
    int32_t uid = 0;
    int32_t parentUid = 0;
    int32_t unused = 0;
};

class BramletData {
public:
    // The last format-2 date this reader understands.
    static constexpr int32_t kLastKnownDate = 20120727;

    explicit BramletData(SceneOwner* sceneOwner);
    ~BramletData();
    BramletData(const BramletData&) = delete;
    BramletData& operator=(const BramletData&) = delete;

    // Reads the whole file; false (with the reason in `error`) for a file of
    // a newer format this reader cannot show.
    bool load(const uint8_t* bytes, size_t length);

    bool readSceneHeader(ByteCursor& reader);
    bool scanCycles();
    bool readChunks(size_t cycleIndex);
    bool readTree(ByteCursor body, std::vector<TreeEntry>& entries) const;

    // Scene operations, over `objects` in list order.
    bool stepScene();
    void freezeAll();
    void unfreezeAll();
    void resetAll();
    void applyAll();
    void updateViewAll();
    void buildGeometryAll();
    void deriveLighting();

    SceneOwner* owner;
    ObjectList objects;
    ObjectList lights;
    ObjectList labels;
    std::vector<TreeEntry> treeEntries;
    uint8_t hasTree = 0;
    std::vector<int32_t> cycleStarts;
    std::vector<int32_t> cycleValues;
    int32_t textEncoding = 0;
    int32_t formatVersion = 0;
    int32_t formatDate = 0;
    Render::CFDLightSet lightSet;
    uint8_t backgroundColor[4] = {0, 0, 0, 0};
    int32_t stepCounter = 0;
    // Set when the data ends inside a chunk (its header or its body) and the
    // walk stopped there; truncatedAt is where that chunk begins.
    bool truncated = false;
    size_t truncatedAt = 0;
    std::string error;

private:
    size_t startOffset() const { return formatVersion >= 2 ? 12 : 0; }
    CGLObject* createObject(const char tag[4]);
    void markTruncated(size_t chunkStart);

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    std::vector<std::unique_ptr<CGLObject>> owned_;
};

} // namespace CFD
