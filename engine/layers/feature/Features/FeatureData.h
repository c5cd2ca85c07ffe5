#pragma once

// One unit of vector data of a feature layer: a server tile, a feature blob or
// GeoJSON file, or a dynamic group. All features live in flat arrays that the
// feature records index into; per style a render set holds the renderables
// geometry building fills. A resource handler: the manager fetches the
// bytes, `process` reads and prepares them on a worker thread, `activate`
// uploads on the render thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Features/FeatureTypes.h"
#include "ResourceJobs/Handler.h"
#include "Shaders/ShaderRecords.h"

namespace Utils {
class MemoryStream;
}

namespace Features {

class Style;
class FeatureData;
class FeatureIdRegistry;

// What a data object needs of its layer. The layer implements it; the data
// holds it through a pointer the layer clears (under the data lock) when it
// goes away.
class FeatureOwner {
public:
    virtual ~FeatureOwner() = default;
    virtual FeatureIdRegistry& idRegistry() = 0;
    virtual int32_t ownerSelectionIndex() const = 0;
    // The style id of a feature (class name, string id, metadata pairs).
    virtual uint16_t resolveStyle(const std::string& className, const std::string& featureName,
                                  const std::vector<std::pair<std::string, std::string>>& properties) = 0;
    // The style of an id, created and filled from its JSON on first use.
    virtual std::shared_ptr<Style> styleFor(uint16_t styleId) = 0;
    // Maps a point of the data's coordinates into the composite's.
    virtual void toComposite(double point[3]) const = 0;
    // Render thread, when the data turns active: the owner applies what it
    // holds for all its data (selection and highlight sets).
    virtual void onActivated(FeatureData&) {}
};

// Vertex records of feature geometry as the feature shaders read them.
#pragma pack(push, 1)
struct PointVertex {
    float position[3];
    float normal[3];
    uint8_t id[4];
    uint8_t attribs[4];  // colour index, colour fraction, corner, unused
};
struct LineVertex {
    float previous[3];
    float a[3];
    float b[3];
    uint8_t id[4];
    float accumulatedLength;
    uint8_t attribs[4];  // colour index, colour fraction, corner | 16 at the segment's end, 0
    uint8_t normal[4];
};
struct PolygonVertex {
    float origin[3];
    uint8_t normal[4];
    uint8_t id[4];
    uint8_t attribs[4];
};
#pragma pack(pop)
static_assert(sizeof(PointVertex) == 32, "point vertex layout");
static_assert(sizeof(LineVertex) == 52, "line vertex layout");
static_assert(sizeof(PolygonVertex) == 24, "polygon vertex layout");

// Vertices and 16-bit indices of one chunk, with the per-vertex state words.
template <class Vertex>
struct GeometryChunk {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> states;
    std::vector<uint16_t> indices;
    std::vector<int32_t> owners;  // feature index of each vertex
};

template <class Vertex>
struct GeometryList {
    std::vector<GeometryChunk<Vertex>> chunks;
    // A chunk with room for n more vertices.
    GeometryChunk<Vertex>& room(size_t n)
    {
        if (chunks.empty() || chunks.back().vertices.size() + n > 65535)
            chunks.emplace_back();
        return chunks.back();
    }
    bool empty() const { return chunks.empty(); }
    void clear() { chunks.clear(); }
};

struct FeatureRenderSet {
    enum : uint32_t { NeedsRebuild = 0x01, NeedsUpload = 0x04 };
    FeatureRenderSet();
    uint32_t flags = NeedsRebuild;
    std::shared_ptr<Style> style;
    Render::RenderableFeatureGeometry points[2];
    Render::RenderableFeatureGeometry arcs[2];
    Render::RenderableFeatureGeometry polylines[3];  // inner, outer, polygon outline
    Render::RenderablePolygons polygons[3];          // flat, main, skirted
    GeometryList<PointVertex> pointGeometry;
    GeometryList<LineVertex> lineGeometry;
    GeometryList<LineVertex> outlineGeometry;
    GeometryList<PolygonVertex> polygonGeometry;
};

class FeatureData : public Resource::Handler {
public:
    enum SourceKind : uint8_t { ServerTile = 0, Blob = 1, DynamicGroup = 2 };
    static constexpr uint32_t kNoDataFlag = 0x20;

    FeatureData();
    ~FeatureData() override;

    // --- resource life ---
    int32_t process(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;
    int64_t memoryBytes() override;
    // The load steps after the bytes are there; false when they fail.
    bool loadBytes(Utils::MemoryStream& bytes, const std::string& address, uint32_t requestFlags,
                   const std::atomic<bool>* cancel);

    // --- reading ---
    bool readBlob(Utils::MemoryStream& stream);
    bool readBlob(const uint8_t* data, size_t size);
    void checkHierarchy();
    void computeOrigin();
    void computeBounds();
    void updateBoundsAndOrigin()
    {
        computeOrigin();
        computeBounds();
    }
    void prepareRootFeatures(const std::atomic<bool>* cancel);
    void rebuildGeometry(const std::atomic<bool>* cancel);
    // Uploads every render set that needs it; render thread with a current context.
    void upload();
    void releaseGpuResources();
    void releaseGeometry();
    void releaseFeatureIds();

    // --- per feature ---
    void bindStyle(Feature& feature);
    void applyFeatureStyle(Feature& feature);
    void computeCentre(Feature& feature, double out[3]);
    bool getMetadataValue(const Feature& feature, const std::string& key, std::string& value) const;
    bool positionCount(const Feature& feature, int32_t& count) const;
    std::string stringId(const Feature& feature) const;
    std::string text(const Feature& feature) const;
    // Sets (or clears) a flag bit on every feature whose string id is named.
    void applyNamedFlags(const std::set<std::string>& names, uint16_t bit);

    bool isComplete() const { return complete_.load(); }
    bool hasFeatures() const { return !mFeatures.empty(); }

    std::vector<Feature> mFeatures;
    std::string mMetaStr;
    std::string mTextStr;
    std::vector<std::array<double, 3>> mPoints;
    std::vector<uint8_t> mNodeFlags;
    std::vector<int32_t> mChildLists;
    std::vector<int32_t> mMetaKeys;
    std::vector<int32_t> mMetaValues;
    std::string mStringIDStr;
    std::vector<std::string> mLayerNames;
    TileRecord mTile;
    std::string mName;
    int32_t mId = -1;
    std::string mUserData;
    uint8_t mSourceKind = Blob;
    FeatureOwner* mOwner = nullptr;
    double mOrigin[3] = {0, 0, 0};
    double mBoundsMin[3];
    double mBoundsMax[3];
    std::map<uint16_t, FeatureRenderSet> mRenderSets;
    std::string mNameKey = "name";
    bool mCaseInsensitiveKey = true;
    std::string mAddress;
    // Set once by the loader: the message of the last failed load.
    std::string mLoadError;

private:
    bool readFeature(const uint8_t* data, size_t size, size_t& at, size_t position, int32_t version);
    void clearContent();
    bool checkReferences();
    void buildFeature(const Feature& feature, FeatureRenderSet& set, bool insidePolygon);
    void buildPoints(const Feature& feature, FeatureRenderSet& set);
    void buildLine(const Feature& feature, int32_t first, int32_t count, bool closed, GeometryList<LineVertex>& out);
    void buildPolygon(const Feature& feature, FeatureRenderSet& set);
    uint32_t vertexState(const Feature& feature) const;
    void uploadRenderSet(FeatureRenderSet& set);
    void refreshStates(FeatureRenderSet& set);

    std::atomic<bool> complete_{false};
};

} // namespace Features
