#include "Parametrics/LeafStreaming.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Parametrics/DataFile.h"
#include "Resource/Manager.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"

namespace Parametrics {

std::vector<LodLevel> defaultLodTable()
{
    return {{50, 16, 0}, {100, 8, 0.25f}, {200, 6, 0.5f}, {400, 4, 1}, {800, 4, 3}, {-1, -1, -1}};
}

size_t lodRowCount(const std::vector<LodLevel>& table)
{
    size_t n = 0;
    while (n < table.size() && table[n].distance > 0)
        ++n;
    return n;
}

int32_t chooseLodRow(const std::vector<LodLevel>& table, double distance)
{
    const size_t rows = lodRowCount(table);
    if (rows == 0)
        return -1;
    for (size_t k = 0; k + 1 < rows; ++k)
        if (table[k].distance > float(distance))
            return int32_t(k);
    return int32_t(rows - 1);
}

double boxDistance(const std::array<double, 6>& box, const double point[3])
{
    double sum = 0;
    for (int k = 0; k < 3; ++k) {
        const double clamped = std::min(std::max(point[k], box[size_t(k)]), box[size_t(k) + 3]);
        sum += (point[k] - clamped) * (point[k] - clamped);
    }
    return std::sqrt(sum);
}

int32_t estimateLeafMemory(const std::array<int32_t, 9>& grid, float a, float b)
{
    float rows[3];
    for (int r = 0; r < 3; ++r) {
        const float e0 = float(grid[size_t(3 * r)]), e1 = float(grid[size_t(3 * r + 1)]),
                    e2 = float(grid[size_t(3 * r + 2)]);
        const float q = (e1 - (e0 + e2) / 2) * (1 - (2 * a - 1) * (2 * a - 1)) + e0 + (e2 - e0) * a;
        rows[r] = std::max(q, std::min(e0, std::min(e1, e2)));
    }
    const float v = b > 0.5f ? rows[1] + (2 * b - 1) * (rows[2] - rows[1]) : rows[0] + 2 * b * (rows[1] - rows[0]);
    return int32_t(v);
}

float priorityThresholdValue(const std::vector<uint32_t>& leafValueBits, float& fraction)
{
    if (!(fraction >= 0 && fraction < 1)) {
        fraction = 1;
        return std::numeric_limits<float>::max();
    }
    if (leafValueBits.empty())
        return std::numeric_limits<float>::max();
    std::vector<float> values(leafValueBits.size());
    for (size_t k = 0; k < values.size(); ++k)
        std::memcpy(&values[k], &leafValueBits[k], 4);
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(float(values.size()) * fraction));
    return values[at];
}

float dynamicLodTargetFor(uint64_t bytes, uint64_t minimum, uint64_t maximum, float current)
{
    float t = 1;
    if (bytes >= minimum) {
        const float e = maximum > minimum ? float(bytes - minimum) / float(maximum - minimum) : 1.0f;
        t = std::min(1.0f, std::max(0.0f, 1 - 0.8f * e));
    }
    if (t <= current || (current > 0 && (t - current) / current >= 0.5f))
        return t;
    return current;
}

float memoryHeadroomFor(uint64_t bytes, uint64_t minimum, uint64_t maximum)
{
    if (bytes < minimum)
        return 1;
    if (bytes > maximum || maximum <= minimum)
        return 0;
    return 1 - float(bytes - minimum) / float(maximum - minimum);
}

// ---------------------------------------------------------------------------

int32_t TreeResource::process(Resource::Job& job)
{
    const std::vector<uint8_t>& bytes = job.data.bytes();
    if (!Collision::readTreeFile(bytes.data(), bytes.size(), data)) {
        if (!bytes.empty())
            job.setInvalid("no whole parametric tree file");
        return NextSource;
    }
    if (data.oldFormat)
        Tarv::printMessage(Tarv::LogWarning, nullptr, "Old parametric file format detected. Please reconvert your data.");
    std::string error;
    sharedTemplates = readSharedTemplates(data.templateBuffer, error);
    if (!error.empty())
        Tarv::printMessage(Tarv::LogWarning, nullptr, "Parametric model %s: its shared templates are not readable: %s",
                           url.c_str(), error.c_str());
    return Done;
}

// The file's materials join the model's on the render thread: commands may
// add materials to a model still loading, and the loader must not write
// the lists they read.
bool TreeResource::activate()
{
    if (!fileMaterialsTaken_) {
        fileMaterialsTaken_ = true;
        materialFile = std::move(data.materialFile);
        data.materialFile = MaterialFileData();
        fileTexturesPending = int32_t(materialFile.textures.size());
        applyTransparencyRule();
    }
    return activateMatrix();
}

bool TreeResource::deactivate()
{
    releaseMatrix();
    return true;
}

void TreeResource::onError()
{
    Tarv::printMessage(Tarv::LogWarning, nullptr, "Error downloading \"%s\"", url.c_str());
    Resource::Handler::onError();
}

void scaleModelGeometry(ModelGeometry& g, float factor)
{
    for (MeshPart& part : g.parts) {
        for (SurfaceVertex& v : part.vertices) {
            v.x *= factor;
            v.y *= factor;
            v.z *= factor;
        }
        for (int k = 0; k < 3; ++k) {
            part.boundsMin[k] *= factor;
            part.boundsMax[k] *= factor;
        }
    }
    for (LineVertex& v : g.lines) {
        v.x *= factor;
        v.y *= factor;
        v.z *= factor;
    }
    for (auto& entry : g.objectBounds)
        for (float& v : entry.second)
            v *= factor;
}

int32_t ParametricsHandler::process(Resource::Job& job)
{
    const std::vector<uint8_t>& bytes = job.data.bytes();
    auto built = std::make_shared<ModelGeometry>();
    LeafReadOptions options;
    options.globalTemplates = model.templates ? &model.templates->view : nullptr;
    options.debugColouring = model.debugColouring;
    options.debugMaterialBase = model.debugMaterialBase;
    if (!readParametricFile(bytes.data(), bytes.size(), subdivision, *built, error, rawMaterialIds,
                            reducedIndexRange, options)) {
        Tarv::printMessage(Tarv::LogWarning, nullptr, "Parametric leaf %s: %s", job.request.url.c_str(),
                           error.c_str());
        job.setInvalid("parametric leaf: " + error);
        return NextSource;
    }
    if (scale != 1)
        scaleModelGeometry(*built, scale);
    geometry = std::move(built);
    return Done;
}

HandlerRegistry& handlerRegistry()
{
    static HandlerRegistry registry;
    return registry;
}

void cancelHandler(HandlerRegistry& registry, const std::shared_ptr<ParametricsHandler>& handler)
{
    if (!handler || handler->getState() == Resource::Handler::Active)
        return;
    std::shared_ptr<Resource::Manager> manager = Resource::Manager::instance();
    Resource::JobPtr job = manager ? manager->findJob(handler.get()) : nullptr;
    // The caller's reference, and the job's while the manager holds one: any
    // other owner is another load sharing the handler.
    const long owners = handler.use_count() - (job && job->handler == handler ? 1 : 0);
    if (owners != 1)
        return;
    if (job)
        manager->markCancelled(handler);
    for (auto it = registry.begin(); it != registry.end(); ++it) {
        std::shared_ptr<Resource::Handler> held = it->second.lock();
        if (held && held == handler) {
            registry.erase(it);
            return;
        }
    }
}

// ---------------------------------------------------------------------------

void LeafDrawing::setModelMatrix(const Tarv::vmath::Mat44<double>& matrix)
{
    mesh.modelMatrix = transparentMesh.modelMatrix = matrix;
    selectionMesh.modelMatrix = transparentSelectionMesh.modelMatrix = matrix;
    lines.modelMatrix = transparentLines.modelMatrix = matrix;
    selectionLines.modelMatrix = transparentSelectionLines.modelMatrix = matrix;
}

void LeafDrawing::setMaterialTable(uint32_t texture)
{
    const uint32_t own = paletteTexture != 0 ? paletteTexture : texture;
    const uint32_t overrides = paletteTexture != 0 ? texture : 0;
    for (Render::RenderableParametricMesh* m : {&mesh, &transparentMesh}) {
        m->materialTable = own;
        for (Render::ParametricMeshPart& part : m->parts) {
            part.materialTable = own;
            part.overrideMaterialTable = overrides;
        }
    }
    for (Render::RenderableParametricSelectionMesh* m : {&selectionMesh, &transparentSelectionMesh})
        for (Render::ParametricSelectionMeshPart& part : m->parts)
            part.materialTable = own;
    for (Render::ParametricLineBuffers* b :
         {&lines.buffers, &transparentLines.buffers, &selectionLines.buffers, &transparentSelectionLines.buffers}) {
        b->materialTable = own;
        b->overrideMaterialTable = overrides;
    }
}

void LeafDrawing::setPulseColours(const std::vector<Render::ParametricColour>& colours)
{
    selectionMesh.colours = transparentSelectionMesh.colours = colours;
    selectionLines.colours = transparentSelectionLines.colours = colours;
}

LeafContent::~LeafContent()
{
    if (handler && !active() && !failed())
        cancelHandler(handlerRegistry(), handler);
}

bool LeafContent::active() const
{
    return handler && handler->getState() == Resource::Handler::Active;
}

bool LeafContent::failed() const
{
    return handler && handler->getState() == Resource::Handler::Failed;
}

void LeafState::cancelPending()
{
    if (pending && !pending->active()) {
        pending.reset();
        pendingLod = -1;
    }
    if (current && !current->active()) {
        current.reset();
        currentLod = -1;
    }
}

void LeafState::setPriority(float priority)
{
    for (const std::shared_ptr<LeafContent>& content : {current, pending})
        if (content && content->handler) {
            // The loader threads read it while the load waits.
            float previous;
            __atomic_exchange(&content->handler->priority, &priority, &previous, __ATOMIC_RELAXED);
        }
}

void LeafState::releaseAll()
{
    cancelPending();
    pending.reset();
    pendingLod = -1;
}

void LeafState::updateContents()
{
    if (!pending)
        return;
    if (pending->active()) {
        current = std::move(pending);
        currentLod = pendingLod;
        pending.reset();
    } else if (pending->failed()) {
        pending.reset();
    }
}

std::shared_ptr<LeafContent> startLeafLoad(int32_t ownerId, const std::string& url, const std::string& user,
                                           const std::string& password, int32_t subdivision, float scale,
                                           float priority, bool rawMaterialIds, int32_t revision,
                                           bool reducedIndexRange, const LeafModelSettings& model)
{
    auto content = std::make_shared<LeafContent>();
    HandlerRegistry& registry = handlerRegistry();
    const std::string key = std::to_string(ownerId) + "\n" + url + "\n" + std::to_string(subdivision) + "\n" +
                            std::to_string(scale) + "\n" + std::to_string(revision) + (rawMaterialIds ? "\nm" : "") +
                            (reducedIndexRange ? "\nr" : "") +
                            // The templates live as long as a handler that reads them, so
                            // their address names them while a handler can be joined.
                            (model.templates ? "\nt" + std::to_string(reinterpret_cast<uintptr_t>(
                                                           model.templates.get()))
                                             : "") +
                            (model.debugColouring ? "\nd" + std::to_string(model.debugMaterialBase) : "");
    auto found = registry.find(key);
    if (found != registry.end()) {
        if (std::shared_ptr<Resource::Handler> live = found->second.lock()) {
            content->handler = std::static_pointer_cast<ParametricsHandler>(live);
            return content;
        }
        registry.erase(found);
    }
    std::shared_ptr<Resource::Manager> manager = Resource::Manager::instance();
    if (!manager)
        return content;
    auto handler = std::make_shared<ParametricsHandler>(subdivision, scale, rawMaterialIds, reducedIndexRange);
    handler->model = model;
    handler->priority = priority;
    Resource::Request request;
    request.url = url;
    request.flags |= Resource::Request::NoShare;
    if (!user.empty() && !password.empty()) {
        request.options.userName = user;
        request.options.password = password;
    }
    manager->loadWithHandler(handler, ownerId, request);
    registry[key] = handler;
    content->handler = std::move(handler);
    return content;
}

} // namespace Parametrics
