#pragma once

// The image effect nodes that drive one fullscreen filter each: "bloom",
// "blur", "dithering", "color-transform", "heatmap-transform", "mend-gap",
// "depth-of-field", "kterra-prep-filter" and "godray". Each takes part in the
// filter-stack simulation through its "filter-stack-simulation-<suffix>" input.

#include "RenderNodes/EffectNode.h"

#include <vector>

namespace Render {
namespace FilterGraph {

class BloomFilter : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;

    Value<bool> filterStackSimulation{false};
    Value<bool> simulation{false};
    Value<float> bloomStrength{1.0f};
};

class BlurFilter : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;

    Value<bool> filterStackSimulation{false};
    Value<bool> simulation{false};
    Value<int> blurPasses{4};
    Value<float> blurValue{1.0f};
};

class DitheringFilter : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;

    Value<bool> filterStackSimulation{false};
    Value<bool> simulation{false};
    Value<float> ditheringThreshold{0.005859375f};
    Value<float> ditheringRange{0.05f};
};

// The table lookup both colour table nodes share: the table handed to the
// filter changes only when "color-table-id" moves, and an empty table
// keeps the previous one.
class ColorTableNode : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    bool evaluateActive(bool& active) override;
    // Takes the table, and raises the table id so the next render takes it over.
    bool setParameter(const std::string& name, const std::vector<RGBA>& table) override;
    using FilterGraphNode::setParameter;
    void takeOverTable();

    Value<bool> filterStackSimulation{false};
    Value<bool> simulation{false};
    Value<std::vector<RGBA>> colorTable;
    Value<int> colorTableId{0};
    std::vector<Vec4<float>> cachedTable;
    int cachedTableId = 0;
};

class ColorTransformFilter : public ColorTableNode {
public:
    ValueInterface* getValue(const std::string& name) override;
    void render() override;
};

class HeatMapFilter : public ColorTableNode {
public:
    ValueInterface* getValue(const std::string& name) override;
    bool setParameter(const std::string& name, const std::vector<RGBA>& table) override;
    using ColorTableNode::setParameter;
    void render() override;
};

class MendGapFilter : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;

    Value<bool> filterStackSimulation{false};
    Value<bool> simulation{false};
};

class DoFFilter : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;
    bool validatePointers() override { return camera.get() != nullptr; }

    Value<bool> filterStackSimulation{false};
    Value<bool> simulation{false};
    Value<float> focusDistance{100.0f};
    Value<float> focusWidth{100.0f};
    Value<const void*> camera{nullptr};
    Value<Mat44<double>> projectionMatrix;
    Value<bool> orthogonalProjection{false};
};

class kTerraPrepFilter : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    bool hasNoOutputTarget() override { return true; }
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;

    Value<bool> filterStackSimulation{false};
    Value<bool> simulation{false};
    Value<float> blurValue{0.0f};
};

class GodRayFilter : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;
    bool validatePointers() override { return camera.get() != nullptr; }

    Value<bool> filterStackSimulation{false};
    Value<bool> simulation{false};
    Value<float> strength{0.75f};
    Value<float> attenuation{0.9f};
    Value<std::vector<float>> direction{std::vector<float>{0.0f, 0.0f, 1.0f, 0.0f}};
    Value<const void*> camera{nullptr};
    Value<Mat44<double>> projectionMatrix;
    Value<bool> orthogonalProjection{false};
};

#define ORQ_NODE_FACTORY(Node)                                                                                   \
    class Node##Factory : public Tarv::FilterGraph::FilterGraphNodeFactory {                                      \
    public:                                                                                                      \
        Tarv::FilterGraph::FilterGraphNode* create() override { return new Node(); }                             \
        void getCapabilities(Tarv::FilterGraph::FilterGraphNodeCapabilities& out, bool withHelpText) override;   \
    };

ORQ_NODE_FACTORY(BloomFilter)
ORQ_NODE_FACTORY(BlurFilter)
ORQ_NODE_FACTORY(DitheringFilter)
ORQ_NODE_FACTORY(ColorTransformFilter)
ORQ_NODE_FACTORY(HeatMapFilter)
ORQ_NODE_FACTORY(MendGapFilter)
ORQ_NODE_FACTORY(DoFFilter)
ORQ_NODE_FACTORY(kTerraPrepFilter)
ORQ_NODE_FACTORY(GodRayFilter)

} // namespace FilterGraph
} // namespace Render
