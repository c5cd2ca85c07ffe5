#pragma once

// One legend: a colour bar (a ramp-textured quad with a black outline)
// placed in screen space relative to the viewport, and its label texts.

#include <cstdint>
#include <vector>

#include "Legend/LegendParameters.h"
#include "Legend/LegendTextStore.h"
#include "Shaders/CaeRecords.h"

namespace CAE {

struct LegendLabel {
    int32_t labelId = -1;
    int32_t textId = -1;
    LegendTextParameters text;
};

} // namespace CAE

namespace Render {

class RenderableLegend : public LegendRecord {
public:
    static constexpr uint32_t kVisible = 4;

    RenderableLegend(const CAE::LegendParameters& parameters, CAE::LegendTextStore& store);
    ~RenderableLegend() override;

    void applyParameters(const CAE::LegendParameters& parameters, CAE::LegendTextStore& store);
    void show(CAE::LegendTextStore& store) { setVisible(true, store); }
    void hide(CAE::LegendTextStore& store) { setVisible(false, store); }
    void setVisible(bool visible, CAE::LegendTextStore& store);
    bool visible() const { return (stateFlags & kVisible) != 0; }
    // Per frame while visible: the screen transform and the label places for
    // a viewport of width x height pixels.
    void updateTransform(int32_t width, int32_t height, CAE::LegendTextStore& store);
    // Frees the device objects and the label texts.
    void release(CAE::LegendTextStore& store);
    // The base draws only ready renderables; a legend is drawn while visible.
    bool isReady() const override { return visible(); }

    int32_t id() const { return state.id; }
    const float* corners() const { return corners_; }
    const std::vector<CAE::LegendLabel>& labels() const { return labels_; }
    const std::vector<uint32_t>& colors() const { return state.colors; }

    CAE::LegendParameters state;
    int32_t fontId = -1;

private:
    void applyLayout(const CAE::LegendParameters& p);
    void rebuildGeometry();
    void applyLabel(const CAE::LegendLabelParameters& label, CAE::LegendTextStore& store);
    void applyColors(const CAE::LegendParameters& p);
    void buildColorTexture();
    void checkLayout() const;
    int32_t anchorSign() const;

    float corners_[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<CAE::LegendLabel> labels_;
};

} // namespace Render
