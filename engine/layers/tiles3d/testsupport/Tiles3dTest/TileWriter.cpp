#include "Tiles3dTest/TileWriter.h"

#include <algorithm>
#include <fstream>

namespace Tiles3dTest {

namespace {

void putU32(std::vector<uint8_t>& out, uint32_t v)
{
    append(out, v);
}

void padTo(std::string& text, size_t alignment, size_t start)
{
    while ((start + text.size()) % alignment != 0)
        text += ' ';
}

} // namespace

std::vector<uint8_t> makeGlb(const std::vector<Quad>& quads)
{
    std::vector<uint8_t> positions, batchIds, indices;
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    uint16_t base = 0;
    for (const Quad& q : quads) {
        const float corners[4][2] = {{q.x0, q.y0}, {q.x1, q.y0}, {q.x1, q.y1}, {q.x0, q.y1}};
        for (const auto& c : corners) {
            // World (x, y, 0) is glTF (x, 0, -y).
            const float p[3] = {c[0], 0.0f, -c[1]};
            for (int k = 0; k < 3; ++k) {
                append(positions, p[k]);
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
            append(batchIds, q.batchId);
        }
        for (uint16_t i : {0, 1, 2, 0, 2, 3})
            append(indices, static_cast<uint16_t>(base + i));
        base = static_cast<uint16_t>(base + 4);
    }
    while (indices.size() % 4)
        indices.push_back(0);
    const size_t count = quads.size() * 4;
    const size_t p = positions.size(), b = batchIds.size(), i = indices.size();
    std::string json =
        "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],"
        "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"_BATCHID\":1},\"indices\":2,\"material\":0}]}],"
        "\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,1,1,1],\"metallicFactor\":0,"
        "\"roughnessFactor\":1},\"doubleSided\":true}],"
        "\"buffers\":[{\"byteLength\":" + std::to_string(p + b + i) + "}],"
        "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":" + std::to_string(p) + ",\"target\":34962},"
        "{\"buffer\":0,\"byteOffset\":" + std::to_string(p) + ",\"byteLength\":" + std::to_string(b) + ",\"target\":34962},"
        "{\"buffer\":0,\"byteOffset\":" + std::to_string(p + b) + ",\"byteLength\":" + std::to_string(i) + ",\"target\":34963}],"
        "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":" + std::to_string(count) +
        ",\"type\":\"VEC3\",\"min\":[" + std::to_string(lo[0]) + "," + std::to_string(lo[1]) + "," +
        std::to_string(lo[2]) + "],\"max\":[" + std::to_string(hi[0]) + "," + std::to_string(hi[1]) + "," +
        std::to_string(hi[2]) + "]},"
        "{\"bufferView\":1,\"componentType\":5126,\"count\":" + std::to_string(count) + ",\"type\":\"SCALAR\"},"
        "{\"bufferView\":2,\"componentType\":5123,\"count\":" + std::to_string(quads.size() * 6) +
        ",\"type\":\"SCALAR\"}]}";
    padTo(json, 4, 0);
    std::vector<uint8_t> bin;
    bin.insert(bin.end(), positions.begin(), positions.end());
    bin.insert(bin.end(), batchIds.begin(), batchIds.end());
    bin.insert(bin.end(), indices.begin(), indices.end());
    std::vector<uint8_t> out;
    out.insert(out.end(), {'g', 'l', 'T', 'F'});
    putU32(out, 2);
    putU32(out, static_cast<uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
    putU32(out, static_cast<uint32_t>(json.size()));
    out.insert(out.end(), {'J', 'S', 'O', 'N'});
    out.insert(out.end(), json.begin(), json.end());
    putU32(out, static_cast<uint32_t>(bin.size()));
    out.insert(out.end(), {'B', 'I', 'N', '\0'});
    out.insert(out.end(), bin.begin(), bin.end());
    return out;
}

std::vector<uint8_t> makeB3dm(const std::vector<uint8_t>& glb, uint32_t batchLength, const std::string& batchTableJson)
{
    std::string feature = "{\"BATCH_LENGTH\":" + std::to_string(batchLength) + "}";
    padTo(feature, 8, 28);
    std::string batch = batchTableJson;
    padTo(batch, 8, 28 + feature.size());
    std::vector<uint8_t> out;
    out.insert(out.end(), {'b', '3', 'd', 'm'});
    putU32(out, 1);
    putU32(out, static_cast<uint32_t>(28 + feature.size() + batch.size() + glb.size()));
    putU32(out, static_cast<uint32_t>(feature.size()));
    putU32(out, 0);
    putU32(out, static_cast<uint32_t>(batch.size()));
    putU32(out, 0);
    out.insert(out.end(), feature.begin(), feature.end());
    out.insert(out.end(), batch.begin(), batch.end());
    out.insert(out.end(), glb.begin(), glb.end());
    return out;
}

std::vector<uint8_t> makeI3dm(const std::vector<uint8_t>& glb, const std::vector<float>& positions)
{
    const size_t instances = positions.size() / 3;
    std::string feature =
        "{\"INSTANCES_LENGTH\":" + std::to_string(instances) + ",\"POSITION\":{\"byteOffset\":0}}";
    padTo(feature, 8, 32);
    std::vector<uint8_t> binary;
    for (float f : positions)
        append(binary, f);
    while (binary.size() % 8)
        binary.push_back(0);
    std::vector<uint8_t> out;
    out.insert(out.end(), {'i', '3', 'd', 'm'});
    putU32(out, 1);
    putU32(out, static_cast<uint32_t>(32 + feature.size() + binary.size() + glb.size()));
    putU32(out, static_cast<uint32_t>(feature.size()));
    putU32(out, static_cast<uint32_t>(binary.size()));
    putU32(out, 0);
    putU32(out, 0);
    putU32(out, 1);  // the glTF is embedded
    out.insert(out.end(), feature.begin(), feature.end());
    out.insert(out.end(), binary.begin(), binary.end());
    out.insert(out.end(), glb.begin(), glb.end());
    return out;
}

std::vector<uint8_t> makeCmpt(const std::vector<std::vector<uint8_t>>& tiles)
{
    std::vector<uint8_t> body;
    for (const auto& tile : tiles) {
        body.insert(body.end(), tile.begin(), tile.end());
        while (body.size() % 8)
            body.push_back(0);
    }
    std::vector<uint8_t> out;
    out.insert(out.end(), {'c', 'm', 'p', 't'});
    putU32(out, 1);
    putU32(out, static_cast<uint32_t>(16 + body.size()));
    putU32(out, static_cast<uint32_t>(tiles.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> makePnts(const std::string& featureJson, const std::vector<uint8_t>& featureBinary,
                              const std::string& batchJson, const std::vector<uint8_t>& batchBinary)
{
    std::vector<uint8_t> out;
    out.insert(out.end(), {'p', 'n', 't', 's'});
    putU32(out, 1);
    putU32(out, static_cast<uint32_t>(28 + featureJson.size() + featureBinary.size() + batchJson.size() +
                                      batchBinary.size()));
    putU32(out, static_cast<uint32_t>(featureJson.size()));
    putU32(out, static_cast<uint32_t>(featureBinary.size()));
    putU32(out, static_cast<uint32_t>(batchJson.size()));
    putU32(out, static_cast<uint32_t>(batchBinary.size()));
    out.insert(out.end(), featureJson.begin(), featureJson.end());
    out.insert(out.end(), featureBinary.begin(), featureBinary.end());
    out.insert(out.end(), batchJson.begin(), batchJson.end());
    out.insert(out.end(), batchBinary.begin(), batchBinary.end());
    return out;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool writeFile(const std::string& path, const std::string& text)
{
    return writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

} // namespace Tiles3dTest
