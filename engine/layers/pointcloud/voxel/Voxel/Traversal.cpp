#include <cmath>

#include "Voxel/VoxelTree.h"

namespace Voxel {

namespace {

std::atomic<int32_t> gDecompressThreads{1};

// (x', y', z', w') = m x (p, 1) for a column-major matrix.
void transform(const Tarv::vmath::Mat44<double>& m, const double p[3], double out[4])
{
    for (int r = 0; r < 4; ++r)
        out[r] = m.m[r] * p[0] + m.m[4 + r] * p[1] + m.m[8 + r] * p[2] + m.m[12 + r];
}

} // namespace

// ----------------------------------------------------------- the traversal ---

void SubTree::traverse(TraversalContext& context, IteratorPool& pool, int32_t maxDepth)
{
    const Foundation::Camera& camera = pool.camera;
    const float threshold = owner ? owner->lodThreshold : 0.006f;
    auto& stack = context.stack;
    size_t k = 0;
    while (!stack.empty()) {
        const TraversalContext::StackEntry entry = stack.back();
        stack.pop_back();
        const bool top = k++ == 0;
        if (entry.node >= nodes.size())
            continue;
        const VoxelNode& node = nodes[entry.node];
        const uint8_t cm = node.childMask, sm = node.storedMask;
        uint64_t nextChild = uint64_t(entry.node) + node.link;
        const bool drawable = cm == 0 || sm != 0;
        uint8_t mask = sm;
        const int level = int(topLevel) - int(entry.depth);
        if (level < 0)
            continue;
        const double* size = context.cellSize[level];
        const uint16_t coordinate[3] = {entry.x, entry.y, entry.z};
        double minimum[3];
        for (int a = 0; a < 3; ++a) {
            const uint32_t v = (uint32_t(coordinate[a]) << level) + static_cast<uint32_t>(position[a]);
            minimum[a] = double(static_cast<int32_t>(v ^ 0x80000000u)) * scale[a] + offset[a];
        }
        bool partial = false;
        if (entry.checkFrustum) {
            uint32_t all = 63, any = 0;
            for (int i = 0; i < 8; ++i) {
                const double corner[3] = {minimum[0] + ((i >> 2) & 1) * size[0], minimum[1] + ((i >> 1) & 1) * size[1],
                                          minimum[2] + (i & 1) * size[2]};
                double c[4];
                transform(camera.viewProjection, corner, c);
                uint32_t code = 0;
                if (c[2] > c[3])
                    code |= 0x20;
                if (-c[2] > c[3])
                    code |= 0x10;
                if (c[1] > c[3])
                    code |= 0x08;
                if (-c[1] > c[3])
                    code |= 0x04;
                if (c[0] > c[3])
                    code |= 0x02;
                if (-c[0] > c[3])
                    code |= 0x01;
                all &= code;
                any |= code;
                if (all == 0 && any != 0)
                    break;
            }
            if (all != 0) {
                if (top)
                    pool.requestOffload(fileIndex);
                continue;
            }
            partial = any != 0;
        }
        if (entry.depth < maxDepth && drawable) {
            float half[3];
            double centre[3];
            for (int a = 0; a < 3; ++a) {
                half[a] = float(size[a]) * 0.5f;
                centre[a] = minimum[a] + half[a];
            }
            const double dx = centre[0] - camera.eye.x, dy = centre[1] - camera.eye.y, dz = centre[2] - camera.eye.z;
            const float dist = float(std::sqrt(dx * dx + dy * dy + dz * dz));
            const double probe[3] = {half[0], 0.0, -double(dist)};
            double p[4];
            transform(camera.projection, probe, p);
            const float projected = std::fabs(float(p[0]) / float(p[3]));
            if (projected > threshold) {
                for (int j = 0; j < 8; ++j) {
                    if (!(cm >> j & 1))
                        continue;
                    if ((sm >> j & 1) && stack.size() < TraversalContext::kMaxStack && nextChild < nodes.size())
                        stack.push_back({uint32_t(nextChild), uint16_t(2 * entry.x + (j & 1)),
                                         uint16_t(2 * entry.y + ((j >> 1) & 1)), uint16_t(2 * entry.z + ((j >> 2) & 1)),
                                         uint8_t(entry.depth + 1), partial});
                    if (nextChild < nodes.size() && nodes[nextChild].childMask != 0)
                        mask &= uint8_t(~(1u << j));
                    ++nextChild;
                }
            } else if (top) {
                pool.requestOffload(fileIndex);
            }
        }
        if (cm == 0 && node.link != 0xFFFFFFFFu)
            pool.requestUpload(int32_t(node.link));
        if (mask != 0 && drawable && size_t(context.instanceCount) < TraversalContext::kMaxInstances) {
            Render::VoxelInstance& instance = context.instances[size_t(context.instanceCount++)];
            instance.x = entry.x;
            instance.y = entry.y;
            instance.z = entry.z;
            instance.depth = entry.depth;
            instance.texel[0] = node.nodeBytes[0];
            instance.texel[1] = node.nodeBytes[1];
            instance.texel[2] = node.nodeBytes[2];
            instance.mask = mask;
        }
    }
}

bool TraversalContext::run(int32_t slot)
{
    if (instances.empty())
        instances.resize(kMaxInstances);
    stack.clear();
    stack.reserve(1024);
    instanceCount = 0;
    growing = false;
    VoxelTree* tree = pool ? pool->currentTree : nullptr;
    if (!tree || slot < 0 || size_t(slot) >= tree->slots.size())
        return false;
    SubTree* s = tree->slots[slot].get();
    if (!s || !s->ready())
        return false;
    stack.push_back({0, 0, 0, 0, 0, true});
    ++s->traversalCount;
    int32_t d = s->traversalCount / 3 + int32_t(s->topLevel) - int32_t(s->startLevel);
    if (d > s->depthLimit)
        d = s->depthLimit;
    if (d < s->depthLimit)
        growing = true;
    for (int l = s->bottomLevel; l <= s->topLevel && l <= 32; ++l)
        for (int a = 0; a < 3; ++a)
            cellSize[l][a] = std::ldexp(1.0, l) * s->scale[a];
    s->traverse(*this, *pool, d);
    return growing;
}

// ------------------------------------------------------------------- pool ---

void IteratorPool::setDecompressThreads(int32_t n)
{
    gDecompressThreads = n;
}

int32_t IteratorPool::decompressThreads()
{
    return gDecompressThreads;
}

void IteratorPool::ContextQueue::push(TraversalContext* c)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(c);
    }
    condition_.notify_all();
}

TraversalContext* IteratorPool::ContextQueue::pop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [this] { return !items_.empty(); });
    TraversalContext* c = items_.front();
    items_.pop_front();
    condition_.notify_all();
    return c;
}

void IteratorPool::ContextQueue::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
}

IteratorPool::IteratorPool(const Foundation::Camera& camera_) : camera(camera_) {}

IteratorPool::~IteratorPool()
{
    stop();
}

void IteratorPool::runWorker(Worker& worker)
{
    worker.started = true;
    for (;;) {
        if (state > 1)
            return;
        std::unique_lock<std::mutex> lock(worker.mutex);
        worker.condition.wait(lock, [&] { return worker.hasWork; });
        if (state > 1)
            return;
        for (;;) {
            const int32_t i = nextIndex.fetch_add(1);
            VoxelTree* tree = currentTree;
            if (!tree || i < 0 || size_t(i) >= tree->slots.size())
                break;
            if (tree->slots[i] && tree->slots[i]->ready()) {
                TraversalContext* context = freeQueue.pop();
                context->run(i);
                context->slotIndex = i;
                resultQueue.push(context);
            } else {
                resultQueue.push(nullptr);
            }
        }
        worker.hasWork = false;
        lock.unlock();
        worker.condition.notify_all();
    }
}

void IteratorPool::ensureThreads(int32_t n)
{
    while (int32_t(workers_.size()) < n) {
        workers_.push_back(std::make_unique<Worker>());
        Worker& worker = *workers_.back();
        worker.thread = std::thread([this, &worker] { runWorker(worker); });
        while (!worker.started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (contexts_.size() < 2 * workers_.size())
        contexts_.push_back(std::make_unique<TraversalContext>(this));
}

void IteratorPool::start()
{
    state = 0;
    nextIndex = 0;
    freeQueue.clear();
    resultQueue.clear();
    for (auto& worker : workers_) {
        {
            std::lock_guard<std::mutex> lock(worker->mutex);
            worker->hasWork = true;
        }
        worker->condition.notify_all();
    }
    for (auto& context : contexts_)
        freeQueue.push(context.get());
}

void IteratorPool::waitIdle()
{
    for (auto& worker : workers_) {
        std::unique_lock<std::mutex> lock(worker->mutex);
        worker->condition.wait(lock, [&] { return !worker->hasWork; });
    }
    currentTree = nullptr;
}

void IteratorPool::stop()
{
    if (stopped_)
        return;
    stopped_ = true;
    std::lock_guard<std::mutex> iteration(iterationLock);
    state = 2;
    for (auto& worker : workers_) {
        {
            std::lock_guard<std::mutex> lock(worker->mutex);
            worker->hasWork = true;
        }
        worker->condition.notify_all();
    }
    for (auto& worker : workers_)
        if (worker->thread.joinable())
            worker->thread.join();
    workers_.clear();
    contexts_.clear();
}

void IteratorPool::requestUpload(int32_t fileIndex)
{
    std::lock_guard<std::mutex> lock(requestLock);
    if (!currentTree)
        return;
    const int32_t i = currentTree->list.indexOf(fileIndex);
    if (i >= 0)
        currentTree->uploadRequests.set(size_t(i));
}

void IteratorPool::requestOffload(int32_t fileIndex)
{
    std::lock_guard<std::mutex> lock(requestLock);
    if (!currentTree)
        return;
    const int32_t i = currentTree->list.indexOf(fileIndex);
    if (i >= 0)
        currentTree->offloadRequests.set(size_t(i));
}

// ------------------------------------------------------------ tree update ---

bool VoxelTree::update(IteratorPool& pool, const Foundation::Camera& camera)
{
    if (slots.empty())
        return false;
    std::lock_guard<std::mutex> iteration(pool.iterationLock);
    uploadRequests.clearAll();
    offloadRequests.clearAll();
    uploadRequests.set(0);   // the first list entry is always wanted
    pool.currentTree = this;
    pool.camera = camera;
    bool changed = false;
    const int32_t w = IteratorPool::decompressThreads() - 1;
    if (w < 1) {
        pool.ensureThreads(1);
        TraversalContext& context = pool.context(0);
        for (size_t i = 0; i < slots.size(); ++i) {
            SubTree* s = slots[i].get();
            if (!s || !s->ready())
                continue;
            const bool growing = context.run(int32_t(i));
            const bool uploaded = s->uploadInstances(context.instanceCount, context.instances.data());
            changed = changed || growing || uploaded;
        }
        pool.currentTree = nullptr;
    } else {
        const size_t n = slots.size();
        pool.ensureThreads(w);
        pool.start();
        for (size_t k = 0; k < n; ++k) {
            TraversalContext* context = pool.resultQueue.pop();
            if (!context)
                continue;
            const int32_t i = context->slotIndex;
            if (i >= 0 && size_t(i) < slots.size() && slots[i] && slots[i]->ready()) {
                const bool uploaded = slots[i]->uploadInstances(context->instanceCount, context->instances.data());
                changed = changed || uploaded || context->growing;
            }
            pool.freeQueue.push(context);
        }
        pool.waitIdle();
    }
    applyRequests();
    return changed;
}

} // namespace Voxel
