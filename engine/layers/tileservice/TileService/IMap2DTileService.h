#pragma once

// The base of every tile service: a layer that draws nothing by itself and
// describes one tiled image pyramid (projection, extents, levels of detail,
// which tiles cover a rectangle, how a tile is addressed and requested, how
// its images are drawn). The map layers of the same composite claim the
// services, ask them every frame for the tiles that cover the view and load
// the tiles through the resource manager with requests the service fills.
// A service class supplies the grid: maxLod, resolutionAt, tileAt,
// tileBounds, textureWindow and requestAddress.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "ResourceJobs/Request.h"
#include "Tarv/IBaseLayer.h"
#include "TileService/TileRequest.h"

namespace Foundation {
class Camera;
}

namespace Map2D {

class AnnotationManager;

// The service's render options: how the map shader draws its tiles.
struct RenderOptions {
    float colorMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    uint32_t renderFlags = 0;  // 0x2 nrg, 0x4 ndvi, 0x8 alpha unused, 0x20 left eye, 0x40 right eye
    uint8_t colorTableFromComposite = 0;
    int32_t colorTableFormat = 1;  // 1: 8 bits per channel, 19: 16 bits per channel
    std::vector<uint8_t> colorTable;
    uint8_t colorTableDirty = 0;
    uint32_t colorTableTexture = 0;
    float colorTableScale[4] = {1, 1, 1, 1};
    float colorTableOffset[4] = {0, 0, 0, 0};
    float seamlineColor[4] = {1.0f, 0.0f, 0.0f, 0.9f};
    uint8_t forceOpaqueSeamlineBackground = 0;
    uint8_t luminance = 0;
    uint8_t normalize = 0;
    float channelScale[4] = {1, 1, 1, 1};
    float channelOffset[4] = {0, 0, 0, 0};
};

class IMap2DTileService : public Tarv::IBaseLayer {
public:
    using Handler = bool (IMap2DTileService::*)(const Json::Value& params, Json::Value& result);

    enum Flags : uint32_t {
        GeometryChanged = 0x1,
        HaveGeometry = 0x2,
        HaveHoles = 0x4,
        CustomVertices = 0x8,
        DisplayExtentsExact = 0x10,
        IsHeightmap = 0x20,
        ColumnMajor = 0x40,
        LodUsingAngle = 0x80,
        UseParentTile = 0x100,
        UseBorderTile = 0x200,
        MetricResolution = 0x400,
        LodCeil = 0x800,
        IgnorePeerVerification = 0x1000,
        HavePremultiplyAlpha = 0x2000,
        AttachedToMapLayer = 0x4000,
        ReloadWhenLoaded = 0x8000,
        SnapToGround = 0x10000,
        XyzGrid = 0x20000,
        OrderChanged = 0x40000,
        DiscardMask = 0x80000,
        HasNoDataValue = 0x100000,
        AnnotationMask = 0x200000,
        MaxExtentGiven = 0x400000,
        MapTypesChanged = 0x800000,
    };
    // reloadState bits.
    enum Reload : int32_t { ReloadImages = 1, ReloadMasks = 2, DropTiles = 4, AnnotationsChanged = 8 };

    static constexpr double kUnbounded = std::numeric_limits<double>::max();

    explicit IMap2DTileService(int32_t id);
    ~IMap2DTileService() override;

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void onProjectionChanged(Tarv::IProjection* before, Tarv::IProjection* after) override;
    void release() override;

    // --- the grid (service classes) ---
    virtual int32_t mapTypeCount() const { return 1; }
    virtual bool hasMapType(int32_t position) { return position == 0; }
    virtual int32_t minLod() const { return 0; }
    virtual int32_t maxLod() const = 0;
    // The first level the service has data for (a pyramid cut from level 15
    // on): levels below it are drawn as empty, never asked for.
    int32_t firstDataLod() const { return std::max(minLod(), minDrawLod); }
    virtual double finestResolution() const { return 0.05; }
    virtual double coarsestResolution() const { return std::numeric_limits<double>::max(); }
    virtual void collectTiles(int32_t lod, const double rect[4], std::vector<TileRequest>& list, int32_t border,
                              float inner, float outer);
    virtual bool collectChildTiles(const TileRequest& tile, std::vector<TileRequest>& list, float priority)
    {
        return false;
    }
    virtual bool collectTilesBatch(int32_t lod, const double rect[4], std::vector<TileRequest>& list,
                                   int32_t border, int32_t batchSize, int32_t cursor[3], bool resume, float inner,
                                   float outer);
    virtual int32_t lodForResolution(double resolution) const;
    virtual double resolutionAt(int32_t lod) const = 0;
    virtual void tileAt(double x, double y, int32_t lod, TileRequest& tile) const = 0;
    virtual void tileBounds(const TileRequest& tile, double min[2], double max[2]) const = 0;
    // The drawn rectangle (min x, min y, max x, max y), its texture window
    // (u0, v0, u1, v1 at the min and max corner) and the matrix (column-major)
    // from the rectangle's frame into the service projection.
    virtual void tileGeometry(const TileRequest& tile, double box[4], double uv[4], double matrix[16]) const;
    virtual bool projectVertex(const double in[3], double out[3]) const { return false; }
    virtual void textureWindow(const double min[2], const double max[2], double uvMin[2], double uvMax[2]) const = 0;
    virtual void getTileRequest(const TileRequest& tile, Resource::Request& request) const;
    virtual void maxTileIndex(int32_t lod, int32_t& column, int32_t& row) const;
    virtual void minTileIndex(int32_t lod, int32_t& column, int32_t& row) const;
    virtual bool isVisibleFrom(const Foundation::Camera& camera) const;
    virtual bool containsPoint(const double point[3]) const;
    virtual bool setMapType(int32_t type);
    virtual void describe(Json::Value& out) const;
    virtual void setReloadState(int32_t value) { reloadState_ = value; }
    virtual int32_t reloadState() const { return reloadState_; }
    // Uploads a changed colour table (render thread).
    virtual void prepareRenderResources();
    virtual int32_t assignMapTypeIndex(int32_t counter)
    {
        mapTypeIndex_ = counter;
        return counter + 1;
    }
    virtual int32_t mapTypeIndex() const { return mapTypeIndex_; }
    virtual bool useParentTile() const { return (flags & UseParentTile) != 0; }
    virtual void setDrawOrder(int32_t index) { drawOrder = index; }
    virtual void requestAddress(const TileRequest& tile, std::string& address) const = 0;

    // --- shared machinery ---
    void reprojectExtents(Tarv::IProjection* target);
    std::string serverUrlFor(const TileRequest& tile) const;
    int64_t countTiles(int32_t lod, const double rect[4]) const;
    std::shared_ptr<AnnotationManager> annotationManager() const { return annotations_; }
    Tarv::IProjection* compositeProjection() const;
    void markCompositeDirty();
    bool hasFlag(uint32_t flag) const { return (flags & flag) != 0; }
    void setFlag(uint32_t flag, bool on)
    {
        if (on)
            flags |= flag;
        else
            flags &= ~flag;
    }

    // --- commands of the base table ---
    bool configure(const Json::Value& params, Json::Value& result);
    bool setRenderOptions(const Json::Value& params, Json::Value& result);
    bool getExtents(const Json::Value& params, Json::Value& result);
    bool getZoomForLod(const Json::Value& params, Json::Value& result);
    bool getLodForZoom(const Json::Value& params, Json::Value& result);
    bool annotate(const Json::Value& params, Json::Value& result);

    // --- state ---
    std::map<int32_t, std::vector<std::string>> serverUrls;
    std::map<int32_t, std::vector<Resource::Request>> requestTemplates;
    int32_t defaultServerType = 0;
    float alpha = 1.0f;
    double extents[6] = {-kUnbounded, -kUnbounded, -0.01, kUnbounded, kUnbounded, 0.01};
    double displayExtents[6] = {-kUnbounded, -kUnbounded, -0.01, kUnbounded, kUnbounded, 0.01};
    int32_t retryCount = 0;
    Tarv::IProjection* projection = nullptr;  // not owned (the process-wide registry)
    uint8_t useDepthTest = 0;
    uint8_t useFiltering = 1;
    uint8_t overrideFiltering = 0;
    uint16_t filterBits = 0;
    float lodFactor = 1.0f;
    int32_t version = 0;
    std::string userName, password, caCertificateFile;
    int32_t drawOrder = 0;
    int32_t renderOptionsVersion = 0;
    int32_t loadingReportState = 0;
    double lodDeadZone = 0.05;
    int32_t maxKeys = 1000;
    double heightOffset = 0.0, heightScale = 1.0;
    int32_t minDrawLod = 0;
    uint64_t blendingTime = 0;
    RenderOptions renderOptions;
    uint32_t flags = 0x907C0;
    double minPixelCoverage = 128.0;
    double tileMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float noDataValue = 0;

    // Radiometric adjustment grid published by services that keep one (the
    // local map services): device textures with their decode range and
    // minimum, read by the 2D map tiles when they draw. 0: none.
    int32_t contrastTextureHandle = 0;
    float contrastScale = 1.0f;
    float contrastOffset = 0.0f;
    int32_t brightnessTextureHandle = 0;
    float brightnessScale = 1.0f;
    float brightnessOffset = 0.0f;
    int32_t gridWidth = 0, gridHeight = 0;

    // Camera follow of services that cast rays from a camera onto the ground
    // plane (the oriented local map service): ground point -> map x and y
    // rows, the camera relative to the composite's origin, and the signed
    // distance of the ground plane.
    float groundMatrix[2][3] = {{1, 0, 0}, {0, 1, 0}};
    float cameraOffset[3] = {0, 0, 0};
    float planeDistance = 0;

protected:
    // A service class's own table runs first (its "configure" calls the base's).
    std::map<std::string, Handler> ownCommands;

private:
    // A configure key that sets one of the flags.
    struct ServiceFlagKey {
        const char* key;
        uint32_t flag;
    };
    // The steps of configure, in the order the keys are read.
    void readFlagKeys(const ServiceFlagKey* keys, size_t count, const Json::Value& params, Json::Value& result);
    void configureLoading(const Json::Value& params, Json::Value& result);
    void configureProjection(const Json::Value& params, Json::Value& result);
    void configureFiltering(const Json::Value& params, Json::Value& result);
    void configureDrawing(const Json::Value& params, Json::Value& result);
    void configureAccess(const Json::Value& params, Json::Value& result);
    void configureMaxExtent(const Json::Value& params, Json::Value& result);
    void configureServers(const Json::Value& params, Json::Value& result);
    void readServerEntry(const Json::Value& entry, Json::Value& result);

    std::map<std::string, Handler> baseCommands_;
    int32_t reloadState_ = 0;
    int32_t mapTypeIndex_ = 0;
    std::shared_ptr<AnnotationManager> annotations_;
};

// Web-mercator constants shared by the grid services.
namespace Mercator {
constexpr double kHalfWidth = 20037508.342789244;
constexpr double kClampLimit = 20037507.842789244;
constexpr double kResolutionWidth = 40075016.6855784;
constexpr double kDegreesPerMetre = 8.983152841195214e-6;
constexpr double kMetresPerDegree = 111319.49079327358;
constexpr double kLatitudeLimit = 85.05112878;
void toGeographic(double x, double y, double& longitude, double& latitude);
void fromGeographic(double longitude, double latitude, double& x, double& y);
} // namespace Mercator

} // namespace Map2D
