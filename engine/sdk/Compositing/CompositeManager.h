#pragma once

// The process-wide registry of composites: owns them, hands them out by id,
// records each one's context, keeps the window new composites start with and
// the tables of which filter graphs draw which composites.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Threading/CriticalSection.h"

namespace Compositing {

class Composite;

class CompositeManager {
public:
    // Makes the composites; the default builds a Compositing::Composite.
    using CompositeFactory = std::unique_ptr<Composite> (*)(int32_t compositeId, int32_t contextId);

    struct Window {
        int32_t width = 0;
        int32_t height = 0;
        int32_t x = 0;
        int32_t y = 0;
    };

    CompositeManager();
    ~CompositeManager();
    CompositeManager(const CompositeManager&) = delete;
    CompositeManager& operator=(const CompositeManager&) = delete;

    static void create();
    static std::shared_ptr<CompositeManager> instance();
    static void destroy();
    static void setCompositeFactory(CompositeFactory factory);

    // -1 and the context-id range (0x40000000 and up) are not composite ids.
    static bool isValidCompositeId(int32_t compositeId);

    bool createComposite(int32_t compositeId, int32_t contextId);
    bool destroyComposite(int32_t compositeId);
    void destroyAllComposites();
    Composite* getComposite(int32_t compositeId);
    // The ids of the visible composites, ascending.
    std::vector<int32_t> visibleComposites() const;
    void setDefaultWindow(int32_t x, int32_t y, int32_t width, int32_t height);
    const Window& getDefaultWindow() const { return defaultWindow; }

    void registerGraphComposites(int32_t contextId, int32_t graphId, const std::string& nodeName,
                                 const std::set<int32_t>& compositeIds);
    void unregisterGraph(int32_t contextId, int32_t graphId);
    void getGraphsForComposite(int32_t contextId, int32_t compositeId, std::set<int32_t>& graphIds);

    // The composite ids of a context, ascending.
    std::vector<int32_t> compositesOfContext(int32_t contextId) const;

    std::map<int32_t, std::unique_ptr<Composite>> composites;
    int32_t nonClearingComposites = 0;
    Threading::CriticalSection lock;
    Window defaultWindow;
    std::map<int32_t, int32_t> compositeContexts;
    std::map<int32_t, std::map<int32_t, std::map<std::string, std::set<int32_t>>>> graphNodeComposites;
    std::map<int32_t, std::map<int32_t, std::set<int32_t>>> compositeGraphs;
    std::map<int32_t, std::set<int32_t>> contextGraphs;
};

} // namespace Compositing
