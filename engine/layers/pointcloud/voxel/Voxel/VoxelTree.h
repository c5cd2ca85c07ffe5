#pragma once

// A voxel data set: the list of its sub-trees ("/voxelTreeList.kvvl"), the
// sub-trees loaded through the resource manager (one renderable each), and
// the per-frame traversal that decides what to draw, load and drop.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Camera.h"
#include "ResourceJobs/Handler.h"
#include "Shaders/VoxelShader.h"
#include "Voxel/VoxelFormat.h"

namespace Voxel {

class VoxelTree;
class IteratorPool;
class TraversalContext;

// One bit per list entry.
class BitSet {
public:
    void reset(size_t bits) { bytes_.assign((bits + 7) / 8, 0); }
    bool test(size_t i) const { return i / 8 < bytes_.size() && (bytes_[i / 8] >> (i % 8) & 1); }
    void set(size_t i)
    {
        if (i / 8 < bytes_.size())
            bytes_[i / 8] |= uint8_t(1u << (i % 8));
    }
    void clear(size_t i)
    {
        if (i / 8 < bytes_.size())
            bytes_[i / 8] &= uint8_t(~(1u << (i % 8)));
    }
    void clearAll() { std::fill(bytes_.begin(), bytes_.end(), 0); }
    size_t byteCount() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

class SubTree : public Resource::Handler {
public:
    explicit SubTree(VoxelTree* owner);
    ~SubTree() override;

    // Worker thread: parses the "KVVB" block.
    int32_t process(Resource::Job& job) override;
    // Render thread: colour texture on the device, ready.
    bool activate() override;
    bool deactivate() override;

    // Parses a block held in memory (what process does with the job's bytes).
    // `reason`, when given, says why bytes that arrived are not a usable block.
    bool load(const uint8_t* data, size_t size, std::string* reason = nullptr);
    bool ready() const { return renderable.isReady(); }
    void releaseGPUResources();

    // Uploads the instances; true when their number changed.
    bool uploadInstances(int32_t count, const Render::VoxelInstance* instances);

    bool findParentNode(const SubTree& top, uint32_t& nodeIndex, int& childNumber) const;
    bool disableInTopTree(SubTree& top) const;
    bool enableInTopTree(SubTree& top) const;

    // Walks the octree against the pool's camera into the context's instances.
    void traverse(TraversalContext& context, IteratorPool& pool, int32_t maxDepth);

    VoxelTree* owner;
    int32_t depthLimit = 9;
    double origin[3] = {0, 0, 0};
    double extent = 0;
    uint32_t nodeCount = 0;
    std::vector<VoxelNode> nodes;
    uint64_t position[3] = {0, 0, 0};
    double scale[3] = {1, 1, 1};
    double offset[3] = {0, 0, 0};
    uint8_t topLevel = 0, bottomLevel = 0, startLevel = 0, positionType = 0;
    int32_t fileIndex = -1;
    Render::RenderableInstancedVoxel renderable;
    ColourTable colours;
    int32_t traversalCount = 0;

private:
    bool setTopNodeMask(SubTree& top, bool enable) const;
};

class SubTreeListLoader : public Resource::Handler {
public:
    explicit SubTreeListLoader(VoxelTree* owner) : Resource::Handler(100), owner(owner) {}
    int32_t process(Resource::Job& job) override;
    bool activate() override;

    VoxelTree* owner;
    SubTreeList list;
};

class VoxelTree {
public:
    VoxelTree(int32_t ownerId, const Render::VoxelRenderState* settings);
    ~VoxelTree();
    VoxelTree(const VoxelTree&) = delete;
    VoxelTree& operator=(const VoxelTree&) = delete;

    void loadList(const std::string& url);
    // A new or replaced list: keeps the loaded sub-trees it still names.
    void activateList(const SubTreeList& newList);
    // True when the view changed and a redraw is needed.
    bool update(IteratorPool& pool, const Foundation::Camera& camera);
    void applyRequests();

    bool findWithTopTree(int32_t fileIndex, int32_t& slot, int32_t& topSlot);
    bool switchOffBranch(int32_t fileIndex);
    bool switchOnBranch(int32_t fileIndex);

    // Puts a sub-tree into its slot as if it had been loaded (tests and hosts
    // that hold the bytes already); false when the list does not name it.
    bool adoptSubTree(const std::shared_ptr<SubTree>& subTree);

    int32_t ownerId;
    const Render::VoxelRenderState* settings;
    // Asks for a frame when a list or sub-tree arrives (set by the layer).
    std::function<void()> onDataArrived;
    std::string baseUrl;
    std::shared_ptr<SubTreeListLoader> listLoader;
    SubTreeList list;
    std::vector<std::shared_ptr<SubTree>> slots;
    BitSet uploadRequests, loadedSubTrees, offloadRequests, branchesOff;
    float lodThreshold = 0.006f;

private:
    void dropSlot(size_t i);
};

// Two per worker: a traversal's stack and cell sizes, and its instances.
class TraversalContext {
public:
    struct StackEntry {
        uint32_t node;
        uint16_t x, y, z;
        uint8_t depth;
        bool checkFrustum;
    };
    static constexpr size_t kMaxStack = 262144;
    static constexpr size_t kMaxInstances = 524288;

    explicit TraversalContext(IteratorPool* pool) : pool(pool) {}
    bool run(int32_t slot);

    IteratorPool* pool;
    std::vector<StackEntry> stack;
    std::vector<Render::VoxelInstance> instances;
    double cellSize[33][3] = {};
    int32_t instanceCount = 0;
    int32_t slotIndex = -1;
    bool growing = false;
};

class IteratorPool {
public:
    explicit IteratorPool(const Foundation::Camera& camera);
    ~IteratorPool();
    IteratorPool(const IteratorPool&) = delete;
    IteratorPool& operator=(const IteratorPool&) = delete;

    void ensureThreads(int32_t n);
    void start();
    void waitIdle();
    void stop();
    void requestUpload(int32_t fileIndex);
    void requestOffload(int32_t fileIndex);
    size_t workerCount() const { return workers_.size(); }
    TraversalContext& context(size_t i) { return *contexts_[i]; }

    // The resource manager's decompress threads, of which the traversal uses
    // one fewer; set at engine start.
    static void setDecompressThreads(int32_t n);
    static int32_t decompressThreads();

    VoxelTree* currentTree = nullptr;
    Foundation::Camera camera;
    std::mutex requestLock;
    std::mutex iterationLock;

    // A FIFO of contexts; pop waits while it is empty.
    class ContextQueue {
    public:
        void push(TraversalContext* c);
        TraversalContext* pop();
        void clear();

    private:
        std::mutex mutex_;
        std::condition_variable condition_;
        std::deque<TraversalContext*> items_;
    };
    ContextQueue freeQueue, resultQueue;
    std::atomic<int32_t> nextIndex{0};
    std::atomic<int32_t> state{1};

private:
    struct Worker {
        bool hasWork = false;
        std::mutex mutex;
        std::condition_variable condition;
        std::thread thread;
        std::atomic<bool> started{false};
    };
    void runWorker(Worker& worker);

    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::unique_ptr<TraversalContext>> contexts_;
    bool stopped_ = false;
};

} // namespace Voxel
