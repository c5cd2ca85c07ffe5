#include "Panorama/CubePano.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "ResourceJobs/Job.h"
#include "Tarv/JsonReaders.h"

namespace Pano {

namespace {

const char* const kPexloOwner = "PexloPano";

struct CubeCorner {
    float u, v, x, y, z;  // position in units of the half size
};

// Per side: inward normal and the four corners in stored order.
const struct CubeSideTable {
    float normal[3];
    CubeCorner corners[4];
} kCubeSides[6] = {
    {{1, 0, 0}, {{0, 0, -1, -1, 1}, {1, 0, -1, 1, 1}, {1, 1, -1, 1, -1}, {0, 1, -1, -1, -1}}},
    {{-1, 0, 0}, {{1, 0, 1, -1, 1}, {1, 1, 1, -1, -1}, {0, 1, 1, 1, -1}, {0, 0, 1, 1, 1}}},
    {{0, 0, -1}, {{0, 0, -1, -1, 1}, {1, 0, 1, -1, 1}, {1, 1, 1, 1, 1}, {0, 1, -1, 1, 1}}},
    {{0, 0, 1}, {{1, 1, 1, -1, -1}, {0, 1, -1, -1, -1}, {0, 0, -1, 1, -1}, {1, 0, 1, 1, -1}}},
    {{0, 1, 0}, {{1, 1, -1, -1, -1}, {0, 1, 1, -1, -1}, {0, 0, 1, -1, 1}, {1, 0, -1, -1, 1}}},
    {{0, -1, 0}, {{0, 0, -1, 1, 1}, {1, 0, 1, 1, 1}, {1, 1, 1, 1, -1}, {0, 1, -1, 1, -1}}},
};

const char kCubeFaceLetters[6] = {'L', 'R', 'T', 'U', 'B', 'F'};
constexpr double kMercatorExtent = 20037508.342789244;

void cubeEmptyBox(double box[6])
{
    for (int a = 0; a < 3; ++a) {
        box[a] = std::numeric_limits<double>::max();
        box[a + 3] = -std::numeric_limits<double>::max();
    }
}

bool cubeBoxVisible(const Foundation::Camera& view, const double box[6], const double offset[3])
{
    return view.frustum.intersectsBox(Foundation::AABB3<double>(
        Foundation::Vector3<double>(box[0] + offset[0], box[1] + offset[1], box[2] + offset[2]),
        Foundation::Vector3<double>(box[3] + offset[0], box[4] + offset[1], box[5] + offset[2])));
}

double cubeDistanceToBox(const Foundation::Vector3<double>& p, const double box[6], const double offset[3])
{
    const double q[3] = {p.x, p.y, p.z};
    double sum = 0;
    for (int a = 0; a < 3; ++a) {
        const double d = std::max({box[a] + offset[a] - q[a], 0.0, q[a] - box[a + 3] - offset[a]});
        sum += d * d;
    }
    return std::sqrt(sum);
}

PanoTileRequest cubeRequest(int32_t x, int32_t y, int32_t level, int32_t side)
{
    PanoTileRequest r;
    r.x = x;
    r.y = y;
    r.level = level;
    r.side = side;
    r.key = panoTileKey(x, y, level);
    r.box[0] = r.box[1] = -kMercatorExtent;
    r.box[2] = r.box[3] = kMercatorExtent;
    return r;
}

} // namespace

// --- cube service ----------------------------------------------------------

EniroCubicTileService::EniroCubicTileService(const PanoRootSet& roots, int32_t base, int32_t owner, float half)
    : PanoTileService(roots, base, owner), halfSize(half)
{
    eagerLevel = 4;
    buildCube();
    loaded = true;
}

void EniroCubicTileService::buildCube()
{
    quadIndices_ = {0, 3, 1, 3, 2, 1};
    const float h = halfSize;
    for (int a = 0; a < 3; ++a) {
        cubeBox_[a] = -h;
        cubeBox_[a + 3] = h;
    }
    for (int side = 0; side < 6; ++side) {
        CubeFace& face = faces_[side];
        std::copy(kCubeSides[side].normal, kCubeSides[side].normal + 3, face.normal);
        cubeEmptyBox(face.box);
        face.vertices.clear();
        for (const CubeCorner& c : kCubeSides[side].corners) {
            const float p[3] = {c.x * h, c.y * h, c.z * h};
            face.vertices.insert(face.vertices.end(), {c.u, c.v, p[0], p[1], p[2]});
            for (int a = 0; a < 3; ++a) {
                face.box[a] = std::min(face.box[a], static_cast<double>(p[a]));
                face.box[a + 3] = std::max(face.box[a + 3], static_cast<double>(p[a]));
            }
        }
    }
}

int32_t EniroCubicTileService::detailLevel(double pixelSize) const
{
    const float g = 2 * halfSize / levelFactor;
    if (!(pixelSize < g))
        return 0;
    for (int32_t j = 1; j < maximumLevel; ++j)
        if (pixelSize >= g / static_cast<float>(1 << j))
            return j;
    return maximumLevel;
}

const EniroCubicTileService::SubTile& EniroCubicTileService::subTile(int32_t side, const PanoTileRequest& request,
                                                                     int32_t n)
{
    const auto key = std::make_pair(request.key, request.side);
    const auto found = subTiles_.find(key);
    if (found != subTiles_.end())
        return found->second;
    const CubeFace& face = faces_[side];
    const double normal[3] = {face.normal[0], face.normal[1], face.normal[2]};
    const double up[3] = {0, side == 2 || side == 3 ? normal[2] : 0, side == 2 || side == 3 ? 0 : 1.0};
    const double s[3] = {up[1] * normal[2] - up[2] * normal[1], up[2] * normal[0] - up[0] * normal[2],
                         up[0] * normal[1] - up[1] * normal[0]};
    const double t[3] = {normal[1] * s[2] - normal[2] * s[1], normal[2] * s[0] - normal[0] * s[2],
                         normal[0] * s[1] - normal[1] * s[0]};
    const double h = halfSize, c = 2 * h / n;
    const double offset[3] = {s[0] * request.x * c + t[0] * (n - 1 - request.y) * c,
                              s[1] * request.x * c + t[1] * (n - 1 - request.y) * c,
                              s[2] * request.x * c + t[2] * (n - 1 - request.y) * c};
    SubTile tile;
    tile.request = request;
    tile.vertices = face.vertices;
    cubeEmptyBox(tile.box);
    for (size_t corner = 0; corner < 4; ++corner) {
        float* p = &tile.vertices[corner * 5 + 2];
        for (int a = 0; a < 3; ++a) {
            const double ha = h * (s[a] + t[a] + normal[a]);
            p[a] = static_cast<float>(offset[a] + (ha + p[a]) / n - ha);
            tile.box[a] = std::min(tile.box[a], static_cast<double>(p[a]));
            tile.box[a + 3] = std::max(tile.box[a + 3], static_cast<double>(p[a]));
        }
    }
    return subTiles_.emplace(key, std::move(tile)).first->second;
}

void EniroCubicTileService::collectTileRequests(const Foundation::Camera& view, const double panoPosition[3],
                                                std::vector<PanoTileRequest>& requests)
{
    for (int32_t side = 0; side < 6; ++side) {
        const CubeFace& face = faces_[side];
        const bool visible = cubeBoxVisible(view, face.box, panoPosition);
        visible_[side] = visible ? 1 : 0;
        const double d = cubeDistanceToBox(view.target, face.box, panoPosition);
        PanoTileRequest base = cubeRequest(0, 0, baseLevel, side);
        base.priority = visible ? static_cast<float>(10000 / std::max(1.0, d)) : 0.0f;
        requests.push_back(base);
        const Foundation::Vector3<double> centre((face.box[0] + face.box[3]) / 2 + panoPosition[0],
                                                 (face.box[1] + face.box[4]) / 2 + panoPosition[1],
                                                 (face.box[2] + face.box[5]) / 2 + panoPosition[2]);
        const int32_t j = detailLevel(view.pixelSizeAt(centre));
        if (j <= baseLevel || !visible)
            continue;
        if (j < singleTileLimit) {
            PanoTileRequest r = cubeRequest(0, 0, j, side);
            r.priority = static_cast<float>(5000 / std::max(1.0, d));
            requests.push_back(r);
            continue;
        }
        const int32_t n = 2 << (j - singleTileLimit);
        for (int32_t k = 0; k < n; ++k)
            for (int32_t l = 0; l < n; ++l) {
                PanoTileRequest r = cubeRequest(k, l, j, side);
                const SubTile& tile = subTile(side, r, n);
                if (!cubeBoxVisible(view, tile.box, panoPosition))
                    continue;
                r.priority = static_cast<float>(5000 / std::max(1.0, cubeDistanceToBox(view.target, tile.box, panoPosition)));
                requests.push_back(r);
            }
    }
}

void EniroCubicTileService::getTileInfo(const PanoTileRequest& request, PanoTileInfo& info, int32_t)
{
    if (request.side < 0 || request.side > 5)
        return;
    if (request.level < singleTileLimit) {
        const CubeFace& face = faces_[request.side];
        info.vertices = face.vertices;
        info.indices = quadIndices_;
        std::copy(face.box, face.box + 6, info.bounds);
    } else {
        const auto found = subTiles_.find(std::make_pair(request.key, request.side));
        if (found != subTiles_.end()) {
            info.vertices = found->second.vertices;
            info.indices = quadIndices_;
            std::copy(found->second.box, found->second.box + 6, info.bounds);
        }
    }
    tileUrl(request, info.url);
}

std::string EniroCubicTileService::rootPrefix(const PanoTileRequest& request) const
{
    if (!isAbsoluteAddress(rootSet.base) && !rootSet.roots.empty())
        return rootFor(request);
    return std::string();
}

void EniroCubicTileService::tileUrl(const PanoTileRequest& request, std::string& url) const
{
    if (request.side < 0 || request.side > 5)
        return;
    url = rootPrefix(request) + rootSet.base + "_" + std::to_string(request.level + 1) + "_" +
          kCubeFaceLetters[request.side] + "_" + std::to_string(request.x + 1) + "_" + std::to_string(request.y + 1) +
          ".jpg";
}

PexloCubicTileService::PexloCubicTileService(const PanoRootSet& roots, int32_t base, int32_t owner)
    : EniroCubicTileService(roots, base, owner, 200)
{
    levelFactor = 128;
    singleTileLimit = 8;
    maximumLevel = 3;
}

void PexloCubicTileService::tileUrl(const PanoTileRequest& request, std::string& url) const
{
    url.clear();
    // Levels the resolution list does not reach have no image.
    if (request.side < 0 || request.side > 5 || request.level < 0 ||
        static_cast<size_t>(request.level) >= resolutions.size())
        return;
    url = rootPrefix(request) + rootSet.base + "Img_" + std::to_string(depthFaceOfSide(request.side)) + "_" +
          std::to_string(resolutions[static_cast<size_t>(request.level)]) + ".JPG";
}

// --- faces and depth -------------------------------------------------------

int32_t depthFaceOfSide(int32_t side)
{
    static const int32_t kFaces[6] = {0, 2, 4, 5, 3, 1};
    return side >= 0 && side < 6 ? kFaces[side] : -1;
}

int32_t cubeFaceOfDirection(double x, double y, double z)
{
    const double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    if (ax >= ay && ax >= az && ax > 0)
        return x < 0 ? 0 : 2;
    if (ay >= ax && ay >= az && ay > 0)
        return y > 0 ? 1 : 3;
    if (az >= ax && az >= ay && az > 0)
        return z > 0 ? 4 : 5;
    std::printf("cant find face info\n");
    return -1;
}

void cubeFaceNormal(double x, double y, double z, double normal[3])
{
    normal[0] = normal[1] = normal[2] = 0;
    switch (cubeFaceOfDirection(x, y, z)) {
    case 0: normal[0] = -1; break;
    case 2: normal[0] = 1; break;
    case 1: normal[1] = 1; break;
    case 3: normal[1] = -1; break;
    case 4: normal[2] = 1; break;
    case 5: normal[2] = -1; break;
    default: break;
    }
}

int32_t DepthResourceData::process(Resource::Job& job)
{
    if (job.data.size() == 0)
        return NextSource;
    auto decoded = std::make_shared<PexloFaceReader>();
    const bool ok = decoded->decode(job.data.data(), static_cast<size_t>(job.data.size()));
    reader = decoded;
    return ok ? Done : NextSource;
}

PexloDepthResource::~PexloDepthResource()
{
    for (auto& face : faces_)
        cancelPanoResource(face);
}

void PexloDepthResource::load(int32_t ownerId, const std::string& url, int32_t resolution)
{
    for (int32_t i = 0; i < 6; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Pnt_%d_%d.DAT", i, resolution);
        urls_[static_cast<size_t>(i)] = url + name;
        auto face = std::make_shared<DepthResourceData>();
        face->face = i;
        faces_[static_cast<size_t>(i)] = face;
        loadPanoResource(face, ownerId, urls_[static_cast<size_t>(i)]);
    }
}

bool PexloDepthResource::isActive()
{
    for (const auto& face : faces_)
        if (!face || face->getState() != Resource::Handler::Active)
            return false;
    return true;
}

bool PexloDepthResource::queryFace(int32_t face, double a, double b, double point[3])
{
    if (face < 0 || face > 5 || !isActive())
        return false;
    const std::shared_ptr<PexloFaceReader>& reader = faces_[static_cast<size_t>(face)]->reader;
    if (!reader)
        return false;
    if (reader->faceNumber() != face) {
        std::printf("Wrong face passed vs in data file!!!\n");
        return false;
    }
    return reader->pointAtFaceCoordinates(a, b, point);
}

// --- layer -----------------------------------------------------------------

PexloPano::PexloPano(int32_t id) : PanoLayer(id) {}

Tarv::IBaseLayer* PexloPano::create(int32_t id)
{
    return new PexloPano(id);
}

bool PexloPano::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (ownCommands_.count(name))
        return dispatchCommand<PexloPano>(name, params, replies, ownCommands_, *this);
    return PanoLayer::executeCommand(name, params, replies);
}

void PexloPano::registerCommands()
{
    PanoLayer::registerCommands();
    ownCommands_["configure"] = &PexloPano::cmdPexloConfigure;
    ownCommands_["setImage"] = &PexloPano::cmdPexloSetImage;
    ownCommands_["queryPixelDepth"] = &PexloPano::cmdQueryPixelDepth;
    ownCommands_["setDepthData"] = &PexloPano::cmdSetDepthData;
    ownCommands_["getAllFacePoints"] = &PexloPano::cmdGetAllFacePoints;
}

bool PexloPano::cmdPexloConfigure(const Json::Value& params, Json::Value& result)
{
    cmdConfigure(params, result);
    return true;
}

bool PexloPano::cmdPexloSetImage(const Json::Value& params, Json::Value& result)
{
    if (params.isObject()) {
        if (const Json::Value* levels = Tarv::findMember(params, "lod-levels"); levels && levels->isArray()) {
            std::vector<int32_t> list;
            for (const Json::Value& element : *levels)
                if (element.isInt())
                    list.push_back(element.asInt());
            if (!list.empty())
                resolutions = list;
        }
        JSON_Real3_Opt(result, params, kPexloOwner, "setImage", "centerPoint", centerPoint);
    }
    return cmdSetImage(params, result);
}

bool PexloPano::cmdQueryPixelDepth(const Json::Value& params, Json::Value& result)
{
    const char* c = "queryPixelDepth";
    double x = 0, y = 0;
    if (!json_Real(result, params, kPexloOwner, c, "x", x) || !json_Real(result, params, kPexloOwner, c, "y", y))
        return false;
    int32_t face = -1;
    json_Int_Opt(result, params, kPexloOwner, c, "face", face);
    if (x < 0 || y < 0) {
        std::printf("Invalid X, Y parameters provided\n");
        return false;
    }
    if (!mComposite)
        return false;
    double hit[3] = {0, 0, 0}, direction[3];
    if (!mComposite->unprojectScreenPoint(x, y, 0.5, hit, direction, false))
        return false;
    double a = x, b = y;
    if (face == -1) {
        const Foundation::Vector3<double>& eye = mComposite->camera.eye;
        double d[3] = {hit[0] - eye.x, hit[1] - eye.y, hit[2] - eye.z};
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (length > 0)
            for (double& v : d)
                v /= length;
        face = cubeFaceOfDirection(d[0], d[1], d[2]);
        double n[3];
        cubeFaceNormal(d[0], d[1], d[2], n);
        const double dn = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
        if (face >= 0 && dn != 0) {
            const double U = (d[0] / dn + 1) / 2, V = (d[1] / dn + 1) / 2, W = (d[2] / dn + 1) / 2;
            switch (face) {
            case 2: a = 1 - V; b = 1 - W; break;
            case 0: a = V; b = 1 - W; break;
            case 1: a = U; b = 1 - W; break;
            case 3: a = 1 - U; b = 1 - W; break;
            case 4: a = U; b = V; break;
            default: a = U; b = 1 - V; break;
            }
        }
    }
    double point[3] = {0, 0, 0};
    if (depthSet && face >= 0 && face <= 5)
        depthSet->queryFace(face, a, b, point);
    if (point[0] != 0 || point[1] != 0 || point[2] != 0) {
        Tarv::resultMember(result, "pixelDepth") = true;
        Tarv::resultMember(result, "face") = face;
        Json::Value hitPoint(Json::arrayValue), depth(Json::arrayValue);
        for (int i = 0; i < 3; ++i) {
            hitPoint.append(hit[i]);
            depth.append(point[i] + centerPoint[i]);
        }
        Tarv::resultMember(result, "hitPoint") = hitPoint;
        Tarv::resultMember(result, "depth") = depth;
        return true;
    }
    Tarv::resultMember(result, "pixelDepth") = false;
    return false;
}

bool PexloPano::cmdSetDepthData(const Json::Value& params, Json::Value& result)
{
    std::string url;
    int32_t resolution = -1;
    json_String_Opt(result, params, kPexloOwner, "setDepthData", "url", url);
    json_Int_Opt(result, params, kPexloOwner, "setDepthData", "resolution", resolution);
    return setDepthData(url, resolution);
}

bool PexloPano::setDepthData(const std::string& url, int32_t resolution)
{
    if (url.empty())
        return false;
    depthSet = std::make_shared<PexloDepthResource>();
    depthSet->load(compositeId(), url, resolution < 0 ? 1024 : resolution);
    return true;
}

bool PexloPano::cmdGetAllFacePoints(const Json::Value&, Json::Value&)
{
    return true;
}

std::shared_ptr<PanoTileService> PexloPano::createTileService(const std::string& url, const std::string& suffix,
                                                              double[3])
{
    imageRoots.suffix = suffix;
    imageRoots.base = url.empty() || url.back() == '/' ? url : url + "/";
    service = std::make_shared<PexloCubicTileService>(imageRoots, 0, compositeId());
    if (!resolutions.empty())
        service->setResolutions(resolutions);
    return service;
}

} // namespace Pano
