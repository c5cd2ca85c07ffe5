#include "Voxel/VoxelTree.h"

#include <algorithm>

#include "RenderCore/IDevice.h"
#include "Resource/Manager.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"
#include "context/IContext.h"

namespace Voxel {

namespace {

Tarv::RenderCore::IDevice* currentDevice()
{
    Render::IContext* context = Render::IContext::current();
    return context ? context->getDevice() : nullptr;
}

void cancelJob(const std::shared_ptr<Resource::Handler>& handler)
{
    if (handler && Resource::Manager::isRunning() && Resource::Manager::instance())
        Resource::Manager::instance()->cancel(handler);
}

uint32_t childOffset(uint8_t mask, int child)
{
    return static_cast<uint32_t>(__builtin_popcount(mask & ((1u << child) - 1)));
}

} // namespace

// ---------------------------------------------------------------- SubTree ---

SubTree::SubTree(VoxelTree* owner_) : Resource::Handler(100), owner(owner_)
{
    priority = 1.0f;
    renderable.state = owner_ ? owner_->settings : nullptr;
}

SubTree::~SubTree()
{
    releaseGPUResources();
}

void SubTree::releaseGPUResources()
{
    if (!ready())
        return;
    if (Tarv::RenderCore::IDevice* device = currentDevice()) {
        if (renderable.colourTexture)
            device->destroyTexture(renderable.colourTexture);
        if (renderable.instanceBuffer)
            device->destroyBuffer(renderable.instanceBuffer);
    }
    renderable.colourTexture = 0;
    renderable.instanceBuffer = 0;
    renderable.instanceCapacity = 0;
    renderable.instanceCount = 0;
    renderable.stateFlags &= ~Tarv::IRender::Renderable::kReady;
}

int32_t SubTree::process(Resource::Job& job)
{
    std::string reason;
    if (load(job.data.data(), job.data.size(), &reason))
        return Resource::Handler::Done;
    if (!reason.empty())
        job.setInvalid(reason);
    return Resource::Handler::NextSource;
}

bool SubTree::load(const uint8_t* data, size_t size, std::string* reason)
{
    if (!data || size == 0)
        return false;
    VoxelBlockHeader header;
    if (!parseHierarchyBlock(data, data + size, header, nodes, colours, reason))
        return false;
    nodeCount = header.nodeCount;
    for (int a = 0; a < 3; ++a) {
        position[a] = header.position[a];
        scale[a] = header.scale[a];
        offset[a] = header.offset[a];
    }
    topLevel = header.topLevel;
    bottomLevel = header.bottomLevel;
    startLevel = header.startLevel;
    positionType = header.positionType;
    fileIndex = header.fileIndex;
    positionToWorld(positionType, scale, position, origin);
    extent = 0;
    // The cell-size table of the traversal covers levels 0 to 32.
    if (topLevel > 32 || bottomLevel > topLevel) {
        Tarv::printMessage(Tarv::LogWarning, nullptr, "SubTree: levels out of range (top %d, bottom %d).",
                           int(topLevel), int(bottomLevel));
        if (reason)
            *reason = "levels out of range";
        return false;
    }
    for (int a = 0; a < 3; ++a) {
        origin[a] += offset[a];
        extent = std::max(extent, double(uint64_t(1) << topLevel) * scale[a]);
    }
    depthLimit = int32_t(topLevel) - int32_t(bottomLevel);
    if (depthLimit >= 16) {
        Tarv::printMessage(Tarv::LogWarning, nullptr, "SubTree: depth larger than 16.");
        if (reason)
            *reason = "depth larger than 16";
        return false;
    }
    return true;
}

bool SubTree::activate()
{
    Tarv::RenderCore::IDevice* device = currentDevice();
    if (device) {
        using namespace Tarv::RenderCore;
        renderable.colourTexture =
            device->createTexture3D(TextureTarget::Texture3D, int32_t(2 * colours.dimensions[0]),
                                    int32_t(2 * colours.dimensions[1]), int32_t(2 * colours.dimensions[2]),
                                    TextureFormat::RGBA8, 0);
        if (renderable.colourTexture)
            device->uploadTexture(renderable.colourTexture, 0, colours.bytes.data());
    }
    std::vector<uint8_t>().swap(colours.bytes);
    renderable.instanceCapacity = 0;
    for (int a = 0; a < 3; ++a) {
        renderable.texelScale[a] = colours.dimensions[a] ? 1.0f / float(2 * colours.dimensions[a]) : 0.0f;
        renderable.origin[a] = origin[a];
    }
    renderable.extent = extent;
    renderable.state = owner ? owner->settings : nullptr;
    renderable.stateFlags |= Tarv::IRender::Renderable::kReady;
    if (owner) {
        const int32_t slot = owner->list.indexOf(fileIndex);
        if (slot >= 0)
            owner->loadedSubTrees.set(size_t(slot));
        if (owner->onDataArrived)
            owner->onDataArrived();
    }
    return true;
}

bool SubTree::deactivate()
{
    releaseGPUResources();
    return true;
}

bool SubTree::uploadInstances(int32_t count, const Render::VoxelInstance* instances)
{
    const bool changed = count != renderable.instanceCount;
    if (count > 0) {
        Tarv::RenderCore::IDevice* device = currentDevice();
        if (device && uint32_t(count) > renderable.instanceCapacity) {
            if (renderable.instanceBuffer)
                device->destroyBuffer(renderable.instanceBuffer);
            renderable.instanceCapacity =
                std::max<uint32_t>({renderable.instanceCapacity + nodeCount / 15, 32u, uint32_t(count)});
            renderable.instanceBuffer = device->createVertexBuffer(
                uint32_t(sizeof(Render::VoxelInstance)) * renderable.instanceCapacity, nullptr, true);
        }
        if (device && changed && renderable.instanceBuffer)
            device->updateBuffer(renderable.instanceBuffer, 0, uint32_t(sizeof(Render::VoxelInstance)) * uint32_t(count),
                                 instances);
    }
    renderable.instanceCount = count;
    return changed;
}

bool SubTree::findParentNode(const SubTree& top, uint32_t& nodeIndex, int& childNumber) const
{
    const int a = top.topLevel, s = topLevel;
    if (a < s || s < top.bottomLevel || a == s)
        return false;
    const uint64_t mask = a >= 64 ? 0 : ~((uint64_t(1) << a) - 1);
    if (top.position[0] != (position[0] & mask) || top.position[1] != (position[1] & mask) ||
        top.position[2] != (position[2] & mask)) {
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "top tree and sub tree are not related: positionSub=[%lld,%lld,%lld]; "
                           "positionTop=[%lld,%lld,%lld]",
                           (long long)(position[0] & mask), (long long)(position[1] & mask),
                           (long long)(position[2] & mask), (long long)top.position[0], (long long)top.position[1],
                           (long long)top.position[2]);
        return false;
    }
    auto childAt = [&](int g) {
        return int((position[0] >> g) & 1) | int((position[1] >> g) & 1) << 1 | int((position[2] >> g) & 1) << 2;
    };
    uint32_t node = 0;
    for (int g = a - 1; g > s; --g) {
        if (node >= top.nodes.size())
            return false;
        const VoxelNode& n = top.nodes[node];
        const int j = childAt(g);
        if (!(n.childMask >> j & 1))
            return false;
        const uint64_t next = uint64_t(node) + n.link + childOffset(n.childMask, j);
        if (next >= top.nodes.size())
            return false;
        node = uint32_t(next);
    }
    if (node >= top.nodes.size())
        return false;
    const int j = childAt(s);
    if (!(top.nodes[node].childMask >> j & 1)) {
        Tarv::printMessage(Tarv::LogError, nullptr, " No child node found with childIndex=%d.", j);
        return false;
    }
    nodeIndex = node;
    childNumber = j;
    return true;
}

bool SubTree::setTopNodeMask(SubTree& top, bool enable) const
{
    uint32_t node = 0;
    int child = 0;
    if (findParentNode(top, node, child)) {
        if (enable)
            top.nodes[node].storedMask |= uint8_t(1u << child);
        else
            top.nodes[node].storedMask &= uint8_t(~(1u << child));
        return true;
    }
    if (top.topLevel != topLevel)
        return false;
    // Same top level: the sub-tree replaces the top tree's whole top cell.
    if (top.position[0] != position[0] || top.position[1] != position[1] || top.position[2] != position[2]) {
        Tarv::printMessage(Tarv::LogError, nullptr, "top tree and sub tree are not related: root offsets are different");
        return false;
    }
    if (top.nodes.empty() || nodes.empty() || top.nodes[0].childMask != nodes[0].childMask) {
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "Top tree and sub tree root nodes are identical but have different occupancies.");
        return false;
    }
    top.nodes[0].storedMask = enable ? top.nodes[0].childMask : 0;
    return true;
}

bool SubTree::disableInTopTree(SubTree& top) const
{
    return setTopNodeMask(top, false);
}

bool SubTree::enableInTopTree(SubTree& top) const
{
    return setTopNodeMask(top, true);
}

// ------------------------------------------------------ SubTreeListLoader ---

int32_t SubTreeListLoader::process(Resource::Job& job)
{
    if (job.data.size() == 0)
        return Resource::Handler::NextSource;
    std::string reason;
    if (parseSubTreeList(job.data.data(), job.data.size(), list, &reason))
        return Resource::Handler::Done;
    job.setInvalid(reason);
    return Resource::Handler::NextSource;
}

bool SubTreeListLoader::activate()
{
    if (owner)
        owner->activateList(list);
    return true;
}

// -------------------------------------------------------------- VoxelTree ---

VoxelTree::VoxelTree(int32_t ownerId_, const Render::VoxelRenderState* settings_)
    : ownerId(ownerId_), settings(settings_)
{
}

VoxelTree::~VoxelTree()
{
    if (listLoader) {
        listLoader->owner = nullptr;
        cancelJob(listLoader);
    }
    for (size_t i = 0; i < slots.size(); ++i)
        dropSlot(i);
}

void VoxelTree::dropSlot(size_t i)
{
    std::shared_ptr<SubTree> subTree = std::move(slots[i]);
    if (!subTree)
        return;
    subTree->owner = nullptr;
    cancelJob(subTree);
    subTree->releaseGPUResources();
}

void VoxelTree::loadList(const std::string& url)
{
    baseUrl = url;
    if (listLoader) {
        listLoader->owner = nullptr;
        cancelJob(listLoader);
    }
    listLoader = std::make_shared<SubTreeListLoader>(this);
    Resource::Request request;
    request.url = baseUrl + "/voxelTreeList.kvvl";
    request.flags |= Resource::Request::NoShare;
    if (Resource::Manager::isRunning() && Resource::Manager::instance())
        Resource::Manager::instance()->loadWithHandler(listLoader, ownerId, request);
}

void VoxelTree::activateList(const SubTreeList& newList)
{
    const size_t n = newList.size();
    std::vector<std::shared_ptr<SubTree>> newSlots(n);
    BitSet upload, loaded, offload, off;
    upload.reset(n);
    loaded.reset(n);
    offload.reset(n);
    off.reset(n);
    // The old top trees get their branches back.
    for (const auto& subTree : slots)
        if (subTree && subTree->ready())
            switchOnBranch(subTree->fileIndex);
    for (size_t i = 0; i < slots.size(); ++i) {
        std::shared_ptr<SubTree>& subTree = slots[i];
        if (!subTree)
            continue;
        const int32_t a = subTree->ready() ? newList.indexOf(subTree->fileIndex) : -1;
        if (a >= 0 && size_t(a) < n && !newSlots[a]) {
            newSlots[a] = std::move(subTree);
            loaded.set(size_t(a));
        } else {
            dropSlot(i);
        }
    }
    list = newList;
    slots = std::move(newSlots);
    uploadRequests = upload;
    loadedSubTrees = loaded;
    offloadRequests = offload;
    branchesOff = off;
    if (onDataArrived)
        onDataArrived();
}

bool VoxelTree::adoptSubTree(const std::shared_ptr<SubTree>& subTree)
{
    const int32_t slot = list.indexOf(subTree->fileIndex);
    if (slot < 0 || size_t(slot) >= slots.size())
        return false;
    if (slots[slot])
        dropSlot(size_t(slot));
    subTree->owner = this;
    slots[slot] = subTree;
    subTree->activate();
    return true;
}

bool VoxelTree::findWithTopTree(int32_t f, int32_t& slot, int32_t& topSlot)
{
    slot = list.indexOf(f);
    if (slot < 0) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Could not find sub tree for file index=%d.", f);
        return false;
    }
    if (size_t(slot) >= slots.size() || !slots[slot] || !slots[slot]->ready())
        return false;
    const int32_t t = list.topTreeFileIndex(size_t(slot));
    if (t == -1) {
        topSlot = -1;
        return true;
    }
    topSlot = list.indexOf(t);
    if (topSlot < 0 || size_t(topSlot) >= slots.size()) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Could not find top tree for sub tree with file index=%d.", f);
        return false;
    }
    return slots[topSlot] && slots[topSlot]->ready();
}

bool VoxelTree::switchOffBranch(int32_t f)
{
    int32_t slot = -1, topSlot = -1;
    if (!findWithTopTree(f, slot, topSlot))
        return false;
    if (topSlot < 0)
        return true;
    if (!slots[slot]->disableInTopTree(*slots[topSlot])) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Cannot switch off branch for sub tree=%d and top tree=%d.", slot,
                           topSlot);
        return false;
    }
    return true;
}

bool VoxelTree::switchOnBranch(int32_t f)
{
    int32_t slot = -1, topSlot = -1;
    if (!findWithTopTree(f, slot, topSlot))
        return false;
    if (topSlot < 0)
        return true;
    return slots[slot]->enableInTopTree(*slots[topSlot]);
}

void VoxelTree::applyRequests()
{
    const size_t n = slots.size();
    for (size_t i = 0; i < n; ++i)
        if (uploadRequests.test(i) && offloadRequests.test(i)) {
            Tarv::printMessage(Tarv::LogError, nullptr,
                               "Subtree=%d is requested to be uploaded and offloaded simultaneously.", int(i));
            uploadRequests.clear(i);
        }
    for (size_t i = 0; i < n; ++i) {
        if (!offloadRequests.test(i))
            continue;
        if (!loadedSubTrees.test(i)) {
            Tarv::printMessage(Tarv::LogError, nullptr, "Subtree=%d is requested to be offloaded but is not yet loaded.",
                               int(i));
            offloadRequests.clear(i);
            continue;
        }
        loadedSubTrees.clear(i);
        branchesOff.clear(i);
        const int32_t f = list.fileIndex(i);
        const int32_t slot = list.indexOf(f);
        if (slot < 0) {
            Tarv::printMessage(Tarv::LogError, nullptr, "Could not find sub tree for file index=%d.", f);
        } else if (slots[slot] && slots[slot]->ready()) {
            const int32_t t = list.topTreeFileIndex(size_t(slot));
            if (t != -1) {
                const int32_t ts = list.indexOf(t);
                if (ts >= 0 && size_t(ts) < n) {
                    if (slots[ts] && slots[ts]->ready())
                        slots[slot]->enableInTopTree(*slots[ts]);
                } else {
                    Tarv::printMessage(Tarv::LogError, nullptr,
                                       "Could not find top tree for sub tree with file index=%d.", f);
                }
            }
        }
        dropSlot(i);
    }
    for (size_t i = 0; i < n; ++i) {
        if (!uploadRequests.test(i) || slots[i])
            continue;
        Resource::Request request;
        request.url = baseUrl + "/voxelTree" + std::to_string(list.fileIndex(i)) + ".kvvt";
        request.flags |= Resource::Request::NoShare;
        slots[i] = std::make_shared<SubTree>(this);
        if (Resource::Manager::isRunning() && Resource::Manager::instance())
            Resource::Manager::instance()->loadWithHandler(slots[i], ownerId, request);
    }
    for (size_t j = 0; j < n; ++j)
        if (loadedSubTrees.test(j) && !branchesOff.test(j) && switchOffBranch(list.fileIndex(j)))
            branchesOff.set(j);
}

} // namespace Voxel
