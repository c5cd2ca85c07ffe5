// Graph descriptions from outside: read against a manager that knows a node
// type with every parameter kind and a colour and depth input, then built,
// connected and compiled without a device.
#include "FilterGraph/FilterGraphManager.h"
#include "FilterGraph/FilterGraphTestSupport.h"
#include "FilterGraph/GraphDescription.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace FilterGraphTesting;
    static FilterGraphManager manager;
    static TestFactory plain(TestNodeBehaviour(), testCapabilities());
    static TestFactory reader(TestNodeBehaviour(), testCapabilities(true, true));
    static TestNodeBehaviour depthBehaviour = [] {
        TestNodeBehaviour b;
        b.needsDepth = true;
        return b;
    }();
    static TestFactory depthWriter(depthBehaviour, testCapabilities());
    static bool registered = [] {
        manager.registerFactory("test-node", &plain);
        manager.registerFactory("test-reader", &reader);
        manager.registerFactory("test-depth", &depthWriter);
        manager.registerFactory("white-noise", &plain);
        return true;
    }();
    (void)registered;
    static FakeRenderServices services;

    const std::string text(reinterpret_cast<const char*>(data), size);
    GraphDescription description = readGraphDescriptionText(text, manager);
    if (description.ok && description.records.size() <= 12) {
        manager.createGraph(description.graphId, description.records, &services);
        float delay = 0;
        manager.render(description.graphId, 1.0, delay);
        if (!description.records.empty()) {
            // A node switched off and on again recompiles before the next frame.
            manager.setNodeActive(description.graphId, description.records.back().name, false);
            manager.render(description.graphId, 1.1, delay);
            manager.setNodeActive(description.graphId, description.records.front().name, false);
            manager.setNodeActive(description.graphId, description.records.back().name, true);
            manager.render(description.graphId, 1.2, delay);
        }
        manager.destroyAllGraphs();
    }
    return 0;
}
