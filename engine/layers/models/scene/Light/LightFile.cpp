// The light file: one chunked format for the files addLights reads and the
// export the layer writes.
//
//   0x92817364 { "FHDR" { 0, 0 } "LIGT" { version, chunks... } }
//
// Version 2 (written): per cloud a "CLUD" chunk (cloud id) and its records as
// the layer packs them, "PL01" (point, 24 bytes each) or "SL01" (spot, 40).
// Version 1 (read only): "CLUD" holds the cloud id and a light count n; the
// attribute chunks "EPOS", "EDIR" (3n floats), "LCOL", "SCOL" (n colours),
// "RANG", "CONE" (n floats) follow it as siblings.
#include <algorithm>
#include <cstring>

#include "Light/LightLayer.h"
#include "Compositing/Composite.h"
#include "Tarv/EngineLog.h"
#include "Utils/ChunkFile.h"

namespace Light {

namespace {

using Utils::chunkTag;

constexpr uint32_t kOuterTag = 0x92817364u;
constexpr uint32_t kHeader = chunkTag("FHDR");
constexpr uint32_t kLights = chunkTag("LIGT");
constexpr uint32_t kCloud = chunkTag("CLUD");
constexpr uint32_t kPointRecords = chunkTag("PL01");
constexpr uint32_t kSpotRecords = chunkTag("SL01");
constexpr uint32_t kEnd = 0xFFFFFFFFu;

template <class T>
void readArray(Utils::ChunkReader& reader, std::vector<T>& out, size_t count)
{
    static_assert(sizeof(T) == 4, "words");
    out.resize(count);
    reader.readWords(out.data(), count);
}

} // namespace

std::vector<uint8_t> LightLayer::exportBytes() const
{
    Utils::ChunkWriter writer;
    writer.beginChunk(kOuterTag);
    writer.beginChunk(kHeader);
    writer.writeWord(0);
    writer.writeWord(0);
    writer.endChunk();
    writer.beginChunk(kLights);
    writer.writeWord(2);
    for (const auto& entry : clouds) {
        writer.beginChunk(kCloud);
        writer.writeWord(static_cast<uint32_t>(entry.first));
        writer.endChunk();
        const Render::RenderableLightCloud& c = *entry.second;
        writer.beginChunk(c.type == 1 ? kPointRecords : kSpotRecords);
        writer.writeWords(c.packedData.data(), c.packedData.size() / 4);
        writer.endChunk();
    }
    writer.endChunk();
    writer.endChunk();
    return writer.bytes();
}

bool LightLayer::writeBinaryExport()
{
    exportFailure.clear();
    if (pendingLoads != 0 || binaryExportFilename.empty())
        return false;
    if (!Utils::ChunkWriter::storeFile(binaryExportFilename, exportBytes(), &exportFailure)) {
        // Every added light rewrites the export: one line for a run of
        // failures, not one per light.
        if (!exportFailureLogged_)
            Tarv::printMessage(Tarv::LogWarning, "LightLayer",
                               "the light export is not written: %s (further exports that cannot be written are "
                               "not logged until one is)",
                               exportFailure.c_str());
        exportFailureLogged_ = true;
        return false;
    }
    exportFailureLogged_ = false;
    return true;
}

void LightLayer::packStagedLights(Render::RenderableLightCloud& c)
{
    const size_t n = c.stagedPositions.size() / 3;
    if (n == 0)
        return;
    // Attributes the file did not give take the cloud's defaults (or none).
    auto at = [](const auto& list, size_t i, auto fallback) { return i < list.size() ? list[i] : fallback; };
    const uint32_t color = packColor(c.defaultColor), specular = packColor(c.defaultSpecularColor);
    for (size_t i = 0; i < n; ++i) {
        const Vec3 p(c.stagedPositions[3 * i], c.stagedPositions[3 * i + 1], c.stagedPositions[3 * i + 2]);
        const Vec3 d(at(c.stagedDirections, 3 * i, 0.0f), at(c.stagedDirections, 3 * i + 1, 0.0f),
                     at(c.stagedDirections, 3 * i + 2, 1.0f));
        const uint32_t size = c.recordSize();
        const size_t offset = c.packedData.size();
        c.packedData.resize(offset + size);
        uint8_t* out = &c.packedData[offset];
        const uint32_t light = at(c.stagedColors, i, color), shine = at(c.stagedSpecular, i, specular);
        const float position[3] = {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
        const float range = at(c.stagedRanges, i, 0.0f);
        std::memcpy(out, &light, 4);
        std::memcpy(out + 4, position, 12);
        if (c.type == 1) {
            std::memcpy(out + 16, &range, 4);
            std::memcpy(out + 20, &shine, 4);
        } else {
            const float direction[3] = {static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z)};
            const float cone = at(c.stagedCones, i, 0.0f);
            std::memcpy(out + 16, direction, 12);
            std::memcpy(out + 28, &range, 4);
            std::memcpy(out + 32, &cone, 4);
            std::memcpy(out + 36, &shine, 4);
        }
    }
    c.lightCount += static_cast<int32_t>(n);
    c.dirty = true;
    c.stagedPositions.clear();
    c.stagedDirections.clear();
    c.stagedColors.clear();
    c.stagedSpecular.clear();
    c.stagedRanges.clear();
    c.stagedCones.clear();
}

bool LightLayer::readLightFile(const uint8_t* bytes, size_t length)
{
    bool ok = true;
    if (bytes && length > 0) {
        Utils::ChunkReader reader(bytes, length);
        uint32_t tag = 0, size = 0, version = 0;
        bool proceed = reader.readHeader(tag, size);
        if (proceed && tag == kOuterTag && !reader.atEnd()) {
            proceed = reader.readHeader(tag, size);
            if (proceed && tag == kHeader && reader.readWord() == 0) {
                reader.readWord();
                reader.skipChunk();
            }
            if (proceed && !reader.atEnd())
                proceed = reader.readHeader(tag, size);
        }
        if (proceed && tag == kLights) {
            version = reader.readWord();
            if (!reader.atEnd())
                proceed = reader.readHeader(tag, size);
        }
        Render::RenderableLightCloud* current = nullptr;
        size_t count = 0;
        auto finishCloud = [&]() {
            if (current && version == 1)
                packStagedLights(*current);
        };
        while (proceed && tag != kEnd) {
            if (tag == kCloud) {
                finishCloud();
                current = cloud(static_cast<int32_t>(reader.readWord()));
                count = 0;
                if (version == 1) {
                    count = reader.readWord();
                    // A count no file of this length could hold is a lie.
                    if (count > length / 4) {
                        ok = false;
                        current = nullptr;
                    }
                }
                reader.skipChunk();
            } else if (current) {
                if (version == 1) {
                    if (tag == chunkTag("EPOS"))
                        readArray(reader, current->stagedPositions, 3 * count);
                    else if (tag == chunkTag("EDIR"))
                        readArray(reader, current->stagedDirections, 3 * count);
                    else if (tag == chunkTag("LCOL"))
                        readArray(reader, current->stagedColors, count);
                    else if (tag == chunkTag("SCOL"))
                        readArray(reader, current->stagedSpecular, count);
                    else if (tag == chunkTag("RANG"))
                        readArray(reader, current->stagedRanges, count);
                    else if (tag == chunkTag("CONE"))
                        readArray(reader, current->stagedCones, count);
                    reader.skipChunk();
                } else if (version == 2) {
                    const bool points = tag == kPointRecords, spots = tag == kSpotRecords;
                    if ((points && current->type == 1) || (spots && current->type == 2)) {
                        // Whole records only, and no more than the data holds.
                        const size_t record = current->recordSize();
                        const size_t wanted = std::min<size_t>(size, reader.remaining());
                        const size_t records = wanted / record;
                        const size_t offset = current->packedData.size();
                        current->packedData.resize(offset + records * record);
                        reader.readWords(current->packedData.data() + offset, records * record / 4);
                        current->lightCount += static_cast<int32_t>(records);
                        current->dirty = true;
                        if (records * record != size)
                            ok = false;
                    } else if (points || spots) {
                        ok = false;  // records of the other kind of light
                    }
                    reader.skipChunk();
                } else {
                    ok = false;
                    break;
                }
            } else {
                reader.skipChunk();
            }
            if (reader.atEnd())
                break;
            proceed = reader.readHeader(tag, size);
        }
        if (!proceed)
            ok = false;
        finishCloud();
    }
    if (pendingLoads > 0)
        --pendingLoads;
    if (ok && !binaryExportFilename.empty())
        writeBinaryExport();
    if (mComposite)
        mComposite->markDirty();
    return ok;
}

} // namespace Light
