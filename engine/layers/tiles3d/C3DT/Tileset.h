#pragma once

// A 3D Tiles tileset in memory: the tree of tiles parsed from a tileset JSON
// document (bounding volumes as world boxes, refinement, content URIs, the
// "georadar" tile extension), and the resource handler that receives any tile
// content, recognises it by its magic and parses it on a loading thread.

#include "Foundation/AABB3.h"
#include "Foundation/Mat44.h"
#include "ResourceJobs/Handler.h"
#include "Styling/ExpressionNode.h"

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Model {
class B3dm;
}
namespace Tarv {
class IProjection;
}
namespace Render {
struct ModelShadingSettings;
}
namespace C3DTStyle {
class StylingExpression;
}

namespace C3DT {

using Box = Foundation::AABB3<double>;
using Mat4 = Tarv::vmath::Mat44<double>;

class PointCloudLoader;
class ShaderConfigCache;
class C3DTDataLoader;
struct Tileset;

// The empty box: min above max in every axis.
Box emptyBox();
void growBox(Box& box, double x, double y, double z);
bool isEmpty(const Box& box);

namespace Extensions {

// Tiles of a cell-divided tileset carry their cells' range and a tileset id.
struct Georadar {
    std::string radarTextureUri;
    int32_t cellRange[2] = {0, 0};
    int32_t tilesetId = -1;
};

} // namespace Extensions

struct Tile {
    enum Refine : int32_t { Replace = 0, Add = 1 };
    enum ContentState : int32_t { NoContent = 0, NotRequested = 1, Requested = 2, Done = 3 };

    Box worldBox = emptyBox();
    Box boundingVolume = emptyBox();
    int32_t refine = Replace;
    double geometricError = 0;
    Mat4 transform;
    Mat4 worldTransform;
    double centre[3] = {0, 0, 0};
    int32_t contentState = NoContent;
    // 1 tileset JSON, 2 batched model or point tile, 3 anything else.
    int32_t contentType = 0;
    std::shared_ptr<Box> viewerRequestVolume;
    std::string contentUri;
    std::vector<std::shared_ptr<Tile>> children;
    uint8_t contentUriAbsolute = 0;
    std::shared_ptr<Extensions::Georadar> georadar;

    // Written by the walk every frame it visits the tile.
    double screenSpaceError2 = 0;
    double distance2 = 0;
    uint8_t inFrustum = 0;
    uint8_t visited = 0;
    uint8_t render = 0;
    uint8_t fallback = 0;
    uint8_t contentReady = 0;
    uint64_t contentSize = 0;

    std::shared_ptr<C3DTDataLoader> loader;
    std::shared_ptr<Model::B3dm> model;
    std::shared_ptr<PointCloudLoader> pointCloud;
    std::shared_ptr<Tileset> tilesetContext;
    Tile* parent = nullptr;

    // Moves the world box and centre of this tile and its descendants from
    // the source projection into the target projection.
    void reproject(Tarv::IProjection* target, Tarv::IProjection* source);
    // The same for this tile alone.
    void reprojectBox(Tarv::IProjection* target, Tarv::IProjection* source);
};

struct Tileset {
    double geometricError = -1;
    double version = 0;
    std::string basePath;
    std::vector<std::shared_ptr<Tile>> roots;
    uint64_t byteCounter = 0;
    int32_t georadarTilesetId = 0;
    int32_t lookupTexture = 0;
    int32_t firstCellIndex = 0;
    // What the document holds that is not read, each named once (implicit
    // tiling, a tile of several contents): such tiles draw nothing of it.
    std::vector<std::string> unread;
};

Box parseBoundingVolume(const Json::Value& volume);
// unread, when given, collects the features of the tile tree that are not
// read (see Tileset::unread).
std::shared_ptr<Tile> parseTile(const Mat4& parentWorld, int32_t parentRefine, double parentGeometricError,
                                const Json::Value& json, std::vector<std::string>* unread = nullptr);
// basePath: the directory of the document's URL; parentWorld: the world
// transform the root is placed under. Null when the text is not a tileset,
// or when it requires extensions that are not supported: then refusal, when
// given, says so.
std::shared_ptr<Tileset> parseTileset(const std::string& basePath, const Mat4& parentWorld, const uint8_t* bytes,
                                      size_t size, std::string* refusal = nullptr);
// The loader's base path of a URL: up to and including its last '/' or '\'.
std::string basePathOf(const std::string& url);

// Receives one tile content; process runs on a resource worker thread, the
// build operations on the render thread once processed is set.
class C3DTDataLoader : public Resource::Handler, public std::enable_shared_from_this<C3DTDataLoader> {
public:
    // Gltf: glTF content of a tile ("glTF" binary, or a glTF JSON document),
    // recognised and not drawn like Instanced and Composite.
    enum Kind : uint32_t {
        Nothing = 0, TilesetJson = 1, BatchedModel = 2, Points = 3, Instanced = 4, Composite = 5, Gltf = 6
    };

    C3DTDataLoader();
    ~C3DTDataLoader() override;

    int32_t process(Resource::Job& job) override;
    bool activate() override { return true; }
    bool deactivate() override;
    void discard() override;
    void onError() override;

    // Recognises and parses the bytes of url (the process step without a job).
    void processBytes(const std::string& url, const uint8_t* data, size_t size);
    bool buildModel(const std::shared_ptr<C3DTStyle::StylingExpression>& style);
    bool buildPointCloud(ShaderConfigCache& cache, const std::shared_ptr<C3DTStyle::StylingExpression>& style);
    void setShading(Render::ModelShadingSettings* settings) { shading = settings; }

    std::shared_ptr<Tileset> tileset;
    std::shared_ptr<Model::B3dm> model;
    std::shared_ptr<PointCloudLoader> pointCloud;
    uint32_t kind = Nothing;
    uint64_t contentSize = 0;
    std::string basePath;
    Render::ModelShadingSettings* shading = nullptr;
    // Content in the source projection (the tileset's) is moved into the
    // target projection (the view's) while it is processed.
    uint8_t reproject = 0;
    Tarv::IProjection* targetProjection = nullptr;
    Tarv::IProjection* sourceProjection = nullptr;
    Mat4 worldTransform;
    std::string styleText;
    // Content recognised but not drawn (instanced models, composites, glTF): the
    // sentence naming the tile and its content type; empty for other content.
    std::string notDrawn;
    std::vector<EXPRNODE::Variable> styleNormalVariables;
    std::vector<EXPRNODE::Variable> styleAttributeVariables;
    // Set (release) at the end of processing, and when the load failed.
    std::atomic<bool> processed{false};
    std::atomic<bool> failed{false};

private:
    void releaseContent();
    void reportNotDrawn(const std::string& url, const char* contentType);
};

} // namespace C3DT
