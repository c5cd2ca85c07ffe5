#pragma once

// The parametric data file: "tvPR", a u32 version, then a record table and
// its data area with offsets from the start of the file. Version 5 has the
// 24-byte entries of the surface blob and ends its table with an all-zero
// entry; versions 3 and 4 pack entries into 20 bytes (24-bit render ids).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Parametrics/ModelGeometry.h"

namespace Parametrics {

// True for a file that starts with the magic and a version from 3 to
// `maximumVersion`.
bool checkFileVersion(const uint8_t* bytes, size_t size, uint32_t maximumVersion);

// The file's record tree as a surface blob (table first, offsets from the
// table's start), for any readable version; false with the reason when the
// file is not one or its table or data do not hold together.
bool surfaceBlobFromFile(const uint8_t* bytes, size_t size, std::vector<uint8_t>& blob, size_t& headerBytes,
                         std::string& error);

// Reads and tessellates a data file at the given level of detail (material
// keys as in buildModelGeometry); without `rawMaterialIds` the keys are
// colours and the leaf gets its colour palette.
bool readParametricFile(const uint8_t* bytes, size_t size, int32_t subdivision, ModelGeometry& out,
                        std::string& error, bool rawMaterialIds = false, bool reducedIndexRange = false,
                        const LeafReadOptions& options = {});

// A model's shared templates: the record tree of the data file its tree
// file carries, checked once and read by every leaf that places them.
struct SharedTemplates {
    std::vector<uint8_t> blob;
    SurfaceBlob view;
};

// The shared templates of a data file; null for an empty file, and null
// with the reason when the bytes are not a readable data file.
std::shared_ptr<const SharedTemplates> readSharedTemplates(const std::vector<uint8_t>& file, std::string& error);

} // namespace Parametrics
