#include "Model/GltfData.h"

#include "Foundation/Clock.h"
#include "Model/ModelUtils.h"
#include "Tarv/EngineLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// Playback of a glTF model's animations: key frames sampled into the nodes'
// transforms, which are then pushed down the node tree into the meshes.

namespace Model {

using Loader = ModelLoader::GltfLoader;

int32_t GltfData::animationCount() const
{
    return document ? static_cast<int32_t>(document->animations.size()) : 0;
}

void GltfData::selectAnimation(int index)
{
    if (index >= 0 && index < animationCount())
        currentAnimation = index;
}

void GltfData::setAnimationTime(int index, double seconds)
{
    if (index < 0 || index >= animationCount())
        return;
    currentAnimation = index;
    Loader::Animation& a = document->animations[static_cast<size_t>(index)];
    a.currentTime = seconds;
    a.playStamp = 1;
}

void GltfData::playAnimation(int index, bool play, bool loop)
{
    if (index < 0 || index >= animationCount())
        return;
    animating = play;
    selectAnimation(index);
    Loader::Animation& a = document->animations[static_cast<size_t>(index)];
    if (a.playing && play)
        return;
    if (a.playStamp == 0)
        a.currentTime = a.startTime;
    a.playing = play;
    a.loop = loop;
    a.playStamp = Foundation::Clock::nowMilliseconds() - static_cast<int64_t>(a.currentTime * 1000.0);
}

bool GltfData::advanceAnimation(int64_t now)
{
    if (currentAnimation < 0 || currentAnimation >= animationCount())
        return false;
    Loader::Animation& a = document->animations[static_cast<size_t>(currentAnimation)];
    double time = static_cast<double>(now - a.playStamp) * 0.001;
    if (time > a.endTime) {
        if (!a.loop) {
            a.playStamp = 0;
            a.playing = false;
            animating = false;
            return false;
        }
        time = a.startTime;
        a.playStamp = now - static_cast<int64_t>(a.startTime * 1000.0);
    }
    a.currentTime = time;
    applyAnimation(time);
    return true;
}

namespace {

// count floats at the accessor's start, or null when they lie outside the data.
const float* animationAccessorFloats(const Loader& d, const std::vector<std::shared_ptr<BufferData>>& buffers, int32_t index,
                            uint64_t count)
{
    if (index < 0 || static_cast<size_t>(index) >= d.accessors.size())
        return nullptr;
    const Loader::Accessor& a = d.accessors[static_cast<size_t>(index)];
    // Keys and values are read where they lie, as floats: other accessors
    // are not played (the load step said so) rather than read wrong.
    if (a.bufferView < 0 || static_cast<size_t>(a.bufferView) >= d.bufferViews.size() || a.sparse.count > 0 ||
        a.componentType != 5126)
        return nullptr;
    const Loader::BufferView& v = d.bufferViews[static_cast<size_t>(a.bufferView)];
    if (v.buffer < 0 || static_cast<size_t>(v.buffer) >= buffers.size() || !buffers[static_cast<size_t>(v.buffer)])
        return nullptr;
    const BufferBytes& bytes = buffers[static_cast<size_t>(v.buffer)]->bytes;
    const int64_t start = static_cast<int64_t>(v.byteOffset) + a.byteOffset;
    if (start < 0 || (start & 3) != 0 || static_cast<uint64_t>(start) + count * 4 > bytes.size())
        return nullptr;
    return reinterpret_cast<const float*>(bytes.data() + start);
}

void animationSlerp(const double q0[4], const double q1in[4], double w, double out[4])
{
    double q1[4] = {q1in[0], q1in[1], q1in[2], q1in[3]};
    double d = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
    if (d < 0) {
        for (double& c : q1)
            c = -c;
        d = -d;
    }
    double s0, s1;
    if (1.0 - d > static_cast<double>(0.001f)) {
        const double theta = std::acos(std::min(1.0, d));
        s0 = std::sin((1 - w) * theta) / std::sin(theta);
        s1 = std::sin(w * theta) / std::sin(theta);
    } else {
        s0 = 1 - w;
        s1 = w;
    }
    for (int k = 0; k < 4; ++k)
        out[k] = s0 * q0[k] + s1 * q1[k];
}

} // namespace

bool GltfData::applyAnimation(double t)
{
    if (currentAnimation < 0 || currentAnimation >= animationCount())
        return false;
    Loader& d = *document;
    const Loader::Animation& anim = d.animations[static_cast<size_t>(currentAnimation)];
    for (const Loader::AnimationChannel& ch : anim.channels) {
        if (ch.sampler < 0 || static_cast<size_t>(ch.sampler) >= anim.samplers.size())
            continue;
        const Loader::AnimationSampler& s = anim.samplers[static_cast<size_t>(ch.sampler)];
        if (s.input < 0 || static_cast<size_t>(s.input) >= d.accessors.size())
            continue;
        const Loader::Accessor& in = d.accessors[static_cast<size_t>(s.input)];
        if (in.componentType != 5126)
            break;
        double f = t;
        if (!in.min.empty())
            f = std::max(f, static_cast<double>(in.min.front()));
        if (!in.max.empty())
            f = std::min(f, static_cast<double>(in.max.front()));
        if (in.count < 2)
            continue;
        const float* keys = animationAccessorFloats(d, buffers, s.input, static_cast<uint64_t>(in.count));
        if (!keys || ch.node < 0 || static_cast<size_t>(ch.node) >= d.nodes.size())
            continue;
        const int64_t n = in.count;
        int64_t k = std::upper_bound(keys, keys + n, static_cast<float>(f)) - keys - 1;
        k = std::max<int64_t>(0, std::min<int64_t>(k, n - 2));
        const double t0 = keys[k], t1 = keys[k + 1];
        Loader::Node& node = d.nodes[static_cast<size_t>(ch.node)];
        node.dirty = true;
        double w;
        if (s.interpolation == Loader::STEP) {
            w = 0;
        } else if (s.interpolation == Loader::CUBICSPLINE) {
            Tarv::printMessage(Tarv::LogWarning, "glTF", "Spline interpolation of animation frames not implemented.");
            continue;
        } else {
            w = t1 != t0 ? (f - t0) / (t1 - t0) : 0.0;
        }
        if (ch.path == Loader::TRANSLATION || ch.path == Loader::SCALE) {
            const float* v = animationAccessorFloats(d, buffers, s.output, static_cast<uint64_t>(k + 2) * 3);
            if (!v)
                continue;
            std::vector<double>& out = ch.path == Loader::TRANSLATION ? node.translation : node.scale;
            out.resize(3);
            const float wf = static_cast<float>(w);
            for (int c = 0; c < 3; ++c)
                out[static_cast<size_t>(c)] = v[k * 3 + c] * (1.0f - wf) + v[(k + 1) * 3 + c] * wf;
        } else if (ch.path == Loader::ROTATION) {
            const float* v = animationAccessorFloats(d, buffers, s.output, static_cast<uint64_t>(k + 2) * 4);
            if (!v)
                continue;
            double q0[4], q1[4];
            for (int c = 0; c < 4; ++c) {
                q0[c] = v[k * 4 + c];
                q1[c] = v[(k + 1) * 4 + c];
            }
            for (double* q : {q0, q1}) {
                const double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
                if (l != 0)
                    for (int c = 0; c < 4; ++c)
                        q[c] /= l;
            }
            double r[4];
            animationSlerp(q0, q1, w, r);
            node.rotation.assign(r, r + 4);
        } else if (ch.path == Loader::WEIGHTS) {
            const std::vector<float> defaults =
                static_cast<size_t>(ch.node) < nodeInstances.size() ? nodeInstances[static_cast<size_t>(ch.node)].morphWeights
                                                                   : std::vector<float>();
            node.weights = defaults;
            const uint64_t m = defaults.size();
            if (m == 0)
                continue;
            const float* v = animationAccessorFloats(d, buffers, s.output, static_cast<uint64_t>(k + 2) * m);
            if (!v)
                continue;
            for (uint64_t j = 0; j < m; ++j)
                node.weights[j] = static_cast<float>(v[static_cast<uint64_t>(k) * m + j] * (1 - w) +
                                                     v[static_cast<uint64_t>(k + 1) * m + j] * w);
        }
    }
    if (d.scenes.empty() || d.defaultScene < 0 || static_cast<size_t>(d.defaultScene) >= d.scenes.size())
        return true;
    std::vector<char> onPath(d.nodes.size(), 0);
    for (int32_t top : d.scenes[static_cast<size_t>(d.defaultScene)].nodes) {
        if (top < 0 || static_cast<size_t>(top) >= d.nodes.size())
            continue;
        Mat4d base = identity4d();
        if (zUp) {
            const double c = 6.123233995736766e-17;
            base[5] = c;
            base[6] = 1;
            base[9] = -1;
            base[10] = c;
        }
        if (d.rtcCenter.size() == 3)
            base = multiply(translation(d.rtcCenter[0], d.rtcCenter[1], d.rtcCenter[2]), base);
        updateNodeTree(top, base, onPath);
    }
    updateBounds();
    return true;
}

// As deep as the file nests its nodes: walked with a path of its own, not
// the caller's stack.
void GltfData::updateNodeTree(int32_t top, const Mat4d& base, std::vector<char>& onPath)
{
    const Loader& d = *document;
    struct UpdateStep {
        int32_t node;
        size_t nextChild;
        Mat4d world;
        bool dirty;
    };
    std::vector<UpdateStep> path;
    auto enter = [&](int32_t index, const Mat4d& parent, bool parentDirty) {
        if (index < 0 || static_cast<size_t>(index) >= d.nodes.size() || onPath[static_cast<size_t>(index)])
            return;
        UpdateStep step{index, 0, identity4d(), false};
        step.dirty = updateNode(index, parent, parentDirty, step.world);
        onPath[static_cast<size_t>(index)] = 1;
        path.push_back(step);
    };
    if (top >= 0 && static_cast<size_t>(top) < d.nodes.size())
        enter(top, base, d.nodes[static_cast<size_t>(top)].dirty);
    while (!path.empty()) {
        const UpdateStep& step = path.back();
        const std::vector<int32_t>& children = d.nodes[static_cast<size_t>(step.node)].children;
        if (step.nextChild >= children.size()) {
            onPath[static_cast<size_t>(step.node)] = 0;
            path.pop_back();
            continue;
        }
        const int32_t child = children[path.back().nextChild++];
        const Mat4d world = step.world;
        const bool dirty = step.dirty;
        enter(child, world, dirty);
    }
}

bool GltfData::updateNode(int32_t index, const Mat4d& parent, bool parentDirty, Mat4d& world)
{
    Loader& d = *document;
    Loader::Node& node = d.nodes[static_cast<size_t>(index)];
    const bool dirty = node.dirty || parentDirty;
    Render::RenderableMesh* mesh = static_cast<size_t>(index) < meshes.size() ? meshes[static_cast<size_t>(index)].get()
                                                                             : nullptr;
    if (dirty) {
        Mat4d local = identity4d();
        if (node.matrix.size() == 16) {
            std::copy(node.matrix.begin(), node.matrix.end(), local.begin());
        } else {
            Mat4d tm = identity4d(), rm = identity4d(), sm = identity4d();
            if (node.translation.size() == 3)
                tm = translation(node.translation[0], node.translation[1], node.translation[2]);
            if (node.rotation.size() == 4)
                rm = fromQuaternion(node.rotation[0], node.rotation[1], node.rotation[2], node.rotation[3]);
            if (node.scale.size() == 3)
                sm = scaling(node.scale[0], node.scale[1], node.scale[2]);
            local = multiply(tm, multiply(rm, sm));
        }
        if (!node.weights.empty() && mesh)
            for (Render::MeshBatch& b : mesh->batches)
                if (auto* info = static_cast<GltfBatchInfo*>(const_cast<void*>(b.material.style)))
                    info->morphWeights = node.weights;
        world = multiply(parent, local);
        if (mesh)
            for (int k = 0; k < 16; ++k)
                mesh->editModelMatrix().m[k] = world[static_cast<size_t>(k)];
        if (static_cast<size_t>(index) < nodeInstances.size())
            nodeInstances[static_cast<size_t>(index)].worldMatrix = world;
        node.dirty = false;
    } else {
        world = mesh ? modelMatrixOf(*mesh)
                     : (static_cast<size_t>(index) < nodeInstances.size()
                            ? nodeInstances[static_cast<size_t>(index)].worldMatrix
                            : identity4d());
    }
    return dirty;
}

} // namespace Model
