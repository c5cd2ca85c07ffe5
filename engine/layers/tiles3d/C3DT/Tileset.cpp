#include "C3DT/Tileset.h"

#include "C3DT/PointCloudLoader.h"
#include "Model/B3dm.h"
#include "Projection/IProjection.h"
#include "ResourceJobs/Job.h"
#include "Styling/ExpressionNode.h"
#include "Styling/StylingExpression.h"
#include "Tarv/EngineLog.h"

#include <json/reader.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace C3DT {

namespace {

constexpr double kTilesetBig = 3.4028234663852886e38;

double tilesetNumber(const Json::Value& array, Json::ArrayIndex i)
{
    return array.isArray() && i < array.size() && array[i].isNumeric() ? array[i].asDouble() : 0.0;
}

// The eight corners of box, each through m, grown into out.
void tilesetGrowTransformed(Box& out, const Box& box, const Mat4& m)
{
    if (isEmpty(box))
        return;
    for (int i = 0; i < 8; ++i) {
        const Foundation::Vector3<double> p((i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                                            (i & 4) ? box.max.z : box.min.z);
        const Foundation::Vector3<double> q = m.transformPoint(p);
        growBox(out, q.x, q.y, q.z);
    }
}

void tilesetGeodeticToEcef(double lonRad, double latRad, double h, double out[3])
{
    const double a = 6378137.0, e2 = 0.006694379990197555;
    const double s = std::sin(latRad), c = std::cos(latRad);
    const double n = a / std::sqrt(1 - e2 * s * s);
    out[0] = (n + h) * c * std::cos(lonRad);
    out[1] = (n + h) * c * std::sin(lonRad);
    out[2] = (n * (1 - e2) + h) * s;
}

bool tilesetEndsWith(const std::string& text, const char* ending)
{
    const size_t n = std::strlen(ending);
    return text.size() >= n && text.compare(text.size() - n, n, ending) == 0;
}

bool tilesetParseJson(const uint8_t* bytes, size_t size, Json::Value& out, std::string& errors)
{
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 256;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* begin = reinterpret_cast<const char*>(bytes);
    return reader->parse(begin, begin + size, &out, &errors);
}

// A glTF JSON document in place of a tileset: an object with "asset" and
// glTF's own sections, and no "root".
bool tilesetIsGltfJson(const uint8_t* bytes, size_t size)
{
    size_t at = 0;
    while (at < size && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n'))
        ++at;
    if (at == size || bytes[at] != '{')
        return false;
    Json::Value document;
    std::string errors;
    if (!tilesetParseJson(bytes, size, document, errors) || !document.isObject() || document.isMember("root"))
        return false;
    return document.isMember("asset") &&
           (document.isMember("meshes") || document.isMember("nodes") || document.isMember("scenes"));
}

} // namespace

Box emptyBox()
{
    return Box(Foundation::Vector3<double>(kTilesetBig, kTilesetBig, kTilesetBig),
               Foundation::Vector3<double>(-kTilesetBig, -kTilesetBig, -kTilesetBig));
}

void growBox(Box& box, double x, double y, double z)
{
    box.min.x = std::min(box.min.x, x);
    box.min.y = std::min(box.min.y, y);
    box.min.z = std::min(box.min.z, z);
    box.max.x = std::max(box.max.x, x);
    box.max.y = std::max(box.max.y, y);
    box.max.z = std::max(box.max.z, z);
}

bool isEmpty(const Box& box)
{
    return box.min.x > box.max.x || box.min.y > box.max.y || box.min.z > box.max.z;
}

Box parseBoundingVolume(const Json::Value& volume)
{
    Box box = emptyBox();
    if (!volume.isObject())
        return box;
    if (volume.isMember("box")) {
        const Json::Value& b = volume["box"];
        double v[12];
        for (Json::ArrayIndex i = 0; i < 12; ++i)
            v[i] = tilesetNumber(b, i);
        for (int k = 0; k < 8; ++k) {
            const double sx = (k & 1) ? 1 : -1, sy = (k & 2) ? 1 : -1, sz = (k & 4) ? 1 : -1;
            growBox(box, v[0] + sx * v[3] + sy * v[6] + sz * v[9], v[1] + sx * v[4] + sy * v[7] + sz * v[10],
                    v[2] + sx * v[5] + sy * v[8] + sz * v[11]);
        }
        return box;
    }
    if (volume.isMember("region")) {
        const Json::Value& r = volume["region"];
        const double toDegrees = 360.0 / (2 * M_PI), toRadians = M_PI / 180.0;
        auto lon = [&](Json::ArrayIndex i) { return std::max(-180.0, std::min(180.0, tilesetNumber(r, i) * toDegrees)) * toRadians; };
        auto lat = [&](Json::ArrayIndex i) { return std::max(-90.0, std::min(90.0, tilesetNumber(r, i) * toDegrees)) * toRadians; };
        const double west = lon(0), south = lat(1), east = lon(2), north = lat(3);
        for (double h : {tilesetNumber(r, 4), tilesetNumber(r, 5)}) {
            const double corners[4][2] = {{west, south}, {east, south}, {east, north}, {west, north}};
            for (const auto& c : corners) {
                double p[3];
                tilesetGeodeticToEcef(c[0], c[1], h, p);
                growBox(box, p[0], p[1], p[2]);
            }
        }
        return box;
    }
    if (volume.isMember("sphere")) {
        const Json::Value& s = volume["sphere"];
        const double x = tilesetNumber(s, 0), y = tilesetNumber(s, 1), z = tilesetNumber(s, 2), r = tilesetNumber(s, 3);
        growBox(box, x - r, y - r, z - r);
        growBox(box, x + r, y + r, z + r);
    }
    return box;
}

namespace {

void tilesetNoteUnread(std::vector<std::string>* unread, const char* feature)
{
    if (unread && std::find(unread->begin(), unread->end(), feature) == unread->end())
        unread->emplace_back(feature);
}

} // namespace

std::shared_ptr<Tile> parseTile(const Mat4& parentWorld, int32_t parentRefine, double parentGeometricError,
                                const Json::Value& json, std::vector<std::string>* unread)
{
    auto tile = std::make_shared<Tile>();
    tile->refine = parentRefine;
    if (!json.isObject())
        return tile;
    const Json::Value& ge = json["geometricError"];
    tile->geometricError = ge.isNumeric() ? ge.asDouble() : parentGeometricError;
    const Json::Value& refine = json["refine"];
    if (refine.isString()) {
        const std::string r = refine.asString();
        if (r == "add" || r == "ADD")
            tile->refine = Tile::Add;
        else if (r == "REPLACE")
            tile->refine = Tile::Replace;
    }
    const Json::Value& t = json["transform"];
    if (t.isArray() && t.size() == 16) {
        bool numbers = true;
        for (Json::ArrayIndex i = 0; i < 16; ++i)
            numbers = numbers && t[i].isNumeric();
        if (numbers)
            for (Json::ArrayIndex i = 0; i < 16; ++i)
                tile->transform.m[i] = t[i].asDouble();
    }
    tile->boundingVolume = parseBoundingVolume(json["boundingVolume"]);
    tile->worldTransform = parentWorld * tile->transform;
    tilesetGrowTransformed(tile->worldBox, tile->boundingVolume, tile->worldTransform);
    tile->centre[0] = (tile->worldBox.min.x + tile->worldBox.max.x) / 2;
    tile->centre[1] = (tile->worldBox.min.y + tile->worldBox.max.y) / 2;
    tile->centre[2] = (tile->worldBox.min.z + tile->worldBox.max.z) / 2;
    tile->viewerRequestVolume.reset();
    if (json.isMember("viewerRequestVolume"))
        tile->viewerRequestVolume = std::make_shared<Box>(parseBoundingVolume(json["viewerRequestVolume"]));
    // Implicit tiling names its contents by a template ("{level}/{x}/{y}.glb")
    // and its tree by subtree files; neither is read, so the template is not
    // asked for as if it were a file.
    const bool implicit = json.isMember("implicitTiling");
    if (implicit)
        tilesetNoteUnread(unread, "implicit tiling (\"implicitTiling\")");
    if (!json.isMember("content") && json["contents"].isArray() && !json["contents"].empty())
        tilesetNoteUnread(unread, "a tile of several contents (\"contents\")");
    const Json::Value& content = json["content"];
    if (content.isObject() && !implicit) {
        std::string uri;
        if (content["url"].isString())
            uri = content["url"].asString();
        if (content["uri"].isString())
            uri = content["uri"].asString();
        tile->contentUri = uri;
        if (!uri.empty()) {
            tile->contentState = Tile::NotRequested;
            tile->contentType = tilesetEndsWith(uri, ".json") ? 1
                                : (tilesetEndsWith(uri, ".b3dm") || tilesetEndsWith(uri, ".pnts")) ? 2
                                                                                                     : 3;
            tile->contentUriAbsolute = uri.size() > 5 && uri.compare(0, 4, "http") == 0;
        }
    }
    const Json::Value& children = json["children"];
    if (children.isArray())
        for (const Json::Value& child : children) {
            auto c = parseTile(tile->worldTransform, tile->refine, tile->geometricError, child, unread);
            c->parent = tile.get();
            tile->children.push_back(std::move(c));
        }
    tile->georadar.reset();
    const Json::Value& extensions = json["extensions"];
    if (extensions.isObject() && extensions["georadar"].isObject()) {
        const Json::Value& g = extensions["georadar"];
        auto ext = std::make_shared<Extensions::Georadar>();
        if (g["radarTextureUri"].isString())
            ext->radarTextureUri = g["radarTextureUri"].asString();
        if (g["tilesetId"].isInt())
            ext->tilesetId = g["tilesetId"].asInt();
        const Json::Value& range = g["cellRange"];
        if (range.isArray() && range.size() == 2 && range[0].isInt() && range[1].isInt()) {
            ext->cellRange[0] = range[0].asInt();
            ext->cellRange[1] = range[1].asInt();
        }
        tile->georadar = ext;
    }
    return tile;
}

std::shared_ptr<Tileset> parseTileset(const std::string& basePath, const Mat4& parentWorld, const uint8_t* bytes,
                                      size_t size, std::string* refusal)
{
    Json::Value document;
    std::string errors;
    if (!tilesetParseJson(bytes, size, document, errors)) {
        Tarv::printMessage(Tarv::LogWarning, "C3DTLayer", "Error reading 3d tileset json: %s", errors.c_str());
        return nullptr;
    }
    if (!document.isObject() || !document.isMember("root"))
        return nullptr;
    // A tileset that requires an extension must not be drawn without it;
    // this reader supports none of them.
    const Json::Value& required = document["extensionsRequired"];
    if (required.isArray() && !required.empty()) {
        std::string names;
        for (const Json::Value& name : required)
            names += (names.empty() ? "" : ", ") + (name.isString() ? name.asString() : name.toStyledString());
        while (!names.empty() && names.back() == '\n')
            names.pop_back();
        if (refusal)
            *refusal = "it requires extensions that are not supported (" + names + ")";
        return nullptr;
    }
    auto tileset = std::make_shared<Tileset>();
    const Json::Value& ge = document["geometricError"];
    tileset->geometricError = ge.isNumeric() ? ge.asDouble() : -1;
    const Json::Value& asset = document["asset"];
    if (asset.isObject()) {
        // A missing or non-numeric version reads as 0; "1.1" as 1.1 also in
        // a host that runs with a decimal comma.
        const Json::Value& v = asset["version"];
        tileset->version = v.isString()    ? EXPRNODE::numberFromText(v.asCString(), nullptr)
                           : v.isNumeric() ? v.asDouble()
                                           : 0;
    }
    tileset->basePath = basePath;
    if (!tileset->basePath.empty() && tileset->basePath.back() != '/')
        tileset->basePath += '/';
    auto root = parseTile(parentWorld, Tile::Replace, tileset->geometricError, document["root"], &tileset->unread);
    if (!(tileset->geometricError > 0))
        tileset->geometricError = root->geometricError;
    tileset->roots.push_back(std::move(root));
    return tileset;
}

void Tile::reproject(Tarv::IProjection* target, Tarv::IProjection* source)
{
    reprojectBox(target, source);
    for (const auto& child : children)
        child->reproject(target, source);
}

void Tile::reprojectBox(Tarv::IProjection* target, Tarv::IProjection* source)
{
    if (!target || !source)
        return;
    if (!isEmpty(worldBox)) {
        double corners[24];
        for (int i = 0; i < 8; ++i) {
            corners[3 * i] = (i & 1) ? worldBox.max.x : worldBox.min.x;
            corners[3 * i + 1] = (i & 2) ? worldBox.max.y : worldBox.min.y;
            corners[3 * i + 2] = (i & 4) ? worldBox.max.z : worldBox.min.z;
        }
        source->transform(target, corners, true, 8, -1);
        worldBox = emptyBox();
        for (int i = 0; i < 8; ++i)
            growBox(worldBox, corners[3 * i], corners[3 * i + 1], corners[3 * i + 2]);
    }
    source->transform(target, centre, true, 1, -1);
}

std::string basePathOf(const std::string& url)
{
    const size_t slash = url.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : url.substr(0, slash + 1);
}

// ---------------------------------------------------------------- loader ---

C3DTDataLoader::C3DTDataLoader() : Resource::Handler(100) {}

C3DTDataLoader::~C3DTDataLoader() = default;

int32_t C3DTDataLoader::process(Resource::Job& job)
{
    processBytes(job.request.url, job.data.data(), static_cast<size_t>(job.data.size()));
    return Done;
}

void C3DTDataLoader::processBytes(const std::string& url, const uint8_t* data, size_t size)
{
    basePath = basePathOf(url);
    kind = Nothing;
    if (!data || size < 20) {
        // Shorter than any tile header or tileset document: without a word
        // the tile would look like an empty one.
        Tarv::printMessage(Tarv::LogWarning, "3DTiles",
                           "tile %s: its content (%zu bytes) is too short for a tileset document or a tile format",
                           url.c_str(), data ? size : size_t(0));
        processed.store(true, std::memory_order_release);
        return;
    }
    if (std::memcmp(data, "b3dm", 4) == 0) {
        kind = BatchedModel;
        auto b3dm = Model::B3dm::createForTile(data, size, url);
        if (b3dm->loadError.empty()) {
            if (reproject && targetProjection) {
                Model::Mat4d placement;
                for (int i = 0; i < 16; ++i)
                    placement[static_cast<size_t>(i)] = worldTransform.m[i];
                b3dm->reproject(sourceProjection, targetProjection, placement);
            }
            model = b3dm;
            contentSize = model->geometryMemoryUsage() + model->textureMemoryUsage();
        } else {
            std::string why = b3dm->loadError.substr(0, b3dm->loadError.find('\n'));
            notDrawn = "tile " + url + ": its batched model is not drawn: " + why;
        }
    } else if (std::memcmp(data, "i3dm", 4) == 0) {
        kind = Instanced;
        reportNotDrawn(url, "i3dm (instanced 3D model)");
    } else if (std::memcmp(data, "pnts", 4) == 0) {
        kind = Points;
        auto points = std::make_shared<PointCloudLoader>();
        points->styleText = styleText;
        points->styleNormalVariables = styleNormalVariables;
        points->styleAttributeVariables = styleAttributeVariables;
        points->parse(data, size);
        if (!points->notRead.empty())
            Tarv::printMessage(Tarv::LogWarning, "3DTiles", "tile %s: %s", url.c_str(), points->notRead.c_str());
        if (reproject && targetProjection)
            points->reproject(targetProjection, sourceProjection, worldTransform);
        contentSize = points->size();
        pointCloud = points;
    } else if (std::memcmp(data, "cmpt", 4) == 0) {
        kind = Composite;
        reportNotDrawn(url, "cmpt (composite of tiles)");
    } else if (std::memcmp(data, "glTF", 4) == 0) {
        kind = Gltf;
        reportNotDrawn(url, "glTF (binary glTF model)");
    } else {
        kind = TilesetJson;
        std::string refusal;
        tileset = parseTileset(basePath, worldTransform, data, size, &refusal);
        if (!refusal.empty()) {
            Tarv::printMessage(Tarv::LogWarning, "3DTiles", "tileset %s is not drawn: %s", url.c_str(),
                               refusal.c_str());
        } else if (!tileset && tilesetIsGltfJson(data, size)) {
            kind = Gltf;
            reportNotDrawn(url, "glTF (glTF model)");
        } else if (!tileset) {
            // Nothing to walk or draw; the tile is done with all the same, so
            // that it is not asked for again frame after frame.
            Tarv::printMessage(Tarv::LogWarning, "3DTiles",
                               "tile %s: its content is neither a tileset document with a \"root\" nor a tile "
                               "format that is read (b3dm, i3dm, pnts, cmpt, glTF)",
                               url.c_str());
        } else {
            // Said once per document: its tiles would otherwise just stay empty.
            for (const std::string& feature : tileset->unread)
                Tarv::printMessage(Tarv::LogWarning, "3DTiles",
                                   "tileset %s: %s is not read; such tiles draw nothing", url.c_str(),
                                   feature.c_str());
            if (reproject && targetProjection)
                for (const auto& root : tileset->roots)
                    root->reproject(targetProjection, sourceProjection);
        }
    }
    processed.store(true, std::memory_order_release);
}

void C3DTDataLoader::reportNotDrawn(const std::string& url, const char* contentType)
{
    // Without a word the tile would look like an empty one.
    notDrawn = "tile " + url + ": its content type " + contentType + " is not drawn";
    Tarv::printMessage(Tarv::LogWarning, "3DTiles", "%s", notDrawn.c_str());
}

void C3DTDataLoader::onError()
{
    failed.store(true);
    processed.store(true, std::memory_order_release);
}

void C3DTDataLoader::releaseContent()
{
    tileset.reset();
    pointCloud.reset();
    model.reset();
}

bool C3DTDataLoader::deactivate()
{
    releaseContent();
    return true;
}

void C3DTDataLoader::discard()
{
    releaseContent();
}

bool C3DTDataLoader::buildModel(const std::shared_ptr<C3DTStyle::StylingExpression>&)
{
    if (!model)
        return false;
    model->shadingRecord = shading;
    model->buildMeshes();
    // Reprojected content already stands in the view's coordinates.
    if (!reproject) {
        Model::Mat4d placement;
        for (int i = 0; i < 16; ++i)
            placement[static_cast<size_t>(i)] = worldTransform.m[i];
        for (const auto& mesh : model->meshes)
            if (mesh)
                Model::ModelData::setPlacement(*mesh, placement);
    }
    model->updateBounds();
    return true;
}

bool C3DTDataLoader::buildPointCloud(ShaderConfigCache& cache,
                                     const std::shared_ptr<C3DTStyle::StylingExpression>& style)
{
    if (!pointCloud)
        return false;
    return pointCloud->build(cache, style, reproject ? Mat4() : worldTransform);
}

} // namespace C3DT
