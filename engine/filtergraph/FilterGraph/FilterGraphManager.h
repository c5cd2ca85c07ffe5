#pragma once

// The filter graphs of one render context: graphs by id with their creation
// records, active flags and pending changes, one canvas, the node factories
// by type name, the shared node state and the white-noise error graph.

#include "FilterGraph/Types.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Tarv {
namespace FilterGraph {

class FilterGraphNode;
class FilterGraphNodeFactory;
class FilterGraphRenderInterfaceBase;
struct DebugOverlayState;

class FilterGraphManager {
public:
    FilterGraphManager();
    virtual ~FilterGraphManager();
    FilterGraphManager(const FilterGraphManager&) = delete;
    FilterGraphManager& operator=(const FilterGraphManager&) = delete;

    virtual bool render(int graphId, double seconds, float& redrawDelay);
    virtual void renderDepthReadback(int graphId);

    bool createGraph(int graphId, const std::vector<NodeCreateInfo>& records,
                     FilterGraphRenderInterfaceBase* renderServices);
    // A built graph that is a chain of sections followed by the closing
    // nodes its build added takes one more section before those: the index
    // its first record gets (-1 when the graph cannot grow this way), and the
    // insertion of records numbered from there. False when the graph could
    // not take them; it is then half changed and to be destroyed.
    int sectionInsertPoint(int graphId) const;
    bool extendGraph(int graphId, std::vector<NodeCreateInfo> section);
    bool destroyGraph(int graphId);
    bool destroyAllGraphs();
    void getGraphIds(std::set<int>& ids) const;
    bool hasGraphs() const;
    void setGraphActive(int graphId, bool active);
    void setCanvas(int graphId, std::vector<int> canvas);
    bool setNodeActive(int graphId, const std::string& nodeName, bool active);
    bool setNodeParameters(int graphId, const std::string& nodeName, const NodeCreateInfo& params, float speed,
                           bool relative);
    bool getNodeCreateInfo(int graphId, const std::string& nodeName, NodeCreateInfo& out) const;

    // Node factory registry; factories are owned by whoever registers them.
    bool registerFactory(const std::string& name, FilterGraphNodeFactory* factory);
    bool unregisterFactory(const std::string& name);
    void getFactoryNames(std::set<std::string>& names) const;
    bool describeNodeType(const std::string& name, FilterGraphNodeCapabilities& out, bool withHelpText) const;
    FilterGraphNode* createNode(const std::string& name) const;
    DebugOverlayState* getDebugOverlayState();

    void enableProfileNode();
    void enableDebugDrawNode();
    void setDumpFolder(const std::string& folder);

    // Read by tests and the render path.
    void getCanvas(int out[4]) const;
    bool isGraphActive(int graphId) const;
    const std::vector<NodeCreateInfo>* getDescription(int graphId) const;
    int getPendingChanges(int graphId) const;
    double getFrameDelta() const;

    bool filterStackSimulation = false;

private:
    struct State;
    void releaseOverlayTexture();
    void buildErrorGraph(int graphId);
    void replaceWithErrorGraph(int graphId);
    static NodeCreateInfo errorRecord();
    std::unique_ptr<State> state;
};

} // namespace FilterGraph
} // namespace Tarv
