#pragma once

// One line string, set of circles or polygon of the vector layer: its points
// as the host sent them (raw, degrees and metres), in the composite's
// projection (world) and relative to its origin (local, what the mesh is
// built from), its style, its bounds and mesh, and the animation groups
// through which its style and position change smoothly.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "Foundation/Vector3.h"
#include "LayerBase/Animation.h"
#include "LayerBase/KdTree.h"

namespace Render {
class MeshResource;
}

namespace Render {
class TextureResource;
}

namespace MapObject {

using Vec3 = Foundation::Vector3<double>;

class VectorEntity {
public:
    enum Type : int32_t { None = 0, Lines = 1, Circles = 2, Poly = 3 };

    explicit VectorEntity(int32_t ownerCompositeId);
    // Stops the style and position animations first.
    ~VectorEntity();
    VectorEntity(const VectorEntity&) = delete;
    VectorEntity& operator=(const VectorEntity&) = delete;

    static const char* typeName(int32_t type);
    static int32_t typeFromName(const std::string& name);

    // Applies a description to this entity's style. With animateWith given
    // and "time" of 1 ms or more, colours, sizes and scale move there over
    // that time in animateWith's style group; otherwise at once.
    bool parse(const Json::Value& description, Json::Value& reply, VectorEntity* animateWith);
    static void parseColor(Animation::Vector4f& color, const Json::Value& value, Json::Value& reply);
    void writeDescription(Json::Value& out) const;
    // Copies the style (not points, mesh, groups or flags) of another entity.
    void copyStyle(const VectorEntity& from);

    void updateOrigin();
    void updateLocalPoints();
    void updateBounds();
    void checkAnimations();
    void beginMove();
    void finishMove();
    void applyMove();
    void invalidateHeights();
    void resetBounds();

    // --- description ---
    std::string name;
    int64_t id = 0;
    Animation::Vector4f innerColor{{0, 0, 0, 1}};
    Animation::Vector4f outerColor{{0, 0, 0, 1}};
    bool closed = false;
    float innerSize = 1;
    float outerSize = 1;
    bool fixedScale = false;
    bool depthTest = true;
    bool sampleHeight = true;
    int32_t type = None;
    double heightOffset = 0;
    Vec3 scale{1, 1, 1};
    bool dynamic = false;
    // Passes beyond the scene: "glow" adds the glow pass (added at half
    // strength when the view's selection glow is on); "overlay" draws the
    // entity after the post effects, still hidden behind the scene.
    bool glow = false;
    bool overlay = false;
    // The polygon's blurred outline mask (water fades out towards the edges);
    // made by the polygon generator, dropped when the points change.
    std::shared_ptr<Render::TextureResource> footprintTexture;

    // --- points ---
    std::vector<Vec3> localPoints;
    std::vector<Vec3> worldPoints;
    std::vector<Vec3> rawPoints;
    std::vector<Vec3> rawCopy;
    std::list<std::vector<Vec3>> holes;
    std::vector<uint16_t> triangleIndices;
    std::vector<uint32_t> sampleLevels;
    std::vector<double> pointHeights;

    double bounds[6] = {0, 0, 0, 0, 0, 0};
    Vec3 origin;
    Vec3 rawOrigin;
    Vec3 previousRawOrigin;
    Vec3 previousOrigin;
    double groundHeight = 0;
    std::shared_ptr<Render::MeshResource> mesh;
    std::shared_ptr<Animation::Group> styleGroup;
    std::shared_ptr<Animation::Group> positionGroup;
    Foundation::KdTree<uint32_t> pointIndex;

    // The terrain tile whose heights the points were last sampled from.
    int32_t tileX = 0, tileY = 0, tileLevel = 0;
    double tileWest = -20037508.342789244, tileSouth = -20037508.342789244;
    double tileEast = 20037508.342789244, tileNorth = 20037508.342789244;
    uint64_t tileKey = 0;

    uint8_t lodDependent = 0;
    // Counts the changes of the points; a height job's result for older points is dropped.
    uint64_t pointsVersion = 0;
    // The flags below are the API thread's: height jobs sample copies of the points.
    std::atomic<uint8_t> needsRebuild{1};
    uint8_t animating = 0;
    uint8_t movePending = 0;
    uint8_t removed = 0;
    std::atomic<uint8_t> heightsPending{1};
    std::atomic<uint8_t> heightJobRunning{0};
    int32_t ownerId;
};

} // namespace MapObject
