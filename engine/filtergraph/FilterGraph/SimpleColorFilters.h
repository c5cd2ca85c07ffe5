#pragma once

// The simple colour nodes, one full-screen pass each: "alpha-one",
// "copy-color", "color-to-default", "combine-2-by-aplha" and
// "combine-by-weight".

#include "FilterGraph/ColorPassThroughFilter.h"

#include <vector>

namespace Tarv {
namespace FilterGraph {

// A full-screen node with one shader group built from the common vertex
// source; the group is released with the node.
class SingleProgramFilter : public FullscreenFilterBase {
public:
    ~SingleProgramFilter() override;

    bool prepared = false;
    uint32_t shaderGroup = 0;

protected:
    // Creates the group through the device and makes it current; 0 on failure.
    uint32_t createGroup(const char* fragmentSource, const char* name);
    void bindTriangle();
};

class AlphaOneFilter : public SingleProgramFilter {
public:
    void prepare() override;
    void render() override;
};

class CopyColorFilter : public SingleProgramFilter {
public:
    void prepare() override;
    void render() override;
};

class ColorToDefaultFilter : public SingleProgramFilter {
public:
    bool hasNoOutputTarget() override { return true; }
    void prepare() override;
    void render() override;
};

class Combine2ByAlphaFilter : public SingleProgramFilter {
public:
    void prepare() override;
    void render() override;
};

class CombineFilter : public SingleProgramFilter {
public:
    ValueInterface* getValue(const std::string& name) override;
    void prepare() override;
    void render() override;

    static std::string fragmentSource(int textureCount);

    Value<std::vector<float>> combinerWeights{std::vector<float>{0.5f, 0.5f}};
    int weightLocations[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint32_t> boundTextures;
    int textureCount = 0;
};

class AlphaOneFilterFactory : public FilterGraphNodeFactory {
public:
    FilterGraphNode* create() override { return new AlphaOneFilter(); }
    void getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText) override;
};

class CopyColorFilterFactory : public FilterGraphNodeFactory {
public:
    FilterGraphNode* create() override { return new CopyColorFilter(); }
    void getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText) override;
};

class ColorToDefaultFilterFactory : public FilterGraphNodeFactory {
public:
    FilterGraphNode* create() override { return new ColorToDefaultFilter(); }
    void getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText) override;
};

class Combine2ByAlphaFilterFactory : public FilterGraphNodeFactory {
public:
    FilterGraphNode* create() override { return new Combine2ByAlphaFilter(); }
    void getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText) override;
};

class CombineFilterFactory : public FilterGraphNodeFactory {
public:
    FilterGraphNode* create() override { return new CombineFilter(); }
    void getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText) override;
};

} // namespace FilterGraph
} // namespace Tarv
