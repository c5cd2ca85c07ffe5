#include "OpenDRIVE/OpenDRIVEData.h"

#include "OpenDRIVE/OpenDRIVELayer.h"
#include "OpenDRIVE/SurfaceFiles.h"

#include "Foundation/AABB3.h"
#include "Foundation/Frustum.h"
#include "RenderCore/IDevice.h"
#include "Render/RenderList.h"
#include "Resource/Texture.h"
#include "ResourceJobs/Job.h"
#include "RoadKit/OdrManager.h"
#include "Tarv/EngineLog.h"
#include "context/IContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace OpenDRIVE {

namespace {

constexpr const char* kRoadOwner = "OpenDRIVELayer";
constexpr float kRoadBoxLimit = 3.4028234663852886e38f;

struct DefaultRoadMaterial {
    const char* name;
    float r, g, b;
};

const DefaultRoadMaterial kDefaultRoadMaterials[] = {
    {"SUB_SURFACE_SOIL", 0.4f, 0.4f, 0.4f},
    {"ODR_LANE_TYPE_NONE", 0.05f, 0.35f, 0.05f},
    {"ODR_LANE_TYPE_DRIVING", 0.4f, 0.4f, 0.4f},
    {"ODR_LANE_TYPE_STOP", 0.3f, 0.3f, 0.7f},
    {"ODR_LANE_TYPE_SHOULDER", 0.3f, 0.7f, 0.7f},
    {"ODR_LANE_TYPE_BIKING", 0.8f, 0.4f, 0.45f},
    {"ODR_LANE_TYPE_SIDEWALK", 0.3f, 0.7f, 0.3f},
    {"ODR_LANE_TYPE_BORDER", 0.3f, 0.7f, 0.7f},
    {"ODR_LANE_TYPE_RESTRICTED", 0.25f, 0.2f, 0.2f},
    {"ODR_LANE_TYPE_PARKING", 0.4f, 0.4f, 0.4f},
    {"ODR_LANE_TYPE_MWY_ENTRY", 0.4f, 0.4f, 0.4f},
    {"ODR_LANE_TYPE_MWY_EXIT", 0.4f, 0.4f, 0.4f},
    {"ODR_LANE_TYPE_SPECIAL1", 0.4f, 0.4f, 0.4f},
    {"ODR_LANE_TYPE_SPECIAL2", 0.4f, 0.4f, 0.4f},
    {"ODR_LANE_TYPE_SPECIAL3", 0.4f, 0.4f, 0.4f},
    {"ODR_LANE_TYPE_SPECIAL4", 0.4f, 0.4f, 0.4f},
    {"ODR_LANE_TYPE_DRIVING_ROADWORKS", 0.4f, 0.4f, 0.4f},
    {"ODR_LANE_TYPE_TRAM", 0.4f, 0.4f, 0.4f},
    {"ODR_LANE_TYPE_RAIL", 0.4f, 0.4f, 0.4f},
    {"ODR_LANE_TYPE_BIDIRECTIONAL", 0.4f, 0.4f, 0.4f},
    {"ODR_LANE_TYPE_MEDIAN", 0.3f, 0.7f, 0.7f},
    {"ODR_LANE_TYPE_ENTRY", 0.4f, 0.4f, 0.4f},
    {"ODR_LANE_TYPE_EXIT", 0.4f, 0.4f, 0.4f},
    {"ODR_LANE_TYPE_ON_RAMP", 0.4f, 0.4f, 0.4f},
    {"ODR_LANE_TYPE_OFF_RAMP", 0.4f, 0.4f, 0.4f},
    {"ODR_LANE_TYPE_CONNECTING_RAMP", 0.3f, 0.0f, 0.3f},
    {"ODR_ROAD_MARK_COLOR_NONE", 0.0f, 0.0f, 0.0f},
    {"ODR_ROAD_MARK_COLOR_WHITE", 1.0f, 1.0f, 1.0f},
    {"ODR_ROAD_MARK_COLOR_YELLOW", 1.0f, 0.6f, 0.2f},
    {"ODR_ROAD_MARK_COLOR_RED", 0.7f, 0.0f, 0.0f},
    {"ODR_ROAD_MARK_COLOR_BLUE", 0.0f, 0.0f, 0.7f},
    {"ODR_ROAD_MARK_COLOR_GREEN", 0.0f, 0.7f, 0.0f},
    {"CRG_FRICTION", 1.0f, 1.0f, 1.0f},
    {"SELECTEDLANE", 1.0f, 1.0f, 0.0f},
};

// Lane surfaces by the kit's lane type code: material, group, bright flag
// (-1 keeps the former value).
struct RoadLaneStyle {
    const char* material;
    int group;
    int bright;
};

const RoadLaneStyle* roadLaneStyle(int code)
{
    static const RoadLaneStyle styles[] = {
        {nullptr, 1, 1},                                   // 0 none: no strip
        {"ODR_LANE_TYPE_DRIVING", 2, 1},                   // 1
        {"ODR_LANE_TYPE_STOP", 1, -1},                     // 2
        {"ODR_LANE_TYPE_SHOULDER", 1, 0},                  // 3
        {"ODR_LANE_TYPE_BIKING", 1, -1},                   // 4
        {"ODR_LANE_TYPE_SIDEWALK", 3, 1},                  // 5
        {"ODR_LANE_TYPE_BORDER", 1, 0},                    // 6
        {"ODR_LANE_TYPE_RESTRICTED", 1, 0},                // 7
        {"ODR_LANE_TYPE_PARKING", 1, -1},                  // 8
        {"ODR_LANE_TYPE_MWY_ENTRY", 1, -1},                // 9
        {"ODR_LANE_TYPE_MWY_EXIT", 1, -1},                 // 10
        {"ODR_LANE_TYPE_SPECIAL1", 1, -1},                 // 11
        {"ODR_LANE_TYPE_SPECIAL2", 1, -1},                 // 12
        {"ODR_LANE_TYPE_SPECIAL3", 1, -1},                 // 13
        {"ODR_LANE_TYPE_SPECIAL4", 1, -1},                 // 14
        {"ODR_LANE_TYPE_DRIVING_ROADWORKS", 1, -1},        // 15
        {"ODR_LANE_TYPE_TRAM", 1, -1},                     // 16
        {"ODR_LANE_TYPE_RAIL", 1, -1},                     // 17
        {"ODR_LANE_TYPE_BIDIRECTIONAL", 1, -1},            // 18
        {"ODR_LANE_TYPE_MEDIAN", 1, 0},                    // 19
        {"ODR_LANE_TYPE_ENTRY", 1, -1},                    // 20
        {"ODR_LANE_TYPE_EXIT", 1, -1},                     // 21
        {"ODR_LANE_TYPE_ON_RAMP", 1, -1},                  // 22
        {"ODR_LANE_TYPE_OFF_RAMP", 1, -1},                 // 23
        {"ODR_LANE_TYPE_CONNECTING_RAMP", 1, -1},          // 24
    };
    return code >= 0 && code < static_cast<int>(sizeof(styles) / sizeof(styles[0])) ? &styles[code] : nullptr;
}

// Numbers read from road marks: v when finite and within [lo, hi], else 0.
double validateRoadValue(double v, double lo, double hi)
{
    return std::isfinite(v) && v >= lo && v <= hi ? v : 0.0;
}

void growRoadBox(Box6& box, double x, double y, double z)
{
    box[0] = std::min(box[0], x);
    box[1] = std::min(box[1], y);
    box[2] = std::min(box[2], z);
    box[3] = std::max(box[3], x);
    box[4] = std::max(box[4], y);
    box[5] = std::max(box[5], z);
}

bool roadBoxEmpty(const Box6& box)
{
    return !(box[0] <= box[3]);
}

// The box of the eight corners of a box under a matrix.
Box6 transformRoadBox(const Render::Mat44<double>& m, const Box6& box)
{
    Box6 out = emptyRoadBox();
    if (roadBoxEmpty(box))
        return out;
    for (int corner = 0; corner < 8; ++corner) {
        const double p[3] = {box[(corner & 1) ? 3 : 0], box[(corner & 2) ? 4 : 1], box[(corner & 4) ? 5 : 2]};
        const double x = m.m[0] * p[0] + m.m[4] * p[1] + m.m[8] * p[2] + m.m[12];
        const double y = m.m[1] * p[0] + m.m[5] * p[1] + m.m[9] * p[2] + m.m[13];
        const double z = m.m[2] * p[0] + m.m[6] * p[1] + m.m[10] * p[2] + m.m[14];
        growRoadBox(out, x, y, z);
    }
    return out;
}

void setRenderableBox(Render::RenderableMesh& r, const Box6& box)
{
    for (int i = 0; i < 6; ++i)
        r.bounds[i] = box[static_cast<size_t>(i)];
}

Box6 renderableBox(const Render::RenderableMesh& r)
{
    Box6 b;
    for (int i = 0; i < 6; ++i)
        b[static_cast<size_t>(i)] = r.bounds[i];
    return b;
}

bool roadBoxVisible(const Foundation::Frustum& frustum, const Render::RenderableMesh& r)
{
    const Foundation::AABB3<double> box(Foundation::Vector3<double>(r.bounds[0], r.bounds[1], r.bounds[2]),
                                        Foundation::Vector3<double>(r.bounds[3], r.bounds[4], r.bounds[5]));
    return frustum.intersectsBox(box);
}

// Whether the line through origin along direction meets the box.
bool roadRayMeetsBox(const Box6& box, const double origin[3], const double direction[3])
{
    double lo = -std::numeric_limits<double>::infinity(), hi = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
        if (direction[k] == 0) {
            if (origin[k] < box[static_cast<size_t>(k)] || origin[k] > box[static_cast<size_t>(k) + 3])
                return false;
            continue;
        }
        double t0 = (box[static_cast<size_t>(k)] - origin[k]) / direction[k];
        double t1 = (box[static_cast<size_t>(k) + 3] - origin[k]) / direction[k];
        if (t0 > t1)
            std::swap(t0, t1);
        lo = std::max(lo, t0);
        hi = std::min(hi, t1);
    }
    return lo <= hi;
}

void roadTransformPoint(const double m[16], const double p[4], double out[4])
{
    for (int r = 0; r < 4; ++r)
        out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r] * p[3];
}

// The inverse of the pick frame F = [e1 e2 z P0] (columns), or false.
bool roadPickFrame(const double p0[3], const double e1[3], const double e2[3], std::array<double, 16>& out)
{
    // 3x3 M = [e1 e2 (0,0,1)]; its inverse by cofactors.
    const double a = e1[0], b = e2[0], d = e1[1], e = e2[1], g = e1[2], h = e2[2];
    // M = [[a, b, 0], [d, e, 0], [g, h, 1]]
    const double det = a * e - b * d;
    if (det == 0 || !std::isfinite(det))
        return false;
    const double inv = 1.0 / det;
    double m[3][3];  // row-major inverse
    m[0][0] = e * inv;
    m[0][1] = -b * inv;
    m[0][2] = 0;
    m[1][0] = -d * inv;
    m[1][1] = a * inv;
    m[1][2] = 0;
    m[2][0] = (d * h - e * g) * inv;
    m[2][1] = (b * g - a * h) * inv;
    m[2][2] = 1;
    out.fill(0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[static_cast<size_t>(c * 4 + r)] = m[r][c];
    for (int r = 0; r < 3; ++r)
        out[static_cast<size_t>(12 + r)] = -(m[r][0] * p0[0] + m[r][1] * p0[1] + m[r][2] * p0[2]);
    out[15] = 1;
    return true;
}

// The triangle (P0, e1, e2) of a pick frame, from its inverse.
bool roadFrameTriangle(const std::array<double, 16>& frame, double p0[3], double e1[3], double e2[3])
{
    Render::Mat44<double> g;
    for (int i = 0; i < 16; ++i)
        g.m[i] = frame[static_cast<size_t>(i)];
    Render::Mat44<double> f;
    if (!g.getInverse(f))
        return false;
    for (int k = 0; k < 3; ++k) {
        e1[k] = f.m[k];
        e2[k] = f.m[4 + k];
        p0[k] = f.m[12 + k];
    }
    return true;
}

} // namespace

Box6 emptyRoadBox()
{
    return {kRoadBoxLimit, kRoadBoxLimit, kRoadBoxLimit, -kRoadBoxLimit, -kRoadBoxLimit, -kRoadBoxLimit};
}

RoadMaterialSetting RoadMaterialSetting::fromDiffuse(const float diffuse[4], const std::string& texture)
{
    RoadMaterialSetting s;
    std::copy(diffuse, diffuse + 4, s.diffuse);
    s.ambient[0] = 0.4f * diffuse[0];
    s.ambient[1] = 0.4f * diffuse[1];
    s.ambient[2] = 0.5f * diffuse[2];
    s.ambient[3] = diffuse[3];
    s.diffuseTexture = texture;
    return s;
}

void RoadRenderable::releaseRoadBuffers()
{
    releaseBuffers(false);
    streams.clear();
    stateFlags &= ~Tarv::IRender::Renderable::kReady;
}

const char* const OpenDRIVEData::kGroupNames[OpenDRIVEData::kGroups] = {"solid", "miscLane", "drivingLane",
                                                                        "sidewalk", "roadmarks"};

// ------------------------------------------------------------ lifecycle ---

OpenDRIVEData::OpenDRIVEData(OpenDRIVELayer* layer, const RoadLodSettings* lod,
                             const std::map<std::string, RoadMaterialSetting>* materialSettings)
    : Resource::Handler(100), lod_(lod), materialSettings_(materialSettings), layer_(layer)
{
    priority = 1.0f;
}

OpenDRIVEData::~OpenDRIVEData()
{
    for (auto& entry : materials) {
        entry.second->diffuseTexture.reset();
        entry.second->secondTexture.reset();
    }
    for (auto& system : roadSystems) {
        for (auto& g : system->groups)
            releaseGroup(g.get());
        for (auto& part : system->roadParts)
            for (auto& section : part->sections)
                for (auto& g : section->groups)
                    releaseGroup(g.get());
    }
    for (auto& road : laneSelection)
        for (auto& lane : road.second)
            for (auto& r : lane.second)
                r->releaseRoadBuffers();
    laneSelection.clear();
}

void OpenDRIVEData::releaseGroup(Group* group)
{
    if (group && group->renderable) {
        group->renderable->releaseRoadBuffers();
        group->renderable.reset();
    }
}

void OpenDRIVEData::release()
{
    if (currentJob_) {
        if (Resource::ManagerLink* link = Resource::managerLink())
            link->cancel(currentJob_);
        currentJob_.reset();
    }
    manager_.reset();
    hasManager_ = false;
    for (auto& entry : materials) {
        entry.second->diffuseTexture.reset();
        entry.second->secondTexture.reset();
    }
}

bool OpenDRIVEData::reportReadyOnce()
{
    if (readyReported_ || getState() != Resource::Handler::Active)
        return false;
    readyReported_ = true;
    return true;
}

void OpenDRIVEData::addMaterial(const std::string& name, float r, float g, float b)
{
    auto m = std::make_shared<Material>();
    m->ambient[0] = 0.4f * r;
    m->ambient[1] = 0.4f * g;
    m->ambient[2] = 0.5f * b;
    m->ambient[3] = 1.0f;
    m->diffuse[0] = r;
    m->diffuse[1] = g;
    m->diffuse[2] = b;
    m->diffuse[3] = 1.0f;
    materials[name] = m;
}

void OpenDRIVEData::registerDefaultMaterials()
{
    for (const DefaultRoadMaterial& m : kDefaultRoadMaterials)
        addMaterial(m.name, m.r, m.g, m.b);
}

void OpenDRIVEData::applyMaterialSettings(const Resource::Job* job)
{
    if (!materialSettings_)
        return;
    for (const auto& entry : *materialSettings_) {
        if (!materials.count(entry.first)) {
            Tarv::printMessage(Tarv::LogError, kRoadOwner, "OpenDRIVELayer ERROR: Unknown material name: '%s'",
                               entry.first.c_str());
            continue;
        }
        auto m = std::make_shared<Material>();
        std::copy(entry.second.ambient, entry.second.ambient + 4, m->ambient);
        std::copy(entry.second.diffuse, entry.second.diffuse + 4, m->diffuse);
        if (!entry.second.diffuseTexture.empty())
            m->diffuseTexture = std::make_shared<Render::TextureResource>(
                ownerId.load(), entry.second.diffuseTexture, job ? job->request.contextTag : 0, 0x58);
        materials[entry.first] = m;
    }
}

int32_t OpenDRIVEData::process(Resource::Job& job)
{
    const uint8_t* bytes = job.data.data();
    const std::string text(reinterpret_cast<const char*>(bytes ? bytes : reinterpret_cast<const uint8_t*>("")),
                           static_cast<size_t>(job.data.size()));
    return processText(text, &job) ? Resource::Handler::Done : Resource::Handler::NextSource;
}

bool OpenDRIVEData::processText(const std::string& text, const Resource::Job* job)
{
    auto cancelled = [job] { return job && job->isCancelled(); };
    if (!manager_) {
        manager_ = std::make_unique<OpenDrive::OdrManager>(0);
        const std::pair<int, double> options[] = {{2, 0.0}, {1, 0.0}, {4, 1.0}, {5, 0.0}, {7, 1.0}, {6, 2.0}};
        for (const auto& o : options)
            manager_->setLoaderOption(o.first, o.second);
        OpenDrive::setSurfaceFileCallback(provideSurfaceFile);
        OpenDrive::setSurfaceMessageCallback(discardKitMessage);
    }
    registerDefaultMaterials();
    applyMaterialSettings(job);
    // Records of an earlier pass point into the kit's former tree.
    roadSystems.clear();
    loadSucceeded_ = manager_->loadData(text);
    loadError_ = loadSucceeded_ ? std::string() : manager_->lastError();
    surfacePass_ = hasPendingSurfaceFiles();
    if (surfacePass_) {
        const int32_t owner = ownerId.load();
        for (const std::string& name : takePendingSurfaceFiles())
            if (layer_)
                layer_->startSurfaceDownload(name, owner);
        if (layer_)
            layer_->setLoaded(false);
        return !cancelled();
    }
    if (loadSucceeded_) {
        buildRecords();
    } else {
        Tarv::printMessage(Tarv::LogError, kRoadOwner, "OpenDRIVELayer ERROR: loadData failed.");
        Tarv::printMessage(Tarv::LogError, kRoadOwner, "%s", loadError_.c_str());
    }
    return !cancelled();
}

void OpenDRIVEData::buildRecords()
{
    const RoadLodSettings& lod = *lod_;
    // Lane strips of one network at the loading level: far above any real
    // network (some ten thousand kilometres of road), low enough that a
    // hostile file cannot keep a worker busy for minutes.
    constexpr size_t kMaxRoadStrips = 500000;
    size_t strips = 0;
    for (OpenDrive::Node* top = manager_->getRootNode(); top; top = top->getRight()) {
        auto system = std::make_shared<RoadSystem>();
        roadSystems.push_back(system);
        for (OpenDrive::Node* n = top->getChild(OpenDrive::ODR_TYPE_ROAD_HEADER); n; n = n->getNextOfSameType()) {
            const auto* road = static_cast<const OpenDrive::RoadHeader*>(n);
            auto part = std::make_shared<RoadPart>();
            part->name = road->isJunction() ? "Junction" : "Road";
            part->roadHeader = road;
            system->roadParts.push_back(part);
            // Breakpoints: where the surface in force changes along the road.
            std::map<double, const OpenDrive::SurfaceCRG*> breaks = {{0.0, nullptr}};
            if (road->hasCRGSurfaces(OpenDrive::ODR_CRG_PURPOSE_ALL)) {
                for (OpenDrive::Node* c = road->getChild(OpenDrive::ODR_TYPE_SURFACE_CRG); c;
                     c = c->getNextOfSameType()) {
                    const auto* crg = static_cast<const OpenDrive::SurfaceCRG*>(c);
                    const OpenDrive::SurfaceCRG* before = nullptr;
                    for (auto it = breaks.begin(); it != breaks.end() && it->first <= crg->sEnd; ++it) {
                        before = it->second;
                        if (it->first > crg->sStart && it->first < crg->sEnd &&
                            (!it->second || !(it->second->purpose & OpenDrive::ODR_CRG_PURPOSE_FRICTION)))
                            it->second = crg;
                    }
                    breaks[crg->sStart] = crg;
                    breaks[crg->sEnd] = before;
                }
            }
            breaks[road->length] = nullptr;
            for (OpenDrive::Node* l = road->getChild(OpenDrive::ODR_TYPE_LANE_SECTION); l; l = l->getNextOfSameType()) {
                const auto* laneSection = static_cast<const OpenDrive::LaneSection*>(l);
                for (auto it = breaks.begin(); it != breaks.end(); ++it) {
                    const auto next = std::next(it);
                    if (next == breaks.end())
                        break;
                    const double g = it->first, h = next->first;
                    if (!(h > laneSection->s && g < laneSection->sEnd))
                        continue;
                    const double from = std::max(g, laneSection->s), to = std::min(h, laneSection->sEnd);
                    const OpenDrive::SurfaceCRG* crg = it->second;
                    int count = static_cast<int>((to - from) / std::max(1, lod.maxLodLevel)) + 1;
                    if (crg)
                        count *= 4;
                    const double length = (to - from) / count;
                    size_t lanes = 0;
                    for (OpenDrive::Node* n2 = laneSection->getChild(OpenDrive::ODR_TYPE_LANE); n2;
                         n2 = n2->getNextOfSameType())
                        ++lanes;
                    strips += static_cast<size_t>(count) * lanes;
                    if (strips > kMaxRoadStrips) {
                        loadSucceeded_ = false;
                        loadError_ = "the network needs more than " + std::to_string(kMaxRoadStrips) +
                                     " lane strips at the loading level";
                        roadSystems.clear();
                        Tarv::printMessage(Tarv::LogError, kRoadOwner, "OpenDRIVELayer ERROR: loadData failed.");
                        Tarv::printMessage(Tarv::LogError, kRoadOwner, "%s", loadError_.c_str());
                        return;
                    }
                    for (int i = 0; i < count; ++i) {
                        auto section = std::make_shared<RoadSection>();
                        section->laneSection = laneSection;
                        section->sStart = from + i * length;
                        section->sEnd = section->sStart + length;
                        section->surface = crg;
                        section->minimumStep = crg ? lod.minLodLevelCrg : lod.minLodLevel;
                        section->levelSteps = crg ? lod.maxLodLevel : lod.numLodSteps;
                        part->sections.push_back(section);
                        tessellateSection(system.get(), part.get(), section.get(), 0, false);
                        computeNormals(*section);
                    }
                }
            }
        }
        mergeRoadSystem(*system);
    }
}

// ------------------------------------------------------------- merging ---

void OpenDRIVEData::mergeRoadSystem(RoadSystem& system)
{
    for (int gi = 0; gi < kGroups; ++gi) {
        auto& merged = system.groups[static_cast<size_t>(gi)];
        if (!merged) {
            merged = std::make_shared<Group>();
            merged->name = kGroupNames[gi];
        }
        for (auto& entry : merged->parts) {
            MeshPart& m = entry.second;
            m.indexOffset = m.positionOffset = m.normalOffset = m.texCoordOffset = 0;
        }
        for (auto& part : system.roadParts)
            for (auto& section : part->sections) {
                const auto& group = section->groups[static_cast<size_t>(gi)];
                if (!group)
                    continue;
                for (auto& entry : group->parts) {
                    MeshPart& own = entry.second;
                    MeshPart& m = merged->parts[entry.first];
                    own.indexOffset = m.indexOffset;
                    own.positionOffset = m.positionOffset;
                    own.normalOffset = m.normalOffset;
                    own.texCoordOffset = m.texCoordOffset;
                    own.indexCount = static_cast<int32_t>(own.indices.size());
                    m.indexOffset += static_cast<int32_t>(own.indices.size());
                    m.positionOffset += static_cast<int32_t>(own.positions.size());
                    m.normalOffset += static_cast<int32_t>(own.normals.size());
                    m.texCoordOffset += static_cast<int32_t>(own.texCoords.size());
                }
            }
        for (auto& entry : merged->parts) {
            MeshPart& m = entry.second;
            m.indices.assign(static_cast<size_t>(m.indexOffset), 0);
            m.positions.assign(static_cast<size_t>(m.positionOffset), 0.0f);
            m.normals.assign(static_cast<size_t>(m.normalOffset), 0.0f);
            m.texCoords.assign(static_cast<size_t>(m.texCoordOffset), 0.0f);
        }
        for (auto& part : system.roadParts)
            for (auto& section : part->sections) {
                const auto& group = section->groups[static_cast<size_t>(gi)];
                if (!group)
                    continue;
                for (auto& entry : group->parts) {
                    const MeshPart& own = entry.second;
                    MeshPart& m = merged->parts[entry.first];
                    const uint32_t base = static_cast<uint32_t>(own.positionOffset / 3);
                    for (size_t i = 0; i < own.indices.size(); ++i)
                        m.indices[static_cast<size_t>(own.indexOffset) + i] = own.indices[i] + base;
                    std::copy(own.positions.begin(), own.positions.end(), m.positions.begin() + own.positionOffset);
                    std::copy(own.normals.begin(), own.normals.end(), m.normals.begin() + own.normalOffset);
                    std::copy(own.texCoords.begin(), own.texCoords.end(), m.texCoords.begin() + own.texCoordOffset);
                }
            }
        for (auto& entry : merged->parts)
            entry.second.savedIndices = entry.second.indices;
    }
}

// ------------------------------------------------------------ uploading ---

void OpenDRIVEData::setUpBatch(RoadRenderable& renderable, const std::string& materialName, const MeshPart& part) const
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device || part.indices.empty() || part.positions.empty())
        return;
    Render::MeshBatch batch;
    batch.material.depthWrite = true;
    batch.material.depthTest = true;
    batch.material.blendMode = 0;
    batch.material.cullMode = 2;
    batch.indexType = 2;
    batch.material.shaderType = Render::ShaderTypeName::model;
    auto stream = std::make_unique<Render::ModelBatchData>();
    stream->metallic = 0.1f;
    stream->roughness = 0.7f;
    stream->variantKey = 1 | 2 | 8;
    stream->settings = renderParameters;
    batch.indexBuffer =
        device->createIndexBuffer(static_cast<uint32_t>(part.indices.size() * 4), part.indices.data(), false);
    batch.count = static_cast<uint32_t>(part.indices.size());
    batch.vertexEnd = static_cast<uint32_t>(part.positions.size() / 3);
    batch.vertexBuffers[0] =
        device->createVertexBuffer(static_cast<uint32_t>(part.positions.size() * 4), part.positions.data(), false);
    batch.streamStrides[0] = 12;
    std::vector<float> normals = part.normals;
    normals.resize(part.positions.size(), 0.0f);
    batch.vertexBuffers[1] = device->createVertexBuffer(static_cast<uint32_t>(normals.size() * 4), normals.data(), false);
    batch.streamStrides[1] = 12;
    std::vector<float> texCoords = part.texCoords;
    texCoords.resize(part.positions.size() / 3 * 2, 0.0f);
    batch.vertexBuffers[2] =
        device->createVertexBuffer(static_cast<uint32_t>(texCoords.size() * 4), texCoords.data(), false);
    batch.streamStrides[2] = 8;
    batch.material.color[3] = 1.0f;
    const auto it = materials.find(materialName);
    if (it != materials.end() && materialName != "Not defined") {
        batch.material.depthWrite = materialName.find("SUB_SURFACE_SOIL") != std::string::npos;
        std::copy(it->second->diffuse, it->second->diffuse + 4, batch.material.color);
        const auto& texture = it->second->diffuseTexture;
        if (texture && texture->data && texture->data->textureId) {
            stream->textures[0] = texture->data->textureId;
            stream->variantKey |= 16;
        }
        const auto& second = it->second->secondTexture;
        if (second && second->data && second->data->textureId) {
            batch.secondTexture = second->data->textureId;
            stream->variantKey |= 32;
        }
    }
    for (int k = 0; k < 3; ++k) {
        batch.boundsMin[k] = std::numeric_limits<float>::max();
        batch.boundsMax[k] = -std::numeric_limits<float>::max();
    }
    for (size_t i = 0; i + 2 < part.positions.size(); i += 3)
        for (int k = 0; k < 3; ++k) {
            batch.boundsMin[k] = std::min(batch.boundsMin[k], part.positions[i + static_cast<size_t>(k)]);
            batch.boundsMax[k] = std::max(batch.boundsMax[k], part.positions[i + static_cast<size_t>(k)]);
        }
    batch.material.style = stream.get();
    renderable.streams.push_back(std::move(stream));
    renderable.batches.push_back(batch);
    renderable.stateFlags |= Tarv::IRender::Renderable::kReady;
}

void OpenDRIVEData::buildRoadSystemMeshes(RoadSystem& system, int gi)
{
    auto& group = system.groups[static_cast<size_t>(gi)];
    if (!group)
        return;
    auto renderable = std::make_shared<RoadRenderable>();
    system.box = emptyRoadBox();
    for (const auto& entry : group->parts) {
        setUpBatch(*renderable, entry.first, entry.second);
        const auto& pos = entry.second.positions;
        for (size_t i = 0; i + 2 < pos.size(); i += 3)
            growRoadBox(system.box, pos[i], pos[i + 1], pos[i + 2]);
    }
    if (!renderable->valid() || group->parts.empty())
        return;
    group->localBox = system.box;
    if (group->renderable) {
        renderable->setParentMatrix(group->renderable->parentMatrix());
        setRenderableBox(*renderable, transformRoadBox(renderable->parentMatrix(), group->localBox));
        group->renderable->releaseRoadBuffers();
        group->visible = 1;
    } else {
        setRenderableBox(*renderable, group->localBox);
    }
    group->renderable = renderable;
}

void OpenDRIVEData::buildSectionMeshes(RoadSystem&, RoadPart&, RoadSection& section, int gi)
{
    auto& group = section.groups[static_cast<size_t>(gi)];
    if (!group || group->parts.empty())
        return;
    auto renderable = std::make_shared<RoadRenderable>();
    section.box = emptyRoadBox();
    for (auto& entry : group->parts) {
        MeshPart& part = entry.second;
        setUpBatch(*renderable, entry.first, part);
        if (gi == 0)
            buildPickFrames(part);
        const auto& pos = part.positions;
        for (size_t i = 0; i + 2 < pos.size(); i += 3)
            growRoadBox(section.box, pos[i], pos[i + 1], pos[i + 2]);
        // Only the frames and the merged copy keep geometry after upload.
        std::vector<uint32_t>().swap(part.indices);
        std::vector<int32_t>().swap(part.laneIds);
        std::vector<float>().swap(part.positions);
        std::vector<float>().swap(part.normals);
        std::vector<float>().swap(part.texCoords);
    }
    if (!renderable->valid())
        return;
    group->localBox = section.box;
    if (group->renderable) {
        renderable->setParentMatrix(group->renderable->parentMatrix());
        setRenderableBox(*renderable, transformRoadBox(renderable->parentMatrix(), section.box));
        group->renderable->releaseRoadBuffers();
    } else {
        const auto& solid = section.groups[0];
        if (solid && solid->renderable && gi != 0)
            renderable->setParentMatrix(solid->renderable->parentMatrix());
        setRenderableBox(*renderable, transformRoadBox(renderable->parentMatrix(), section.box));
        group->visible = 1;
    }
    group->renderable = renderable;
}

bool OpenDRIVEData::activate()
{
    if (layer_)
        layer_->clearLoading();
    if (!roadSystems.empty()) {
        for (int gi = 0; gi < kGroups; ++gi)
            for (auto& system : roadSystems)
                buildRoadSystemMeshes(*system, gi);
        for (int gi = 0; gi < kGroups; ++gi)
            for (auto& system : roadSystems)
                for (auto& part : system->roadParts)
                    for (auto& section : part->sections)
                        buildSectionMeshes(*system, *part, *section, gi);
        hasManager_ = manager_ != nullptr;
        idle_ = true;
        if (layer_)
            layer_->setLoaded(true);
    } else if (!surfacePass_ && layer_) {
        layer_->markLoadFailed();
    }
    return true;
}

void OpenDRIVEData::applyMatrix(const Render::Mat44<double>& m)
{
    for (auto& system : roadSystems) {
        for (auto& g : system->groups)
            if (g && g->renderable) {
                g->renderable->setParentMatrix(m);
                setRenderableBox(*g->renderable, transformRoadBox(m, g->localBox));
            }
        for (auto& part : system->roadParts)
            for (auto& section : part->sections)
                for (auto& g : section->groups)
                    if (g && g->renderable) {
                        g->renderable->setParentMatrix(m);
                        setRenderableBox(*g->renderable, transformRoadBox(m, section->box));
                    }
    }
}

void OpenDRIVEData::render(Render::RenderList& list, const Foundation::Frustum& frustum, int32_t layerId)
{
    for (int gi = 0; gi < kGroups; ++gi) {
        for (auto& system : roadSystems) {
            const auto& g = system->groups[static_cast<size_t>(gi)];
            if (g && g->renderable && g->renderable->valid() && g->visible && roadBoxVisible(frustum, *g->renderable))
                list.add(g->renderable.get(), layerId, 1.0f, 0);
        }
        for (auto& system : roadSystems)
            for (auto& part : system->roadParts)
                for (auto& section : part->sections) {
                    const auto& g = section->groups[static_cast<size_t>(gi)];
                    const auto& solid = section->groups[0];
                    if (g && g->renderable && g->renderable->valid() && solid && solid->visible &&
                        roadBoxVisible(frustum, *g->renderable))
                        list.add(g->renderable.get(), layerId, 1.0f, 0);
                }
    }
    for (auto& road : laneSelection)
        for (auto& lane : road.second)
            for (auto& r : lane.second)
                if (r->valid() && roadBoxVisible(frustum, *r))
                    list.add(r.get(), layerId, 1.0f, 0);
}

// --------------------------------------------------------- tessellation ---

double OpenDRIVEData::stepFor(const RoadSection& section, int32_t level) const
{
    const double M = std::max(1, lod_->maxLodLevel);
    const double k = M - level + 1;
    const double m = section.minimumStep;
    return k * (1.0 - (1.0 - m) / (k / M + 1.0));
}

struct OpenDRIVEData::StripState {
    std::string material = "ODR_LANE_TYPE_NONE";
    bool bright = false;
    double dashLength = 1.5, gapLength = 3.0;
    // The strip being built.
    int group = 0;
    bool isMark = false;
    bool dashed = false;
    double halfWidth = 0;  // the mark width mw
    double lateral = 0;
    double sFrom = 0, sTo = 0;
    double zOffset = 0;
    int markOrdinal = 0;  // 0 the lane surface, 1 the first mark, ...
};

namespace {

bool isTwoLineRoadMark(int type)
{
    return type >= OpenDrive::ODR_ROAD_MARK_TYPE_SOLID_SOLID && type <= OpenDrive::ODR_ROAD_MARK_TYPE_BROKEN_BROKEN;
}

} // namespace

// One of the two passes over a section: pass 0 lays the soil below the
// lanes, pass 1 the lane surfaces and their marks.
struct OpenDRIVEData::SectionPass {
    RoadSection& section;
    const OpenDrive::RoadHeader& road;
    OpenDrive::Position& position;
    int32_t level;
    int pass;
    float z;
    double step, from, to;
};

void OpenDRIVEData::tessellateSection(RoadSystem* system, RoadPart* part, RoadSection* section, int32_t level,
                                      bool forceMarks)
{
    if (!system || !part || !section || !manager_ || !part->roadHeader || !section->laneSection)
        return;
    const RoadLodSettings& lod = *lod_;
    const int32_t M = std::max(1, lod.maxLodLevel);
    level = level < 1 ? 0 : std::min(level, M);
    section->level = level;
    const OpenDrive::RoadHeader& road = *part->roadHeader;
    OpenDrive::Position* position = manager_->createPosition();
    resetSectionGroups(*section);
    StripState st;
    const float passZ[2] = {-0.01f, -0.01f + 0.01f};
    for (int pass = 0; pass < 2; ++pass)
        tessellatePass(*section, road, *position, level, pass, passZ[pass], forceMarks, st);
    manager_->deletePosition(position);
}

void OpenDRIVEData::resetSectionGroups(RoadSection& section)
{
    for (int gi = 0; gi < kGroups; ++gi) {
        auto& g = section.groups[static_cast<size_t>(gi)];
        if (!g) {
            g = std::make_shared<Group>();
            g->name = kGroupNames[gi];
        }
        for (auto& entry : g->parts) {
            entry.second.indices.clear();
            entry.second.laneIds.clear();
            entry.second.positions.clear();
            entry.second.normals.clear();
            entry.second.texCoords.clear();
        }
    }
}

void OpenDRIVEData::tessellatePass(RoadSection& section, const OpenDrive::RoadHeader& road,
                                   OpenDrive::Position& position, int32_t level, int pass, float z, bool forceMarks,
                                   StripState& st)
{
    const RoadLodSettings& lod = *lod_;
    const double step = stepFor(section, level);
    double from = section.sStart, to = section.sEnd;
    if (step < 1.0) {
        from = std::max(section.sStart - step, 0.0);
        to = section.sEnd + step;
    }
    const SectionPass sp{section, road, position, level, pass, z, step, from, to};
    st.bright = false;
    st.dashLength = 1.5;
    st.gapLength = 3.0;
    for (OpenDrive::Node* ln = section.laneSection->getChild(OpenDrive::ODR_TYPE_LANE); ln;
         ln = ln->getNextOfSameType()) {
        const auto* lane = static_cast<const OpenDrive::Lane*>(ln);
        buildLaneSurface(sp, *lane, st);
        if (pass == 0)
            continue;
        if (!forceMarks && level < lod.cutLodLevelRoadmarks)
            continue;
        buildLaneMarks(sp, *lane, st);
    }
}

void OpenDRIVEData::buildLaneSurface(const SectionPass& sp, const OpenDrive::Lane& lane, StripState& st)
{
    const RoadLaneStyle* style = roadLaneStyle(lane.type);
    const bool noStrip = lane.type == OpenDrive::ODR_LANE_TYPE_NONE;
    st.group = 1;
    if (style) {
        if (style->material)
            st.material = style->material;
        st.group = style->group;
        if (style->bright >= 0)
            st.bright = style->bright != 0;
    }
    if (!noStrip) {
        if (sp.pass == 0) {
            st.material = "SUB_SURFACE_SOIL";
            st.group = 0;
        }
        st.isMark = false;
        st.dashed = false;
        st.lateral = 0;
        st.zOffset = sp.z;
        st.sFrom = sp.from + 0.0001;
        st.sTo = sp.to - 0.0001;
        st.markOrdinal = 0;
        buildStrip(sp.section, sp.road, lane.id, st, sp.position, sp.level, sp.step, sp.from, sp.to);
    }
}

void OpenDRIVEData::buildLaneMarks(const SectionPass& sp, const OpenDrive::Lane& lane, StripState& st)
{
    int ordinal = 0;
    for (OpenDrive::Node* mn = lane.getChild(OpenDrive::ODR_TYPE_ROAD_MARK); mn; mn = mn->getNextOfSameType()) {
        const auto* mark = static_cast<const OpenDrive::RoadMark*>(mn);
        const auto* next = static_cast<const OpenDrive::RoadMark*>(mn->getNextOfSameType());
        ++ordinal;
        const bool twoLines = isTwoLineRoadMark(mark->type);
        for (int j = 0; j < (twoLines ? 2 : 1); ++j)
            buildRoadMarkLine(sp, lane, *mark, next, ordinal, j, st);
    }
}

void OpenDRIVEData::buildRoadMarkLine(const SectionPass& sp, const OpenDrive::Lane& lane,
                                      const OpenDrive::RoadMark& mark, const OpenDrive::RoadMark* next, int ordinal,
                                      int j, StripState& st)
{
    const int type = mark.type;
    const bool twoLines = isTwoLineRoadMark(type);
    st.group = 4;
    st.isMark = true;
    st.zOffset = sp.z + validateRoadValue(mark.height, 0, 1);
    st.lateral = 0;
    st.markOrdinal = ordinal;
    // A mark holds from its own start to the next mark's start
    // (both from the start of the lane section).
    const double laneStart = sp.section.laneSection->s;
    double markFrom = laneStart + validateRoadValue(mark.sOffset, -100, 100);
    const double markTo = next ? laneStart + validateRoadValue(next->sOffset, -100, 100)
                               : std::numeric_limits<double>::infinity();
    double mw = roadMarkWidth(mark, st, markFrom);
    setRoadMarkColour(mark, lane.id, st);
    st.dashed = false;
    applyRoadMarkType(type, j, st, mw);
    if (twoLines)
        st.lateral += (2 * j - 1) * 1.2 * mw;
    st.halfWidth = mw;
    st.sFrom = std::max(sp.from + 0.0001, markFrom);
    st.sTo = std::min(sp.to - 0.0001, markTo);
    if (mw != 0 && st.sFrom < st.sTo)
        buildStrip(sp.section, sp.road, lane.id, st, sp.position, sp.level, sp.step, sp.from, sp.to);
}

// The mark's width mw; its lines also set the dash pattern, move the mark's
// start and offset it across the road.
double OpenDRIVEData::roadMarkWidth(const OpenDrive::RoadMark& mark, StripState& st, double& markFrom)
{
    double mw = validateRoadValue(mark.width, 0, 10);
    if (mw == 0)
        mw = mark.weight == OpenDrive::ODR_ROAD_MARK_WEIGHT_BOLD ? 0.2 : 0.1;
    else if (mark.weight == OpenDrive::ODR_ROAD_MARK_WEIGHT_BOLD)
        mw += 0.02;
    for (OpenDrive::Node* t = mark.getChild(OpenDrive::ODR_TYPE_ROAD_MARK_TYPE); t; t = t->getNextOfSameType()) {
        const auto* markType = static_cast<const OpenDrive::RoadMarkType*>(t);
        if (markType->hasWidth)
            mw = validateRoadValue(markType->width, 0, 10);
    }
    for (OpenDrive::Node* l = mark.getChild(OpenDrive::ODR_TYPE_ROAD_MARK_LINE); l; l = l->getNextOfSameType()) {
        const auto* line = static_cast<const OpenDrive::RoadMarkLine*>(l);
        if (line->hasWidth)
            mw = validateRoadValue(line->width, 0, 10);
        st.dashLength = validateRoadValue(line->length, 0, 1000);
        st.gapLength = validateRoadValue(line->space, 0, 100);
        markFrom += validateRoadValue(line->sOffset, -100, 100);
        // The line's tOffset moves it across the road.
        st.lateral = validateRoadValue(line->tOffset, -100, 100);
    }
    return mw;
}

void OpenDRIVEData::setRoadMarkColour(const OpenDrive::RoadMark& mark, int laneId, StripState& st)
{
    switch (mark.color) {
    case OpenDrive::ODR_ROAD_MARK_COLOR_NONE: st.material = "ODR_ROAD_MARK_COLOR_NONE"; break;
    case OpenDrive::ODR_ROAD_MARK_COLOR_STANDARD:
        st.material = laneId == 0 || !st.bright ? "ODR_ROAD_MARK_COLOR_YELLOW" : "ODR_ROAD_MARK_COLOR_WHITE";
        break;
    case OpenDrive::ODR_ROAD_MARK_COLOR_YELLOW: st.material = "ODR_ROAD_MARK_COLOR_YELLOW"; break;
    case OpenDrive::ODR_ROAD_MARK_COLOR_RED: st.material = "ODR_ROAD_MARK_COLOR_RED"; break;
    case OpenDrive::ODR_ROAD_MARK_COLOR_WHITE: st.material = "ODR_ROAD_MARK_COLOR_WHITE"; break;
    case OpenDrive::ODR_ROAD_MARK_COLOR_GREEN: st.material = "ODR_ROAD_MARK_COLOR_GREEN"; break;
    case OpenDrive::ODR_ROAD_MARK_COLOR_BLUE: st.material = "ODR_ROAD_MARK_COLOR_BLUE"; break;
    default: break;
    }
}

// Line j of the mark (0 or 1 for the two-line kinds): dashes, and no width
// for the kind without a line.
void OpenDRIVEData::applyRoadMarkType(int type, int j, StripState& st, double& mw)
{
    switch (type) {
    case OpenDrive::ODR_ROAD_MARK_TYPE_NONE: mw = 0; break;
    case OpenDrive::ODR_ROAD_MARK_TYPE_BROKEN: st.dashed = true; break;
    case OpenDrive::ODR_ROAD_MARK_TYPE_SOLID_SOLID: break;
    case OpenDrive::ODR_ROAD_MARK_TYPE_SOLID_BROKEN:
    case OpenDrive::ODR_ROAD_MARK_TYPE_BROKEN_SOLID: st.dashed = j == 1; break;
    case OpenDrive::ODR_ROAD_MARK_TYPE_BROKEN_BROKEN: st.dashed = true; break;
    case OpenDrive::ODR_ROAD_MARK_TYPE_CURB:
        st.dashed = true;
        st.dashLength = 0.5;
        st.gapLength = 0.25;
        break;
    case OpenDrive::ODR_ROAD_MARK_TYPE_BOTTS_DOTS:
        st.dashed = true;
        st.dashLength = 0.2;
        st.gapLength = 0.2;
        break;
    case OpenDrive::ODR_ROAD_MARK_TYPE_GRASS: st.material = "ODR_ROAD_MARK_COLOR_GREEN"; break;
    default: break;
    }
}

void OpenDRIVEData::buildStrip(RoadSection& section, const OpenDrive::RoadHeader& road, int laneId, StripState& st,
                               OpenDrive::Position& position, int32_t level, double step, double, double)
{
    const RoadLodSettings& lod = *lod_;
    Group& group = *section.groups[static_cast<size_t>(st.group)];
    const bool frictionSection =
        section.surface && (section.surface->purpose & OpenDrive::ODR_CRG_PURPOSE_FRICTION) && st.zOffset > -0.005;
    MeshPart& part = group.parts[frictionSection ? std::string("CRG_FRICTION") : st.material];
    double ds = step;
    if (st.dashed && step > lod.minLodLevelRoadmarks)
        ds = lod.minLodLevelRoadmarks;
    if (!(ds > 0))
        return;
    const int32_t M = std::max(1, lod.maxLodLevel);
    double s = st.sFrom - ds;
    bool draw = true;
    size_t previous = 0;
    bool lastRow = false;
    OpenDrive::LaneCoord coord;
    coord.setTrackId(road.getId());
    coord.setLaneId(laneId);
    while (!lastRow) {
        s += ds;
        if (s >= st.sTo || !(s + ds > s)) {
            s = st.sTo;
            lastRow = true;
        }
        coord.setS(s);
        coord.setOffset(0);
        position.setLanePos(coord);
        position.lane2track();
        const double w = position.getLaneWidth();
        double o = 0, h = w;
        if (st.isMark) {
            h = st.halfWidth;
            o = laneId > 0 ? 0.4999 * w : laneId < 0 ? -0.4999 * w : 0.0;
        }
        size_t n = 0;
        if (draw) {
            const double tStart = o - 0.4999 * h + st.lateral, tEnd = o + 0.4999 * h + st.lateral;
            const double dt = ds <= tEnd - tStart ? ds : tEnd - tStart;
            double t = tStart - dt;
            bool lastVertex = false;
            while (!lastVertex) {
                t += dt;
                // A step that lands within rounding of the edge is the edge.
                if (t >= tEnd - 1e-9 || !(dt > 0) || n >= 4096) {
                    t = tEnd;
                    lastVertex = true;
                }
                coord.setOffset(t);
                position.setLanePos(coord);
                position.lane2inertial();
                const OpenDrive::Coord& c = position.getInerPos();
                part.positions.push_back(static_cast<float>(c.x));
                part.positions.push_back(static_cast<float>(c.y));
                part.positions.push_back(static_cast<float>(c.z + st.zOffset));
                if (section.surface && (section.surface->purpose & OpenDrive::ODR_CRG_PURPOSE_FRICTION)) {
                    double friction = 0;
                    const bool ok = position.getCrgFriction(friction);
                    part.texCoords.push_back(0.5f);
                    part.texCoords.push_back(ok ? static_cast<float>(std::fabs(friction)) : 0.5f);
                } else {
                    part.texCoords.push_back(static_cast<float>(c.x));
                    part.texCoords.push_back(static_cast<float>(c.y));
                }
                pushSurfaceNormal(position, coord, part.normals, level, M);
                ++n;
            }
        }
        if (previous > 0 && n > 0) {
            const size_t c = std::max(previous, n);
            const size_t base = part.positions.size() / 3 - n - previous, cur = base + previous;
            for (size_t i = 1; i < c; ++i) {
                const auto a = static_cast<uint32_t>(base + std::min(i - 1, previous - 1));
                const auto b = static_cast<uint32_t>(base + std::min(i, previous - 1));
                const auto e = static_cast<uint32_t>(cur + std::min(i - 1, n - 1));
                const auto f = static_cast<uint32_t>(cur + std::min(i, n - 1));
                part.indices.insert(part.indices.end(), {a, e, b, e, f, b});
                part.laneIds.push_back(laneId);
                part.laneIds.push_back(laneId);
            }
        }
        previous = draw ? n : 0;
        draw = !st.dashed || st.dashLength > std::fmod(s, st.dashLength + st.gapLength);
    }
}

void OpenDRIVEData::pushSurfaceNormal(OpenDrive::Position& position, const OpenDrive::LaneCoord& coord,
                                      std::vector<float>& normals, int32_t level, int32_t maxLevel)
{
    if (level < maxLevel)
        return;
    const double s0 = coord.s, t0 = validateRoadValue(coord.offset, -100, 100);
    const double samples[3][2] = {{s0 + 0.001, t0 + 0.001}, {s0 - 0.0005, t0 - 0.001}, {s0 + 0.0005, t0 - 0.001}};
    float p[3][3];
    bool ok = true;
    OpenDrive::LaneCoord c = coord;
    for (int i = 0; i < 3 && ok; ++i) {
        c.setS(samples[i][0]);
        c.setOffset(samples[i][1]);
        position.setLanePos(c);
        ok = position.lane2inertial() == 1;
        const OpenDrive::Coord& q = position.getInerPos();
        p[i][0] = static_cast<float>(q.x);
        p[i][1] = static_cast<float>(q.y);
        p[i][2] = static_cast<float>(q.z);
    }
    float n[3] = {0, 0, 1};
    if (ok) {
        const float u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const float v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const float x[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const float len = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        if (len > 0) {
            n[0] = x[0] / len;
            n[1] = x[1] / len;
            n[2] = std::fabs(x[2] / len);
        }
    }
    normals.insert(normals.end(), {n[0], n[1], n[2]});
    c.setS(s0);
    c.setOffset(t0);
    position.setLanePos(c);
}

void OpenDRIVEData::computeNormals(RoadSection& section)
{
    for (auto& g : section.groups) {
        if (!g)
            continue;
        for (auto& entry : g->parts) {
            MeshPart& part = entry.second;
            part.normals.resize(part.positions.size(), 0.0f);
            const auto& p = part.positions;
            const size_t vertices = p.size() / 3;
            for (size_t t = 0; t + 2 < part.indices.size(); t += 3) {
                const uint32_t i0 = part.indices[t], i1 = part.indices[t + 1], i2 = part.indices[t + 2];
                if (i0 >= vertices || i1 >= vertices || i2 >= vertices)
                    continue;
                const float a[3] = {p[i1 * 3] - p[i0 * 3], p[i1 * 3 + 1] - p[i0 * 3 + 1], p[i1 * 3 + 2] - p[i0 * 3 + 2]};
                const float b[3] = {p[i2 * 3] - p[i0 * 3], p[i2 * 3 + 1] - p[i0 * 3 + 1], p[i2 * 3 + 2] - p[i0 * 3 + 2]};
                const float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
                for (uint32_t i : {i0, i1, i2})
                    for (int k = 0; k < 3; ++k)
                        part.normals[i * 3 + static_cast<uint32_t>(k)] += n[k];
            }
            for (size_t i = 0; i + 2 < part.normals.size(); i += 3) {
                float* n = &part.normals[i];
                const float l2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
                if (l2 != 0) {
                    const float l = std::sqrt(l2);
                    n[0] /= l;
                    n[1] /= l;
                    n[2] /= l;
                }
            }
        }
    }
}

// ------------------------------------------------------ level of detail ---

int32_t OpenDRIVEData::targetLevelFor(const RoadSection& section, double distance) const
{
    const RoadLodSettings& lod = *lod_;
    const int32_t M = std::max(1, lod.maxLodLevel);
    const double f = std::min(std::pow(std::max(distance, 0.0) / lod.maxLodRange, 0.85), 1.0);
    const int32_t n = std::max(1, section.levelSteps);
    const int64_t steps = n - static_cast<int64_t>(std::trunc(f * n));
    const int64_t target = steps * M / n;
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(target, 0), M));
}

void OpenDRIVEData::updateLevelOfDetail(int32_t contextId, const double camera[3])
{
    if (!hasManager_ || !loadSucceeded_ || !idle_)
        return;
    if (currentJob_) {
        if (Resource::ManagerLink* link = Resource::managerLink())
            link->cancel(currentJob_);
        currentJob_.reset();
    }
    const RoadLodSettings& lod = *lod_;
    const int32_t M = std::max(1, lod.maxLodLevel);
    double best = 0;
    std::shared_ptr<RoadSystem> bestSystem;
    std::shared_ptr<RoadPart> bestPart;
    std::shared_ptr<RoadSection> bestSection;
    for (auto& system : roadSystems)
        for (auto& part : system->roadParts)
            for (auto& section : part->sections) {
                const auto& solid = section->groups[0];
                if (!solid || !solid->renderable)
                    continue;
                const double* b = solid->renderable->bounds;
                double d2 = 0;
                for (int k = 0; k < 3; ++k) {
                    const double c = std::min(std::max(camera[k], b[k]), b[k + 3]);
                    d2 += (camera[k] - c) * (camera[k] - c);
                }
                const double d = std::sqrt(d2);
                section->targetLevel = targetLevelFor(*section, d);
                const int32_t diff = section->targetLevel - section->level;
                if (!(diff > 0 || diff < -1 - 4.0 * section->level / lod.maxLodRange))
                    continue;
                const double priorityValue =
                    d > 0 ? std::abs(diff) / d * (solid->visible + 1) : std::numeric_limits<double>::infinity();
                if (priorityValue > best) {
                    best = priorityValue;
                    bestSystem = system;
                    bestPart = part;
                    bestSection = section;
                }
            }
    for (auto& system : roadSystems) {
        for (auto& part : system->roadParts)
            for (auto& section : part->sections) {
                const auto& solid = section->groups[0];
                if (!solid || section->level == section->targetLevel)
                    continue;
                const int32_t old = solid->visible;
                const int32_t now = section->targetLevel > 0.8 * M ? 1 : 0;
                for (auto& g : section->groups)
                    if (g)
                        g->visible = now;
                if (old == 0 && now == 1 && solid->renderable)
                    setSectionInMerged(*system, *section, false);
                else if (old == 1 && now == 0)
                    setSectionInMerged(*system, *section, true);
            }
        if (mergedDirty_) {
            for (int gi = 0; gi < kGroups; ++gi)
                buildRoadSystemMeshes(*system, gi);
            mergedDirty_ = false;
        }
    }
    if (best > 0 && bestSection)
        scheduleTessellation(contextId, bestSystem, bestPart, bestSection, bestSection->targetLevel);
}

void OpenDRIVEData::scheduleTessellation(int32_t contextId, const std::shared_ptr<RoadSystem>& system,
                                         const std::shared_ptr<RoadPart>& part,
                                         const std::shared_ptr<RoadSection>& section, int32_t level)
{
    idle_ = false;
    auto job = std::make_shared<TesselateJob>(this, system, part, section, level);
    currentJob_ = job;
    Resource::Request request;
    request.flags = static_cast<uint8_t>(request.flags | 0x22);
    Resource::ManagerLink* link = Resource::managerLink();
    std::shared_ptr<Resource::Job> queued = link ? link->load(job, contextId, request) : nullptr;
    if (!queued || job->getState() == Resource::Handler::Failed)
        idle_ = true;
}

void OpenDRIVEData::setSectionInMerged(RoadSystem& system, RoadSection& section, bool restore)
{
    for (int gi = 0; gi < kGroups; ++gi) {
        const auto& own = section.groups[static_cast<size_t>(gi)];
        auto& merged = system.groups[static_cast<size_t>(gi)];
        if (!own || !merged)
            continue;
        for (auto& entry : own->parts) {
            MeshPart& m = merged->parts[entry.first];
            m.indices.resize(m.savedIndices.size());
            const int32_t o = entry.second.indexOffset, c = entry.second.indexCount;
            if (o < 0 || c <= 0 || static_cast<size_t>(o) + static_cast<size_t>(c) > m.savedIndices.size())
                continue;
            for (int32_t i = 1; i < c; ++i)
                m.indices[static_cast<size_t>(o + i)] =
                    restore ? m.savedIndices[static_cast<size_t>(o + i)] : m.savedIndices[static_cast<size_t>(o)];
        }
    }
    mergedDirty_ = true;
}

OpenDRIVEData::TesselateJob::TesselateJob(OpenDRIVEData* data_, std::shared_ptr<RoadSystem> system,
                                          std::shared_ptr<RoadPart> part, std::shared_ptr<RoadSection> section_,
                                          int32_t level_)
    : Resource::Handler(100), data(data_), roadSystem(std::move(system)), roadPart(std::move(part)),
      section(std::move(section_)), level(level_)
{
    priority = 1.0f;
}

int32_t OpenDRIVEData::TesselateJob::process(Resource::Job& job)
{
    if (job.isCancelled())
        return Resource::Handler::NextSource;
    data->tessellateSection(roadSystem.get(), roadPart.get(), section.get(), level, true);
    data->computeNormals(*section);
    return job.isCancelled() ? Resource::Handler::NextSource : Resource::Handler::Done;
}

bool OpenDRIVEData::TesselateJob::activate()
{
    for (int gi = 0; gi < kGroups; ++gi)
        data->buildSectionMeshes(*roadSystem, *roadPart, *section, gi);
    const auto& solid = section->groups[0];
    if (solid && solid->visible)
        data->setSectionInMerged(*roadSystem, *section, false);
    data->idle_ = true;
    return true;
}

void OpenDRIVEData::TesselateJob::onError()
{
    data->idle_ = true;
}

// ---------------------------------------------- picking and highlights ---

void OpenDRIVEData::buildPickFrames(MeshPart& part) const
{
    part.pickFrames.clear();
    part.pickLaneIds.clear();
    const auto& p = part.positions;
    const size_t vertices = p.size() / 3;
    for (size_t t = 0; t + 2 < part.indices.size(); t += 3) {
        const uint32_t i0 = part.indices[t], i1 = part.indices[t + 1], i2 = part.indices[t + 2];
        if (i0 >= vertices || i1 >= vertices || i2 >= vertices)
            continue;
        const double p0[3] = {p[i0 * 3], p[i0 * 3 + 1], p[i0 * 3 + 2]};
        const double e1[3] = {p[i1 * 3] - p0[0], p[i1 * 3 + 1] - p0[1], p[i1 * 3 + 2] - p0[2]};
        const double e2[3] = {p[i2 * 3] - p0[0], p[i2 * 3 + 1] - p0[1], p[i2 * 3 + 2] - p0[2]};
        const double d[3] = {e1[0] - e2[0], e1[1] - e2[1], e1[2] - e2[2]};
        auto sq = [](const double* v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; };
        if (sq(e1) <= 1e-9 || sq(e2) <= 1e-9 || sq(d) <= 1e-9)
            continue;
        std::array<double, 16> frame;
        if (!roadPickFrame(p0, e1, e2, frame))
            continue;
        part.pickFrames.push_back(frame);
        part.pickLaneIds.push_back(t / 3 < part.laneIds.size() ? part.laneIds[t / 3] : 0);
    }
}

bool OpenDRIVEData::pick(const double origin[3], const double direction[3], int32_t& roadId, int32_t& laneId) const
{
    double best = std::numeric_limits<double>::max();
    bool hit = false;
    roadId = laneId = -1;
    for (const auto& system : roadSystems)
        for (const auto& part : system->roadParts)
            for (const auto& section : part->sections) {
                const auto& solid = section->groups[0];
                if (!solid || !solid->renderable || !solid->visible)
                    continue;
                const RoadRenderable& r = *solid->renderable;
                if (!roadRayMeetsBox(renderableBox(r), origin, direction))
                    continue;
                Render::Mat44<double> inverseWorld;
                const Render::Mat44<double>& world = r.parentMatrix();
                if (!world.getInverse(inverseWorld))
                    continue;
                const double o4[4] = {origin[0], origin[1], origin[2], 1};
                const double e4[4] = {origin[0] + direction[0], origin[1] + direction[1], origin[2] + direction[2], 1};
                double o[4], e[4];
                roadTransformPoint(inverseWorld.m, o4, o);
                roadTransformPoint(inverseWorld.m, e4, e);
                for (const auto& entry : solid->parts) {
                    const MeshPart& mp = entry.second;
                    for (size_t f = 0; f < mp.pickFrames.size(); ++f) {
                        const double* G = mp.pickFrames[f].data();
                        double a[4], b[4];
                        roadTransformPoint(G, o, a);
                        roadTransformPoint(G, e, b);
                        const double dw = b[2] - a[2];
                        if (dw == 0)
                            continue;
                        const double t = -a[2] / dw;
                        if (!(t >= 0))
                            continue;
                        const double u = a[0] + (b[0] - a[0]) * t;
                        if (!(u >= 0))
                            continue;
                        const double v = a[1] + (b[1] - a[1]) * t;
                        if (!(v >= 0 && u + v <= 1))
                            continue;
                        // The local hit, then world.
                        double p0[3], e1[3], e2[3];
                        if (!roadFrameTriangle(mp.pickFrames[f], p0, e1, e2))
                            continue;
                        const double local[4] = {p0[0] + u * e1[0] + v * e2[0], p0[1] + u * e1[1] + v * e2[1],
                                                 p0[2] + u * e1[2] + v * e2[2], 1};
                        double w[4];
                        roadTransformPoint(world.m, local, w);
                        const double dx = w[0] - origin[0], dy = w[1] - origin[1], dz = w[2] - origin[2];
                        const double d2 = dx * dx + dy * dy + dz * dz;
                        if (d2 < best) {
                            best = d2;
                            roadId = part->roadHeader ? part->roadHeader->getId() : -1;
                            laneId = mp.pickLaneIds[f];
                            hit = true;
                        }
                    }
                }
            }
    return hit;
}

void OpenDRIVEData::toggleLaneSelection(int32_t roadId, int32_t laneId)
{
    if (roadId == -1) {
        for (auto& road : laneSelection)
            for (auto& lane : road.second)
                clearLaneHighlight(road.first, lane.first);
        laneSelection.clear();
        return;
    }
    const auto road = laneSelection.find(roadId);
    if (road != laneSelection.end() && road->second.count(laneId)) {
        clearLaneHighlight(roadId, laneId);
        road->second.erase(laneId);
        if (road->second.empty())
            laneSelection.erase(road);
        return;
    }
    buildLaneHighlight(roadId, laneId);
}

void OpenDRIVEData::buildLaneHighlight(int32_t roadId, int32_t laneId)
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    for (auto& system : roadSystems)
        for (auto& part : system->roadParts) {
            if (!part->roadHeader || part->roadHeader->getId() != roadId)
                continue;
            for (auto& section : part->sections) {
                const auto& solid = section->groups[0];
                if (!solid || !solid->renderable || !solid->visible)
                    continue;
                std::vector<float> positions, normals, texCoords;
                std::vector<uint32_t> indices;
                for (const auto& entry : solid->parts) {
                    const MeshPart& mp = entry.second;
                    for (size_t f = 0; f < mp.pickFrames.size(); ++f) {
                        if (mp.pickLaneIds[f] != laneId)
                            continue;
                        double p0[3], e1[3], e2[3];
                        if (!roadFrameTriangle(mp.pickFrames[f], p0, e1, e2))
                            continue;
                        const double corners[3][3] = {{p0[0] + e1[0], p0[1] + e1[1], p0[2] + e1[2]},
                                                      {p0[0] + e2[0], p0[1] + e2[1], p0[2] + e2[2]},
                                                      {p0[0], p0[1], p0[2]}};
                        for (const auto& c : corners) {
                            indices.push_back(static_cast<uint32_t>(positions.size() / 3));
                            positions.insert(positions.end(), {static_cast<float>(c[0]), static_cast<float>(c[1]),
                                                               static_cast<float>(c[2] + 0.01)});
                            normals.insert(normals.end(), {0.0f, 0.0f, 1.0f});
                            texCoords.insert(texCoords.end(), {0.0f, 0.0f});
                        }
                    }
                }
                if (indices.empty() || !device)
                    continue;
                auto renderable = std::make_shared<RoadRenderable>();
                MeshPart part;
                part.indices = std::move(indices);
                part.positions = std::move(positions);
                part.normals = std::move(normals);
                part.texCoords = std::move(texCoords);
                setUpBatch(*renderable, "SELECTEDLANE", part);
                if (!renderable->valid())
                    continue;
                Render::MeshBatch& batch = renderable->batches.back();
                batch.material.depthWrite = false;
                auto* stream = renderable->streams.back().get();
                stream->metallic = 0.0f;
                stream->roughness = 0.0f;
                renderable->setParentMatrix(solid->renderable->parentMatrix());
                setRenderableBox(*renderable, transformRoadBox(renderable->parentMatrix(), section->box));
                laneSelection[roadId][laneId].push_back(renderable);
            }
        }
}

void OpenDRIVEData::clearLaneHighlight(int32_t roadId, int32_t laneId)
{
    for (auto& r : laneSelection[roadId][laneId])
        r->releaseRoadBuffers();
}

} // namespace OpenDRIVE
