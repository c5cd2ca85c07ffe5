#pragma once

// Writes the files of a small streamed model for the tests: chunked tree
// files (one leaf, material chunks) and version-5 leaf data files.

#include <json/reader.h>
#include <json/value.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Parametrics/ModelStream.h"
#include "Parametrics/SurfaceRecord.h"

namespace ParametricsTest {

inline void tfPut32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out.push_back(uint8_t(v >> (8 * k)));
}

inline void tfPutF(std::vector<uint8_t>& out, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    tfPut32(out, v);
}

// The container header; chunks follow.
inline std::vector<uint8_t> tfContainer()
{
    std::vector<uint8_t> out;
    tfPut32(out, Parametrics::kChunkMagic);
    tfPut32(out, 0);
    tfPut32(out, Parametrics::chunkTag('F', 'H', 'D', 'R'));
    tfPut32(out, 8);
    tfPut32(out, 0);
    tfPut32(out, 7);
    return out;
}

inline void tfChunk(std::vector<uint8_t>& out, uint32_t tag, const std::vector<uint8_t>& payload)
{
    tfPut32(out, tag);
    tfPut32(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

inline void tfTextChunk(std::vector<uint8_t>& out, uint32_t tag, const std::string& text)
{
    tfChunk(out, tag, std::vector<uint8_t>(text.begin(), text.end()));
}

// A node stream of one leaf (position 0, value 1) with the box
// (min x, y, z, max x, y, z).
inline std::vector<uint8_t> tfSingleLeaf(const float box[6])
{
    std::vector<uint8_t> n;
    tfPut32(n, 0x80000000u | 0x3F);
    for (float v : {box[0], -box[3], box[1], -box[4], box[2], -box[5]})
        tfPutF(n, v);
    tfPut32(n, 0);
    tfPut32(n, 0);
    tfPutF(n, 1.0f);
    return n;
}

// One legacy material record: diffuse colour, transmit and texture name.
inline void tfLegacyRecord(std::vector<uint8_t>& out, const float diffuse[4], float transmit,
                           const std::u16string& textureName)
{
    for (int k = 0; k < 4; ++k)
        tfPutF(out, diffuse[k]);
    for (int colour = 0; colour < 4; ++colour)
        for (int k = 0; k < 4; ++k)
            tfPutF(out, 1);
    for (float v : {0.5f, 0.25f, 0.125f, transmit, 2.0f})
        tfPutF(out, v);
    tfPut32(out, 0);
    tfPut32(out, 0);
    tfPut32(out, uint32_t(textureName.size()));
    for (char16_t c : textureName) {
        out.push_back(uint8_t(c & 0xFF));
        out.push_back(uint8_t(c >> 8));
    }
}

// A surface blob of the record writer as a version-5 data file.
inline std::vector<uint8_t> tfDataFile(const std::vector<uint8_t>& blob)
{
    uint64_t first;
    std::memcpy(&first, blob.data() + 16, 8);
    const size_t table = size_t(first), count = table / 24;
    std::vector<uint8_t> file = {'t', 'v', 'P', 'R', 5, 0, 0, 0};
    const uint64_t dataStart = 8 + 24 * (count + 1);
    for (size_t k = 0; k < count; ++k) {
        uint64_t w[3];
        std::memcpy(w, blob.data() + 24 * k, 24);
        const uint64_t e[3] = {w[0], 8 + 24 * (w[1] / 24), w[2] - table + dataStart};
        const uint8_t* p = reinterpret_cast<const uint8_t*>(e);
        file.insert(file.end(), p, p + 24);
    }
    file.insert(file.end(), 24, 0);
    file.insert(file.end(), blob.begin() + long(table), blob.end());
    return file;
}

inline void tfWrite(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A model of one leaf with the box (min x, y, z, max x, y, z) whose records
// are surface descriptions in their JSON form, written under `folder` as
// "add" reads it. Its one material looks like the layer's own material for a
// model without any (light grey, grey lines), so that assigned run-time
// materials stand out from it.
inline void tfJsonModel(const std::filesystem::path& folder, const float box[6], const Json::Value& elements)
{
    std::vector<uint8_t> tree = tfContainer();
    tfChunk(tree, Parametrics::chunkTag('S', 'K', 'I', 'P'), tfSingleLeaf(box));
    tfTextChunk(tree, Parametrics::chunkTag('M', 'T', 'R', 'S'), R"({"materials": [{"baseColor": [0.8, 0.8, 0.8],
        "basicMaterial": {"specularColor": [0.25, 0.25, 0.25], "finish": 0.125},
        "pbrMaterial": {"color": [0.8, 0.8, 0.8], "roughness": 0.5},
        "lineMaterial": {"color": [0.784, 0.784, 0.784]}}]})");
    tfWrite(folder / "tree0000.bin", tree);
    Parametrics::SurfaceRecordWriter w;
    w.readJson(elements);
    tfWrite(folder / "leaf" / "0" / "0" / "0.bin", tfDataFile(w.toBlob()));
}

// The surface descriptions of a JSON file (an array of elements).
inline Json::Value tfReadElements(const std::filesystem::path& path)
{
    std::ifstream in(path);
    Json::Value elements;
    in >> elements;
    return elements;
}

// A fresh folder for the models a scene test writes, named by tag and the
// process, under the temporary folder (TMPDIR). Removed with everything in it
// when the test program ends, also after a failed check: the scripts the
// tests run find their models there until then.
inline std::filesystem::path tfModelFolder(const std::string& tag)
{
    struct ModelFolders {
        std::set<std::filesystem::path> made;
        ~ModelFolders()
        {
            std::error_code ignored;
            for (const std::filesystem::path& folder : made)
                std::filesystem::remove_all(folder, ignored);
        }
    };
    static ModelFolders folders;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("orq_parametric_" + tag + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    folders.made.insert(folder);
    return folder;
}

// Copies a script of the scenes folder into the folder of the models its
// test wrote, where it finds them by name; the streamed model of the scenes
// folder is linked in as "model". Returns the copy's path.
inline std::string tfScriptBeside(const std::filesystem::path& scenes, const std::string& script,
                                  const std::filesystem::path& folder)
{
    std::filesystem::copy_file(scenes / script, folder / script, std::filesystem::copy_options::overwrite_existing);
    if (!std::filesystem::exists(folder / "model"))
        std::filesystem::create_directory_symlink(scenes / "model", folder / "model");
    return (folder / script).string();
}

} // namespace ParametricsTest
