#pragma once

// "high-dynamic-range" (scales a 16-bit image down into its 8-bit output),
// "inplace-high-dynamic-range" (hands the HDR settings and the scene to the
// in-place filter, which measures the levels), "profile-filter" (version and
// profile banner) and "kterra-execute" (one engine command per render).

#include "RenderNodes/EffectNode.h"
#include "RenderNodes/ImageEffectNodes.h"

#include <string>
#include <vector>

namespace Render {
namespace FilterGraph {

class HDRFilter : public Tarv::FilterGraph::ColorPassThroughFilter {
public:
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;
    bool isUnsupported() override;

    Value<bool> filterStackSimulation{false};
    Value<bool> simulation{false};
    Value<std::vector<float>> hdrMin{std::vector<float>{0, 0, 0, 0}};
    Value<std::vector<float>> hdrMax{std::vector<float>{1, 1, 1, 1}};
    Value<std::vector<float>> hdrOffset{std::vector<float>{0, 0, 0, 0}};
    Value<bool> autoUpdate{false};
    Value<bool> forward{false};
    Value<bool> refresh{false};
    Value<float> gamma{1.0f};
    Value<float> toleranceMin{0.0f};
    Value<float> toleranceMax{0.005f};
    Value<int> composite{1};
    Value<const void*> camera{nullptr};
    Value<const void*> renderList{nullptr};
    Value<Mat44<double>> viewMatrix;
    Value<Mat44<double>> projectionMatrix;
    int unsupported = -1;

protected:
    void fillOptions(RenderOptions& options);
    virtual int32_t backEndType() const;
};

class InplaceHDRFilter : public HDRFilter {
public:
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;

    Value<bool> readback{false};

protected:
    int32_t backEndType() const override;
};

class ProfileFilter : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    ValueInterface* getValue(const std::string& name) override;
    void render() override;

    Value<bool> showSdkVersion{false};
    Value<int> composite{1};
};

class ExecuteNode : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    bool hasNoOutputTarget() override { return true; }
    ValueInterface* getValue(const std::string& name) override;
    void render() override;

    // The engine's command entry for commands without a context; the engine
    // installs it at start. Without one every command fails.
    using CommandRunner = bool (*)(const std::string& command, std::string& reply);
    static void setCommandRunner(CommandRunner runner);

    Value<std::string> json{std::string()};
};

ORQ_NODE_FACTORY(HDRFilter)
ORQ_NODE_FACTORY(InplaceHDRFilter)
ORQ_NODE_FACTORY(ProfileFilter)
ORQ_NODE_FACTORY(ExecuteNode)

} // namespace FilterGraph
} // namespace Render
