// Writes a generated cloud once at build time, for scenes whose clouds are
// too large to generate in every test run: `write-test-cloud FOLDER COUNT
// NODESIZE`. Beside "cloud" it writes "facts.json" with what the tests
// check against: the point count, the points of the query box of the layer
// scene, and a node away from that box whose file is left out (a missing
// node).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "PointCloudTest/CloudWriter.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: write-test-cloud FOLDER COUNT NODESIZE\n");
        return 1;
    }
    namespace fs = std::filesystem;
    const fs::path folder = argv[1];
    PointCloudTest::CloudSpec spec;
    spec.pointCount = std::strtoull(argv[2], nullptr, 10);
    spec.nodeSize = uint32_t(std::strtoul(argv[3], nullptr, 10));
    std::error_code ec;
    fs::remove_all(folder, ec);
    PointCloudTest::WrittenCloud cloud;
    std::string error;
    if (spec.pointCount == 0 || spec.nodeSize == 0 ||
        !PointCloudTest::writeCloud(folder / "cloud", spec, cloud, error)) {
        std::fprintf(stderr, "write-test-cloud: %s\n", error.empty() ? "bad count or node size" : error.c_str());
        return 1;
    }
    uint64_t inQueryBox = 0;
    for (const auto& p : cloud.points)
        inQueryBox += (p.x <= 255 && p.y <= 355) ? 1 : 0;
    // A node two levels below the top (drawn under any budget that holds
    // those levels) at the right edge, between a quarter and half way up.
    std::string missing;
    const uint64_t bias = uint64_t(1) << 31, quarter = uint64_t(1) << (spec.maxLevel - 2);
    for (const auto& n : cloud.nodes)
        if (n.level == spec.maxLevel - 2 && n.points > 0 && n.cell[0] == bias + 3 * quarter &&
            n.cell[1] == bias + quarter) {
            missing = n.path;
            break;
        }
    if (missing.empty() || !fs::remove(folder / "cloud" / missing.substr(1), ec)) {
        std::fprintf(stderr, "write-test-cloud: no node to leave out\n");
        return 1;
    }
    // Written last: its presence says the folder is complete.
    std::ofstream facts(folder / "facts.json.part");
    facts << "{\"point-count\": " << cloud.points.size() << ", \"query-box-points\": " << inQueryBox
          << ", \"node-count\": " << cloud.nodes.size() << ", \"missing-node\": \"" << missing << "\"}\n";
    facts.close();
    if (!facts || (fs::rename(folder / "facts.json.part", folder / "facts.json", ec), ec)) {
        std::fprintf(stderr, "write-test-cloud: cannot write the facts\n");
        return 1;
    }
    return 0;
}
