#include "FilterGraph/JitterProjection.h"

#include "FilterGraph/RenderServices.h"

namespace Tarv {
namespace FilterGraph {

namespace {

// Published values are read through the value resolution; one that a
// description froze would otherwise answer its snapshot for ever.
template <class T>
void publish(Value<T>& value, const T& v)
{
    value.set(v);
    if (value.isFrozen)
        value.frozenValue = v;
}

} // namespace

// In units of half the jitter size in pixels.
const double JitterProjection::kOffsets[10][2] = {
    {0.0, 0.0},            {-0.071377, -0.628415}, {0.200594, 0.871643}, {-0.446499, 0.025276},
    {0.763477, -0.130778}, {0.217196, -0.229839},  {-0.424561, 0.565462}, {0.480351, -0.818085},
    {0.418718, 0.353093},  {-0.696387, -0.46373},
};

ValueInterface* JitterProjection::getValue(const std::string& name)
{
    if (name == "filter-stack-simulation")
        return &filterStackSimulation;
    if (name == "filter-stack-simulation-jitter-projection")
        return &filterStackSimulationJitterProjection;
    if (name == "jitter-size")
        return &jitterSize;
    if (name == "jitter-x")
        return &jitterX;
    if (name == "jitter-y")
        return &jitterY;
    if (name == "projection-matrix")
        return &projectionMatrix;
    if (name == "jitter-center-projection")
        return &jitterCenterProjection;
    if (name == "reset-offset-index")
        return &resetOffsetIndex;
    return nullptr;
}

bool JitterProjection::evaluateActive(bool& active)
{
    if (!filterStackSimulation.get())
        return false;
    const bool wanted = filterStackSimulationJitterProjection.get();
    if (wanted == active)
        return false;
    active = wanted;
    return true;
}

void JitterProjection::render()
{
    const double size = jitterSize.get();
    const int width = renderServices ? renderServices->getWidth() : 0;
    const int height = renderServices ? renderServices->getHeight() : 0;
    // A zero-sized canvas has no pixels to jitter by.
    const double sx = width > 0 ? size / width : 0.0;
    const double sy = height > 0 ? size / height : 0.0;
    sequenceIndex = resetOffsetIndex.get() ? 0 : (sequenceIndex + 1) % 10;
    const double jx = sx * kOffsets[sequenceIndex][0];
    const double jy = sy * kOffsets[sequenceIndex][1];
    Mat44<double> shift;
    shift.translate(jx, jy, 0.0);
    publish(jitterX, static_cast<float>(jx));
    publish(jitterY, static_cast<float>(jy));

    Mat44<double> centre;
    const Value<Mat44<double>>* source =
        projectionMatrix.sources.empty() ? nullptr
                                         : dynamic_cast<const Value<Mat44<double>>*>(projectionMatrix.sources.front());
    if (source)
        centre = source->get();
    else
        centre = projectionMatrix.isFrozen ? projectionMatrix.frozenValue : projectionMatrix.value;
    // Unbound and untouched since the last frame, the matrix is our own jittered
    // output: jitter around the same centre instead of adding offsets up.
    if (!source && hasPublished && centre == lastPublished)
        centre = jitterCenterProjection.get();
    publish(jitterCenterProjection, centre);
    lastPublished = shift * jitterCenterProjection.get();
    publish(projectionMatrix, lastPublished);
    hasPublished = true;
    reportToDebugger({}, "", -1);
}

void JitterProjectionFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation", "reset-offset-index"};
    out.floatParameters = {"jitter-size"};
    out.mustOutputValues = {"projection-matrix", "jitter-center-projection", "jitter-x", "jitter-y"};
    out.mustInputValues = {"projection-matrix"};
    if (!withHelpText)
        return;
    out.roles = {"Support"};
    out.helpText = "Applies jittering to screenspace x and y components of the projection-matrix.";
    out.defaultNotZero["jitter-size"] = "1.5";
    out.minNotZero["jitter-size"] = "";
    out.maxNotOne["jitter-size"] = "";
    out.parameterHelpTexts["jitter-size"] = "How many pixels the jittering at maximum will have in both directions.";
}

} // namespace FilterGraph
} // namespace Tarv
