#pragma once

// One named set of icons of an icon layer: every icon is a point of the
// composite with a cell of a bitmap strip (its state), up to nine labels and
// user data. The group keeps its icons by id, sorts them into Web Mercator
// cells, merges cells into clusters while the view is zoomed out, animates
// positions, states and fade-ins, and draws its icons as textured quads.

#include <json/value.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Foundation/Camera.h"
#include "Foundation/Vector3.h"
#include "Render/RenderList.h"
#include "Render/RenderableMesh.h"

namespace Render {
class TextureResource;
}

namespace Foundation {
class Font;
}

namespace MapObject {

class IconLayer;
class IconText;

class IconGroup {
public:
    using Vec3 = Foundation::Vector3<double>;

    // Flag bits of an icon record.
    enum IconFlags : uint8_t { Visible = 1, FadeInPending = 2, Touched = 4, Clipped = 8, SampleHeight = 16 };

    // The draw record: held in the draw lists and at the start of every icon.
    struct DrawItem {
        int32_t id = 0;
        Vec3 position;
        double screenBounds[6] = {0, 0, 0, 0, 0, 0};
        Render::Mat44<double> modelMatrix;
        Render::Matrix16f textureTransform = Render::identity16f();
        float alpha = 1.0f;
        float rotation = 0.0f;  // degrees
        Vec3 orientation;       // zero: facing the camera
    };

    struct TileKey {
        int32_t x = 0, y = 0, level = 0;
        uint64_t code = 0;
        int32_t extra = 0;
        bool operator<(const TileKey& o) const { return code != o.code ? code < o.code : extra < o.extra; }
        static TileKey make(int32_t x, int32_t y, int32_t level);
    };

    struct IconItem : DrawItem {
        double longitude = 0, latitude = 0, height = 0;
        double groundHeight = 0;
        double sampledHeight = 0;
        int32_t samplePriority = 0;
        int32_t iconId = -1;
        std::string data;
        std::string name;
        uint8_t flags = Visible | SampleHeight;
        int32_t zIndex = 0;
        float state = 0;
        std::array<std::shared_ptr<IconText>, 9> texts;
        TileKey tileKey;
        bool rotateText = true;
    };

    struct ClusterCell {
        std::vector<int32_t> ids;
        Vec3 boxMin{1.7976931348623157e308, 1.7976931348623157e308, 1.7976931348623157e308};
        Vec3 boxMax{-1.7976931348623157e308, -1.7976931348623157e308, -1.7976931348623157e308};
        Vec3 mean;
        bool expanded = true;
        bool touched = false;
        bool visible = false;
    };

    struct Cluster {
        Vec3 position;
        int32_t firstId = 0;
        int32_t count = 0;
    };

    IconGroup(int32_t ownerId, int32_t groupValue, IconLayer* layer);
    ~IconGroup();
    IconGroup(const IconGroup&) = delete;
    IconGroup& operator=(const IconGroup&) = delete;

    // --- configuration ---
    bool configure(const Json::Value& params, Json::Value& reply, bool hasLodService);
    void setFont(const std::shared_ptr<Foundation::Font>& font);
    static int32_t parseAlignment(const std::string& text);
    static std::string alignmentToString(int32_t bits);

    // --- icons from JSON ---
    bool addIcons(const Json::Value& params, Json::Value& reply);
    bool updateIcons(const Json::Value& params, Json::Value& reply);
    bool createOrUpdateIconsFromJson(const Json::Value& params, Json::Value& reply, bool updateOnly);
    bool createOrUpdateIconFromJson(IconItem& icon, bool existed, bool updateOnly, const Json::Value& params,
                                    Json::Value& reply);
    std::shared_ptr<IconText> getOrCreateIconText(IconItem& icon, const Json::Value& params, Json::Value& reply);
    void addIcon(IconItem& icon);
    void updateIconCell(IconItem& icon, int32_t time);
    void clear();
    void removeIcon(int32_t id);
    void markIconsNotUpdated(bool value);
    void removeNotUpdatedIcons();
    void recomputeHighestZIndex();
    bool findIconIdByName(const std::string& name, int32_t& id) const;
    void copyIcons(std::map<int32_t, IconItem>& out) const;
    bool hasIcon(int32_t id) const { return icons.count(id) != 0; }
    bool getIcon(int32_t id, IconItem& out) const;

    // --- clustering ---
    void insertIconIntoCell(IconItem& icon, bool isNew);
    void updateClusters(const Foundation::Camera& camera, int32_t level);
    bool mergeCellIntoCluster(int32_t level, const TileKey& key, const ClusterCell& cell);
    bool isClustered(int32_t id) const;
    bool getClusterChildren(int32_t id, std::vector<int64_t>& out) const;
    bool getIconPosition(int32_t id, Vec3& out) const;
    bool getPickInfo(int32_t id, Json::Value& out) const;

    // --- per frame ---
    bool isReady() const;
    bool update(const Foundation::Camera& camera, int32_t level, int32_t fixedLevel);
    void rebuildMeshes();
    // Places the drawn records and adds their quads and labels to the list.
    void placeItems(const Foundation::Camera& camera, Render::RenderList& list, int32_t value,
                    const Render::Mat44<double>& billboard);
    void updateSimulation(const Foundation::Camera& camera);
    void releaseGPUResources();
    void reloadTextures();
    void invalidateHeights()
    {
        heightSampledIds.clear();
        refreshNeeded = true;
    }
    // Places the icon on the surface the composite's height services find
    // under it (raised by its own height); false when nothing answers better
    // than its last sample.
    bool sampleItemHeight(IconItem& icon);
    Render::RenderableMesh* getMesh(int32_t index);
    int32_t getGroupType() const { return 2; }

    // The clock animations run on (milliseconds); tests replace it.
    static std::function<int64_t()>& clock();

    // --- inherited object-group state ---
    double boundsMin[3], boundsMax[3];
    std::vector<DrawItem> drawLists[4];
    double scale[3] = {1, 1, 1};
    std::string groupName;
    double clipDistance = 1.7976931348623157e308;
    bool clipEnabled = false;
    bool refreshNeeded = true;
    int32_t groupValue;
    bool visible = true;
    int32_t maxIcons = 10000;
    // New icons refused because the group held maxIcons already; the layer's
    // commands name them.
    int64_t iconsRefusedWhenFull = 0;
    int32_t ownerId;
    IconLayer* layer;  // not owned

    // --- own state ---
    Vec3 cameraReference;
    std::string name;
    bool simulationActive = false;
    std::string simulation;
    int32_t alignment = 17;
    std::string bitmap;
    int32_t bitmapStateCount = 1;
    std::string clusterBitmap;
    int32_t clusterBitmapStateCount = 1;
    double xOffset = 0, yOffset = 0;
    bool depthTest = false;
    int32_t splitLevel = 0;
    int32_t clusterOffset = 0;
    int32_t fadeInTime = 0;
    double hitTestLimits[4] = {-1.7976931348623157e308, -1.7976931348623157e308, 1.7976931348623157e308,
                               1.7976931348623157e308};
    bool use2DProjection = false;
    bool fontAvailable = false;
    bool followCameraRotation = true;
    std::map<int32_t, IconItem> icons;
    std::unique_ptr<Render::TextureResource> bitmapTexture;
    double quadBounds[6] = {0, 0, 0, 0, 0, 0};
    std::unique_ptr<Render::TextureResource> clusterBitmapTexture;
    int32_t highestZIndex = 0;
    bool meshesBuilt = false;
    std::map<std::string, int32_t> nameIndex;
    std::map<TileKey, ClusterCell> clusterCells;
    bool animating = false;
    int32_t lastLevel = -1;
    bool iconsTouched = false;
    bool clusteringActive = false;
    bool clusterMeshBuilt = false;
    std::map<TileKey, Cluster> clusters;
    int32_t clusterLevel = 0;
    int64_t lastFrameTime = 0, frameDelta = 0;
    bool fixedSize = true;
    double hitTestLimitsCopy[4] = {0, 0, 0, 0};
    std::shared_ptr<Foundation::Font> font;
    std::vector<Render::Matrix16f> stateTransforms;
    std::vector<Render::Matrix16f> clusterStateTransforms;
    std::set<int32_t> heightSampledIds;
    bool use2DProjectionInEffect = false;

    // Running animations of the group: position, state and fade.
    struct Animation {
        enum Kind { Position, State, Fade } kind = Position;
        int32_t id = 0;  // icon id; for fades the index into draw list 0
        int64_t start = -1;
        int64_t duration = 0;
        Vec3 from, to;
        float fromValue = 0, toValue = 0;
        bool linear = true;
    };
    std::vector<Animation> animations;
    // Bit 1 running, bit 2 ended, per kind (position, state, fade).
    int32_t animationGroupState[3] = {0, 0, 0};

private:
    struct MeshEntry {
        double box[6];
        std::unique_ptr<Render::RenderableMesh> mesh;
    };
    void cancelAnimations(Animation::Kind kind, int32_t id);
    void stopAnimations(Animation::Kind kind);
    void stepAnimations();
    void releaseIcon(IconItem& icon);
    bool buildQuad(const Render::TextureResource& texture, int32_t stateCount, std::vector<Render::Matrix16f>& transforms,
                   MeshEntry& entry);
    void textsToFont();
    void compositeToGlobal(const Vec3& in, double out[3]) const;
    Vec3 globalToComposite(double lon, double lat, double height) const;
    Render::RenderableMesh* drawMesh(size_t index);
    // The element-id stream of a quad drawn for an id (selection pass).
    uint32_t idBuffer(int32_t id);
    void releaseIdBuffers();

    std::vector<MeshEntry> meshEntries_;
    std::vector<std::unique_ptr<Render::RenderableMesh>> drawMeshes_;  // per placed record, reused
    std::map<int32_t, uint32_t> idBuffers_;
    int32_t idBufferLayer_ = -1;
};

} // namespace MapObject
