#pragma once

// The image adjustment node, type "image-adjustment": gamma, contrast,
// brightness, colour quantisation, negative and greyscale on its colour
// input, optionally weighted by the input's alpha. Alpha is never changed.

#include "FilterGraph/ColorPassThroughFilter.h"

namespace Tarv {
namespace FilterGraph {

class ImageAdjustmentFilter : public FullscreenFilterBase {
public:
    ~ImageAdjustmentFilter() override;
    bool setParameter(const std::string& name, float value) override;
    using FilterGraphNode::setParameter;
    ValueInterface* getValue(const std::string& name) override;
    void prepare() override;
    void render() override;

    static const char* fragmentSource();
    // The factor the contrast parameter gives the shader; exactly 1 for 0.
    static float contrastCorrectionFactor(float contrast);

    bool prepared = false;
    uint32_t shaderGroup = 0;
    int brightnessLocation = 0;
    int contrastLocation = 0;
    int gammaLocation = 0;
    int negativeLocation = 0;
    int alphaMaskLocation = 0;
    int grayscaleLocation = 0;
    int colorLevelsLocation = 0;
    Value<float> brightness{0.0f};
    Value<float> contrast{0.0f};
    Value<float> gamma{1.0f};
    Value<float> grayscale{0.0f};
    Value<float> negative{0.0f};
    Value<float> alphaMask{0.0f};
    Value<float> colorLevels{0.0f};
};

class ImageAdjustmentFilterFactory : public FilterGraphNodeFactory {
public:
    FilterGraphNode* create() override { return new ImageAdjustmentFilter(); }
    void getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText) override;
};

} // namespace FilterGraph
} // namespace Tarv
