#pragma once

// Builds 3D Tiles content for tests, scenes and benchmarks: binary glTF
// quads with batch ids, batched models (".b3dm"), point tiles (".pnts"),
// instanced models (".i3dm") and composites (".cmpt").

#include <cstdint>
#include <string>
#include <vector>

namespace Tiles3dTest {

// One axis-aligned rectangle in the world's XY plane (z = 0) with its batch id.
struct Quad {
    float x0, y0, x1, y1;
    float batchId;
};

// A GLB whose quads are given in world (z-up) coordinates; the file stores
// them y-up as glTF does, so a tile reader's y-up to z-up turn puts them back.
std::vector<uint8_t> makeGlb(const std::vector<Quad>& quads);
std::vector<uint8_t> makeB3dm(const std::vector<uint8_t>& glb, uint32_t batchLength, const std::string& batchTableJson);
std::vector<uint8_t> makePnts(const std::string& featureJson, const std::vector<uint8_t>& featureBinary,
                              const std::string& batchJson = std::string(),
                              const std::vector<uint8_t>& batchBinary = std::vector<uint8_t>());
// An instanced model (".i3dm", glTF embedded) with one instance per position
// (x, y, z floats).
std::vector<uint8_t> makeI3dm(const std::vector<uint8_t>& glb, const std::vector<float>& positions);
// A composite (".cmpt") of the given tiles, each padded to 8 bytes.
std::vector<uint8_t> makeCmpt(const std::vector<std::vector<uint8_t>>& tiles);
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool writeFile(const std::string& path, const std::string& text);

template <class T>
void append(std::vector<uint8_t>& out, const T& value)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof(T));
}

} // namespace Tiles3dTest
