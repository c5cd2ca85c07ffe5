// A tree file as the point-cloud layer takes it: parsed, joined into a master
// tree and selected from with a fixed camera and a small point budget.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "PointCloud/MasterTree.h"
#include "Tarv/EngineLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto tree = std::make_shared<KVTR::Tree>();
    if (!KVTR::parseTreeFile(data, size, *tree))
        return 0;
    KVTR::MasterTree master;
    if (!master.initialize(tree->header, tree->attributes, tree->attributeId) || !master.addSubtree(tree))
        return 0;
    Foundation::Camera camera;
    camera.setViewport(0, 0, 64, 64);
    camera.setPerspective(60, 0.1, 1e6);
    camera.lookAt({master.centre[0], master.centre[1], master.centre[2] + 10},
                  {master.centre[0], master.centre[1], master.centre[2]}, {0, 1, 0});
    camera.update();
    KVTR::DetailSettings settings;
    settings.pointBudget = 100000;
    std::vector<KVTR::SelectedNode> selected;
    uint32_t candidates = 0;
    master.selectNodes(camera, settings, selected, candidates);
    for (const KVTR::SelectedNode& s : selected) {
        (void)master.nodeUrl(s);
        (void)master.globalNodeIndex(s);
    }
    return 0;
}
