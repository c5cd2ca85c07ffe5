#include "Compositing/CompositeManager.h"

#include <mutex>

#include "Compositing/Composite.h"
#include "Render/IComposite.h"
#include "Tarv/EngineLog.h"

namespace Compositing {

namespace {

// Never destroyed, so a host's exit handlers still find the slot.
std::shared_ptr<CompositeManager>& managerSlot()
{
    static auto* slot = new std::shared_ptr<CompositeManager>;
    return *slot;
}

std::unique_ptr<Composite> makeComposite(int32_t compositeId, int32_t contextId)
{
    return std::make_unique<Composite>(compositeId, contextId, true);
}

// How the render passes find a composite by id.
Tarv::IComposite* findForPasses(int32_t compositeId)
{
    auto manager = CompositeManager::instance();
    return manager ? manager->getComposite(compositeId) : nullptr;
}

CompositeManager::CompositeFactory gFactory = makeComposite;

} // namespace

CompositeManager::CompositeManager() = default;
CompositeManager::~CompositeManager() = default;

void CompositeManager::create()
{
    if (!managerSlot())
        managerSlot() = std::make_shared<CompositeManager>();
    Render::setCompositeFinder(findForPasses);
}

std::shared_ptr<CompositeManager> CompositeManager::instance()
{
    return managerSlot();
}

void CompositeManager::destroy()
{
    std::shared_ptr<CompositeManager>& slot = managerSlot();
    if (!slot)
        return;
    slot->destroyAllComposites();
    slot.reset();
}

void CompositeManager::setCompositeFactory(CompositeFactory factory)
{
    gFactory = factory ? factory : makeComposite;
}

bool CompositeManager::isValidCompositeId(int32_t compositeId)
{
    return compositeId != -1 && !(compositeId >= 0 && (compositeId & 0x40000000) != 0);
}

bool CompositeManager::createComposite(int32_t compositeId, int32_t contextId)
{
    std::lock_guard<Threading::CriticalSection> guard(lock);
    if (composites.count(compositeId)) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Composite with id %d already exist", compositeId);
        return false;
    }
    if (!isValidCompositeId(compositeId)) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Composite id %d is not valid", compositeId);
        return false;
    }
    std::unique_ptr<Composite> composite = gFactory(compositeId, contextId);
    if (!composite)
        return false;
    composite->setViewport(defaultWindow.x, defaultWindow.y, defaultWindow.width, defaultWindow.height);
    composites[compositeId] = std::move(composite);
    compositeContexts[compositeId] = contextId;
    return true;
}

bool CompositeManager::destroyComposite(int32_t compositeId)
{
    std::lock_guard<Threading::CriticalSection> guard(lock);
    const auto it = composites.find(compositeId);
    if (it == composites.end()) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Cannot find Composite with id %d", compositeId);
        return false;
    }
    std::unique_ptr<Composite> composite = std::move(it->second);
    composites.erase(it);
    composite->release();
    composite.reset();
    compositeContexts.erase(compositeId);
    return true;
}

void CompositeManager::destroyAllComposites()
{
    std::lock_guard<Threading::CriticalSection> guard(lock);
    // Every composite is released before the first is deleted: a release may
    // still reach the others.
    for (auto& entry : composites)
        entry.second->release();
    for (auto& entry : composites)
        entry.second.reset();
    composites.clear();
    compositeContexts.clear();
}

Composite* CompositeManager::getComposite(int32_t compositeId)
{
    std::lock_guard<Threading::CriticalSection> guard(lock);
    const auto it = composites.find(compositeId);
    return it == composites.end() ? nullptr : it->second.get();
}

std::vector<int32_t> CompositeManager::visibleComposites() const
{
    std::vector<int32_t> ids;
    for (const auto& entry : composites)
        if (entry.second->isVisible())
            ids.push_back(entry.first);
    return ids;
}

void CompositeManager::setDefaultWindow(int32_t x, int32_t y, int32_t width, int32_t height)
{
    defaultWindow.x = x;
    defaultWindow.y = y;
    defaultWindow.width = width;
    defaultWindow.height = height;
}

void CompositeManager::registerGraphComposites(int32_t contextId, int32_t graphId, const std::string& nodeName,
                                               const std::set<int32_t>& compositeIds)
{
    auto& nodes = graphNodeComposites[contextId][graphId];
    const auto old = nodes.find(nodeName);
    if (old != nodes.end()) {
        auto& byComposite = compositeGraphs[contextId];
        for (int32_t c : old->second) {
            const auto entry = byComposite.find(c);
            if (entry != byComposite.end())
                entry->second.erase(graphId);
        }
    }
    nodes[nodeName] = compositeIds;
    contextGraphs[contextId].insert(graphId);
    for (int32_t c : compositeIds)
        compositeGraphs[contextId][c].insert(graphId);
}

void CompositeManager::unregisterGraph(int32_t contextId, int32_t graphId)
{
    const auto nodes = graphNodeComposites.find(contextId);
    if (nodes != graphNodeComposites.end()) {
        nodes->second.erase(graphId);
        if (nodes->second.empty())
            graphNodeComposites.erase(nodes);
    }
    const auto graphs = contextGraphs.find(contextId);
    if (graphs != contextGraphs.end()) {
        graphs->second.erase(graphId);
        if (graphs->second.empty())
            contextGraphs.erase(graphs);
    }
    const auto byComposite = compositeGraphs.find(contextId);
    if (byComposite != compositeGraphs.end()) {
        for (auto it = byComposite->second.begin(); it != byComposite->second.end();) {
            it->second.erase(graphId);
            it = it->second.empty() ? byComposite->second.erase(it) : std::next(it);
        }
        if (byComposite->second.empty())
            compositeGraphs.erase(byComposite);
    }
}

void CompositeManager::getGraphsForComposite(int32_t contextId, int32_t compositeId, std::set<int32_t>& graphIds)
{
    auto& byComposite = compositeGraphs[contextId];
    const auto entry = byComposite.find(compositeId);
    if (entry != byComposite.end())
        graphIds = entry->second;
    else if (compositeId == -1)
        graphIds = contextGraphs[contextId];
    else
        graphIds.clear();
}

std::vector<int32_t> CompositeManager::compositesOfContext(int32_t contextId) const
{
    std::vector<int32_t> ids;
    for (const auto& entry : compositeContexts)
        if (entry.second == contextId)
            ids.push_back(entry.first);
    return ids;
}

} // namespace Compositing
