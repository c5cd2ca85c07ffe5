#include "Light/LightLayer.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stack>
#include <string>

#include "Compositing/Composite.h"
#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"
#include "Render/RenderList.h"
#include "RenderCore/IDevice.h"
#include "Resource/Manager.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "Tarv/JsonReports.h"
#include "context/IContext.h"

namespace Light {

namespace {

const char* const kOwner = "LightLayer";

uint32_t packComponent(double c, int shift)
{
    // Truncated toward zero; combined without masking, as the format has it.
    return static_cast<uint32_t>(static_cast<int32_t>(c * 255)) << shift;
}

void putFloat(uint8_t* out, float value)
{
    std::memcpy(out, &value, 4);
}

void putWord(uint8_t* out, uint32_t value)
{
    std::memcpy(out, &value, 4);
}

Render::IContext* currentContext()
{
    return Render::IContext::current();
}

} // namespace

uint32_t packColor(const double rgba[4])
{
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(rgba[i]) || std::fabs(rgba[i]) > 8e6)
            return 0;
    return packComponent(rgba[3], 24) | packComponent(rgba[2], 16) | packComponent(rgba[1], 8) |
           packComponent(rgba[0], 0);
}

// --- the layer ---

LightLayer::~LightLayer()
{
    for (auto& entry : clouds)
        if (entry.second->vertexBuffer != -1)
            if (Render::IContext* context = currentContext())
                if (Tarv::RenderCore::IDevice* device = context->getDevice())
                    device->destroyBuffer(static_cast<uint32_t>(entry.second->vertexBuffer));
}

Tarv::IBaseLayer* LightLayer::create(int32_t id)
{
    return new LightLayer(id);
}

bool LightLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (commands_.count(name))
        return dispatchCommand<LightLayer>(name, params, replies, commands_, *this);
    return IBaseLayer::executeCommand(name, params, replies);
}

void LightLayer::registerCommands()
{
    commands_["configure"] = &LightLayer::cmdConfigure;
    commands_["setMatrix"] = &LightLayer::cmdSetMatrix;
    commands_["addPointlightCloud"] = &LightLayer::cmdAddPointCloud;
    commands_["addSpotlightCloud"] = &LightLayer::cmdAddSpotCloud;
    commands_["remove"] = &LightLayer::cmdRemove;
    commands_["addPointlight"] = &LightLayer::cmdAddPointLight;
    commands_["addSpotlight"] = &LightLayer::cmdAddSpotLight;
    commands_["modifyPointlight"] = &LightLayer::cmdModifyPointLight;
    commands_["modifySpotlight"] = &LightLayer::cmdModifySpotLight;
    commands_["removePointlight"] = &LightLayer::cmdRemovePointLight;
    commands_["removeSpotlight"] = &LightLayer::cmdRemoveSpotLight;
    commands_["addLights"] = &LightLayer::cmdAddLights;
    projection = nullptr;
}

Render::RenderableLightCloud* LightLayer::cloud(int32_t id)
{
    const auto it = clouds.find(id);
    return it == clouds.end() ? nullptr : it->second.get();
}

void LightLayer::uploadCloud(Render::RenderableLightCloud& c)
{
    Render::IContext* context = currentContext();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return;
    if (c.vertexBuffer != -1)
        device->destroyBuffer(static_cast<uint32_t>(c.vertexBuffer));
    c.vertexBuffer = -1;
    if (!c.packedData.empty()) {
        const uint32_t id =
            device->createVertexBuffer(static_cast<uint32_t>(c.packedData.size()), c.packedData.data(), false);
        c.vertexBuffer = id == 0 ? -1 : static_cast<int32_t>(id);
    }
    c.dirty = false;
    if (c.vertexBuffer != -1)
        c.stateFlags |= Tarv::IRender::Renderable::kReady;
}

void LightLayer::render(const Tarv::LayerRenderArgs& args)
{
    for (auto& entry : clouds) {
        Render::RenderableLightCloud& c = *entry.second;
        if (c.dirty)
            uploadCloud(c);
        if (c.isReady())
            args.renderList.add(&c, mId, 1.0f, 0);
    }
}

void LightLayer::release()
{
    Render::IContext* context = currentContext();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    for (auto& entry : clouds)
        if (entry.second->vertexBuffer != -1) {
            if (device)
                device->destroyBuffer(static_cast<uint32_t>(entry.second->vertexBuffer));
            entry.second->vertexBuffer = -1;
        }
    clouds.clear();
    if (const std::shared_ptr<Resource::Manager>& manager = Resource::Manager::instance())
        for (const auto& load : loads)
            manager->cancel(load);
}

bool LightLayer::toCloud(const Render::RenderableLightCloud& c, const Vec3& position, const Vec3* direction, Vec3& p,
                         Vec3& d) const
{
    Tarv::vmath::Mat44<double> inverse;
    // A cloud placed by a singular matrix has no inverse: its lights cannot be placed.
    if (!c.modelMatrix.getInverse(inverse))
        return false;
    const double* m = inverse.m;
    p = Vec3(m[0] * position.x + m[4] * position.y + m[8] * position.z + m[12],
             m[1] * position.x + m[5] * position.y + m[9] * position.z + m[13],
             m[2] * position.x + m[6] * position.y + m[10] * position.z + m[14]);
    if (direction) {
        d = Vec3(m[0] * direction->x + m[4] * direction->y + m[8] * direction->z,
                 m[1] * direction->x + m[5] * direction->y + m[9] * direction->z,
                 m[2] * direction->x + m[6] * direction->y + m[10] * direction->z);
        if (d.dot(d) != 0)
            d = d.normalized();
    }
    return true;
}

bool LightLayer::writeRecord(Render::RenderableLightCloud& c, int32_t index, const Vec3& p, const Vec3* d,
                             uint32_t color, uint32_t specular, float range, float cone, int32_t& written)
{
    const uint32_t size = c.recordSize();
    size_t at = 0;
    if (index < 0) {
        at = c.packedData.size();
        c.packedData.resize(at + size);
    } else {
        if (static_cast<size_t>(index) >= c.recordCount())
            return false;
        at = static_cast<size_t>(index) * size;
    }
    uint8_t* out = &c.packedData[at];
    putWord(out, color);
    putFloat(out + 4, static_cast<float>(p.x));
    putFloat(out + 8, static_cast<float>(p.y));
    putFloat(out + 12, static_cast<float>(p.z));
    if (c.type == 1) {
        putFloat(out + 16, range);
        putWord(out + 20, specular);
    } else {
        putFloat(out + 16, static_cast<float>(d->x));
        putFloat(out + 20, static_cast<float>(d->y));
        putFloat(out + 24, static_cast<float>(d->z));
        putFloat(out + 28, range);
        putFloat(out + 32, cone);
        putWord(out + 36, specular);
    }
    written = static_cast<int32_t>(at / size);
    c.dirty = true;
    return true;
}

int32_t LightLayer::addPointLight(int32_t cloudId, int32_t reuseId, const Vec3& position, uint32_t color,
                                  uint32_t specular, float range)
{
    Render::RenderableLightCloud* c = cloud(cloudId);
    Vec3 p, d;
    if (!c || c->type != 1 || !toCloud(*c, position, nullptr, p, d))
        return -1;
    int32_t id = -1;
    if (!writeRecord(*c, reuseId, p, nullptr, color, specular, range, 0, id))
        return -1;
    if (reuseId < 0)
        ++c->lightCount;
    if (!binaryExportFilename.empty())
        writeBinaryExport();
    return id;
}

int32_t LightLayer::addSpotLight(int32_t cloudId, int32_t reuseId, const Vec3& position, const Vec3& direction,
                                 uint32_t color, uint32_t specular, float coneDegrees, float range)
{
    Render::RenderableLightCloud* c = cloud(cloudId);
    Vec3 p, d;
    if (!c || c->type != 2 || !toCloud(*c, position, &direction, p, d))
        return -1;
    int32_t id = -1;
    const float cone = coneDegrees * 0.017453292f;
    if (!writeRecord(*c, reuseId, p, &d, color, specular, range, cone, id))
        return -1;
    if (reuseId < 0)
        ++c->lightCount;
    if (!binaryExportFilename.empty())
        writeBinaryExport();
    return id;
}

bool LightLayer::modifyPointLight(int32_t cloudId, int32_t lightId, const Vec3& position, uint32_t color,
                                  uint32_t specular, float range)
{
    Render::RenderableLightCloud* c = cloud(cloudId);
    Vec3 p, d;
    int32_t id = -1;
    return c && c->type == 1 && lightId >= 0 && toCloud(*c, position, nullptr, p, d) &&
           writeRecord(*c, lightId, p, nullptr, color, specular, range, 0, id);
}

bool LightLayer::modifySpotLight(int32_t cloudId, int32_t lightId, const Vec3& position, const Vec3& direction,
                                 uint32_t color, uint32_t specular, float coneDegrees, float range)
{
    Render::RenderableLightCloud* c = cloud(cloudId);
    Vec3 p, d;
    int32_t id = -1;
    return c && c->type == 2 && lightId >= 0 && toCloud(*c, position, &direction, p, d) &&
           writeRecord(*c, lightId, p, &d, color, specular, range, coneDegrees * 0.017453292f, id);
}

// --- commands ---

namespace {

void reply(Json::Value& result, const char* key, const Json::Value& value)
{
    Tarv::resultMember(result, key) = value;
}

bool fail(Json::Value& result, const char* message, const char* flag = nullptr)
{
    reply(result, "error-message", message);
    if (flag)
        reply(result, flag, false);
    return false;
}

// Whether a light id was removed and waits on the cloud's free stack. Such
// an id is removed or modified only by mistake: a second removal would put
// it on the stack twice, and two later lights would share one record.
bool lightIdIsRemoved(std::stack<int32_t> freeIds, int32_t id)
{
    for (; !freeIds.empty(); freeIds.pop())
        if (freeIds.top() == id)
            return true;
    return false;
}

bool failRemovedLight(Json::Value& result, const char* command, int32_t lightId, int32_t cloudId)
{
    const std::string message = std::string(command) + ": light " + std::to_string(lightId) + " of light cloud " +
                                std::to_string(cloudId) + " was removed; it is given to the next light added.";
    Tarv::printMessage(Tarv::LogWarning, kOwner, "%s", message.c_str());
    reply(result, "error-message", message);
    return false;
}

// A list of numbers read in single precision, at most count of them; false
// when the key is missing or holds no array.
bool readNumbers(Json::Value& result, const Json::Value& params, const char* command, const char* key, double* out,
                 size_t count)
{
    const Json::Value* value = Tarv::findMember(params, key);
    if (!value || !value->isArray())
        return false;
    json_RealArrayFromFloat_Opt(result, params, kOwner, command, key, out, count);
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(out[i]))
            return false;
    return true;
}

} // namespace

bool LightLayer::cmdConfigure(const Json::Value& params, Json::Value& result)
{
    std::string name;
    json_String_Opt(result, params, kOwner, "configure", "projection", name);
    projection = name.empty() ? nullptr : Convertion::getProjection(name, true);
    json_String_Opt(result, params, kOwner, "configure", "binaryExportFilename", binaryExportFilename);
    return true;
}

bool LightLayer::cmdSetMatrix(const Json::Value& params, Json::Value& result)
{
    int32_t cloudId = -1;
    json_Int_Opt(result, params, kOwner, "setMatrix", "lightcloudId", cloudId);
    std::vector<double> numbers;
    if (const Json::Value* given = Tarv::findMember(params, "matrix"))
        if (given->isArray())
            for (const Json::Value& v : *given)
                numbers.push_back(v.isNumeric() ? static_cast<double>(v.asFloat()) : 0.0);
    const size_t groups = numbers.size() / 4;
    Tarv::vmath::Mat44<double> m;
    if (groups == 1) {
        const double x = numbers[0], y = numbers[1], z = numbers[2];
        if (!projection || projection->name != "EPSG:4978") {
            m.m[12] = x;
            m.m[13] = y;
            m.m[14] = z;
        } else {
            double p[3] = {x, y, z};
            if (projection->fromGlobal(p, true, 1)) {
                const Vec3 P(p[0], p[1], p[2]);
                const Vec3 up = P.length() > 0 ? P / P.length() : P;
                Vec3 east(-up.y, up.x, 0);
                if (east.length() != 0)
                    east = east.normalized();
                const Vec3 north = up.cross(east);
                const double columns[16] = {east.x, east.y, east.z, 0, north.x, north.y, north.z, 0,
                                            up.x,   up.y,   up.z,   0, P.x,     P.y,     P.z,     1};
                m = Tarv::vmath::Mat44<double>(columns);
            }
        }
    } else if (groups == 4) {
        if (projection)
            Tarv::printMessage(Tarv::LogInfo, nullptr, "LightLayer: Overriding projection.");
        std::copy(numbers.begin(), numbers.begin() + 16, m.m);
    } else {
        Tarv::printMessage(Tarv::LogInfo, nullptr, "LightLayer: Unknown transform");
    }
    matrix = m;
    bool any = false;
    for (auto& entry : clouds)
        if (cloudId == -1 || entry.first == cloudId) {
            entry.second->modelMatrix = m;
            any = true;
        }
    if (!any)
        return fail(result, "Lightcloud id not found when setting matrix.", "complete");
    reply(result, "complete", true);
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool LightLayer::addCloud(const Json::Value& params, Json::Value& result, int32_t type, const char* error)
{
    const char* command = type == 1 ? "addPointlightCloud" : "addSpotlightCloud";
    int32_t id = -1;
    json_Int_Opt(result, params, kOwner, command, "id", id);
    double color[4] = {0.1, 0.1, 0.1, 1.0}, specular[4] = {0.1, 0.1, 0.1, 1.0};
    json_RealArrayFromFloat_Opt(result, params, kOwner, command, "defaultColor", color, 4);
    json_RealArrayFromFloat_Opt(result, params, kOwner, command, "defaultSpecularColor", specular, 4);
    if (clouds.count(id))
        return fail(result, error);
    clouds[id] = std::make_unique<Render::RenderableLightCloud>(type, color, specular);
    reply(result, "valid", true);
    return true;
}

bool LightLayer::cmdAddPointCloud(const Json::Value& params, Json::Value& result)
{
    return addCloud(params, result, 1, "Error creating pointlight cloud.");
}

bool LightLayer::cmdAddSpotCloud(const Json::Value& params, Json::Value& result)
{
    return addCloud(params, result, 2, "Error creating spotlight cloud.");
}

bool LightLayer::cmdRemove(const Json::Value& params, Json::Value& result)
{
    int32_t id = -1;
    json_Int_Opt(result, params, kOwner, "remove", "id", id);
    const auto it = clouds.find(id);
    if (it == clouds.end())
        return fail(result, "Error removing light cloud.");
    if (it->second->vertexBuffer != -1)
        if (Render::IContext* context = currentContext())
            if (Tarv::RenderCore::IDevice* device = context->getDevice())
                device->destroyBuffer(static_cast<uint32_t>(it->second->vertexBuffer));
    clouds.erase(it);
    reply(result, "valid", true);
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool LightLayer::lightCommand(const Json::Value& params, Json::Value& result, bool spot, bool modify,
                              const char* command)
{
    int32_t cloudId = -1, lightId = -1;
    json_Int_Opt(result, params, kOwner, command, "lightcloudId", cloudId);
    if (modify)
        json_Int_Opt(result, params, kOwner, command, "id", lightId);
    double position[3] = {0, 0, 0}, direction[3] = {0, 0, 1};
    float angle = 45, range = 0;
    if (spot) {
        if (!json_Float(result, params, kOwner, command, "angle", angle) ||
            !json_Float(result, params, kOwner, command, "range", range))
            return false;
    } else if (!json_Float(result, params, kOwner, command, "range", range)) {
        return false;
    }
    // Where a light stands is not optional: without it there is no light to place.
    if (!readNumbers(result, params, command, "localPosition", position, 3) ||
        (spot && !readNumbers(result, params, command, "localDirection", direction, 3))) {
        Tarv::reportError(result, Tarv::LogError, "The %s command %s needs 'localPosition'%s: three numbers.",
                          kOwner, command, spot ? " and 'localDirection'" : "");
        return false;
    }
    Render::RenderableLightCloud* c = cloud(cloudId);
    if (!c)
        return fail(result, modify ? "Lightcloud id not found when modifying light instance."
                                   : "Lightcloud id not found when adding light instance.");
    double color[4], specular[4];
    std::copy(c->defaultColor, c->defaultColor + 4, color);
    std::copy(c->defaultSpecularColor, c->defaultSpecularColor + 4, specular);
    json_RealArrayFromFloat_Opt(result, params, kOwner, command, "color", color, 4);
    json_RealArrayFromFloat_Opt(result, params, kOwner, command, "specularColor", specular, 4);
    const Vec3 p(position[0], position[1], position[2]), d(direction[0], direction[1], direction[2]);
    if (modify && lightIdIsRemoved(c->freeIds, lightId))
        return failRemovedLight(result, command, lightId, cloudId);
    if (modify) {
        const bool ok = spot ? modifySpotLight(cloudId, lightId, p, d, packColor(color), packColor(specular), angle, range)
                             : modifyPointLight(cloudId, lightId, p, packColor(color), packColor(specular), range);
        if (!ok)
            return fail(result, "Error modifying light geometry.");
        reply(result, "valid", true);
    } else {
        exportFailure.clear();
        int32_t reuse = -1;
        if (!c->freeIds.empty() && c->type == (spot ? 2 : 1)) {
            reuse = c->freeIds.top();
            c->freeIds.pop();
        }
        const int32_t id = spot ? addSpotLight(cloudId, reuse, p, d, packColor(color), packColor(specular), angle, range)
                                : addPointLight(cloudId, reuse, p, packColor(color), packColor(specular), range);
        if (id < 0)
            return fail(result, "Error creating light geometry.");
        reply(result, "valid", true);
        reply(result, "id", id);
        // The light is in its cloud; the export that follows it is not.
        if (!exportFailure.empty())
            Tarv::appendReport(result, Tarv::LogWarning,
                               std::string(command) + ": light " + std::to_string(id) + " of light cloud " +
                                   std::to_string(cloudId) + " was added; the light export is not written: " +
                                   exportFailure);
    }
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool LightLayer::cmdAddPointLight(const Json::Value& params, Json::Value& result)
{
    return lightCommand(params, result, false, false, "addPointlight");
}

bool LightLayer::cmdAddSpotLight(const Json::Value& params, Json::Value& result)
{
    return lightCommand(params, result, true, false, "addSpotlight");
}

bool LightLayer::cmdModifyPointLight(const Json::Value& params, Json::Value& result)
{
    return lightCommand(params, result, false, true, "modifyPointlight");
}

bool LightLayer::cmdModifySpotLight(const Json::Value& params, Json::Value& result)
{
    return lightCommand(params, result, true, true, "modifySpotlight");
}

bool LightLayer::cmdRemovePointLight(const Json::Value& params, Json::Value& result)
{
    int32_t cloudId = -1, lightId = -1;
    json_Int_Opt(result, params, kOwner, "removePointlight", "lightcloudId", cloudId);
    json_Int_Opt(result, params, kOwner, "removePointlight", "id", lightId);
    Render::RenderableLightCloud* c = cloud(cloudId);
    if (!c)
        return fail(result, "Lightcloud id not found when modifying light instance.");
    if (c->type == 1 && lightIdIsRemoved(c->freeIds, lightId))
        return failRemovedLight(result, "removePointlight", lightId, cloudId);
    int32_t written = -1;
    if (c->type != 1 || lightId < 0 ||
        !writeRecord(*c, lightId, Vec3(0, 0, 0), nullptr, packColor(c->defaultColor),
                     packColor(c->defaultSpecularColor), 0, 0, written))
        return fail(result, "Error modifying to remove light geometry.");
    c->freeIds.push(lightId);
    reply(result, "valid", true);
    return true;
}

bool LightLayer::cmdRemoveSpotLight(const Json::Value& params, Json::Value& result)
{
    int32_t cloudId = -1, lightId = -1;
    json_Int_Opt(result, params, kOwner, "removeSpotlight", "lightcloudId", cloudId);
    json_Int_Opt(result, params, kOwner, "removeSpotlight", "id", lightId);
    Render::RenderableLightCloud* c = cloud(cloudId);
    if (!c)
        return fail(result, "Lightcloud id not found when removing light instance.");
    if (c->type == 2 && lightIdIsRemoved(c->freeIds, lightId))
        return failRemovedLight(result, "removeSpotlight", lightId, cloudId);
    int32_t written = -1;
    const Vec3 zero(0, 0, 0), up(0, 0, 1);
    if (c->type != 2 || lightId < 0 ||
        !writeRecord(*c, lightId, zero, &up, packColor(c->defaultColor), packColor(c->defaultSpecularColor), 0,
                     45 * 0.017453292f, written))
        return fail(result, "Error modifying to remove light geometry.");
    c->freeIds.push(lightId);
    reply(result, "valid", true);
    return true;
}

bool LightLayer::cmdAddLights(const Json::Value& params, Json::Value& result)
{
    std::string url;
    json_String_Opt(result, params, kOwner, "addLights", "lightsourcesUrl", url);
    reply(result, "valid", true);
    const std::shared_ptr<Resource::Manager>& manager = Resource::Manager::instance();
    if (url.empty() || !manager)
        return true;
    Resource::Request request;
    request.url = url;
    request.flags |= Resource::Request::NoShare;
    auto handler = std::make_shared<LightData>(*this);
    loads.push_back(handler);
    manager->loadWithHandler(handler, mComposite ? mComposite->getId() : -1, request);
    ++pendingLoads;
    return true;
}

// --- light files arriving ---

void LightData::settle()
{
    if (settled_)
        return;
    settled_ = true;
    if (layer_.pendingLoads > 0)
        --layer_.pendingLoads;
}

bool LightData::activate()
{
    if (settled_)
        return true;
    std::vector<uint8_t> bytes;
    {
        std::lock_guard<Threading::CriticalSection> guard(dataLock);
        bytes.swap(data);
    }
    // The reader counts the file out of the pending loads itself and asks for
    // a frame; a file that could not be read is not tried again.
    settled_ = true;
    layer_.readLightFile(bytes.data(), bytes.size());
    return true;
}

void LightData::onError()
{
    settle();
}

} // namespace Light
