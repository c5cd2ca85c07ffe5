#include "FilterGraph/FilterGraphNode.h"

#include "FilterGraph/RenderServices.h"

#include <cmath>

namespace Tarv {
namespace FilterGraph {

namespace {

template <class T>
void queueInto(std::set<Value<T>*>& pending, Value<T>& v, int& count)
{
    if (pending.insert(&v).second)
        ++count;
}

template <class T>
T& currentOf(Value<T>& v)
{
    return v.getWritable();
}

// One scalar element toward its target; true when it arrived.
template <class T>
bool stepScalar(T& current, const T& target, T step)
{
    if (current < target) {
        current += step;
        if (current >= target) {
            current = target;
            return true;
        }
        return false;
    }
    if (current > target) {
        current -= step;
        if (!(current > target)) {
            current = target;
            return true;
        }
        return false;
    }
    return true;
}

bool stepValue(Value<int>& v, double delta)
{
    v.elapsed += static_cast<float>(delta);
    int& current = currentOf(v);
    bool finished = false;
    const int move = static_cast<int>(std::trunc(v.elapsed * v.speed));
    if (current < v.target) {
        current += move;
        if (current >= v.target) {
            current = v.target;
            finished = true;
        }
    } else if (current > v.target) {
        current -= move;
        if (current <= v.target) {
            current = v.target;
            finished = true;
        }
    } else {
        finished = true;
    }
    if (v.speed * v.elapsed >= 1.0f)
        v.elapsed = 0.0f;
    return finished;
}

bool stepValue(Value<float>& v, double delta)
{
    return stepScalar<float>(currentOf(v), v.target, static_cast<float>(delta) * v.speed);
}

bool stepValue(Value<double>& v, double delta)
{
    return stepScalar<double>(currentOf(v), v.target, delta * static_cast<double>(v.speed));
}

template <class T>
bool stepArray(Value<std::vector<T>>& v, T step)
{
    std::vector<T>& current = currentOf(v);
    bool allEqual = true;
    for (size_t i = 0; i < current.size() && i < v.target.size(); ++i)
        if (current[i] != v.target[i])
            allEqual = false;
    if (allEqual)
        return true;
    bool finished = false;
    for (size_t i = 0; i < current.size() && i < v.target.size(); ++i) {
        if (current[i] == v.target[i])
            continue;
        if (stepScalar<T>(current[i], v.target[i], step))
            finished = true;
    }
    return finished;
}

bool stepValue(Value<std::vector<float>>& v, double delta)
{
    return stepArray<float>(v, static_cast<float>(delta) * v.speed);
}

bool stepValue(Value<std::vector<double>>& v, double delta)
{
    return stepArray<double>(v, delta * static_cast<double>(v.speed));
}

template <class T>
void stepType(std::set<Value<T>*>& pending, std::set<Value<T>*>& running, double delta, int& count)
{
    std::vector<Value<T>*> finished;
    for (Value<T>* v : running)
        if (stepValue(*v, delta))
            finished.push_back(v);
    for (Value<T>* v : finished) {
        running.erase(v);
        --count;
    }
    for (Value<T>* v : pending)
        if (!running.insert(v).second)
            --count; // already running: it stays counted once
    pending.clear();
}

} // namespace

FilterGraphNode::FilterGraphNode() = default;
FilterGraphNode::~FilterGraphNode() = default;

void FilterGraphNode::reportToDebugger(std::vector<uint32_t> inputTextures, const char* /*label*/, int frameBuffer)
{
    if (!debugNode || debugNode == this || !renderServices)
        return;
    const uint32_t target = frameBuffer == -1 ? outputFrameBuffer : static_cast<uint32_t>(frameBuffer);
    const uint32_t color = renderServices->getFrameBufferColorTexture(target);
    const uint32_t depth = renderServices->getFrameBufferDepthTexture(target);
    debugNode->receiveDebugTexture(std::move(inputTextures), this, color, depth);
}

void FilterGraphNode::queueInterpolation(Value<int>& v) { queueInto(pendingInts, v, interpolatingCount); }
void FilterGraphNode::queueInterpolation(Value<float>& v) { queueInto(pendingFloats, v, interpolatingCount); }
void FilterGraphNode::queueInterpolation(Value<double>& v) { queueInto(pendingDoubles, v, interpolatingCount); }
void FilterGraphNode::queueInterpolation(Value<std::vector<float>>& v)
{
    queueInto(pendingFloatArrays, v, interpolatingCount);
}
void FilterGraphNode::queueInterpolation(Value<std::vector<double>>& v)
{
    queueInto(pendingDoubleArrays, v, interpolatingCount);
}

void FilterGraphNode::updateInterpolations(const double& deltaSeconds)
{
    stepType(pendingInts, runningInts, deltaSeconds, interpolatingCount);
    stepType(pendingFloats, runningFloats, deltaSeconds, interpolatingCount);
    stepType(pendingDoubles, runningDoubles, deltaSeconds, interpolatingCount);
    stepType(pendingFloatArrays, runningFloatArrays, deltaSeconds, interpolatingCount);
    stepType(pendingDoubleArrays, runningDoubleArrays, deltaSeconds, interpolatingCount);
}

} // namespace FilterGraph
} // namespace Tarv
