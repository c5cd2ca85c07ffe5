#include "C3DT/C3DTLayer.h"

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "Model/B3dm.h"
#include "Model/ModelUtils.h"
#include "Projection/ProjectionRegistry.h"
#include "Render/ContextTypes.h"
#include "RenderCore/IDevice.h"
#include "Resource/Texture.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "context/IContext.h"

#include <json/reader.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace C3DT {

namespace {

constexpr const char* kLayerName = "C3DTLayer";

// The walks of the tile tree recurse per level, and tilesets may name
// tilesets without end (one that names itself, a chain of them): external
// tilesets are not hung below this depth. One document adds at most 128
// levels (its reader refuses JSON nested deeper than 256).
constexpr int32_t kC3dtMaxTreeDepth = 1024;
constexpr int32_t kC3dtMaxDocumentDepth = 128;

int32_t c3dtDepthOf(const Tile& tile)
{
    int32_t depth = 0;
    for (const Tile* t = tile.parent; t; t = t->parent)
        ++depth;
    return depth;
}

Tarv::RenderCore::IDevice* c3dtDevice()
{
    Render::IContext* context = Render::IContext::current();
    return context ? context->getDevice() : nullptr;
}

bool c3dtLoaderDone(const C3DTDataLoader& loader)
{
    return loader.processed.load(std::memory_order_acquire);
}

// A tile whose content has been taken (or given up): done, and its loader
// let go.
void c3dtTileDone(Tile& tile)
{
    tile.contentState = Tile::Done;
    tile.contentReady = 1;
    if (Resource::ManagerLink* link = Resource::managerLink())
        link->cancel(tile.loader);
    tile.loader.reset();
}

// Reads up to n numbers of an array member as floats (others 0).
std::vector<double> c3dtNumbers(const Json::Value& params, const char* key, bool asFloat)
{
    std::vector<double> out;
    const Json::Value* member = Tarv::findMember(params, key);
    if (!member || !member->isArray())
        return out;
    for (const Json::Value& v : *member) {
        const double d = v.isNumeric() ? v.asDouble() : 0.0;
        out.push_back(asFloat ? static_cast<double>(static_cast<float>(d)) : d);
    }
    return out;
}

// Where a model keeps one property of the style: its batch table entry, and
// the variable whose path is read there (the property itself, or for
// "${feature.height}" the feature's property "height"); no entry: null.
struct C3dtBatchBinding {
    const Model::BatchObject* property = nullptr;
    EXPRNODE::Variable path;
};

C3dtBatchBinding c3dtResolveBinding(const Model::B3dm& model, const EXPRNODE::Variable& variable)
{
    const auto found = model.batchProperties.find(variable.baseName);
    if (found == model.batchProperties.end() || !found->second) {
        const EXPRNODE::Variable inner = variable.withinFeature();
        return inner.baseName.empty() ? C3dtBatchBinding{} : c3dtResolveBinding(model, inner);
    }
    return {found->second.get(), variable};
}

// A model's value of one property for a batch, bound into the style's
// property variable at index.
void c3dtBindBatchValue(C3DTStyle::StylingExpression& style, size_t index, const Model::B3dm& model,
                        const C3dtBatchBinding& binding, uint32_t batch)
{
    if (!binding.property) {
        style.bindNull(index);
        return;
    }
    const Model::BatchObject& p = *binding.property;
    const EXPRNODE::Variable& variable = binding.path;
    switch (p.kind) {
    case Model::BatchObject::Numbers:
        if (batch < p.numbers.size() && !variable.hasMember)
            style.bindNumber(index, p.numbers[batch]);
        else
            style.bindNull(index);
        return;
    case Model::BatchObject::Strings:
        if (batch < p.strings.size() && !variable.hasMember)
            style.bindString(index, p.strings[batch]);
        else
            style.bindNull(index);
        return;
    case Model::BatchObject::Objects: {
        if (batch >= p.objects.size()) {
            style.bindNull(index);
            return;
        }
        // Without a member path: the element itself (a boolean, an array).
        // The elements' members are kept under dotted paths ("a.b[0]").
        const std::string path = variable.hasMember ? variable.dottedMemberPath() : std::string();
        const auto member = p.objects[batch].find(path);
        if (member == p.objects[batch].end() || (variable.hasMember && path.empty()))
            style.bindNull(index);
        else
            style.bindValue(index, C3DTStyle::StylingExpression::valueFromJson(member->second));
        return;
    }
    case Model::BatchObject::Binary: {
        using EXPRNODE::Node;
        const std::vector<double> v = model.binaryElement(p, batch);
        if (v.size() == 1)
            style.bindNumber(index, v[0]);
        else if (v.size() >= 2 && v.size() <= 4)
            style.bindValue(index, Node::vector(static_cast<uint8_t>(EXPRNODE::KindVec2 + v.size() - 2), v[0], v[1],
                                                v.size() > 2 ? v[2] : 0, v.size() > 3 ? v[3] : 0));
        else
            style.bindNull(index);
        return;
    }
    }
    style.bindNull(index);
}

} // namespace

// ----------------------------------------------------------- styling B3DM ---

void applyStyleToModel(Model::B3dm& model, C3DTStyle::StylingExpression& style)
{
    const bool wasTranslucent = model.translucent;
    auto setBlended = [&model](bool blended) {
        for (const auto& mesh : model.meshes)
            if (mesh)
                for (Render::MeshBatch& batch : mesh->batches)
                    batch.material.blendMode = blended ? 1 : 0;
    };
    if (model.batchLength == 0) {
        // One colour for the whole model: its properties are all undefined.
        for (auto& entry : style.properties) {
            EXPRNODE::Variable& v = *entry.second;
            EXPRNODE::Node undefined;
            undefined.setUndefined();
            EXPRNODE::Node::assignValue(v, undefined);
            v.variableMark = 1;
            v.nonConstant = 1;
        }
        // A hidden model keeps the transparent colour.
        std::array<double, 4> colour = {1, 1, 1, 0};
        style.evaluateFeature(colour);
        model.translucent = colour[3] < 1;
        // Style colours are sRGB; the material colour is linear.
        float linear[4];
        for (int k = 0; k < 3; ++k)
            linear[k] = static_cast<float>(std::pow(std::min(std::max(colour[k], 0.0), 1.0), 2.2));
        linear[3] = static_cast<float>(std::min(std::max(colour[3], 0.0), 1.0));
        for (const auto& mesh : model.meshes)
            if (mesh)
                for (Render::MeshBatch& batch : mesh->batches)
                    std::copy(linear, linear + 4, batch.material.color);
        setBlended(model.translucent);
        return;
    }
    bool anyHidden = false, translucent = false, anyShown = false;
    model.batchColors.assign(model.batchLength, 0xFFFFFFFFu);
    // Each property is looked up in the batch table once per model.
    const std::vector<EXPRNODE::Variable*>& list = style.propertyList();
    std::vector<C3dtBatchBinding> bindings;
    bindings.reserve(list.size());
    for (const EXPRNODE::Variable* v : list)
        bindings.push_back(c3dtResolveBinding(model, *v));
    for (uint32_t batch = 0; batch < model.batchLength; ++batch) {
        for (size_t i = 0; i < bindings.size(); ++i)
            c3dtBindBatchValue(style, i, model, bindings[i], batch);
        uint32_t colour = 0;
        if (style.evaluateFeaturePacked(colour))
            anyShown = true;
        else
            anyHidden = true;
        translucent = translucent || (colour >> 24) < 0xFE;
        model.batchColors[batch] = colour;
    }
    model.translucent = translucent;
    // A model whose batches are all hidden is not drawn.
    model.visible = anyShown;
    // Translucent style colours blend, lit or not.
    if (translucent != wasTranslucent || translucent)
        setBlended(translucent);
    if (Tarv::RenderCore::IDevice* device = c3dtDevice())
        if (model.batchColorTexture && !model.batchColors.empty())
            device->uploadTexture(model.batchColorTexture, 0, model.batchColors.data());
    if (!anyHidden)
        return;
    // Hidden features carry alpha 0: the alpha test cuts them away.
    for (const auto& mesh : model.meshes) {
        if (!mesh)
            continue;
        for (Render::MeshBatch& batch : mesh->batches) {
            batch.material.alphaTest = true;
            batch.material.alphaCutoff = std::min(batch.material.alphaCutoff, 0.5f / 255.0f);
            if (auto* info = static_cast<Render::ModelBatchData*>(const_cast<void*>(batch.material.style))) {
                info->variantKey |= 0x200u;
                info->programSetIndex = -1;
                info->declarationIndex = -1;
            }
        }
    }
}

// ------------------------------------------------------------ tileset object ---

void BaseTile::resetRoot(const std::string& url)
{
    root = std::make_shared<Tile>();
    root->worldTransform = tilesetMatrix;
    root->contentUri = url;
    root->contentReady = 0;
    root->visited = 1;
    root->geometricError = 1000000;
    root->contentState = Tile::NotRequested;
    root->contentSize = 0;
}

// --------------------------------------------------------------- lookups ---

void LookupLoader::readBody(const uint8_t* data, size_t size)
{
    bytes.assign(data, data + size);
    if (size < 4)
        return;
    int32_t n = 0;
    std::memcpy(&n, data, 4);
    if (n < 0 || static_cast<uint64_t>(n) + 4 > size)
        return;
    Json::Value header;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* begin = reinterpret_cast<const char*>(data + 4);
    if (reader->parse(begin, begin + n, &header, nullptr) && header.isObject()) {
        if (header["width"].isInt())
            width = header["width"].asInt();
        if (header["height"].isInt())
            height = header["height"].asInt();
        const Json::Value& offset = header["offset"];
        if (offset.isArray() && offset.size() <= 2) {
            if (offset.size() > 0 && offset[0].isInt())
                offsetX = offset[0].asInt();
            if (offset.size() > 1 && offset[1].isInt())
                offsetY = offset[1].asInt();
        }
    }
    dataOffset = n + 4;
}

int32_t LookupLoader::process(Resource::Job& job)
{
    readBody(job.data.data(), static_cast<size_t>(job.data.size()));
    return Done;
}

bool LookupLoader::activate()
{
    Tarv::RenderCore::IDevice* device = c3dtDevice();
    // The rectangle must lie inside the texture and its texels inside the body.
    const bool inside = width > 0 && height > 0 && offsetX >= 0 && offsetY >= 0 && offsetX + width <= 1024 &&
                        offsetY + height <= 1024;
    const uint64_t needed = static_cast<uint64_t>(dataOffset) + static_cast<uint64_t>(width) * height * 4;
    if (entry && entry->texture && device && inside && needed <= bytes.size())
        device->updateTextureRegion(entry->texture, 0, offsetX, offsetY, width, height, bytes.data() + dataOffset);
    if (Resource::ManagerLink* link = Resource::managerLink())
        if (entry && entry->pendingLoader)
            link->cancel(entry->pendingLoader);
    if (entry)
        entry->pendingLoader.reset();
    return true;
}

// ------------------------------------------------------------------ layer ---

C3DTLayer::C3DTLayer(int32_t id) : Tarv::IBaseLayer(id)
{
    addDefaults_.maximumScreenSpaceError = 4.0;
    addDefaults_.exposure = 1.1;
    addDefaults_.enableLighting = 0;
    addDefaults_.useSun = 0;
    addDefaults_.forceDoubleSided = 0;
    depthClear_.commandFlags = Render::RenderCommand::ClearDepth;
}

C3DTLayer::~C3DTLayer()
{
    if (Tarv::RenderCore::IDevice* device = c3dtDevice()) {
        for (auto& entry : lookupTextures_)
            if (entry.second.texture)
                device->destroyTexture(entry.second.texture);
        if (colorTableTexture_)
            device->destroyTexture(colorTableTexture_);
    }
    discardBoundingBoxes();
}

int32_t C3DTLayer::ownerId() const
{
    return mComposite ? mComposite->getId() : -1;
}

void C3DTLayer::markDirty()
{
    if (mComposite)
        mComposite->markDirty();
}

bool C3DTLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (dispatchCommand<C3DTLayer>(name, params, replies, commands_, *this))
        return true;
    if (commands_.count(name))
        return false;
    return IBaseLayer::executeCommand(name, params, replies);
}

void C3DTLayer::registerCommands()
{
    commands_ = {
        {"configure", &C3DTLayer::configure},
        {"setMatrix", &C3DTLayer::setMatrix},
        {"add", &C3DTLayer::add},
        {"setLight", &C3DTLayer::setLight},
        {"configureTileset", &C3DTLayer::configureTileset},
        {"setStyle", &C3DTLayer::setStyle},
        {"getBoundingBox", &C3DTLayer::getBoundingBox},
        {"updateLookupTexture", &C3DTLayer::updateLookupTexture},
        {"selectCell", &C3DTLayer::selectCell},
        {"setColorTable", &C3DTLayer::setColorTable},
    };
    clearDepth_ = false;
    diffuseEnvironment_.reset();
    specularEnvironment_.reset();
    layerProjection_ = Convertion::getProjection("NONE", true);
    // Lit models without environment maps of the layer's own are lit by
    // the composite's default ones.
    if (mComposite)
        mComposite->needsEnvironmentTextures = true;
}

bool C3DTLayer::configure(const Json::Value& params, Json::Value& result)
{
    json_Bool_Opt(result, params, kLayerName, "configure", "continuous-rendering", continuousRendering_);
    json_Bool_Opt(result, params, kLayerName, "configure", "clear-depth", clearDepth_);
    std::string projection;
    json_String_Opt(result, params, kLayerName, "configure", "projection", projection);
    if (!projection.empty())
        if (Tarv::IProjection* found = Convertion::getProjection(projection, true))
            layerProjection_ = found;
    const Json::Value* environment = Tarv::findMember(params, "environment-map-url");
    if (environment && !environment->isNull()) {
        Tarv::printMessage(Tarv::LogInfo, kLayerName,
                           "The C3DTLayer configure command 'environment-map-url' is deprecated. Please use the "
                           "SkyboxLayer::configure::pbr-envmap-url instead.");
        std::string url;
        json_String_Opt(result, params, kLayerName, "configure", "environment-map-url", url);
        diffuseEnvironment_.reset();
        specularEnvironment_.reset();
        if (!url.empty()) {
            diffuseEnvironment_ = Render::TextureCubeMapResource::create(ownerId(), url + "/diffuse/diffuse_");
            specularEnvironment_ = Render::TextureCubeMapResource::create(ownerId(), url + "/specular/specular_", 10);
        }
    }
    markDirty();
    return true;
}

bool C3DTLayer::setMatrix(const Json::Value& params, Json::Value&)
{
    TilesetOperation op;
    op.kind = TilesetOperation::SetRootTransform;
    const std::vector<double> m = c3dtNumbers(params, "matrix", false);
    for (int i = 0; i < 16; ++i)
        op.rootTransform.m[i] = i < static_cast<int>(m.size()) ? m[static_cast<size_t>(i)] : 0.0;
    pending_.push_back(op);
    return applyPendingOperations();
}

bool C3DTLayer::add(const Json::Value& params, Json::Value& result)
{
    TilesetOperation settings = addDefaults_;
    std::string uri;
    if (!json_String(result, params, kLayerName, "add", "uri", uri))
        return false;
    json_Float_Opt(result, params, kLayerName, "add", "sse", settings.maximumScreenSpaceError);
    bool doubleSided = false, sun = false, lighting = false;
    json_Bool_Opt(result, params, kLayerName, "add", "force-double-sided", doubleSided);
    json_Bool_Opt(result, params, kLayerName, "add", "use-sun", sun);
    json_Bool_Opt(result, params, kLayerName, "add", "enable-lighting", lighting);
    json_Real_Opt(result, params, kLayerName, "add", "exposure", settings.exposure);
    Mat4 matrix;
    const std::vector<double> numbers = c3dtNumbers(params, "matrix", true);
    if (numbers.size() / 4 == 1) {
        matrix.m[12] = numbers[0];
        matrix.m[13] = numbers[1];
        matrix.m[14] = numbers[2];
    } else if (numbers.size() / 4 == 4) {
        for (int i = 0; i < 16; ++i)
            matrix.m[i] = numbers[static_cast<size_t>(i)];
    }
    if (uri.empty())
        return true;
    auto base = std::make_shared<BaseTile>();
    base->tilesetMatrix = matrix;
    base->ownerId = ownerId();
    base->maximumScreenSpaceError = settings.maximumScreenSpaceError;
    base->maximumScreenSpaceError2 = settings.maximumScreenSpaceError * settings.maximumScreenSpaceError;
    base->unlit = !lighting;
    base->shading.mFlatShading = base->unlit;
    base->shading.mDoubleSided = doubleSided;
    base->shading.mUseSceneLightDirection = sun;
    base->shading.mExposure = static_cast<float>(settings.exposure);
    base->shading.mPickAlpha = std::max(0, mSelectionIndex);
    base->shading.selectionIndex = std::max(0, mSelectionIndex);
    if (tileset_ && tileset_->root) {
        uint64_t bytes = 0, contextBytes = 0;
        unloadSubtree(*tileset_->root, bytes, contextBytes);
    }
    tileset_ = base;
    tileset_->resetRoot(uri);
    markDirty();
    return true;
}

bool C3DTLayer::setLight(const Json::Value& params, Json::Value&)
{
    TilesetOperation op;
    const Json::Value* direction = Tarv::findMember(params, "direction");
    if (direction && direction->isArray()) {
        op.hasDirection = 1;
        const float defaults[3] = {0, 1, 1};
        for (Json::ArrayIndex i = 0; i < 3; ++i)
            op.lightDirection[i] = i < direction->size() && (*direction)[i].isNumeric() ? (*direction)[i].asFloat() : defaults[i];
    }
    const Json::Value* colour = Tarv::findMember(params, "color");
    if (colour && colour->isArray()) {
        op.hasColor = 1;
        for (Json::ArrayIndex i = 0; i < 3; ++i)
            op.lightColor[i] = i < colour->size() && (*colour)[i].isNumeric() ? (*colour)[i].asFloat() : 1.0f;
    }
    pending_.push_back(op);
    return applyPendingOperations();
}

bool C3DTLayer::configureTileset(const Json::Value& params, Json::Value& result)
{
    TilesetOperation op;
    json_Real_Opt(result, params, kLayerName, "configureTileset", "sse", op.maximumScreenSpaceError);
    json_Real_Opt(result, params, kLayerName, "configureTileset", "exposure", op.exposure);
    auto flag = [&](const char* key, int32_t& out) {
        if (!Tarv::findMember(params, key))
            return;
        bool on = false;
        json_Bool_Opt(result, params, kLayerName, "configureTileset", key, on);
        out = on ? 1 : 0;
    };
    flag("force-double-sided", op.forceDoubleSided);
    flag("use-sun", op.useSun);
    flag("enable-lighting", op.enableLighting);
    if (Tarv::findMember(params, "draw-bounding-boxes")) {
        json_Bool_Opt(result, params, kLayerName, "configureTileset", "draw-bounding-boxes", drawBoundingBoxes_);
        if (!drawBoundingBoxes_)
            discardBoundingBoxes();
        markDirty();
    }
    pending_.push_back(op);
    return applyPendingOperations();
}

bool C3DTLayer::setStyle(const Json::Value& params, Json::Value&)
{
    TilesetOperation op;
    op.style = C3DTStyle::StylingExpression::fromDocument(params);
    op.styleChanged = 1;
    pending_.push_back(op);
    applyPendingOperations();
    markDirty();
    return true;
}

bool C3DTLayer::getBoundingBox(const Json::Value&, Json::Value& result)
{
    Tarv::resultMember(result, "complete") = false;
    if (!tileset_ || !tileset_->root || !tileset_->root->contentReady)
        return false;
    const Box& b = tileset_->root->worldBox;
    Json::Value aabb(Json::objectValue);
    for (const char* key : {"min", "max"}) {
        const Foundation::Vector3<double>& v = std::strcmp(key, "min") == 0 ? b.min : b.max;
        Json::Value a(Json::arrayValue);
        a.append(v.x);
        a.append(v.y);
        a.append(v.z);
        aabb[key] = a;
    }
    Tarv::resultMember(result, "aabb") = aabb;
    Tarv::resultMember(result, "complete") = true;
    return true;
}

bool C3DTLayer::selectCell(const Json::Value& params, Json::Value& result)
{
    int32_t cell = -1;
    if (!json_Int(result, params, kLayerName, "selectCell", "cellId", cell))
        return false;
    TilesetOperation op;
    op.kind = TilesetOperation::SelectCell;
    op.cellId = cell;
    pending_.push_back(op);
    return applyPendingOperations();
}

bool C3DTLayer::updateLookupTexture(const Json::Value& params, Json::Value& result)
{
    int32_t id = 0;
    std::string protocol, requestCommand;
    const bool haveId = json_Int(result, params, kLayerName, "updateLookupTexture", "tilesetID", id);
    const bool haveProtocol = json_String(result, params, kLayerName, "updateLookupTexture", "protocol", protocol);
    const bool haveCommand =
        json_String(result, params, kLayerName, "updateLookupTexture", "requestCommand", requestCommand);
    if (!haveId || !haveProtocol || !haveCommand)
        return false;
    LookupTextureEntry& entry = lookupTextures_[static_cast<uint32_t>(id)];
    Tarv::RenderCore::IDevice* device = c3dtDevice();
    if (!entry.texture && device) {
        entry.texture = device->createTexture(Tarv::RenderCore::TextureTarget::Texture2D, 1024, 1024,
                                              Tarv::RenderCore::TextureFormat::RGBA8, 0, 0);
        if (entry.texture) {
            const std::vector<uint8_t> zeros(4194304, 0);
            device->uploadTexture(entry.texture, 0, zeros.data());
        }
    }
    if (entry.pendingLoader) {
        Tarv::printMessage(Tarv::LogInfo, kLayerName, "updateLookupTexture - %d resource.loader present", id);
        return false;
    }
    auto loader = std::make_shared<LookupLoader>(&entry);
    loader->priority = 99999.0f;
    entry.pendingLoader = loader;
    Resource::Request request;
    request.url = protocol + "://" + requestCommand;
    request.flags = static_cast<uint8_t>(request.flags | 2);
    if (Resource::ManagerLink* link = Resource::managerLink())
        link->load(loader, ownerId(), request);
    markDirty();
    return true;
}

bool C3DTLayer::setColorTable(const Json::Value& params, Json::Value&)
{
    const std::vector<double> numbers = c3dtNumbers(params, "color-table", true);
    const size_t groups = numbers.size() / 4;
    if (groups != 256) {
        Tarv::printMessage(Tarv::LogInfo, kLayerName,
                           "3DTiles: the 'color-table' has %d elementers. It is expected to have 1024 elements.",
                           static_cast<int>(groups * 4));
        return true;
    }
    std::vector<uint8_t> texels(1024);
    for (size_t i = 0; i < 1024; ++i) {
        const double scaled = std::trunc(numbers[i] * 255.0);
        texels[i] = std::isfinite(scaled) && std::fabs(scaled) < 9.2e18
                        ? static_cast<uint8_t>(static_cast<uint64_t>(static_cast<int64_t>(scaled)) & 0xFF)
                        : 0;
    }
    if (Tarv::RenderCore::IDevice* device = c3dtDevice()) {
        if (!colorTableTexture_) {
            colorTableTexture_ = device->createTexture(Tarv::RenderCore::TextureTarget::Texture2D, 256, 1,
                                                       Tarv::RenderCore::TextureFormat::RGBA8, 0, 0);
            if (colorTableTexture_)
                device->uploadTexture(colorTableTexture_, 0, texels.data());
        } else {
            device->updateTextureRegion(colorTableTexture_, 0, 0, 0, 256, 1, texels.data());
        }
    }
    markDirty();
    return true;
}

int32_t C3DTLayer::cellIdFromPick(uint64_t pick) const
{
    if (!hasGeoradar_)
        return 0;
    const auto local = static_cast<int32_t>((pick >> 24) & 0xFFFFFFu);
    const auto first = georadar_.find(static_cast<uint32_t>(pick & 0xFFu));
    return (first == georadar_.end() ? 0 : first->second) + local;
}

bool C3DTLayer::describePickedElement(uint64_t hitId, Json::Value& entry) const
{
    entry["id"] = static_cast<Json::Int64>(cellIdFromPick(hitId));
    return true;
}

void C3DTLayer::release()
{
    if (Tarv::RenderCore::IDevice* device = c3dtDevice())
        if (colorTableTexture_)
            device->destroyTexture(colorTableTexture_);
    colorTableTexture_ = 0;
    discardBoundingBoxes();
}

void C3DTLayer::onProjectionChanged(Tarv::IProjection*, Tarv::IProjection*)
{
    if (!tileset_ || !tileset_->root)
        return;
    uint64_t bytes = 0, contextBytes = 0;
    unloadSubtree(*tileset_->root, bytes, contextBytes);
    totalBytes_ -= std::min(totalBytes_, bytes + contextBytes);
    tileset_->resetRoot(tileset_->root->contentUri);
}

// ---------------------------------------------------------- queued effects ---

void C3DTLayer::cancelLoader(Tile& tile)
{
    if (tile.loader) {
        if (Resource::ManagerLink* link = Resource::managerLink())
            link->cancel(tile.loader);
        tile.loader.reset();
    }
    tile.contentReady = 0;
    tile.contentState = Tile::NotRequested;
}

void C3DTLayer::applyRootTransform(Tile& tile, const Mat4& parentWorld)
{
    tile.worldTransform = parentWorld * tile.transform;
    tile.worldBox = emptyBox();
    if (!isEmpty(tile.boundingVolume))
        for (int i = 0; i < 8; ++i) {
            const Foundation::Vector3<double> p((i & 1) ? tile.boundingVolume.max.x : tile.boundingVolume.min.x,
                                                (i & 2) ? tile.boundingVolume.max.y : tile.boundingVolume.min.y,
                                                (i & 4) ? tile.boundingVolume.max.z : tile.boundingVolume.min.z);
            const Foundation::Vector3<double> q = tile.worldTransform.transformPoint(p);
            growBox(tile.worldBox, q.x, q.y, q.z);
        }
    tile.centre[0] = (tile.worldBox.min.x + tile.worldBox.max.x) / 2;
    tile.centre[1] = (tile.worldBox.min.y + tile.worldBox.max.y) / 2;
    tile.centre[2] = (tile.worldBox.min.z + tile.worldBox.max.z) / 2;
    if (reprojecting())
        tile.reprojectBox(mComposite->projection, layerProjection_);
    if (tile.loader && tile.contentState == Tile::Requested)
        cancelLoader(tile);
    if (reprojecting() && (tile.model || tile.pointCloud)) {
        // Reprojected content was moved with the old transform: load it again.
        uint64_t bytes = 0, contextBytes = 0;
        unloadContent(tile, bytes, contextBytes);
        totalBytes_ -= std::min(totalBytes_, bytes);
    } else if (tile.model) {
        Model::Mat4d placement;
        for (int i = 0; i < 16; ++i)
            placement[static_cast<size_t>(i)] = tile.worldTransform.m[i];
        for (const auto& mesh : tile.model->meshes)
            if (mesh)
                Model::ModelData::setPlacement(*mesh, placement);
        tile.model->updateBounds();
    }
    if (tile.pointCloud)
        tile.pointCloud->drawState.model = tile.worldTransform;
    for (const auto& child : tile.children)
        applyRootTransform(*child, tile.worldTransform);
}

void C3DTLayer::applyStyle(Tile& tile, BaseTile& base)
{
    if (!tile.visited)
        return;
    if (tile.model && base.style)
        applyStyleToModel(*tile.model, *base.style);
    if (tile.pointCloud) {
        // Rebuilt with the new style: the content loads again.
        tile.pointCloud.reset();
        tile.contentState = Tile::NotRequested;
        tile.contentReady = 0;
    }
    if (tile.loader && tile.contentState == Tile::Requested)
        cancelLoader(tile);
    for (const auto& child : tile.children)
        applyStyle(*child, base);
}

void C3DTLayer::invalidateLighting(Tile& tile)
{
    if (!tile.visited)
        return;
    if (tile.model)
        for (const auto& mesh : tile.model->meshes)
            if (mesh)
                for (Render::MeshBatch& batch : mesh->batches)
                    if (auto* info = static_cast<Render::ModelBatchData*>(const_cast<void*>(batch.material.style))) {
                        info->programSetIndex = -1;
                        info->declarationIndex = -1;
                    }
    for (const auto& child : tile.children)
        invalidateLighting(*child);
}

bool C3DTLayer::applyPendingOperations()
{
    if (!tileset_)
        return false;
    BaseTile& base = *tileset_;
    bool styleChange = false, lightingChange = false;
    for (const TilesetOperation& op : pending_) {
        switch (op.kind) {
        case TilesetOperation::SetRootTransform:
            skipNextUpdate_ = true;
            if (base.root) {
                base.root->transform = op.rootTransform;
                applyRootTransform(*base.root, Mat4());
            }
            break;
        case TilesetOperation::ChangeSettings:
            if (op.maximumScreenSpaceError != -1) {
                base.maximumScreenSpaceError = op.maximumScreenSpaceError;
                base.maximumScreenSpaceError2 = op.maximumScreenSpaceError * op.maximumScreenSpaceError;
            }
            if (op.exposure >= 0)
                base.shading.mExposure = static_cast<float>(op.exposure);
            if (op.hasColor)
                std::copy(op.lightColor, op.lightColor + 3, base.shading.mLightColor);
            if (op.hasDirection)
                std::copy(op.lightDirection, op.lightDirection + 3, base.shading.mLightDirection);
            if (op.forceDoubleSided >= 0)
                base.shading.mDoubleSided = op.forceDoubleSided != 0;
            if (op.useSun >= 0)
                base.shading.mUseSceneLightDirection = op.useSun != 0;
            if (op.enableLighting >= 0) {
                const bool unlit = op.enableLighting != 1;
                lightingChange = lightingChange || unlit != base.unlit;
                base.unlit = unlit;
                base.shading.mFlatShading = unlit;
            }
            if (op.styleChanged >= 0) {
                base.style = op.style;
                styleChange = true;
            }
            break;
        case TilesetOperation::SelectCell:
            if (op.cellId >= 0)
                base.selectedCell = op.cellId;
            break;
        default: break;
        }
    }
    pending_.clear();
    if (styleChange && base.root)
        applyStyle(*base.root, base);
    if (lightingChange && base.root)
        invalidateLighting(*base.root);
    return true;
}

// ------------------------------------------------------------------- walk ---

void C3DTLayer::computeScreenSpaceError(Tile& tile, const Foundation::Camera& camera) const
{
    const Box& b = tile.worldBox;
    const Foundation::Vector3<double>& c = camera.eye;
    const bool inside = c.x >= b.min.x && c.x <= b.max.x && c.y >= b.min.y && c.y <= b.max.y && c.z >= b.min.z &&
                        c.z <= b.max.z;
    if (inside) {
        tile.distance2 = 1;
        tile.inFrustum = 1;
    } else {
        const double dx = c.x - std::max(b.min.x, std::min(c.x, b.max.x));
        const double dy = c.y - std::max(b.min.y, std::min(c.y, b.max.y));
        const double dz = c.z - std::max(b.min.z, std::min(c.z, b.max.z));
        tile.distance2 = std::max(1e-12, dx * dx + dy * dy + dz * dz);
        tile.inFrustum = isEmpty(b) ? 0 : camera.frustum.intersectsBox(b) ? 1 : 0;
    }
    tile.visited = 1;
    tile.screenSpaceError2 = tile.geometricError * tile.geometricError * k2_ / tile.distance2;
}

float C3DTLayer::priorityOf(const Tile& tile) const
{
    double p;
    if (tile.refine == Tile::Replace) {
        const double range = previousFarthest_ - previousNearest_;
        p = 1.0 - (tile.distance2 - previousNearest_) / (range != 0 ? range : 1.0);
    } else {
        p = tile.screenSpaceError2 + 0.001;
    }
    if (tile.inFrustum)
        p *= 10;
    return static_cast<float>(p);
}

bool C3DTLayer::reprojecting() const
{
    Tarv::IProjection* view = mComposite ? mComposite->projection : nullptr;
    return view && layerProjection_ && view != layerProjection_ && view->name != "NONE" &&
           layerProjection_->name != "NONE";
}

bool C3DTLayer::requestContent(Tile& tile, BaseTile& base, const std::shared_ptr<Tileset>& context, float priority)
{
    if (tile.contentState != Tile::NotRequested || tile.contentUri.empty())
        return false;
    auto loader = std::make_shared<C3DTDataLoader>();
    loader->worldTransform = tile.worldTransform;
    loader->setShading(&base.shading);
    if (base.style) {
        loader->styleText = base.style->styleKey;
        loader->styleNormalVariables = base.style->normalVariables;
        loader->styleAttributeVariables = base.style->attributeVariables;
    }
    loader->priority = priority;
    if (reprojecting()) {
        loader->reproject = 1;
        loader->targetProjection = mComposite->projection;
        loader->sourceProjection = layerProjection_;
    }
    Resource::Request request;
    const bool relative = !tile.contentUriAbsolute && !(tile.contentUri.size() > 0 && tile.contentUri[0] == '/') &&
                          context && tile.contentUri.find("://") == std::string::npos;
    // Relative URIs are percent-encoded as tilers write them ("my%20tile.b3dm").
    request.url = relative ? Utils::joinUriPath(context->basePath, tile.contentUri) : tile.contentUri;
    request.flags = static_cast<uint8_t>(request.flags | Resource::Request::NoShare);
    Resource::ManagerLink* link = Resource::managerLink();
    if (!link)
        return false;
    tile.loader = loader;
    tile.contentState = Tile::Requested;
    link->load(loader, base.ownerId, request);
    return true;
}

bool C3DTLayer::expandTileset(Tile& tile)
{
    if (!tile.loader || !c3dtLoaderDone(*tile.loader) || !tile.loader->tileset)
        return false;
    std::shared_ptr<Tileset> context = tile.loader->tileset;
    if (c3dtDepthOf(tile) + kC3dtMaxDocumentDepth > kC3dtMaxTreeDepth) {
        Tarv::printMessage(Tarv::LogWarning, "3DTiles",
                           "tileset %s is not drawn: its tile lies %d levels deep, and tilesets are hung at most "
                           "%d levels deep (do its tilesets name each other in a loop?)",
                           tile.contentUri.c_str(), c3dtDepthOf(tile), kC3dtMaxTreeDepth - kC3dtMaxDocumentDepth);
        c3dtTileDone(tile);
        return false;
    }
    for (const auto& root : context->roots) {
        root->parent = &tile;
        tile.children.push_back(root);
    }
    tile.tilesetContext = context;
    tile.contentState = Tile::Done;
    tile.contentReady = 1;
    if (!context->roots.empty() && isEmpty(tile.worldBox))
        tile.worldBox = context->roots.front()->worldBox;
    if (Resource::ManagerLink* link = Resource::managerLink())
        link->cancel(tile.loader);
    tile.loader.reset();
    return true;
}

bool C3DTLayer::finishUnreadable(Tile& tile)
{
    // A document that was read but is no tileset (the loader has said so in
    // the log), or whose load failed (the load has): done, so that it is
    // neither walked nor asked for again.
    if (!tile.loader || !c3dtLoaderDone(*tile.loader) || tile.loader->tileset ||
        (tile.loader->kind != C3DTDataLoader::TilesetJson && !tile.loader->failed.load()))
        return false;
    c3dtTileDone(tile);
    return true;
}

void C3DTLayer::reportContentNotDrawn(const Tile& tile, const C3DTDataLoader& loader)
{
    // The host hears of it as of a loaded tileset: a tile that stays empty
    // is otherwise indistinguishable from one still loading.
    if (!mComposite)
        return;
    Json::Value callback(Json::objectValue);
    callback["action"] = "3DTileset-content-not-drawn";
    callback["layer-id"] = mId;
    callback["uri"] = tile.contentUri;
    callback["content-type"] = loader.kind == C3DTDataLoader::Instanced      ? "i3dm"
                               : loader.kind == C3DTDataLoader::Gltf         ? "gltf"
                               : loader.kind == C3DTDataLoader::BatchedModel ? "b3dm"
                                                                             : "cmpt";
    callback["message"] = loader.notDrawn;
    mComposite->sendCallback(callback);
}

bool C3DTLayer::activate(Tile& tile, BaseTile& base)
{
    if (!tile.loader || !c3dtLoaderDone(*tile.loader))
        return false;
    C3DTDataLoader& loader = *tile.loader;
    bool built = false;
    switch (loader.kind) {
    case C3DTDataLoader::BatchedModel:
        if (!loader.model) {
            // Refused when it was read (the log says why): done, so that it
            // is not asked for frame after frame.
            reportContentNotDrawn(tile, loader);
            built = true;
            break;
        }
        built = loader.buildModel(base.style);
        if (built) {
            tile.model = loader.model;
            if (base.style)
                applyStyleToModel(*tile.model, *base.style);
        }
        break;
    case C3DTDataLoader::Points:
        built = loader.buildPointCloud(shaderConfigs_, base.style);
        if (built)
            tile.pointCloud = loader.pointCloud;
        break;
    case C3DTDataLoader::Instanced:
    case C3DTDataLoader::Composite:
    case C3DTDataLoader::Gltf:
    case C3DTDataLoader::Nothing:
        // Not drawn, but done: not requested again until the tile is let go
        // and seen anew. A load that failed (named by the load) is done too:
        // waiting for it would ask for frames for ever.
        built = true;
        if (!loader.notDrawn.empty())
            reportContentNotDrawn(tile, loader);
        break;
    default: return false;
    }
    if (!built)
        return false;
    tile.contentSize = loader.contentSize;
    c3dtTileDone(tile);
    return true;
}

int32_t C3DTLayer::unloadContent(Tile& tile, uint64_t& bytes, uint64_t& contextBytes)
{
    if (tile.contentState == Tile::Done) {
        bytes += tile.contentSize;
        tile.contentSize = 0;
        if (tile.tilesetContext) {
            contextBytes += tile.tilesetContext->byteCounter;
            tile.tilesetContext->roots.clear();
            tile.children.clear();
            tile.tilesetContext.reset();
        }
        if (tile.model)
            tile.model->releaseResources();
        tile.model.reset();
        tile.pointCloud.reset();
    } else if (tile.loader) {
        if (Resource::ManagerLink* link = Resource::managerLink())
            link->cancel(tile.loader);
        tile.loader.reset();
    } else {
        return 0;
    }
    tile.contentReady = 0;
    tile.contentState = Tile::NotRequested;
    return 1;
}

int32_t C3DTLayer::unloadSubtree(Tile& tile, uint64_t& bytes, uint64_t& contextBytes)
{
    if (!tile.visited)
        return 0;
    int32_t n = unloadContent(tile, bytes, contextBytes);
    for (const auto& child : tile.children)
        n += unloadSubtree(*child, bytes, contextBytes);
    tile.visited = 0;
    return n;
}

void C3DTLayer::noteGeoradar(Tile& tile, const std::shared_ptr<Tileset>& context)
{
    if (tile.children.empty() || !tile.children.front()->georadar || !context)
        return;
    const Extensions::Georadar& g = *tile.children.front()->georadar;
    context->georadarTilesetId = g.tilesetId;
    context->firstCellIndex = g.cellRange[0];
    noteGeoradarTileset(static_cast<uint32_t>(g.tilesetId), g.cellRange[0]);
}

void C3DTLayer::noteGeoradarTileset(uint32_t tilesetId, int32_t firstCell)
{
    hasGeoradar_ = true;
    georadar_[tilesetId] = firstCell;
}

void C3DTLayer::walk(Tile& tile, int32_t parentRefine, const std::shared_ptr<Tileset>& context, BaseTile& base,
                     const Foundation::Camera& camera)
{
    computeScreenSpaceError(tile, camera);
    const double a = base.maximumScreenSpaceError2, b = tile.screenSpaceError2;
    const bool v = tile.inFrustum != 0;
    tile.fallback = 0;
    tile.render = 0;
    if (tile.distance2 < nearest_)
        nearest_ = tile.distance2;
    else if (tile.distance2 > farthest_)
        farthest_ = tile.distance2;
    if (parentRefine == Tile::Add)
        tile.render = 1;
    const std::shared_ptr<Tileset>& childContext = tile.tilesetContext ? tile.tilesetContext : context;
    if (b > a && (v || b > 8 * a)) {
        for (const auto& child : tile.children)
            walk(*child, tile.refine, childContext, base, camera);
        if (tile.children.empty())
            tile.render = 1;
    } else if (tile.tilesetContext) {
        for (const auto& child : tile.children)
            walk(*child, tile.refine, childContext, base, camera);
    } else {
        for (const auto& child : tile.children) {
            uint64_t bytes = 0, contextBytes = 0;
            counters_.unloaded += unloadSubtree(*child, bytes, contextBytes);
            totalBytes_ -= std::min(totalBytes_, bytes + contextBytes);
            if (context)
                context->byteCounter -= std::min(context->byteCounter, bytes);
        }
        if (b <= a && v)
            tile.render = 1;
    }
    if (tile.fallback)
        tile.render = 1;
    if (hasGeoradar_ && tile.tilesetContext) {
        const auto found = lookupTextures_.find(static_cast<uint32_t>(tile.tilesetContext->georadarTilesetId));
        if (found != lookupTextures_.end())
            tile.tilesetContext->lookupTexture = static_cast<int32_t>(found->second.texture);
    }
    if (v && !tile.tilesetContext) {
        if (tile.viewerRequestVolume) {
            const Box& r = *tile.viewerRequestVolume;
            const Foundation::Vector3<double>& c = camera.eye;
            const bool inside = c.x >= r.min.x && c.x <= r.max.x && c.y >= r.min.y && c.y <= r.max.y &&
                                c.z >= r.min.z && c.z <= r.max.z;
            if (!inside)
                return;
        }
        if (tile.render) {
            if (tile.model) {
                if (tile.model->visible) {
                    (tile.model->translucent ? transparent_ : opaque_).push_back(&tile);
                    if (hasGeoradar_ && context)
                        for (const auto& mesh : tile.model->meshes)
                            if (mesh)
                                for (Render::MeshBatch& batch : mesh->batches)
                                    if (auto* info = static_cast<Render::ModelBatchData*>(
                                            const_cast<void*>(batch.material.style))) {
                                        info->cellLookupTexture = static_cast<uint32_t>(context->lookupTexture);
                                        info->selectedCell = base.selectedCell - context->firstCellIndex;
                                    }
                }
            } else if (tile.pointCloud) {
                Render::RenderableKVTR& r = tile.pointCloud->renderable;
                if (r.pointsToDraw < r.pointCount) {
                    const auto step = static_cast<uint32_t>(std::floor(r.pointCount * revealFraction_));
                    r.pointsToDraw = std::min(r.pointCount, r.pointsToDraw + std::max<uint32_t>(1, step));
                    pointsRevealing_ = true;
                }
                points_.push_back(&tile);
            } else if (tile.parent && parentRefine != Tile::Add) {
                tile.parent->fallback = 1;
            }
        }
    }
    switch (tile.contentState) {
    case Tile::Requested: {
        loadsOpen_ = true;
        bool expanded = false;
        if (tile.contentType == 1 || tile.contentType == 3) {
            expanded = expandTileset(tile);
            if (expanded) {
                ++counters_.expanded;
                noteGeoradar(tile, tile.tilesetContext);
            } else if (finishUnreadable(tile)) {
                break;
            } else if (tile.loader) {
                tile.loader->priority = priorityOf(tile);
            }
        }
        if ((tile.contentType == 2 || tile.contentType == 3) && !expanded && tile.loader) {
            const uint64_t size = c3dtLoaderDone(*tile.loader) ? tile.loader->contentSize : 0;
            if (static_cast<double>(size + activatedThisFrame_) >= budget_ && activatedThisFrame_ != 0) {
                budgetExhausted_ = true;
            } else if (activate(tile, base)) {
                activatedThisFrame_ += size;
                totalBytes_ += size;
                if (context)
                    context->byteCounter += size;
                ++counters_.activated;
            } else if (tile.loader) {
                tile.loader->priority = priorityOf(tile);
            }
        }
        break;
    }
    case Tile::NotRequested: {
        bool ask = tile.contentType == 1 || tile.contentType == 3;
        // A leaf marked for drawing is drawn whatever its error: there is
        // nothing finer to wait for, so its content is asked for at once
        // (a one-tile tileset of a large error, a leaf seen from close by).
        if (!ask)
            ask = (tile.contentType == 2 && b <= 1.25 * a) || parentRefine == Tile::Add || tile.fallback ||
                  (tile.render && tile.children.empty());
        if (ask && requestContent(tile, base, context, priorityOf(tile)))
            ++counters_.requested;
        break;
    }
    default: break;
    }
}

void C3DTLayer::update(const Tarv::LayerUpdateArgs& args)
{
    if (!tileset_)
        return;
    if (skipNextUpdate_) {
        skipNextUpdate_ = false;
        return;
    }
    budgetExhausted_ = false;
    applyPendingOperations();
    BaseTile& base = *tileset_;
    const Foundation::Camera& camera = args.camera;
    cameraPosition_ = camera.eye;
    k_ = std::floor(camera.viewportWidth) / (2 * std::tan(camera.fov * 0.008726646259971648));
    k2_ = k_ * k_;
    for (auto* list : {&opaque_, &points_, &transparent_}) {
        const size_t capacity = list->size();
        list->clear();
        list->reserve(capacity);
    }
    pointsRevealing_ = false;
    loadsOpen_ = false;
    counters_ = Counters();
    if (camera.flags & 8u)
        cameraMoving_ = 3;
    else if (cameraMoving_ > 0)
        --cameraMoving_;
    budget_ = cameraMoving_ == 0 ? 33554432.0 : 4194304.0;
    activatedThisFrame_ = 0;
    Tile& root = *base.root;
    // The layer's own environment maps light its models once both are in.
    const uint32_t diffuse = diffuseEnvironment_ && diffuseEnvironment_->data ? diffuseEnvironment_->data->textureId : 0;
    const uint32_t specular =
        specularEnvironment_ && specularEnvironment_->data ? specularEnvironment_->data->textureId : 0;
    base.shading.mDiffuseEnvironmentMap = diffuse && specular ? diffuse : 0;
    base.shading.mSpecularEnvironmentMap = diffuse && specular ? specular : 0;
    base.shading.mSpecularMipCount = 10.0f;
    if (root.contentReady) {
        base.colorTableTexture = colorTableTexture_;
        base.shading.mColorMap = colorTableTexture_;
        root.fallback = 0;
        nearest_ = std::numeric_limits<double>::max();
        farthest_ = 0;
        walk(root, root.refine, root.tilesetContext, base, camera);
        if (nearest_ == farthest_) {
            previousNearest_ = 0;
            previousFarthest_ = 1;
        } else {
            previousNearest_ = nearest_;
            previousFarthest_ = farthest_;
        }
    } else {
        if (root.contentState == Tile::NotRequested)
            requestContent(root, base, nullptr, 1000.0f);
        if (root.loader && expandTileset(root)) {
            noteGeoradar(root, root.tilesetContext);
            if (mComposite) {
                Json::Value callback(Json::objectValue);
                callback["action"] = "3DTileset-loaded";
                callback["layer-id"] = mId;
                mComposite->sendCallback(callback);
            }
            markDirty();
        } else if (root.loader && c3dtLoaderDone(*root.loader) && !root.loader->tileset) {
            // An unreadable root document: nothing to walk, ask no more frames.
        } else if (root.loader) {
            markDirty();
        }
    }
    std::stable_sort(transparent_.begin(), transparent_.end(),
                     [](const Tile* x, const Tile* y) { return x->distance2 > y->distance2; });
    if (drawBoundingBoxes_)
        rebuildBoundingBoxes();
}

void C3DTLayer::render(const Tarv::LayerRenderArgs& args)
{
    // Only cell-divided tilesets take part in the element picks.
    const uint32_t pickReasons = Render::RenderReason::SELECTION | Render::RenderReason::SELECTIONPASS2;
    auto pickable = [&](Tarv::IRender::Renderable& r) {
        if (hasGeoradar_)
            r.renderReasonMask |= pickReasons;
        else
            r.renderReasonMask &= ~pickReasons;
    };
    if (clearDepth_)
        args.renderList.add(&depthClear_, mId, 1.0f, 0);
    for (Tile* tile : opaque_)
        for (const auto& mesh : tile->model->meshes)
            if (mesh && mesh->isReady()) {
                pickable(*mesh);
                args.renderList.add(mesh.get(), mId, 1.0f, 0);
            }
    for (Tile* tile : points_) {
        if (tile->parent && tile->parent->fallback)
            continue;
        Render::RenderableKVTR& r = tile->pointCloud->renderable;
        if (r.isReady()) {
            pickable(r);
            args.renderList.add(&r, mId, 1.0f, 0);
        }
    }
    for (Tile* tile : transparent_) {
        if (tile->parent && tile->parent->fallback)
            continue;
        for (const auto& mesh : tile->model->meshes) {
            if (!mesh || !mesh->isReady())
                continue;
            const Box box(Foundation::Vector3<double>(mesh->bounds[0], mesh->bounds[1], mesh->bounds[2]),
                          Foundation::Vector3<double>(mesh->bounds[3], mesh->bounds[4], mesh->bounds[5]));
            if (args.camera.frustum.intersectsBox(box)) {
                pickable(*mesh);
                args.renderList.add(mesh.get(), mId, 1.0f, 0);
            }
        }
    }
    if (drawBoundingBoxes_)
        for (const auto& box : boxes_)
            args.renderList.add(box.get(), mId, 1.0f, 0);
    // A root document that failed to load or to read is not loading: asking
    // for frames while it waits would ask for them for ever.
    bool loading = false;
    if (tileset_ && tileset_->root && !tileset_->root->contentReady && tileset_->root->loader) {
        const C3DTDataLoader& loader = *tileset_->root->loader;
        loading = !(c3dtLoaderDone(loader) && !loader.tileset);
    }
    if (continuousRendering_ || pointsRevealing_ || budgetExhausted_ || loading || counters_.requested > 0 ||
        counters_.activated > 0 || counters_.expanded > 0 || loadsOpen_)
        markDirty();
}

// ------------------------------------------------------------- bounding boxes ---

void C3DTLayer::discardBoundingBoxes()
{
    Tarv::RenderCore::IDevice* device = c3dtDevice();
    for (const auto& box : boxes_)
        if (device && box->vertexBuffer)
            device->destroyBuffer(box->vertexBuffer);
    boxes_.clear();
}

void C3DTLayer::rebuildBoundingBoxes()
{
    discardBoundingBoxes();
    Tarv::RenderCore::IDevice* device = c3dtDevice();
    if (!device || opaque_.empty() || !tileset_ || !tileset_->root)
        return;
    const double* c = tileset_->root->centre;
    struct Vertex {
        uint8_t rgba[4];
        float xyz[3];
    };
    std::vector<Vertex> vertices;
    for (const Tile* tile : opaque_) {
        const Box& b = tile->worldBox;
        auto corner = [&](int i) {
            Vertex v{{255, 255, 0, 255},
                     {static_cast<float>(((i & 1) ? b.max.x : b.min.x) - c[0]),
                      static_cast<float>(((i & 2) ? b.max.y : b.min.y) - c[1]),
                      static_cast<float>(((i & 4) ? b.max.z : b.min.z) - c[2])}};
            return v;
        };
        for (int i = 0; i < 8; ++i)
            for (int bit : {1, 2, 4})
                if (!(i & bit)) {
                    vertices.push_back(corner(i));
                    vertices.push_back(corner(i | bit));
                }
    }
    auto cloud = std::make_unique<Render::RenderableLineCloud>();
    cloud->vertexBuffer =
        device->createVertexBuffer(static_cast<uint32_t>(vertices.size() * sizeof(Vertex)), vertices.data(), false);
    cloud->vertexCount = static_cast<uint32_t>(vertices.size());
    cloud->primitive = Render::RenderableLineCloud::Lines;
    cloud->vertexArrayType = 0;
    cloud->options.lineWidth = 1.0f;
    cloud->modelMatrix.m[12] = c[0];
    cloud->modelMatrix.m[13] = c[1];
    cloud->modelMatrix.m[14] = c[2];
    cloud->depthWrite = true;
    if (cloud->vertexBuffer)
        boxes_.push_back(std::move(cloud));
}

} // namespace C3DT
