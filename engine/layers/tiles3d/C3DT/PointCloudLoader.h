#pragma once

// Point tiles (".pnts"): the feature table's positions and colours and the
// batch-table properties a style names, interleaved into one shuffled vertex
// buffer and drawn by the point-cloud shader with a program whose vertex
// stage carries the style's GLSL block.

#include "C3DT/Tileset.h"
#include "Shaders/PointCloudShader.h"
#include "Styling/ExpressionNode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace C3DTStyle {
class StylingExpression;
}

namespace C3DT {

// One batch-table property that travels with the points.
struct PointProperty {
    std::string name;
    const uint8_t* values = nullptr;  // first value in the batch table's binary body
    uint8_t componentType = 0;        // 0 UNSIGNED_BYTE, 1 UNSIGNED_SHORT, 2 UNSIGNED_INT, 4 BYTE, 5 SHORT, 6 INT, 8 FLOAT, 9 DOUBLE
    uint8_t componentCount = 0;
    uint16_t size = 0;                // bytes per point
};

// The point programs of a layer, one per vertex layout and style.
class ShaderConfigCache {
public:
    // The draw state template for a content description (its property
    // layout) and an optional style.
    const Render::PointCloudDrawState& getOrCreate(const std::string& description,
                                                   const std::vector<PointProperty>& properties,
                                                   const C3DTStyle::StylingExpression* style);
    size_t size() const { return keys_.size(); }

    // The vertex and fragment texts of a layout and style block.
    static std::string vertexSource(const std::vector<PointProperty>& properties,
                                    const std::vector<EXPRNODE::Variable>& styleVariables, const std::string& code,
                                    const std::string& defines = std::string());
    static std::string fragmentSource();

private:
    std::vector<std::string> keys_;
    std::vector<Render::PointCloudDrawState> states_;
    bool dirty_ = false;
};

class PointCloudLoader {
public:
    enum Flags : int32_t { HasPosition = 0x1, HasQuantizedPosition = 0x2, HasColor = 0x4 };

    PointCloudLoader() = default;
    virtual ~PointCloudLoader();

    // Fills everything but the renderable from the tile's bytes.
    void parse(const uint8_t* bytes, size_t size);
    uint64_t size() const { return vertexBytes.size(); }
    // Loading thread: moves the positions, placed by worldTransform, from the
    // source projection into the target projection; they are then relative
    // to the moved centre, which becomes rtcCenter.
    void reproject(Tarv::IProjection* target, Tarv::IProjection* source, const Mat4& worldTransform);
    // Render thread: the program, the device buffer and the renderable.
    bool build(ShaderConfigCache& cache, const std::shared_ptr<C3DTStyle::StylingExpression>& style,
               const Mat4& worldTransform);
    uint32_t recordSize() const;

    int32_t pointsLength = 0;
    // Why the tile's points are not read (they are Draco-compressed), or
    // empty; the tile's loader names the tile with it.
    std::string notRead;
    std::vector<double> rtcCenter;
    std::vector<float> quantizedVolumeOffset;
    std::vector<float> quantizedVolumeScale;
    uint8_t constantRgba[4] = {255, 255, 255, 255};
    int32_t batchLength = 0;
    int64_t positionOffset = -1, positionQuantizedOffset = -1, rgbaOffset = -1, rgbOffset = -1, rgb565Offset = -1,
            normalOffset = -1, normalOct16pOffset = -1, batchIdOffset = -1;
    std::vector<uint8_t> vertexBytes;
    int32_t flags = 0;
    std::string description;
    std::string styleText;
    std::vector<EXPRNODE::Variable> styleNormalVariables;
    std::vector<EXPRNODE::Variable> styleAttributeVariables;
    std::vector<PointProperty> properties;
    Render::RenderableKVTR renderable;
    Render::PointCloudDrawState drawState;
    int32_t texture = 0;

private:
    // The steps of parse.
    void readFeatureTable(const uint8_t* json, uint64_t length);
    void readBatchProperties(const uint8_t* batchJson, uint64_t kLen, const uint8_t* batchBinary, uint64_t kbLen,
                             uint64_t n);
    void writeRecords(const uint8_t* featureBinary, uint64_t bLen, uint64_t n, bool floatPositions);

    std::vector<uint8_t> batchBinary_;
};

} // namespace C3DT
