#pragma once

// The edge nodes: "edge-enhance" (outlines from the depth), the
// anti-aliasing nodes "fast-approximate-anti-aliasing",
// "super-sample-anti-aliasing" and "temporal-fsaa", and "silhouette-detect"
// (the silhouette mark in alpha).

#include "RenderNodes/EffectNode.h"
#include "RenderNodes/ImageEffectNodes.h"

namespace Render {
namespace FilterGraph {

class EdgeEnhanceFilter : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;
    bool validatePointers() override { return camera.get() != nullptr; }

    Value<bool> filterStackSimulation{false};
    Value<bool> simulation{false};
    Value<float> threshold{0.95f};
    Value<RGBA> color{RGBA(0, 0, 0, 1)};
    Value<Mat44<double>> projectionMatrix;
    Value<const void*> camera{nullptr};
    Value<bool> orthogonalProjection{false};
};

// FXAA (quality 0) and, below, supersampling (quality 1) share the
// anti-alias filter and the parameter lookup.
class FXAAFilter : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;

    Value<bool> filterStackSimulation{false};
    Value<bool> simulation{false};
    Value<int> quality{0};

protected:
    virtual int nodeQuality() const { return 0; }
};

class SSAAFilter : public FXAAFilter {
public:
    SSAAFilter() { quality.value = 1; }
    void render() override;

protected:
    int nodeQuality() const override { return 1; }
};

class SilhouetteDetectFilter : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    void render() override;
};

class TemporalFSAAFilter : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;
    bool validatePointers() override { return camera.get() != nullptr; }

    Value<bool> filterStackSimulation{false};
    Value<bool> simulation{false};
    Value<int> numEyes{1};
    Value<float> blendWeight{0.05f};
    Value<float> jitterX{0.0f};
    Value<float> jitterY{0.0f};
    Value<const void*> camera{nullptr};
    Value<Mat44<double>> projectionMatrix;
    Value<Mat44<double>> jitterCenterProjection;
    Value<bool> orthogonalProjection{false};
};

ORQ_NODE_FACTORY(EdgeEnhanceFilter)
ORQ_NODE_FACTORY(FXAAFilter)
ORQ_NODE_FACTORY(SSAAFilter)
ORQ_NODE_FACTORY(SilhouetteDetectFilter)
ORQ_NODE_FACTORY(TemporalFSAAFilter)

} // namespace FilterGraph
} // namespace Render
