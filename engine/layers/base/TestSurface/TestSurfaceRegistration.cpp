#include "LayerBase/HeightSampling.h"
#include "TestSurface/TestMeshSurface.h"

namespace LayerBase {

namespace {

// At load: "TestMesh" layers become terrain of their composite's height sampling.
const bool gRegistered =
    (Compositing::HeightSamplingRegistry::addAdapter("TestMesh", &TestMeshSurface::create), true);

} // namespace

} // namespace LayerBase
