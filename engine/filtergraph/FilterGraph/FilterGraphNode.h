#pragma once

// The node of a filter graph: one pass that a named factory creates, that the
// graph wires to textures and frame buffers and that takes typed parameters.

#include "FilterGraph/Types.h"
#include "FilterGraph/Value.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Tarv {
namespace FilterGraph {

class TexturePool;
class FilterGraphRenderInterfaceBase;
struct DebugOverlayState;

class FilterGraphNode {
public:
    FilterGraphNode();
    FilterGraphNode(const FilterGraphNode&) = delete;
    FilterGraphNode& operator=(const FilterGraphNode&) = delete;

    virtual bool wantsRedraw(float& delaySeconds) { return false; }
    virtual bool needsDepthTarget() { return false; }
    virtual bool startsNewSegment() { return false; }
    virtual bool overwritesTarget() { return false; }
    virtual bool hasNoOutputTarget() { return false; }
    virtual int getTemporaryTargetCount() { return 0; }
    virtual int getUniqueTargetCount() { return 0; }
    virtual ~FilterGraphNode();

    // Direct setters: true when the node consumed the parameter itself.
    virtual bool setParameter(const std::string&, const std::vector<Vec3<float>>&) { return false; }
    virtual bool setParameter(const std::string&, const std::vector<Vec4<float>>&) { return false; }
    virtual bool setParameter(const std::string&, const Vec3<float>&) { return false; }
    virtual bool setParameter(const std::string&, const Vec3<double>&) { return false; }
    virtual bool setParameter(const std::string&, const Vec4<float>&) { return false; }
    virtual bool setParameter(const std::string&, const Vec4<double>&) { return false; }
    virtual bool setParameter(const std::string&, const Mat44<float>&) { return false; }
    virtual bool setParameter(const std::string&, const Mat44<double>&) { return false; }
    virtual bool setParameter(const std::string&, const std::vector<double>&) { return false; }
    virtual bool setParameter(const std::string&, const std::vector<float>&) { return false; }
    virtual bool setParameter(const std::string&, const std::vector<int>&) { return false; }
    virtual bool setParameter(const std::string&, const std::set<int>&) { return false; }
    virtual bool setParameter(const std::string&, const std::string&) { return false; }
    virtual bool setParameter(const std::string&, double) { return false; }
    virtual bool setParameter(const std::string&, float) { return false; }
    virtual bool setParameter(const std::string&, bool) { return false; }
    virtual bool setParameter(const std::string&, int) { return false; }

    virtual ValueInterface* getValue(const std::string& name) { return nullptr; }
    virtual bool evaluateActive(bool& active) { return false; }
    virtual void prepare() {}
    virtual void update(const double& deltaSeconds) {}
    virtual void render() {}
    virtual void renderDepthReadback() {}
    virtual bool renderDepthInColor() { return false; }
    virtual bool validatePointers() { return true; }
    virtual bool isUnsupported() { return false; }
    virtual void receiveDebugTexture(std::vector<uint32_t> inputTextures, FilterGraphNode* from,
                                     uint32_t colorTexture, uint32_t depthTexture) {}
    virtual void afterNodeRendered() {}
    virtual bool getSegmentRegion(int& x, int& y, int& width, int& height, bool& changed) { return false; }
    virtual bool writesToNewTarget() { return writesToNewTargetFlag; }

    void reportToDebugger(std::vector<uint32_t> inputTextures, const char* label, int frameBuffer);
    void queueInterpolation(Value<int>& v);
    void queueInterpolation(Value<float>& v);
    void queueInterpolation(Value<double>& v);
    void queueInterpolation(Value<std::vector<float>>& v);
    void queueInterpolation(Value<std::vector<double>>& v);
    void updateInterpolations(const double& deltaSeconds);

    TexturePool* texturePool = nullptr;
    FilterGraphRenderInterfaceBase* renderServices = nullptr;
    std::vector<ValueInterface*> outputValues;
    std::set<Value<int>*> pendingInts, runningInts;
    std::set<Value<float>*> pendingFloats, runningFloats;
    std::set<Value<double>*> pendingDoubles, runningDoubles;
    std::set<Value<std::vector<float>>*> pendingFloatArrays, runningFloatArrays;
    std::set<Value<std::vector<double>>*> pendingDoubleArrays, runningDoubleArrays;
    int interpolatingCount = 0;
    // The compiled flag that the virtual writesToNewTarget answers by default.
    bool writesToNewTargetFlag = false;
    bool hasOutputValues = false;
    uint32_t outputFrameBuffer = 0;
    uint32_t outputColorTexture = 0;
    std::map<std::string, uint32_t> namedOutputTextures;
    std::map<std::string, uint32_t> namedOutputFrameBuffers;
    uint32_t outputDepthTexture = 0;
    uint32_t depthInColorFrameBuffer = 0;
    uint32_t depthInColorTexture = 0;
    uint32_t depthInColorDepthTexture = 0;
    int sizeMultiplier = 1;
    std::vector<uint32_t> temporaryFrameBuffers;
    std::vector<uint32_t> uniqueFrameBuffers;
    std::vector<uint32_t> temporaryColorTextures, temporaryDepthTextures;
    std::vector<uint32_t> uniqueTextures;
    std::map<std::string, std::vector<uint32_t>> inputTexturesByKind;
    std::vector<uint32_t> allInputTextures;
    std::vector<uint32_t> inputFrameBuffers;
    std::vector<uint32_t> inputColorTextures;
    std::vector<uint32_t> inputDepthTextures;
    std::string typeName;
    DebugOverlayState* managerState = nullptr;
    FilterGraphNode* debugNode = nullptr;
};

class FilterGraphNodeFactory {
public:
    virtual ~FilterGraphNodeFactory() = default;
    virtual FilterGraphNode* create() = 0;
    virtual void getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText) = 0;
};

} // namespace FilterGraph
} // namespace Tarv
