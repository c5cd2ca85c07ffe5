#include "Manipulator/ManipulatorLayer.h"

#include <json/value.h>

#include <cmath>
#include <cstdio>

#include "Compositing/Composite.h"
#include "Model/ModelUtils.h"
#include "Model/GltfData.h"
#include "ResourceJobs/Handler.h"
#include "ResourceJobs/Request.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace Manipulator {

namespace {

const char* const kLayerOwner = "ManipulatorLayer";

// The lenient record reading of "models" and "set-axis-visible": members of
// a wrong type end the reading of the list; what was read until then counts.
struct AxisVisibility {
    std::string type;
    std::string axis;
    bool visible = true;
};

bool readText(const Json::Value& entry, const char* key, std::string& out)
{
    const Json::Value* v = Tarv::findMember(entry, key);
    if (!v)
        return true;
    if (!v->isString())
        return false;
    out = v->asString();
    return true;
}

bool readFlag(const Json::Value& entry, const char* key, bool& out)
{
    const Json::Value* v = Tarv::findMember(entry, key);
    if (!v)
        return true;
    if (!v->isBool())
        return false;
    out = v->asBool();
    return true;
}

bool readFloats(const Json::Value& entry, const char* key, const char* const* names, int count, float* out)
{
    const Json::Value* v = Tarv::findMember(entry, key);
    if (!v)
        return true;
    if (!v->isObject())
        return false;
    for (int i = 0; i < count; ++i) {
        const Json::Value* m = Tarv::findMember(*v, names[i]);
        if (!m)
            continue;
        if (!m->isNumeric())
            return false;
        out[i] = m->asFloat();
    }
    return true;
}

std::vector<AxisVisibility> readAxisVisibility(const Json::Value& params)
{
    std::vector<AxisVisibility> out;
    const Json::Value* list = Tarv::findMember(params, "set-axis-visible");
    if (!list || !list->isArray())
        return out;
    for (const Json::Value& entry : *list) {
        AxisVisibility a;
        const bool ok = entry.isObject() && readText(entry, "type", a.type) && readText(entry, "axis", a.axis) &&
                        readFlag(entry, "visible", a.visible);
        out.push_back(a);
        if (!ok)
            break;
    }
    return out;
}

void appendMatrix(Json::Value& out, const Mat& m)
{
    out = Json::Value(Json::arrayValue);
    for (int i = 0; i < 16; ++i)
        out.append(m[i]);
}

Json::Value xyz(double x, double y, double z)
{
    Json::Value v(Json::objectValue);
    v["x"] = x;
    v["y"] = y;
    v["z"] = z;
    return v;
}

} // namespace

ManipulatorLayer::ManipulatorLayer(int32_t id) : IBaseLayer(id)
{
    manipulators.rehash(8);
    manipulators.max_load_factor(1.0f);
}

ManipulatorLayer::~ManipulatorLayer()
{
    release();
}

Tarv::IBaseLayer* ManipulatorLayer::create(int32_t id)
{
    return new ManipulatorLayer(id);
}

bool ManipulatorLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (commands_.count(name))
        return dispatchCommand<ManipulatorLayer>(name, params, replies, commands_, *this);
    return IBaseLayer::executeCommand(name, params, replies);
}

void ManipulatorLayer::registerCommands()
{
    commands_["configure"] = &ManipulatorLayer::cmdConfigure;
    commands_["setManipulatorPosition"] = &ManipulatorLayer::cmdSetManipulatorPosition;
    commands_["setManipulatorOrientation"] = &ManipulatorLayer::cmdSetManipulatorOrientation;
    commands_["addCustomManipulator"] = &ManipulatorLayer::cmdAddCustomManipulator;
    commands_["addManipulator"] = &ManipulatorLayer::cmdAddManipulator;
    commands_["updateManipulator"] = &ManipulatorLayer::cmdUpdateManipulator;
    commands_["destroyManipulator"] = &ManipulatorLayer::cmdDestroyManipulator;
    commands_["setVisible"] = &ManipulatorLayer::cmdSetVisible;
    commands_["setAxisVisible"] = &ManipulatorLayer::cmdSetAxisVisible;
    commands_["showDebugInfo"] = &ManipulatorLayer::cmdShowDebugInfo;
    commands_["changeManipulator"] = &ManipulatorLayer::cmdChangeManipulator;
    commands_["setMovementLimiter"] = &ManipulatorLayer::cmdSetMovementLimiter;
    commands_["removeMovementLimiter"] = &ManipulatorLayer::cmdRemoveMovementLimiter;
    commands_["getManipulatorState"] = &ManipulatorLayer::cmdGetManipulatorState;
}

ManipulatorObject* ManipulatorLayer::find(const std::string& name)
{
    const auto it = manipulators.find(name);
    return it == manipulators.end() ? nullptr : it->second.get();
}

void ManipulatorLayer::markChanged()
{
    if (mComposite)
        mComposite->markDirty();
}

// ---------------------------------------------------------------------------
// Frame, input, drawing

void ManipulatorLayer::update(const Tarv::LayerUpdateArgs& args)
{
    bool changed = false, selection = false;
    const bool geocentric = mComposite && mComposite->isGeocentric();
    for (auto& entry : manipulators) {
        ManipulatorObject& m = *entry.second;
        m.state.update(args.camera, geocentric);
        m.updateModes();
        changed = m.state.takeChanged() || changed;
        selection = m.state.takeSelectionChanged() || selection;
    }
    if (!mComposite)
        return;
    if (changed && !manipulators.empty()) {
        Json::Value event(Json::objectValue);
        event["action"] = "manipulatorChanged";
        writeState(event["options"]);
        mComposite->sendCallback(event);
    }
    if (selection) {
        Json::Value event(Json::objectValue);
        event["action"] = "manipulatorSelectionChanged";
        Json::Value& options = event["options"];
        Json::Value& list = options["manipulators"];
        list = Json::Value(Json::arrayValue);
        for (const auto& entry : manipulators) {
            Json::Value item(Json::objectValue);
            item["name"] = entry.first;
            const std::vector<int32_t> types = entry.second->getModeTypes();
            if (types.size() == 1) {
                item["type"] = Mode::typeToString(types[0]);
            } else if (!types.empty()) {
                for (int32_t t : types)
                    item["type"].append(Mode::typeToString(t));
            }
            item["selected"] = entry.second->state.selectedAxis != kNoAxis;
            list.append(item);
        }
        options["layer-id"] = mId;
        mComposite->sendCallback(event);
    }
}

bool ManipulatorLayer::handleInput(const Tarv::LayerInputEvent& event)
{
    if (!mComposite)
        return false;
    for (auto& entry : manipulators)
        if (entry.second->handleInput(event, *mComposite)) {
            mComposite->markDirty();
            return true;
        }
    return false;
}

void ManipulatorLayer::render(const Tarv::LayerRenderArgs& args)
{
    for (auto& entry : manipulators)
        entry.second->render(args);
}

void ManipulatorLayer::release()
{
    for (auto& entry : manipulators)
        entry.second->clearModes();
    manipulators.clear();
    manipulators.rehash(8);
}

// ---------------------------------------------------------------------------
// State document

void ManipulatorLayer::writeTransform(const std::string& name, const ManipulatorObject& m, Json::Value& out) const
{
    const ManipulatorState& s = m.state;
    const int32_t fields = s.callbackFields;
    out["name"] = name;
    if (fields & ManipulatorState::TypeField) {
        const std::vector<int32_t> types = m.getModeTypes();
        if (types.size() == 1) {
            out["type"] = Mode::typeToString(types[0]);
        } else if (types.empty()) {
            out["type"] = Json::Value();
        } else {
            for (int32_t t : types)
                out["type"].append(Mode::typeToString(t));
        }
    }
    if (fields & ManipulatorState::MatrixField)
        appendMatrix(out["matrix"], s.transform);
    if (fields & ManipulatorState::OrientationField) {
        appendMatrix(out["orientation"], s.localFrame * s.orientation);
        appendMatrix(out["local-orientation"], s.orientation);
    }
    if (fields & ManipulatorState::ScaleField)
        out["scale"] = xyz(s.scale.x, s.scale.y, s.scale.z);
    if (mComposite && mComposite->hasProjection()) {
        const double p[3] = {s.position.x, s.position.y, s.position.z};
        double g[3];
        mComposite->projectedToGlobal(p, g);
        if (fields & ManipulatorState::Longitude)
            out["longitude"] = g[0];
        if (fields & ManipulatorState::Latitude)
            out["latitude"] = g[1];
        if (fields & ManipulatorState::Height)
            out["height"] = g[2];
    }
    if (fields & ManipulatorState::PositionField)
        out["position"] = xyz(s.position.x, s.position.y, s.position.z);
}

bool ManipulatorLayer::writeState(Json::Value& out) const
{
    if (manipulators.empty())
        return false;
    Json::Value& transforms = out["transforms"];
    transforms = Json::Value(Json::arrayValue);
    for (const auto& entry : manipulators) {
        Json::Value record(Json::objectValue);
        writeTransform(entry.first, *entry.second, record);
        transforms.append(record);
    }
    out["layer-id"] = mId;
    return true;
}

// ---------------------------------------------------------------------------
// Commands

bool ManipulatorLayer::getPositionFromJson(const Json::Value& params, Json::Value& result, Vec3& position)
{
    const char* c = "getPositionFromJson";
    if (!Tarv::findMember(params, "latitude") || !Tarv::findMember(params, "longitude")) {
        if (!Tarv::findMember(params, "position"))
            return false;
        // Coordinates the member does not give stay at 0.
        double p[3] = {0, 0, 0};
        JSON_Real3_Opt(result, params, kLayerOwner, c, "position", p);
        position = {p[0], p[1], p[2]};
        return true;
    }
    if (!mComposite || !mComposite->hasProjection())
        return false;
    double g[3] = {0, 0, 0};
    if (!json_Real(result, params, kLayerOwner, c, "longitude", g[0]) ||
        !json_Real(result, params, kLayerOwner, c, "latitude", g[1]))
        return false;
    json_Real_Opt(result, params, kLayerOwner, c, "height", g[2]);
    double p[3];
    mComposite->globalToProjected(g, p);
    position = {p[0], p[1], p[2]};
    return true;
}

bool ManipulatorLayer::getOrientationFromJson(const Json::Value& params, Json::Value& result, Mat& orientation,
                                              bool& changed)
{
    const char* c = "getOrientationFromJson";
    changed = false;
    if (Tarv::findMember(params, "roll") || Tarv::findMember(params, "pitch") || Tarv::findMember(params, "yaw")) {
        double roll = 0, pitch = 0, yaw = 0;
        json_Real_Opt(result, params, kLayerOwner, c, "roll", roll);
        json_Real_Opt(result, params, kLayerOwner, c, "pitch", pitch);
        json_Real_Opt(result, params, kLayerOwner, c, "yaw", yaw);
        const double k = 3.141592653589793 * 0.005555555555555556;
        // Roll about x first, then pitch about y, then yaw about z.
        orientation = Geometry::rotationFromAxisAngle({0, 0, 1}, yaw * k) *
                      Geometry::rotationFromAxisAngle({0, 1, 0}, pitch * k) *
                      Geometry::rotationFromAxisAngle({1, 0, 0}, roll * k);
        changed = true;
        return true;
    }
    const Json::Value* o = Tarv::findMember(params, "orientation");
    if (!o)
        return false;
    if (o->isArray() && o->size() == 16) {
        json_RealArray_Opt(result, params, kLayerOwner, c, "orientation", orientation.m, 16);
        changed = true;
    }
    return true;
}

ManipulatorObject& ManipulatorLayer::obtain(const std::string& name, bool& existed)
{
    auto it = manipulators.find(name);
    existed = it != manipulators.end();
    if (!existed)
        it = manipulators
                 .emplace(name, std::make_unique<ManipulatorObject>(mComposite ? mComposite->getId() : -1, mId))
                 .first;
    return *it->second;
}

bool ManipulatorLayer::cmdAddManipulator(const Json::Value& params, Json::Value& result)
{
    std::string name;
    if (!json_String(result, params, kLayerOwner, "addManipulator", "name", name))
        return false;
    bool existed = false;
    ManipulatorObject& m = obtain(name, existed);
    m.configure(params, result);
    m.setModesFromJSON(params, result);
    Vec3 position;
    if (getPositionFromJson(params, result, position))
        m.state.setPosition(position);
    Mat orientation = m.state.orientation;
    bool changed = false;
    if (getOrientationFromJson(params, result, orientation, changed) && changed)
        m.state.orientation = orientation;
    return true;
}

void ManipulatorLayer::applyAxisVisibility(ManipulatorObject& m, const Json::Value& params)
{
    for (const AxisVisibility& a : readAxisVisibility(params))
        m.state.setAxisVisible(axisFromString(a.axis), Mode::typeFromString(a.type), a.visible);
}

bool ManipulatorLayer::cmdAddCustomManipulator(const Json::Value& params, Json::Value& result)
{
    Tarv::resultMember(result, "valid") = false;
    std::string name;
    if (!json_String(result, params, kLayerOwner, "addCustomManipulator", "name", name))
        return false;
    bool existed = false;
    ManipulatorObject& m = obtain(name, existed);
    if (existed)
        Tarv::resultMember(result, "error-message") = "Manipulator name already exists.";
    m.configure(params, result);
    m.setModesFromJSON(params, result);
    for (int32_t type : m.getModeTypes())
        for (int a = 0; a < 3; ++a)
            m.state.setAxisVisible(a, type, false);
    Vec3 position;
    if (getPositionFromJson(params, result, position))
        m.state.setPosition(position);
    Mat orientation = m.state.orientation;
    bool changed = false;
    if (getOrientationFromJson(params, result, orientation, changed) && changed)
        m.state.orientation = orientation;

    bool accepted = false;
    const Json::Value* models = Tarv::findMember(params, "models");
    if (!models)
        return false;
    if (models->isArray()) {
        static const char* const kXyz[3] = {"x", "y", "z"};
        static const char* const kRgba[4] = {"r", "g", "b", "a"};
        for (const Json::Value& entry : *models) {
            std::string url, type, axis;
            bool billboard = false;
            float offset[3] = {0, 0, 0}, color[4] = {1, 1, 1, 1};
            const bool ok = entry.isObject() && readText(entry, "url", url) && readText(entry, "type", type) &&
                            readText(entry, "axis", axis) && readFlag(entry, "billboard", billboard) &&
                            readFloats(entry, "offset", kXyz, 3, offset) &&
                            readFloats(entry, "selection-color", kRgba, 4, color);
            const bool binary = Utils::endsWithNoCase(url, ".glb");
            if (!binary && !Utils::endsWithNoCase(url, ".gltf")) {
                Tarv::printMessage(Tarv::LogError, nullptr, "The model loader does not support the file type");
                Tarv::printMessage(Tarv::LogError, nullptr,
                                   "The handle model '%s' is neither a .gltf nor a .glb file: it, the later entries "
                                   "of \"models\" and \"set-axis-visible\" are skipped.",
                                   url.c_str());
                Tarv::resultMember(result, "error-message") = "The model loader does not support the file type";
                return accepted;  // later models and the axis list are skipped
            }
            std::shared_ptr<Model::GltfData> model = Model::GltfData::create(url);
            if (model) {
                const int32_t owner = mComposite ? mComposite->getId() : -1;
                model->priority = -1.0f;
                model->ownerId.store(owner);
                Resource::Request request;
                request.url = url;
                request.flags = static_cast<uint8_t>(request.flags | Resource::Request::NoShare);
                if (Resource::ManagerLink* link = Resource::managerLink())
                    link->load(model, owner, request);
                Tarv::resultMember(result, "valid") = true;
                accepted = true;
                m.state.setCustomModel(axisFromString(axis), Mode::typeFromString(type), model, billboard, offset,
                                       color);
            }
            if (!ok)
                break;
        }
    }
    applyAxisVisibility(m, params);
    return accepted;
}

bool ManipulatorLayer::cmdConfigure(const Json::Value& params, Json::Value& result)
{
    const auto add = [&](const Json::Value& one) {
        return Tarv::findMember(one, "models") ? cmdAddCustomManipulator(one, result) : cmdAddManipulator(one, result);
    };
    bool ok = true;
    if (params.isArray()) {
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "The Manipulator layer command syntax 'configure: [ .. ]' is deprecated ( but still "
                           "working ) as of 2020.03. Please put the new configurations in the new member array "
                           "called 'configurations' instead.");
        for (const Json::Value& one : params)
            ok = add(one) && ok;
    } else if (const Json::Value* list = Tarv::findMember(params, "configurations")) {
        if (list->isArray() || list->isObject())
            for (const Json::Value& one : *list)
                ok = add(one) && ok;
    } else {
        ok = add(params);
    }
    markChanged();
    return ok;
}

bool ManipulatorLayer::cmdSetManipulatorPosition(const Json::Value& params, Json::Value& result)
{
    std::string name;
    json_String_Opt(result, params, kLayerOwner, "setManipulatorPosition", "name", name);
    Vec3 position;
    if (!getPositionFromJson(params, result, position))
        return false;
    if (ManipulatorObject* m = find(name)) {
        m->state.setPosition(position);
        m->state.changed = true;
    } else {
        // The command answers true for a name it does not hold; the reply
        // says that it changed nothing.
        Tarv::reportError(result, Tarv::LogWarning,
                          "setManipulatorPosition: no manipulator is named '%s'; the position changed nothing.",
                          name.c_str());
    }
    markChanged();
    return true;
}

bool ManipulatorLayer::cmdSetManipulatorOrientation(const Json::Value& params, Json::Value& result)
{
    std::string name;
    json_String_Opt(result, params, kLayerOwner, "setManipulatorOrientation", "name", name);
    ManipulatorObject* m = find(name);
    Mat orientation = m ? m->state.orientation : Mat();
    bool changed = false;
    if (!getOrientationFromJson(params, result, orientation, changed))
        return false;
    if (m) {
        m->state.orientation = orientation;
        m->state.changed = true;
    } else {
        Tarv::reportError(result, Tarv::LogWarning,
                          "setManipulatorOrientation: no manipulator is named '%s'; the orientation changed nothing.",
                          name.c_str());
    }
    markChanged();
    return true;
}

bool ManipulatorLayer::cmdUpdateManipulator(const Json::Value& params, Json::Value& result)
{
    const char* c = "updateManipulator";
    std::string name;
    int32_t type = 0;
    float screenX = 0, screenY = 0, x = 0, y = 0;
    if (!json_String(result, params, kLayerOwner, c, "name", name) ||
        !json_Int(result, params, kLayerOwner, c, "type", type) ||
        !json_Float(result, params, kLayerOwner, c, "screenX", screenX) ||
        !json_Float(result, params, kLayerOwner, c, "screenY", screenY) ||
        !json_Float(result, params, kLayerOwner, c, "x", x) || !json_Float(result, params, kLayerOwner, c, "y", y))
        return false;
    if (type < 1 || type > 3)
        return false;
    bool answer = false;
    if (ManipulatorObject* m = find(name))
        if (mComposite)
            answer = m->handleScreenInput(type, screenX, screenY, x, y, *mComposite);
    markChanged();
    return answer;
}

bool ManipulatorLayer::cmdDestroyManipulator(const Json::Value& params, Json::Value& result)
{
    std::string name;
    if (!json_String(result, params, kLayerOwner, "destroyManipulator", "name", name))
        return false;
    const auto it = manipulators.find(name);
    if (it == manipulators.end())
        return false;
    manipulators.erase(it);
    markChanged();
    return true;
}

bool ManipulatorLayer::cmdSetVisible(const Json::Value& params, Json::Value& result)
{
    json_Bool_Opt(result, params, kLayerOwner, "setVisible", "visible", mVisible);
    markChanged();
    return true;
}

bool ManipulatorLayer::cmdSetAxisVisible(const Json::Value& params, Json::Value& result)
{
    std::string name;
    if (const Json::Value* n = Tarv::findMember(params, "name"))
        if (n->isString())
            name = n->asString();
    ManipulatorObject* m = find(name);
    if (!m)
        return false;
    applyAxisVisibility(*m, params);
    markChanged();
    return true;
}

bool ManipulatorLayer::cmdShowDebugInfo(const Json::Value&, Json::Value&)
{
    const auto printMatrix = [](const Mat& m, const char* format) {
        for (int r = 0; r < 4; ++r) {
            for (int k = 0; k < 4; ++k)
                std::printf(format, m[r * 4 + k]);
            std::printf("\n");
        }
    };
    for (const auto& entry : manipulators) {
        const ManipulatorState& s = entry.second->state;
        std::printf("-----------------\n");
        std::printf("Manipulator: %s\n", entry.first.c_str());
        std::printf("Transform: \n");
        printMatrix(s.transform, "  %4.4f  ");
        std::printf("Orientation: \n");
        printMatrix(s.localFrame, "%4.4f | ");
        std::printf("Inner Orientation: \n");
        printMatrix(s.orientation, "%4.4f | ");
        std::printf("Scale: \n");
        std::printf("x: %5.3f | y: %5.3f | z: %5.3f\n", s.scale.x, s.scale.y, s.scale.z);
        std::printf("Position XYZ:\n");
        std::printf("%4.10f | %4.10f | %4.10f | \n", s.position.x, s.position.y, s.position.z);
        std::printf("Position LLH:\n");
        std::printf("%4.10f | %4.10f | %4.10f | \n", s.geodeticPosition[0], s.geodeticPosition[1],
                    s.geodeticPosition[2]);
    }
    std::fflush(stdout);
    return true;
}

bool ManipulatorLayer::cmdChangeManipulator(const Json::Value& params, Json::Value& result)
{
    std::string name;
    json_String_Opt(result, params, kLayerOwner, "changeManipulator", "name", name);
    ManipulatorObject* m = find(name);
    if (!m)
        return false;
    m->setModesFromJSON(params, result);
    markChanged();
    return true;
}

bool ManipulatorLayer::cmdSetMovementLimiter(const Json::Value& params, Json::Value& result)
{
    std::string name;
    if (!json_String(result, params, kLayerOwner, "setMovementLimiter", "name", name))
        return false;
    if (!Tarv::findMember(params, "min") || !Tarv::findMember(params, "max")) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Three component 'min' and 'max' nodes are required.");
        return false;
    }
    // Coordinates a member does not give stay at 0.
    double min[3] = {0, 0, 0}, max[3] = {0, 0, 0};
    JSON_Real3_Opt(result, params, kLayerOwner, "setMovementLimiter", "min", min);
    JSON_Real3_Opt(result, params, kLayerOwner, "setMovementLimiter", "max", max);
    ManipulatorObject* m = find(name);
    if (!m) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Manipulator '%s' does not exist.", name.c_str());
        return false;
    }
    m->state.setMovementLimiter(min, max);
    markChanged();
    return true;
}

bool ManipulatorLayer::cmdRemoveMovementLimiter(const Json::Value& params, Json::Value& result)
{
    std::string name;
    if (!json_String(result, params, kLayerOwner, "removeMovementLimiter", "name", name))
        return false;
    ManipulatorObject* m = find(name);
    if (!m) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Manipulator '%s' does not exist.", name.c_str());
        return false;
    }
    m->state.removeMovementLimiter();
    markChanged();
    return true;
}

bool ManipulatorLayer::cmdGetManipulatorState(const Json::Value&, Json::Value& result)
{
    Json::Value state(Json::objectValue);
    if (!writeState(state))
        return false;
    Tarv::resultMember(result, "transforms") = state["transforms"];
    Tarv::resultMember(result, "layer-id") = state["layer-id"];
    return true;
}

} // namespace Manipulator
