// The streamed model of the Parametrics layer: loading commands, the tree,
// and the per-frame pass that decides which leaves are wanted at which
// level of detail.
#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Compositing/Composite.h"
#include "Parametrics/ParametricsLayer.h"
#include "Projection/IProjection.h"
#include "Render/ContextTypes.h"
#include "Resource/Manager.h"
#include "Tarv/EngineCore.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "context/IContext.h"

namespace Parametrics {

namespace {

const char* const kStreamLayerName = "ParametricsLayer";

Resource::Request streamRequest(const std::string& url, const std::string& user, const std::string& password)
{
    Resource::Request request;
    request.url = url;
    if (!user.empty() && !password.empty()) {
        request.options.userName = user;
        request.options.password = password;
    }
    return request;
}

uint64_t streamDrawingBytes(const LeafDrawing& d)
{
    if (!d.uploaded || !d.geometry)
        return 0;
    uint64_t bytes = d.geometry->lines.size() * (sizeof(LineVertex) + 4);
    for (const MeshPart& p : d.geometry->parts)
        bytes += p.vertices.size() * (sizeof(SurfaceVertex) + 8) + p.indices.size() * 2;
    if (d.paletteTexture != 0)
        bytes += kColourPaletteBytes;
    return bytes;
}

} // namespace

// Loads belong to the composite: it pumps the resource manager for its id.
int32_t ParametricsLayer::contextOwner() const
{
    return mComposite ? mComposite->getId() : -1;
}

std::shared_ptr<TreeResource> ParametricsLayer::requestTree()
{
    Resource::Request request = streamRequest(treeUrl(baseUrl, webApi), userName, password);
    request.flags |= Resource::Request::NoShare;
    request.options.ignoreCertificateErrors = ignorePeerVerification;
    auto resource = std::make_shared<TreeResource>(request.url);
    prepareMaterials(*resource);
    resource->transparencyEnabled = transparency;
    resource->baseTransparency = overrideTransmit;
    if (std::shared_ptr<Resource::Manager> manager = Resource::Manager::instance())
        manager->loadWithHandler(resource, contextOwner(), request);
    return resource;
}

void ParametricsLayer::releaseLeaves()
{
    for (const std::shared_ptr<LeafState>& slot : leafSlots)
        if (slot) {
            slot->releaseAll();
            if (slot->current)
                releaseDrawing(slot->current->drawing);
        }
    leafSlots.clear();
}

bool ParametricsLayer::treeBounds(double lo[3], double hi[3]) const
{
    for (int k = 0; k < 3; ++k) {
        lo[k] = 3.4028234663852886e38;
        hi[k] = -3.4028234663852886e38;
    }
    if (!treeActive())
        return false;
    for (const std::array<double, 6>& box : tree->data.leafBoxes)
        for (int c = 0; c < 8; ++c) {
            const double p[4] = {box[(c & 4) ? 3 : 0], box[(c & 2) ? 4 : 1], box[(c & 1) ? 5 : 2], 1};
            double q[4];
            effectiveMatrix.transform(p, q);
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], q[k]);
                hi[k] = std::max(hi[k], q[k]);
            }
        }
    return true;
}

void ParametricsLayer::updateMatrices()
{
    Matrix effective = userMatrix;
    if (treeActive()) {
        effective = effective * tree->data.modelMatrix;
        if (autoCenter) {
            Matrix inverse;
            if (tree->data.modelMatrix.getInverse(inverse))
                effective = effective * (inverse * tree->data.centredMatrix);
        }
    }
    effectiveMatrix = effective;
    for (const std::shared_ptr<LeafState>& slot : leafSlots)
        if (slot && slot->current)
            slot->current->drawing.setModelMatrix(effectiveMatrix);
}

void ParametricsLayer::updatePriorityThreshold()
{
    static const std::vector<uint32_t> none;
    priorityThreshold = priorityThresholdValue(treeActive() ? tree->data.leafValues : none, priorityFraction);
}

void ParametricsLayer::sendLoadingComplete(bool reloaded)
{
    if (!mComposite)
        return;
    Json::Value message(Json::objectValue);
    message["action"] = "loadingInformation";
    Json::Value& complete = message["loadingComplete"];
    complete["name"] = mName;
    complete["id"] = mId;
    complete["reloaded"] = reloaded;
    mComposite->sendCallback(message);
}

void ParametricsLayer::swapInReloadedTree()
{
    // Leaves that keep their number stay; those whose revision changed load
    // again at their next update while their old content stays on screen.
    const Collision::kDopTree& fresh = reloadedTree->data.tree;
    const Collision::kDopTree& old = tree->data.tree;
    std::vector<std::shared_ptr<LeafState>> kept(reloadedTree->data.leafBoxes.size());
    for (size_t j = 0; j < kept.size(); ++j) {
        for (size_t k = 0; k < old.leafNumbers.size() && k < leafSlots.size(); ++k) {
            if (old.leafNumbers[k] != fresh.leafNumbers[j] || !leafSlots[k])
                continue;
            std::shared_ptr<LeafState>& slot = leafSlots[k];
            if (old.leafRevisions[k] != fresh.leafRevisions[j]) {
                slot->currentLod = slot->pendingLod = -1;
                slot->revision = fresh.leafRevisions[j];
            }
            if (slot->current && slot->current->active())
                kept[j] = std::move(slot);
            break;
        }
    }
    for (std::shared_ptr<LeafState>& slot : leafSlots)
        if (slot) {
            slot->releaseAll();
            if (slot->current)
                releaseDrawing(slot->current->drawing);
        }
    leafSlots = std::move(kept);
    std::swap(tree, reloadedTree);
    setupTextures();
    // The defined materials again, in their order, so that every position
    // the material tables hold stays valid.
    Json::Value messages;
    for (const Material& m : reloadedTree->definedMaterials) {
        Material copy = m;
        if (!copy.baseColorTexture.uri.empty()) {
            copy.baseColorTexture.settled = false;
            copy.textureIndex = addRuntimeTexture(copy.baseColorTexture);
        }
        tree->definedMaterials.push_back(std::move(copy));
    }
    tree->rebuildMaterialMatrix();
    reloadedTree.reset();
    updateMatrices();
    rangesDirty = true;
}

void ParametricsLayer::updateClipPlanes()
{
    clipActive = false;
    if (!mComposite)
        return;
    const Render::RenderOptions& options = mComposite->getRenderOptions();
    clipInside = options.clipKeepInside;
    for (int p = 0; p < 8; ++p) {
        const Render::RenderOptions::ClipPlane& plane = options.clipPlanes[p];
        double n[3] = {plane.direction.x, plane.direction.y, plane.direction.z};
        const double w = plane.direction.w;
        double world[4] = {0, 0, 0, -1};
        const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        if (nn + w * w > 0) {
            const double length = std::sqrt(nn);
            if (length > 0)
                for (double& v : n)
                    v /= length;
            world[0] = float(n[0]);
            world[1] = float(n[1]);
            world[2] = float(n[2]);
            world[3] = float(-(n[0] * plane.position.x + n[1] * plane.position.y + n[2] * plane.position.z));
            clipActive = true;
        }
        // Row vector times the model matrix: the plane in model coordinates.
        for (int j = 0; j < 4; ++j)
            clipPlanes[p][j] = float(world[0] * effectiveMatrix.m[4 * j] + world[1] * effectiveMatrix.m[4 * j + 1] +
                                     world[2] * effectiveMatrix.m[4 * j + 2] + world[3] * effectiveMatrix.m[4 * j + 3]);
    }
    if (!clipActive)
        std::memset(clipPlanes, 0, sizeof clipPlanes);
}

bool ParametricsLayer::isClippedByPlanes(const std::array<double, 6>& box) const
{
    bool anyCounted = false;
    for (int p = 0; p < 8; ++p) {
        int counted = 0;
        for (int i = 0; i < 8; ++i) {
            const float x = float(box[(i & 4) ? 3 : 0]), y = float(box[(i & 2) ? 4 : 1]), z = float(box[(i & 1) ? 5 : 2]);
            counted += clipPlanes[p][0] * x + clipPlanes[p][1] * y + clipPlanes[p][2] * z + clipPlanes[p][3] >= 0;
        }
        if (counted == 8)
            return clipInside;
        anyCounted |= counted > 0;
    }
    return !anyCounted && !clipInside;
}

void ParametricsLayer::setExportMeshMode(int32_t mode)
{
    if (mode == exportMode)
        return;
    if (exportMode == 0) {
        exportMode = mode;
        exportMesh = std::make_unique<Render::RenderableParametricMesh>();
        exportMesh->stateFlags |= 4;
        // The mode is the target the impostor draws its picture into.
        exportMesh->impostorTarget = uint32_t(mode);
        exportMesh->materialTable = boundMaterialMatrix;
    } else if (mode == 0) {
        exportMesh.reset();
        exportMode = 0;
    }
}

bool ParametricsLayer::isBoxVisible(const std::array<double, 6>& box) const
{
    if (clipActive && isClippedByPlanes(box))
        return false;
    int outside[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) {
        const double p[4] = {box[(i & 4) ? 3 : 0], box[(i & 2) ? 4 : 1], box[(i & 1) ? 5 : 2], 1};
        double c[4];
        modelViewProjection.transform(p, c);
        outside[0] += !(c[0] >= -c[3]);
        outside[1] += !(c[0] <= c[3]);
        outside[2] += !(c[1] >= -c[3]);
        outside[3] += !(c[1] <= c[3]);
        outside[4] += !(c[2] >= -c[3]);
        outside[5] += !(c[2] <= c[3]);
    }
    for (int t = 0; t < 6; ++t)
        if (outside[t] == 8)
            return false;
    return true;
}

uint64_t ParametricsLayer::gpuMemoryInUse() const
{
    uint64_t bytes = 0;
    for (const std::shared_ptr<LeafState>& slot : leafSlots)
        if (slot) {
            if (slot->current)
                bytes += streamDrawingBytes(slot->current->drawing);
            if (slot->pending)
                bytes += streamDrawingBytes(slot->pending->drawing);
        }
    return bytes;
}

void ParametricsLayer::updateLeaf(size_t j)
{
    const Collision::TreeFileData& data = tree->data;
    std::array<double, 6> box = data.leafBoxes[j];
    for (double& v : box)
        v *= scale;
    float value;
    std::memcpy(&value, &data.leafValues[j], 4);
    std::shared_ptr<LeafState>& slot = leafSlots[j];
    const bool currentActive = slot && slot->current && slot->current->active();
    loadedLeaves += currentActive;
    if (!isBoxVisible(box)) {
        if (!slot)
            return;
        slot->cancelPending();
        const size_t rows = lodRowCount(effectiveLodTable);
        const bool keep = slot->current && slot->current->active() && rows > 0 &&
                          boxDistance(box, cameraInModel) <=
                              memoryHeadroomFor(gpuMemoryInUse(), memoryMinimum, memoryMaximum) *
                                  effectiveLodTable[rows - 1].distance;
        if (!keep) {
            if (slot->current)
                releaseDrawing(slot->current->drawing);
            slot.reset();
        }
        return;
    }
    loadedVisibleLeaves += currentActive;
    const double d = boxDistance(box, cameraInModel);
    const int32_t k = chooseLodRow(effectiveLodTable, d);
    if (k < 0 || value < effectiveLodTable[size_t(k)].minArea) {
        if (slot && slot->current)
            releaseDrawing(slot->current->drawing);
        slot.reset();
        return;
    }
    const LodLevel& row = effectiveLodTable[size_t(k)];
    const float priority = value > priorityThreshold ? value : -float(d);
    const uint32_t number = uint32_t(data.tree.leafNumbers[j]);
    const std::string url = leafUrl(baseUrl, webApi, number);
    LeafModelSettings model;
    model.templates = tree->sharedTemplates;
    model.debugColouring = debugMode != 0;
    model.debugMaterialBase = uint32_t(data.fileMaterialCount);
    if (!slot) {
        slot = std::make_shared<LeafState>();
        slot->leafNumber = int32_t(number);
        slot->revision = data.tree.leafRevisions[j];
        slot->current = startLeafLoad(contextOwner(), url, userName, password, row.subdivision, scale, priority,
                                      tree->fileCount() > 0, slot->revision, smallMeshes, model);
        slot->currentLod = k;
        return;
    }
    if (!slot->current || !slot->current->active()) {
        // Still loading: its place in the queue follows the camera. A
        // failed first load draws nothing until the leaf leaves the view.
        slot->setPriority(priority);
        return;
    }
    const std::shared_ptr<LeafContent> before = slot->current;
    slot->updateContents();
    if (slot->current != before)
        releaseDrawing(before->drawing);
    LeafDrawing& drawing = slot->current->drawing;
    if (!drawing.uploaded) {
        drawing.geometry = slot->current->handler->geometry;
        uploadDrawing(drawing, effectiveMatrix);
        if (mComposite)
            mComposite->markDirty();
    }
    if (k == slot->currentLod || k == slot->pendingLod)
        return;
    slot->pending.reset();
    slot->pendingLod = k;
    slot->pending = startLeafLoad(contextOwner(), url, userName, password, row.subdivision, scale, priority,
                                  tree->fileCount() > 0, slot->revision, smallMeshes, model);
}

void ParametricsLayer::updateStreaming(const Tarv::LayerUpdateArgs& args)
{
    if (!treeActive())
        return;
    if (!started) {
        started = true;
        setupTextures();
        sendLoadingComplete(false);
        updateMatrices();
        updatePriorityThreshold();
    }
    if (reloadedTree && reloadedTree->getState() == Resource::Handler::Active) {
        swapInReloadedTree();
        sendLoadingComplete(true);
        updatePriorityThreshold();
    }
    updateClipPlanes();
    loadedLeaves = loadedVisibleLeaves = 0;
    modelViewProjection = args.camera.viewProjection * effectiveMatrix;
    Matrix inverse;
    if ((args.camera.view * effectiveMatrix).getInverse(inverse) && inverse.m[15] != 0)
        for (int k = 0; k < 3; ++k)
            cameraInModel[k] = inverse.m[12 + k] / inverse.m[15];
    // Memory in use plus what the wanted leaves would take (the tree's grids
    // give the estimate; trees without grids estimate nothing).
    const float target = dynamicLodTargetFor(gpuMemoryInUse(), memoryMinimum, memoryMaximum, dynamicLodScale);
    if (!updatesEnabled)
        return;
    if (target < dynamicLodScale) {
        dynamicLodScale = 0.9f * dynamicLodScale + 0.1f * target;
    } else if (memoryMinimum > 0 && double(gpuMemoryInUse()) / double(memoryMinimum) < 0.5) {
        std::shared_ptr<Resource::Manager> manager = Resource::Manager::instance();
        if (!manager || !manager->hasJobs(contextOwner()))
            dynamicLodScale = 0.9f * dynamicLodScale + 0.1f * target;
    }
    effectiveLodTable = lodTable;
    for (LodLevel& row : effectiveLodTable)
        if (row.distance > 0)
            row.distance *= dynamicLodScale * staticLodScale;
    loadStringTable();
    answerMetaQueries();
    const size_t leaves = tree->data.leafBoxes.size();
    if (leafSlots.size() != leaves)
        leafSlots.resize(leaves);
    for (size_t j = 0; j < leaves; ++j)
        updateLeaf(j);
    // Physically based shading lights the surfaces with the composite's
    // default environment unless something else provides one.
    if (shaderType == 1 && mComposite)
        mComposite->needsEnvironmentTextures = true;
}

void ParametricsLayer::loadStringTable()
{
    if (!stringTableLoad || !stringTableLoad->handler)
        return;
    const int32_t state = stringTableLoad->handler->getState();
    if (state == Resource::Handler::Failed) {
        Tarv::printMessage(Tarv::LogWarning, nullptr, "No string table for ParametricLayer");
        stringTableLoad.reset();
        return;
    }
    if (state != Resource::Handler::Active || stringTableRead)
        return;
    const std::vector<uint8_t>& bytes = stringTableLoad->handler->data;
    if (!readStringTable(bytes.data(), bytes.size(), stringTable)) {
        Tarv::printMessage(Tarv::LogWarning, nullptr, "Unrecognised format for string table.");
        stringTableLoad.reset();
        return;
    }
    stringTableRead = true;
}

void ParametricsLayer::answerMetaQueries()
{
    for (size_t q = 0; q < metaQueries.size(); ++q) {
        const std::shared_ptr<Resource::DownloadHandler> handler =
            metaQueries[q].archive ? metaQueries[q].archive->handler : nullptr;
        const int32_t state = handler ? handler->getState() : Resource::Handler::Failed;
        if (state != Resource::Handler::Active && state != Resource::Handler::Failed)
            continue;
        Json::Value answer(Json::objectValue);
        answer["action"] = "metas";
        answer["layer-id"] = mId;
        Json::Value options;
        bool success = false;
        if (state == Resource::Handler::Active &&
            metaOptionsFromArchive(handler->data.data(), handler->data.size(), metaQueries[q].entryName,
                                   metaQueries[q].objectId, options)) {
            answer["failed"] = false;
            answer["options"] = options;
            success = true;
        }
        metaQueries[q] = std::move(metaQueries.back());
        metaQueries.pop_back();
        answer["success"] = success;
        if (mComposite)
            mComposite->sendCallback(answer);
        return;  // one answer per update
    }
}

// ---------------------------------------------------------------------------
// Commands

bool ParametricsLayer::cmdAdd(const Json::Value& params, Json::Value& result)
{
    std::string base;
    if (!json_String(result, params, kStreamLayerName, "add", "kdop-url-base", base))
        return false;
    baseUrl = base;
    json_Float_Opt(result, params, kStreamLayerName, "add", "scale", scale);
    if (!(scale > 0) || !std::isfinite(scale))
        scale = 1;
    json_Int_Opt(result, params, kStreamLayerName, "add", "debug-mode", debugMode);
    json_Bool_Opt(result, params, kStreamLayerName, "add", "transparency", transparency);
    json_Float_Opt(result, params, kStreamLayerName, "add", "override-material-transmit", overrideTransmit);
    std::vector<JsonReal4> quads;
    json_Real4ArrayFromFloat_Opt(result, params, kStreamLayerName, "add", "matrix", quads);
    json_Bool_Opt(result, params, kStreamLayerName, "add", "auto-center", autoCenter);
    json_Bool_Opt(result, params, kStreamLayerName, "add", "web-api", webApi);
    const Json::Value* cull = Tarv::findMember(params, "cull-mode");
    if (cull && !cull->isNull()) {
        std::string mode;
        if (!json_String(result, params, kStreamLayerName, "add", "cull-mode", mode))
            return false;
        cullMode = (mode == "Front" || mode == "front") ? 1 : (mode == "Back" || mode == "back") ? 0 : 2;
    }
    Tarv::printMessage(Tarv::LogInfo, nullptr, "Loading model %s", baseUrl.c_str());
    Matrix matrix;
    if (quads.size() == 1) {
        // Under a geocentric layer projection the point is a geographic
        // position and the model stands on its local frame.
        if (projection && projection->name == "EPSG:4978") {
            localFrameAt(quads[0].v, matrix);
        } else {
            for (int k = 0; k < 3; ++k)
                matrix.m[12 + k] = quads[0].v[k];
        }
    } else if (quads.size() == 4) {
        if (projection)
            Tarv::printMessage(Tarv::LogInfo, nullptr, "ParametricLayer: Overriding projection.");
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                matrix.m[4 * c + r] = quads[size_t(c)].v[r];
    } else if (!quads.empty()) {
        Tarv::printMessage(Tarv::LogInfo, nullptr, "ParametricLayer: Unknown transform");
    }
    userMatrix = matrix;
    releaseLeaves();
    started = false;
    reloadedTree.reset();
    // The materials defined so far go over to the new model in their order.
    std::vector<Material> defined = materials().definedMaterials;
    tree = requestTree();
    for (Material& m : defined) {
        if (!m.baseColorTexture.uri.empty()) {
            m.baseColorTexture.settled = false;
            tree->runtimeTextures.push_back(m.baseColorTexture);
            ++tree->runtimeTexturesPending;
            m.textureIndex = int32_t(tree->runtimeTextures.size()) - 1;
        }
        tree->definedMaterials.push_back(std::move(m));
    }
    bool monikers = true;
    json_Bool_Opt(result, params, kStreamLayerName, "add", "load-monikers", monikers);
    if (monikers) {
        stringTableRead = false;
        stringTableLoad = Resource::download(contextOwner(), streamRequest(stringTableUrl(baseUrl), userName, password));
    }
    updateMatrices();
    return true;
}

bool ParametricsLayer::cmdRemove(const Json::Value& params, Json::Value& result)
{
    const Json::Value* id = Tarv::findMember(params, "id");
    if (!id || id->isNull()) {
        Tarv::reportError(result, Tarv::LogError,
                          "Missing parameter 'id' of type 'UInt64' from the %s command remove. This parameter is "
                          "mandatory.",
                          kStreamLayerName);
        return false;
    }
    uint64_t ignored = 0;
    json_UInt64_Opt(result, params, kStreamLayerName, "remove", "id", ignored);
    // The command never removes anything; a host that sends it learns why.
    Tarv::reportError(result, Tarv::LogError,
                      "The %s command remove removes nothing: the layer holds one model, which \"add\" replaces.",
                      kStreamLayerName);
    return false;
}

bool ParametricsLayer::cmdReload(const Json::Value&, Json::Value&)
{
    reloadedTree.reset();
    if (!tree)
        return true;
    reloadedTree = requestTree();
    return true;
}

bool ParametricsLayer::cmdResetLayerContent(const Json::Value&, Json::Value&)
{
    updatesEnabled = !updatesEnabled;
    if (updatesEnabled) {
        for (std::shared_ptr<LeafState>& slot : leafSlots)
            if (slot) {
                slot->releaseAll();
                if (slot->current)
                    releaseDrawing(slot->current->drawing);
                slot.reset();
            }
        if (mComposite)
            mComposite->markDirty();
    }
    return true;
}

bool ParametricsLayer::cmdGetLodScaleFactors(const Json::Value&, Json::Value& result)
{
    Json::Value factors(Json::objectValue);
    factors["dynamic-lod-scale"] = dynamicLodScale;
    factors["static-lod-scale"] = staticLodScale;
    if (!result.isArray())
        result = Json::Value(Json::arrayValue);
    result.append(factors);
    return true;
}

bool ParametricsLayer::cmdSetStaticLodScaleFactor(const Json::Value& params, Json::Value& result)
{
    float value = staticLodScale;
    json_Float_Opt(result, params, kStreamLayerName, "setStaticLodScaleFactor", "static-lod-scale", value);
    if (std::isfinite(value) && value > 0)
        staticLodScale = value;
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool ParametricsLayer::cmdSetPriorityThreshold(const Json::Value& params, Json::Value& result)
{
    if (!Tarv::isApiThread()) {
        Tarv::reportError(result, Tarv::LogError, "%s",
                          "The command must be called from the same thread that called Tarv::kTerra::initialize "
                          "initially and has a current OpenGL rendering context.");
        return false;
    }
    priorityFraction = 1;
    bool enable = false;
    json_Bool_Opt(result, params, kStreamLayerName, "setPriorityThreshold", "enable", enable);
    if (enable)
        priorityFraction = 0.9f;
    json_Float_Opt(result, params, kStreamLayerName, "setPriorityThreshold", "threshold", priorityFraction);
    updatePriorityThreshold();
    return true;
}

// The pick is made by the next frame and answered through the composite's
// "elementClicked", not here.
bool ParametricsLayer::cmdGetElementAtScreenPosition(const Json::Value& params, Json::Value& result)
{
    int32_t x = 0, y = 0;
    if (!json_Int(result, params, kStreamLayerName, "getElementAtScreenPosition", "x", x) ||
        !json_Int(result, params, kStreamLayerName, "getElementAtScreenPosition", "y", y))
        return false;
    if (!mComposite)
        return true;
    if (Render::IContext* context = Compositing::Composite::currentContext()) {
        Render::PickRequest request;
        request.x0 = request.x1 = x;
        request.y0 = request.y1 = y;
        context->requestPick(mComposite->getId(), request);
    }
    requestUpdate();
    mComposite->markDirty();
    return true;
}

bool ParametricsLayer::cmdGetFileVersion(const Json::Value&, Json::Value& result)
{
    const std::string text = treeActive() ? tree->data.fileVersionText : std::string("Not set");
    Json::Value& out = Tarv::resultMember(result, "version-string");
    Json::Reader reader;
    if (text.empty() || text[0] != '{' || !reader.parse(text, out, false))
        out = text;
    return true;
}

bool ParametricsLayer::cmdApproximateCenterAndSize(const Json::Value&, Json::Value& result)
{
    if (!treeActive())
        return false;
    const std::vector<std::array<double, 6>>& boxes = tree->data.leafBoxes;
    const size_t n = boxes.size();
    double mean[3] = {0, 0, 0};
    for (const std::array<double, 6>& b : boxes)
        for (int k = 0; k < 3; ++k)
            mean[k] += (b[size_t(k)] + b[size_t(k) + 3]) / 2 / double(n);
    std::vector<std::pair<double, size_t>> order;
    for (size_t i = 0; i < n; ++i) {
        double sq = 0;
        for (int k = 0; k < 3; ++k) {
            const double c = (boxes[i][size_t(k)] + boxes[i][size_t(k) + 3]) / 2 - mean[k];
            sq += c * c;
        }
        order.emplace_back(std::sqrt(sq), i);
    }
    std::sort(order.begin(), order.end());
    double lo[3] = {3.4028234663852886e38, 3.4028234663852886e38, 3.4028234663852886e38};
    double hi[3] = {-lo[0], -lo[1], -lo[2]};
    for (size_t i = 0; double(i) < 0.99 * double(n); ++i)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], boxes[order[i].second][size_t(k)]);
            hi[k] = std::max(hi[k], boxes[order[i].second][size_t(k) + 3]);
        }
    const Matrix& m = tree->data.modelMatrix;
    const double centre[4] = {mean[0], mean[1], mean[2], 1};
    double c[4];
    m.transform(centre, c);
    double alo[3] = {3.4028234663852886e38, 3.4028234663852886e38, 3.4028234663852886e38};
    double ahi[3] = {-alo[0], -alo[1], -alo[2]};
    for (int i = 0; i < 8; ++i) {
        const double p[4] = {(i & 4) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 1) ? hi[2] : lo[2], 1};
        double q[4];
        m.transform(p, q);
        for (int k = 0; k < 3; ++k) {
            alo[k] = std::min(alo[k], q[k]);
            ahi[k] = std::max(ahi[k], q[k]);
        }
    }
    Json::Value& out = result;
    for (int k = 0; k < 3; ++k) {
        Tarv::resultMember(out, "center").append(c[k]);
        Tarv::resultMember(out, "aabb")["min"].append(alo[k]);
        Tarv::resultMember(out, "aabb")["max"].append(ahi[k]);
    }
    Tarv::resultMember(out, "size") = std::sqrt((ahi[0] - alo[0]) * (ahi[0] - alo[0]) +
                                                (ahi[1] - alo[1]) * (ahi[1] - alo[1]) +
                                                (ahi[2] - alo[2]) * (ahi[2] - alo[2]));
    return true;
}

bool ParametricsLayer::cmdGetBatchesForRenderId(const Json::Value& params, Json::Value& result)
{
    Tarv::resultMember(result, "batches") = Json::Value();
    std::vector<uint64_t> ids;
    const Json::Value* list = Tarv::findMember(params, "id");
    if (list && list->isArray()) {
        for (const Json::Value& v : *list)
            if (v.isUInt64() || (v.isDouble() && v.asDouble() >= 0 && v.asDouble() < 18446744073709551616.0 &&
                                 std::floor(v.asDouble()) == v.asDouble()))
                ids.push_back(v.asUInt64());
    } else {
        uint64_t id = 0;
        json_UInt64_Opt(result, params, kStreamLayerName, "getBatchesForRenderId", "id", id);
        ids.push_back(id);
    }
    for (const std::shared_ptr<LeafState>& slot : leafSlots) {
        if (!slot || !slot->current || !slot->current->active() || !slot->current->handler->geometry)
            continue;
        const ModelGeometry& g = *slot->current->handler->geometry;
        const bool holds = std::any_of(ids.begin(), ids.end(), [&](uint64_t id) {
            return g.objectBounds.count(id & 0xFFFFFFFFFFFFull) && (id >> 48) == 0;
        });
        if (holds)
            Tarv::resultMember(result, "batches").append(Json::UInt(uint32_t(slot->leafNumber)));
    }
    return true;
}

bool ParametricsLayer::cmdGetMetas(const Json::Value& params, Json::Value& result)
{
    const Json::Value* id = Tarv::findMember(params, "id");
    if (!id || !(id->isUInt64() || (id->isInt64() && id->asInt64() >= 0))) {
        Tarv::reportError(result, Tarv::LogError,
                          "Missing parameter 'id' of type 'UInt64' from the %s command getMetas. This parameter is "
                          "mandatory.",
                          kStreamLayerName);
        return false;
    }
    if (baseUrl.empty())
        return false;
    MetaQuery query;
    query.objectId = id->asUInt64();
    query.entryName = metaEntryName(query.objectId);
    query.archive =
        Resource::download(contextOwner(), streamRequest(metaArchiveUrl(baseUrl, query.objectId), userName, password));
    metaQueries.push_back(std::move(query));
    return true;
}

bool ParametricsLayer::composePlacement(const Json::Value& params, Json::Value& result, const char* command,
                                        Matrix& out)
{
    Matrix base;
    auto present = [&](const char* key) {
        const Json::Value* v = Tarv::findMember(params, key);
        return v && !v->isNull();
    };
    if (present("x") && present("y") && present("z")) {
        double p[3];
        const char* keys[3] = {"x", "y", "z"};
        for (int k = 0; k < 3; ++k)
            if (!json_Real(result, params, kStreamLayerName, command, keys[k], p[k]))
                return false;
        base.m[12] = p[0];
        base.m[13] = p[1];
        base.m[14] = p[2];
    } else {
        // A geographic position: its local frame under an "EPSG:4978" layer
        // projection, else the identity.
        double position[3] = {0, 0, 0};
        json_Real_Opt(result, params, kStreamLayerName, command, "longitude", position[0]);
        json_Real_Opt(result, params, kStreamLayerName, command, "latitude", position[1]);
        json_Real_Opt(result, params, kStreamLayerName, command, "height", position[2]);
        localFrameAt(position, base);
    }
    double pitch = 0, yaw = 0, roll = 0, s[3] = {1, 1, 1};
    json_Real_Opt(result, params, kStreamLayerName, command, "pitch", pitch);
    json_Real_Opt(result, params, kStreamLayerName, command, "yaw", yaw);
    json_Real_Opt(result, params, kStreamLayerName, command, "roll", roll);
    JSON_Real3_Opt(result, params, kStreamLayerName, command, "scale", s);
    const double cP = std::cos(pitch / 2), sP = std::sin(pitch / 2), cY = std::cos(yaw / 2), sY = std::sin(yaw / 2),
                 cR = std::cos(roll / 2), sR = std::sin(roll / 2);
    double x = cR * cP * sY - sR * sP * cY, y = cR * sP * cY + sR * cP * sY, z = sR * cP * cY - cR * sP * sY,
           w = cR * cP * cY + sR * sP * sY;
    const double n = std::sqrt(x * x + y * y + z * z + w * w);
    if (n > 0)
        x /= n, y /= n, z /= n, w /= n;
    Matrix rotation;
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z),     2 * (x * z - w * y),
                         2 * (x * y - w * z),     1 - 2 * (x * x + z * z), 2 * (y * z + w * x),
                         2 * (x * z + w * y),     2 * (y * z - w * x),     1 - 2 * (x * x + y * y)};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k)
            rotation.m[4 * c + k] = r[3 * c + k];
    Matrix scaling;
    scaling.m[0] = s[0];
    scaling.m[5] = s[1];
    scaling.m[10] = s[2];
    out = base * rotation * scaling;
    return true;
}

bool ParametricsLayer::localFrameAt(const double point[3], Matrix& out) const
{
    out = Matrix();
    if (!projection || projection->name != "EPSG:4978")
        return false;
    double p[3] = {point[0], point[1], point[2]};
    if (!projection->fromGlobal(p, true, 1) || !std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
        return false;
    const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    if (!(length > 0))
        return false;  // the earth's centre has no up direction
    const double up[3] = {p[0] / length, p[1] / length, p[2] / length};
    double east[3] = {-up[1], up[0], 0};
    const double eastLength = std::sqrt(east[0] * east[0] + east[1] * east[1]);
    if (eastLength > 0)
        east[0] /= eastLength, east[1] /= eastLength;
    const double north[3] = {up[1] * east[2] - up[2] * east[1], up[2] * east[0] - up[0] * east[2],
                             up[0] * east[1] - up[1] * east[0]};
    for (int r = 0; r < 3; ++r) {
        out.m[r] = east[r];
        out.m[4 + r] = north[r];
        out.m[8 + r] = up[r];
        out.m[12 + r] = p[r];
    }
    return true;
}

bool ParametricsLayer::cmdComposeMatrix(const Json::Value& params, Json::Value& result)
{
    Matrix m;
    if (!composePlacement(params, result, "composeMatrix", m))
        return false;
    Json::Value& out = Tarv::resultMember(result, "matrix");
    out = Json::Value(Json::arrayValue);
    for (double v : m.m)
        out.append(v);
    return true;
}

bool ParametricsLayer::cmdComposeCamera(const Json::Value& params, Json::Value& result)
{
    Matrix m;
    if (!composePlacement(params, result, "composeCamera", m))
        return false;
    Matrix inverse;
    if (m.getInverse(inverse))
        m = inverse;
    Json::Value& out = Tarv::resultMember(result, "cameraMatrix");
    out = Json::Value(Json::arrayValue);
    for (double v : m.m)
        out.append(v);
    return true;
}

bool ParametricsLayer::cmdSetLightParams(const Json::Value& params, Json::Value& result)
{
    const Json::Value* delta = Tarv::findMember(params, "update-delta");
    if (delta && !delta->isNull())
        Tarv::printMessage(Tarv::LogInfo, nullptr,
                           "The ParametricsLayer command 'setLightParams' is deprecated. Please use the Composite "
                           "command 'setGlobalLights' instead.");
    if (!mComposite)
        return true;
    Render::RenderOptions& options = mComposite->getRenderOptions();
    const char* names[8] = {"light0-direction", "light0-color", "light1-direction", "light1-color",
                            "light2-direction", "light2-color", "light3-direction", "light3-color"};
    for (int k = 0; k < 8; ++k) {
        Render::Vec4<float>& target = (k % 2 == 0) ? options.lights[k / 2].direction : options.lights[k / 2].color;
        float v[4] = {target.x, target.y, target.z, target.w};
        json_Float4_Opt(result, params, kStreamLayerName, "setLightParams", names[k], v);
        target = Render::Vec4<float>(v[0], v[1], v[2], v[3]);
    }
    float ambient[4] = {options.ambientLightColour.x, options.ambientLightColour.y, options.ambientLightColour.z,
                        options.ambientLightColour.w};
    json_Float4_Opt(result, params, kStreamLayerName, "setLightParams", "ambient-color", ambient);
    options.ambientLightColour = Render::Vec4<float>(ambient[0], ambient[1], ambient[2], ambient[3]);
    json_Float_Opt(result, params, kStreamLayerName, "setLightParams", "IBL-exposure", options.iblExposure);
    json_Float_Opt(result, params, kStreamLayerName, "setLightParams", "reflection-mapping-fresnel",
                   options.refractionIndexRatio);
    json_Float_Opt(result, params, kStreamLayerName, "setLightParams", "reflection-mapping-intensity",
                   options.reflectionMappingIntensity);
    if (options.reflectionMappingIntensity < 0)
        options.reflectionMappingIntensity = 0;
    mComposite->markDirty();
    return true;
}

bool ParametricsLayer::stringTableComplete() const
{
    if (!stringTableLoad || !stringTableLoad->handler)
        return true;
    const int32_t state = stringTableLoad->handler->getState();
    return state == Resource::Handler::Active || state == Resource::Handler::Failed;
}

bool ParametricsLayer::cmdIdFromString(const Json::Value& params, Json::Value& result)
{
    Tarv::resultMember(result, "complete") = stringTableComplete();
    std::string moniker;
    json_String_Opt(result, params, kStreamLayerName, "idFromString", "moniker", moniker);
    // Bytes widen to code units by sign extension.
    std::u16string name;
    for (char c : moniker)
        name.push_back(char16_t(int16_t(static_cast<signed char>(c))));
    if (name == u"-1")
        return true;  // a listing of the table, which this engine does not print
    name.push_back(0);
    for (int32_t id : findIdsOfName(stringTable, name))
        Tarv::resultMember(result, "id").append(id);
    return true;
}

bool ParametricsLayer::cmdStringFromId(const Json::Value& params, Json::Value& result)
{
    Tarv::resultMember(result, "complete") = stringTableComplete();
    int32_t id = 0;
    if (!json_Int(result, params, kStreamLayerName, "stringFromId", "id", id))
        return false;
    std::string moniker;
    for (char16_t c : findNameOfId(stringTable, id))
        moniker.push_back(char(c & 0xFF));
    Tarv::resultMember(result, "moniker") = moniker;
    return true;
}

namespace {

const char* const kObjectIdsMessage = "Please specify a non-zero list of object ids in an array called 'object-ids'.";

// The "object-ids" list, sorted and without repeats.
std::vector<uint64_t> streamObjectIds(const Json::Value& params)
{
    std::vector<uint64_t> ids;
    const Json::Value* list = params.isObject() ? Tarv::findMember(params, "object-ids") : nullptr;
    if (list && list->isArray())
        for (const Json::Value& v : *list)
            if (v.isUInt64() || (v.isDouble() && v.asDouble() >= 0 && v.asDouble() < 18446744073709551616.0 &&
                                 std::floor(v.asDouble()) == v.asDouble()))
                ids.push_back(v.asUInt64());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

} // namespace

bool ParametricsLayer::cmdOverrideObjectTransparency(const Json::Value& params, Json::Value& result)
{
    if (!(tree ? tree->transparencyEnabled : transparency)) {
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "Transparency is not enabled for the layer. The override object transparency command will "
                           "have no effect");
        return false;
    }
    float value = 0;
    if (!json_Float(result, params, kStreamLayerName, "overrideObjectTransparency", "transparency", value))
        return false;
    const std::vector<uint64_t> ids = streamObjectIds(params);
    if (ids.empty()) {
        Tarv::reportError(result, Tarv::LogError, "%s", kObjectIdsMessage);
        return false;
    }
    for (uint64_t id : ids) {
        auto it = std::find_if(objectTransparencies.begin(), objectTransparencies.end(),
                               [id](const std::pair<uint64_t, float>& e) { return e.first == id; });
        if (it != objectTransparencies.end())
            it->second = value;
        else
            objectTransparencies.emplace_back(id, value);
    }
    std::stable_sort(objectTransparencies.begin(), objectTransparencies.end(),
                     [](const std::pair<uint64_t, float>& a, const std::pair<uint64_t, float>& b) {
                         return a.first < b.first;
                     });
    markChanged();
    return true;
}

bool ParametricsLayer::cmdRemoveOverrideObjectTransparency(const Json::Value& params, Json::Value& result)
{
    const std::vector<uint64_t> ids = streamObjectIds(params);
    if (ids.empty()) {
        Tarv::reportError(result, Tarv::LogError, "%s", kObjectIdsMessage);
        return false;
    }
    objectTransparencies.erase(std::remove_if(objectTransparencies.begin(), objectTransparencies.end(),
                                              [&](const std::pair<uint64_t, float>& e) {
                                                  return std::binary_search(ids.begin(), ids.end(), e.first);
                                              }),
                               objectTransparencies.end());
    markChanged();
    return true;
}

bool ParametricsLayer::cmdGetOverrideObjectTransparency(const Json::Value&, Json::Value& result)
{
    Json::Value& list = Tarv::resultMember(result, "transparency-overrides");
    list = Json::Value(Json::arrayValue);
    for (const std::pair<uint64_t, float>& e : objectTransparencies) {
        Json::Value entry(Json::objectValue);
        entry["object-id"] = Json::UInt64(e.first);
        entry["transparency"] = double(e.second);
        list.append(entry);
    }
    return true;
}

bool ParametricsLayer::cmdOverrideBaseTransparency(const Json::Value& params, Json::Value& result)
{
    if (!(tree ? tree->transparencyEnabled : transparency)) {
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "Transparency is not enabled for the layer. The override base transparency command will "
                           "have no effect");
        return false;
    }
    if (!json_Bool(result, params, kStreamLayerName, "overrideBaseTransparency", "enable", baseTransparencyOverride))
        return false;
    if (baseTransparencyOverride &&
        !json_Float(result, params, kStreamLayerName, "overrideBaseTransparency", "transparency", baseTransparency))
        return false;
    markChanged();
    return true;
}

bool ParametricsLayer::cmdGetOverrideBaseTransparency(const Json::Value&, Json::Value& result)
{
    Tarv::resultMember(result, "override-enable") = baseTransparencyOverride;
    Tarv::resultMember(result, "override-transparency") = double(baseTransparency);
    return true;
}

} // namespace Parametrics

