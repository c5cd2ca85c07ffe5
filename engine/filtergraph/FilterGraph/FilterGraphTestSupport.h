#pragma once

// Test doubles: render services that hand out counted ids without a device,
// and small node types whose behaviour a test sets per node.

#include "FilterGraph/FilterGraphNode.h"
#include "FilterGraph/RenderServices.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace FilterGraphTesting {

using namespace Tarv::FilterGraph;

class FakeRenderServices : public FilterGraphRenderInterfaceBase {
public:
    Tarv::RenderCore::IDevice* getDevice() override { return nullptr; }
    Tarv::RenderCore::IRenderer* getRenderer() override { return nullptr; }
    int getWidth() override { return canvas[2]; }
    int getHeight() override { return canvas[3]; }
    void setCanvas(int x, int y, int width, int height) override
    {
        canvas[0] = x;
        canvas[1] = y;
        canvas[2] = width;
        canvas[3] = height;
        ++canvasCalls;
    }
    uint32_t createShader(const char*, const char*) override { return ++nextShader; }
    int getShaderConstantLocation(uint32_t, const char*) override { return 0; }
    void setShaderSampler(uint32_t, const char*, int) override {}
    uint32_t createTexture(const std::string& kind, const std::set<std::string>&) override
    {
        if (failTextures)
            return 0;
        ++texturesCreated;
        createdKinds.push_back(kind);
        return ++nextId;
    }
    uint32_t createFrameBuffer(uint32_t color, uint32_t depth, bool) override
    {
        frameBufferRequests.push_back({color, depth});
        return ++nextId;
    }
    int getDeviceError() override { return 0; }
    bool prefersColorWithDepth() override { return true; }
    bool allowsAnyFrameBufferPair() override { return false; }
    bool needsAlphaOne() override { return false; }
    bool supportsDepthTextures() override { return true; }
    void setFrameBuffer(uint32_t fb) override { bound.push_back(fb); }
    uint32_t getFrameBufferColorTexture(uint32_t) override { return 0; }
    uint32_t getFrameBufferDepthTexture(uint32_t) override { return 0; }
    uint32_t getDefaultFrameBuffer() override { return defaultFrameBuffer; }
    void destroyTexture(uint32_t id) override { destroyedTextures.push_back(id); }
    void destroyFrameBuffer(uint32_t id) override { destroyedFrameBuffers.push_back(id); }
    void setSizeMultiplier(int m) override { multipliers.push_back(m); }
    void clearFrameBuffer(uint32_t fb, bool color, bool depth, bool white) override
    {
        cleared.push_back({fb, (color ? 1 : 0) | (depth ? 2 : 0) | (white ? 4 : 0)});
    }
    void resizeToCanvas(uint32_t) override {}
    bool textureMatchesTarget(uint32_t texture, uint32_t) override { return texture == 0 || matchSizes; }
    void saveFrameBufferPng(const std::string& rgb, const std::string& alpha) override
    {
        savedPngs.push_back(rgb);
        savedPngs.push_back(alpha);
    }
    void beginDebugGroup(std::vector<uint32_t>, int, bool, std::string, std::string, int) override {}

    int canvas[4] = {0, 0, 1024, 768};
    int canvasCalls = 0;
    uint32_t nextId = 0;
    uint32_t nextShader = 0;
    int texturesCreated = 0;
    bool failTextures = false;
    bool matchSizes = true;
    uint32_t defaultFrameBuffer = 0;
    std::vector<std::string> createdKinds;
    std::vector<std::pair<uint32_t, uint32_t>> frameBufferRequests;
    std::vector<uint32_t> bound, destroyedTextures, destroyedFrameBuffers;
    std::vector<int> multipliers;
    std::vector<std::pair<uint32_t, int>> cleared;
    std::vector<std::string> savedPngs;
};

// What a test node does; set per node through the global table by name of
// its type ("test-node", "test-depth-writer", ...).
struct TestNodeBehaviour {
    bool needsDepth = false;
    bool overwrites = false;
    bool noOutputTarget = false;
    bool startsSegment = false;
    bool unsupported = false;
    bool validPointers = true;
    int temporaries = 0;
    int uniques = 0;
    float redrawDelay = -1.0f; // >= 0: asks for a redraw
};

class TestNode : public FilterGraphNode {
public:
    explicit TestNode(const TestNodeBehaviour& b) : behaviour(b) {}
    bool wantsRedraw(float& delay) override
    {
        if (behaviour.redrawDelay < 0)
            return false;
        delay = behaviour.redrawDelay;
        return true;
    }
    bool needsDepthTarget() override { return behaviour.needsDepth; }
    bool startsNewSegment() override { return behaviour.startsSegment; }
    bool overwritesTarget() override { return behaviour.overwrites; }
    bool hasNoOutputTarget() override { return behaviour.noOutputTarget; }
    int getTemporaryTargetCount() override { return behaviour.temporaries; }
    int getUniqueTargetCount() override { return behaviour.uniques; }
    bool isUnsupported() override { return behaviour.unsupported; }
    bool validatePointers() override { return behaviour.validPointers; }
    ValueInterface* getValue(const std::string& name) override;
    void prepare() override { ++prepared; }
    void update(const double&) override { ++updated; }
    void render() override;
    bool evaluateActive(bool& active) override
    {
        if (!decideActive)
            return false;
        active = activeDecision;
        return true;
    }

    TestNodeBehaviour behaviour;
    Value<int> count{7};
    Value<bool> flag{false};
    Value<float> level{0.0f};
    Value<double> amount{0.0};
    Value<std::string> label{std::string()};
    Value<std::vector<float>> weights;
    Value<std::vector<double>> factors;
    Value<Mat44<double>> matrix;
    Value<const void*> camera{nullptr};
    int prepared = 0, updated = 0, rendered = 0;
    bool decideActive = false, activeDecision = true;
    bool raiseError = false;
    static std::vector<std::string> renderLog; // type names in render order
};

class TestFactory : public FilterGraphNodeFactory {
public:
    TestFactory(TestNodeBehaviour b, FilterGraphNodeCapabilities c) : behaviour(b), caps(std::move(c)) {}
    FilterGraphNode* create() override
    {
        auto* node = new TestNode(behaviour);
        created.push_back(node);
        return node;
    }
    void getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText) override
    {
        out = caps;
        if (!withHelpText)
            out.helpText.clear();
    }
    TestNodeBehaviour behaviour;
    FilterGraphNodeCapabilities caps;
    std::vector<TestNode*> created; // not owned; valid while their graph lives
};

// A capability record with every parameter of TestNode and one COLOR input
// when asked.
FilterGraphNodeCapabilities testCapabilities(bool colorInput = false, bool depthInput = false);

// Collects the filter graph's log lines while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    static std::vector<std::string> errors, warnings;
    bool contains(const std::string& text) const;
};

} // namespace FilterGraphTesting
