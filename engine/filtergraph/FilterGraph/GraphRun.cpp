// Per-frame execution of a compiled graph and parameter application.
#include "FilterGraph/Graph.h"

#include "FilterGraph/FilterGraphNode.h"
#include "FilterGraph/Log.h"
#include "FilterGraph/RenderServices.h"

#include <algorithm>

namespace Tarv {
namespace FilterGraph {

int Graph::update(std::vector<NodeCreateInfo>& records, double deltaSeconds, bool fullUpdate)
{
    int flags = 0;
    if (!built)
        return 0;
    if (const int error = renderServices->getDeviceError())
        logWarning("(FilterGraph) Warning: Device error %d prior to FilterGraph update.\n", error);
    prepareNodes();
    for (int k : order) {
        GraphEntry& entry = entries[k];
        FilterGraphNode* node = entry.node.get();
        if (fullUpdate && node->interpolatingCount != 0)
            node->updateInterpolations(deltaSeconds);
        node->update(deltaSeconds);
        if (const int error = renderServices->getDeviceError())
            logWarning("(FilterGraph) Warning: Device error %d after updating node %d.\n", error, entry.createIndex);
        int x = 0, y = 0, w = 0, h = 0;
        bool changed = false;
        if (node->getSegmentRegion(x, y, w, h, changed) && changed)
            flags |= Recompile;
        if (!fullUpdate)
            continue;
        bool active = entry.active;
        if (node->evaluateActive(active) && active != entry.active) {
            const bool now = active && !node->isUnsupported();
            if (entry.createIndex >= 0 && entry.createIndex < static_cast<int>(records.size()))
                records[entry.createIndex].active = now;
            entry.active = now;
            publishers.clear();
            flags |= node->hasOutputValues ? Reconnect : Recompile;
        }
        if (const int error = renderServices->getDeviceError())
            logWarning("(FilterGraph) Warning: Device error %d after evaluating active for node %d.\n", error,
                       entry.createIndex);
    }
    if (fullUpdate)
        for (GraphEntry& entry : entries)
            if (entry.active && !entry.node->validatePointers()) {
                logError("(FilterGraph) Error: Node %d fails pointer validation. Make sure all pointers have "
                         "values.\n",
                         entry.createIndex);
                return SwitchToErrorGraph;
            }
    return flags;
}

void Graph::prepareNodes()
{
    if (!needsPrepare)
        return;
    needsPrepare = false;
    const size_t from = prepareFrom;
    prepareFrom = 0;
    for (size_t position = from; position < order.size(); ++position) {
        GraphEntry& entry = entries[static_cast<size_t>(order[position])];
        if (entry.active)
            entry.node->prepare();
    }
}

bool Graph::render(float& redrawDelay, const std::string& dumpFolder, RenderErrorRecord& error)
{
    // A graph that changed while it updated was compiled after the update:
    // unprepared, its first frame would show nothing.
    prepareNodes();
    FilterGraphRenderInterfaceBase& rs = *renderServices;
    rs.errorFlag = false;
    rs.beginDebugGroup({}, 0, false, "", "Rendering FilterGraph: ", 0);
    redrawDelay = 999999.0f;
    const uint32_t defaultTarget = rs.getDefaultFrameBuffer();
    rs.clearFrameBuffer(defaultTarget, false, true, false);
    bool result = false;
    for (int k : order) {
        GraphEntry& entry = entries[k];
        if (!entry.active)
            continue;
        FilterGraphNode* node = entry.node.get();
        const uint32_t saved = node->outputFrameBuffer;
        const bool hasTarget = !node->hasNoOutputTarget();
        if (hasTarget) {
            if (node->outputFrameBuffer == 0)
                node->outputFrameBuffer = defaultTarget;
            rs.setSizeMultiplier(node->sizeMultiplier);
            for (uint32_t fb : node->temporaryFrameBuffers)
                rs.resizeToCanvas(fb);
            rs.resizeToCanvas(node->outputFrameBuffer);
            if (node->outputFrameBuffer == defaultTarget)
                rs.setFrameBuffer(defaultTarget);
            else if (node->writesToNewTarget())
                rs.clearFrameBuffer(node->outputFrameBuffer, true, false, false);
            else
                rs.setFrameBuffer(node->outputFrameBuffer);
            if (rs.errorFlag) {
                rs.errorFlag = false;
                node->outputFrameBuffer = saved;
                error.failed = true;
                logError("(FilterGraph) Error: Breaking render-loop due to error detected.\n");
                rs.setSizeMultiplier(1);
                return result;
            }
        }
        node->render();
        if (const int deviceError = rs.getDeviceError())
            logWarning("(FilterGraph) Warning: Device error %d after executing node %d.\n", deviceError,
                       entry.createIndex);
        if (hasTarget) {
            if (!dumpFolder.empty()) {
                const std::string base = dumpFolder + "\\FG_Node_" + std::to_string(entry.createIndex);
                rs.saveFrameBufferPng(base + "_RGB.png", base + "_ALPHA.png");
            }
            if (node->depthInColorFrameBuffer != 0) {
                rs.resizeToCanvas(node->depthInColorFrameBuffer);
                if (node->writesToNewTarget())
                    rs.clearFrameBuffer(node->depthInColorFrameBuffer, true, false, true);
                else
                    rs.setFrameBuffer(node->depthInColorFrameBuffer);
                if (node->renderDepthInColor() && !dumpFolder.empty())
                    rs.saveFrameBufferPng(dumpFolder + "\\FG_Node_" + std::to_string(entry.createIndex) +
                                              "_DEPTHINCOLOR.png",
                                          "");
                if (const int deviceError = rs.getDeviceError())
                    logWarning("(FilterGraph) Warning: Device error %d after rendering depth in color for node %d.\n",
                               deviceError, entry.createIndex);
            }
            node->outputFrameBuffer = saved;
        }
        float delay = 0.0f;
        if (node->interpolatingCount != 0) {
            redrawDelay = 0.0f;
            result = true;
        } else if (node->wantsRedraw(delay)) {
            redrawDelay = std::min(redrawDelay, delay);
            result = true;
        }
        if (rs.errorFlag) {
            rs.errorFlag = false;
            error.failed = true;
            logError("(FilterGraph) Error: Breaking render-loop due to error detected after node executed.\n");
            rs.setSizeMultiplier(1);
            return result;
        }
        if (debugEntry >= 0 && entries[debugEntry].active)
            entries[debugEntry].node->afterNodeRendered();
    }
    rs.setSizeMultiplier(1);
    return result;
}

void Graph::renderDepthReadback()
{
    if (const int error = renderServices->getDeviceError())
        logWarning("(FilterGraph) Warning: Device error %d prior to FilterGraph renderDepthReadback.\n", error);
    renderServices->beginDebugGroup({}, 0, false, "", "Rendering FilterGraph depthReadback: ", 0);
    for (int k : order)
        if (entries[k].active)
            entries[k].node->renderDepthReadback();
}

// ---------------------------------------------------------------------------
// Parameters

namespace {

struct SetContext {
    FilterGraphNode* node;
    int createIndex;
    const std::string& type;
    float speed;
    bool relative;
};

template <class T>
T addRelative(const T& current, const T& given)
{
    return current + given;
}

template <class T>
std::vector<T> addRelative(const std::vector<T>& current, const std::vector<T>& given)
{
    std::vector<T> out = given;
    for (size_t i = 0; i < out.size() && i < current.size(); ++i)
        out[i] = current[i] + given[i];
    return out;
}

template <class T>
size_t lengthOf(const T&)
{
    return 0;
}
template <class T>
size_t lengthOf(const std::vector<T>& v)
{
    return v.size();
}
template <class T>
constexpr bool isArray(const T*)
{
    return false;
}
template <class T>
constexpr bool isArray(const std::vector<T>*)
{
    return true;
}

// 1: done, 0: skipped silently, -1: error (reported).
template <class T>
int interpolate(SetContext& ctx, const std::string& name, const T& given)
{
    Value<T>* value = dynamic_cast<Value<T>*>(ctx.node->getValue(name));
    if (!value)
        return 0;
    const T current = value->isFrozen ? value->frozenValue : value->get();
    const T target = ctx.relative ? addRelative(current, given) : given;
    if (isArray(static_cast<const T*>(nullptr)) && lengthOf(target) != lengthOf(current)) {
        logError("(FilterGraph) Error: Wrong array size specified as interpolation target (%d elements) but value "
                 "interface '%s' of node %d (%s) expects %d elements.\n",
                 static_cast<int>(lengthOf(target)), name.c_str(), ctx.createIndex, ctx.type.c_str(),
                 static_cast<int>(lengthOf(current)));
        return -1;
    }
    if (ctx.node->setParameter(name, target)) {
        value->freeze();
        value->frozenValue = target;
        ctx.node->setParameter(name, current);
        value->freeze();
    }
    value->value = current;
    value->isSet = true;
    value->target = target;
    value->speed = ctx.speed;
    ctx.node->queueInterpolation(*value);
    return 1;
}

template <class T>
bool setNow(SetContext& ctx, const std::string& name, const T& given, const char* typeWords)
{
    if (ctx.node->setParameter(name, given))
        return true;
    ValueInterface* any = ctx.node->getValue(name);
    if (!any) {
        logError("(FilterGraph) Error: Unable to set parameter '%s' of node %d (%s).\n", name.c_str(), ctx.createIndex,
                 ctx.type.c_str());
        return false;
    }
    Value<T>* value = dynamic_cast<Value<T>*>(any);
    if (!value) {
        logError("(FilterGraph) Error: value interface '%s' of node %d (%s) is of wrong type, should be %s.\n",
                 name.c_str(), ctx.createIndex, ctx.type.c_str(), typeWords);
        return false;
    }
    value->set(given);
    return true;
}

template <bool Interpolates, class T>
bool applyList(SetContext& ctx, const NamedList<T>& list, const char* typeWords)
{
    for (const auto& item : list) {
        bool ok = true;
        int done = 0;
        if constexpr (Interpolates) {
            if (ctx.speed <= 0.0f) {
                // A relative change without interpolation still adds to the
                // current value, as the stored record does.
                T given = item.second;
                if (ctx.relative)
                    if (auto* value = dynamic_cast<Value<T>*>(ctx.node->getValue(item.first)))
                        given = addRelative(value->isFrozen ? value->frozenValue : value->get(), item.second);
                ok = setNow(ctx, item.first, given, typeWords);
                if (ValueInterface* v = ctx.node->getValue(item.first))
                    v->freeze();
                if (!ok)
                    return false;
                continue;
            }
            done = interpolate(ctx, item.first, item.second);
            if (done < 0)
                return false;
            // An interpolated name the node lacks is skipped without a message.
            if (done == 0) {
                if (ValueInterface* v = ctx.node->getValue(item.first))
                    v->freeze();
                continue;
            }
        } else {
            ok = setNow(ctx, item.first, item.second, typeWords);
        }
        if (ValueInterface* v = ctx.node->getValue(item.first))
            v->freeze();
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

bool Graph::setParameters(const NodeCreateInfo& record, int entryIndex, float speed, bool relative)
{
    if (entryIndex < 0 || entryIndex >= static_cast<int>(entries.size()) || !entries[entryIndex].node)
        return false;
    GraphEntry& entry = entries[entryIndex];
    SetContext ctx{entry.node.get(), entry.createIndex, entry.node->typeName, speed, relative};
    // Messages name the node's type as its creation record gives it.
    return applyList<true>(ctx, record.intParameters, "int") &&
           applyList<false>(ctx, record.boolParameters, "bool") &&
           applyList<true>(ctx, record.floatParameters, "float") &&
           applyList<true>(ctx, record.doubleParameters, "double") &&
           applyList<false>(ctx, record.stringParameters, "std::string") &&
           applyList<true>(ctx, record.floatArrayParameters, "std::vector<float>") &&
           applyList<true>(ctx, record.doubleArrayParameters, "std::vector<double>") &&
           applyList<false>(ctx, record.intSetParameters, "std::set<int>") &&
           applyList<false>(ctx, record.intArrayParameters, "std::vector<int>") &&
           applyList<false>(ctx, record.mat44DoubleParameters, "Tarv::vmath::mat44d") &&
           applyList<false>(ctx, record.mat44FloatParameters, "Tarv::vmath::mat44f") &&
           applyList<false>(ctx, record.vec4FloatParameters, "Tarv::vmath::vec4f") &&
           applyList<false>(ctx, record.vec4FloatArrayParameters, "std::vector<Tarv::vmath::vec4f>") &&
           applyList<false>(ctx, record.vec3FloatParameters, "Tarv::vmath::vec3f") &&
           applyList<false>(ctx, record.vec3FloatArrayParameters, "std::vector<Tarv::vmath::vec3f>") &&
           applyList<false>(ctx, record.vec4DoubleParameters, "Tarv::vmath::vec4d") &&
           applyList<false>(ctx, record.vec3DoubleParameters, "Tarv::vmath::vec3d");
}

} // namespace FilterGraph
} // namespace Tarv
