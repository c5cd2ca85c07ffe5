#pragma once

// "kterra-composite": brings one composite into a filter graph. It updates
// the composite (its layers fill the render list), makes its camera, render
// options, clear request and list current in the render context, and
// publishes camera, list and render settings for the nodes after it,
// including whether the context's own filter stack would run each pass.

#include "Foundation/Camera.h"
#include "FilterGraph/FilterGraphNode.h"
#include "Render/RenderList.h"
#include "Render/RenderMath.h"
#include "Render/RenderOptions.h"
#include "Render/ViewshedData.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

namespace Tarv {
class IComposite;
}

namespace Render {
namespace FilterGraph {

using Tarv::FilterGraph::Value;

class CompositeNode : public Tarv::FilterGraph::FilterGraphNode {
public:
    CompositeNode();
    bool hasNoOutputTarget() override { return true; }
    bool setParameter(const std::string& name, int value) override;
    Tarv::FilterGraph::ValueInterface* getValue(const std::string& name) override;
    void prepare() override;
    void update(const double& deltaSeconds) override;
    void render() override;
    void renderDepthReadback() override;
    bool validatePointers() override { return camera.get() && renderList.get(); }
    bool getSegmentRegion(int& x, int& y, int& width, int& height, bool& changed) override;

    // The names every composite node publishes (the factory's must-outputs).
    static const std::set<std::string>& publishedNames();
    // Whether the context's filter stack would read the colour or depth of
    // the chain for these options.
    static bool readsColorDepth(const RenderOptions& options);
    // The width of the enlarged virtual viewport for a camera at this height.
    static double enlargedWidth(double height, double terrainAltitude, double multiplier, double maximum);

    Value<int> composite{1};
    Value<int> compositeCamera{1};
    Value<int> compositePrevious{-1};
    Value<double> hotResHackMaximum{-1.0};
    Value<double> hotResHackMultiplier{50.0};
    Value<double> hotResHackTerrainAltitude{0.0};
    Value<Tarv::FilterGraph::Vec3<double>> cameraLongLatAltitude;
    Value<Tarv::FilterGraph::Vec3<double>> cameraEcefSeaLevel{Tarv::FilterGraph::Vec3<double>(6378137.0, 0.0, 0.0)};
    Value<const void*> camera{nullptr};
    Value<const void*> renderList{nullptr};
    Value<Mat44<double>> viewMatrix;
    Value<Mat44<double>> projectionMatrix;
    Value<bool> readsColorDepthValue{false};
    // The frame's viewsheds (copies of the composite's lists) and what the
    // viewshed pass needs to place them.
    Value<const void*> viewSheds{nullptr};
    Value<const void*> viewShedsCleanup{nullptr};
    Value<std::string> projectionName{std::string()};
    Value<bool> geocentric{false};
    // The settings of the effect nodes that are not single numbers.
    Value<std::vector<Tarv::FilterGraph::Vec4<float>>> colorTable;
    Value<Tarv::FilterGraph::Vec4<float>> edgeEnhanceColor{Tarv::FilterGraph::Vec4<float>(0, 0, 0, 1)};
    Value<std::vector<float>> hdrMin{std::vector<float>{0, 0, 0, 0}};
    Value<std::vector<float>> hdrMax{std::vector<float>{1, 1, 1, 1}};
    Value<std::vector<float>> hdrOffset{std::vector<float>{0, 0, 0, 0}};
    Value<std::vector<float>> shadowMappingDirection{std::vector<float>{0, 0, 1, 0}};
    Value<Tarv::FilterGraph::Vec4<float>> fogColor{Tarv::FilterGraph::Vec4<float>(0.5f, 0.5f, 0.5f, 0.5f)};
    Value<Tarv::FilterGraph::Vec4<float>> splitColor{Tarv::FilterGraph::Vec4<float>(0, 0, 0, 1)};

private:
    void mirror(const RenderOptions& options, const Foundation::Camera& camera);
    // The steps of mirror.
    void mirrorCameraAndViewSheds(const RenderOptions& options, const Foundation::Camera& camera);
    void mirrorSwitches(const RenderOptions& options);
    void mirrorColors(const RenderOptions& options);
    void mirrorNumbers(const RenderOptions& options, const Foundation::Camera& camera);
    void mirrorFilterSimulation(const RenderOptions& options);
    void setBool(const char* name, bool value);
    // The value published under a name given as a literal: found by the
    // literal's address after the first time (every frame sets some hundred).
    template <class T>
    Value<T>* slotOf(std::map<std::string, std::unique_ptr<Value<T>>>& values, const char* name);
    Tarv::FilterGraph::ValueInterface* findSetting(const std::string& name);
    void updateComposite(Tarv::IComposite& composite);

    Foundation::Camera cameraCopy_;
    RenderList listCopy_;
    std::vector<Viewshed::ViewshedRecord*> viewShedsCopy_;
    std::vector<const Viewshed::ViewshedRecord*> viewShedsCleanupCopy_;
    bool found_ = false;
    bool rememberedReads_ = false;
    bool readsKnown_ = false;
    int32_t lastViewport_[4] = {0, 0, 0, 0};
    // The published settings by name: bools, ints, floats, matrices, sets.
    std::map<std::string, std::unique_ptr<Value<bool>>> bools_;
    std::map<std::string, std::unique_ptr<Value<int>>> ints_;
    std::map<std::string, std::unique_ptr<Value<float>>> floats_;
    std::map<std::string, std::unique_ptr<Value<Mat44<double>>>> matrices_;
    std::map<std::string, std::unique_ptr<Value<std::set<int>>>> sets_;
    std::unordered_map<const char*, Tarv::FilterGraph::ValueInterface*> literalSlots_;
};

class CompositeNodeFactory : public Tarv::FilterGraph::FilterGraphNodeFactory {
public:
    Tarv::FilterGraph::FilterGraphNode* create() override { return new CompositeNode(); }
    void getCapabilities(Tarv::FilterGraph::FilterGraphNodeCapabilities& out, bool withHelpText) override;
};

} // namespace FilterGraph
} // namespace Render
