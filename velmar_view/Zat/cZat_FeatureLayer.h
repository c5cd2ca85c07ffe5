#pragma once

// Points with number labels, lines, ellipses and box faces as dynamic
// features of one engine "Features" layer; point layers style each circle
// by its colour index through the engine's custom-style requests.

#include <json/value.h>

#include <cstdint>
#include <map>
#include <string>

#include "Zat/cZat_LayerBase.h"

namespace velmar_view {
class cView_LineData;
class cView_EllipseData;
class cView_CuboidData;
} // namespace velmar_view

namespace zatm {

class cZat_FeatureLayer : public cZat_LayerBase {
public:
    cZat_FeatureLayer(int32_t contextId, int32_t compositeId, int32_t layerId, bool useCustomStyle);
    ~cZat_FeatureLayer() override;

    bool Create(const velmar_view::sView_Properties* properties, cZat_LayerBase* parent) override;
    bool ApplyProperties(const velmar_view::sView_Properties* properties) override;
    int32_t HandleEvent(velmar_view::cView_Event* event) override;
    std::string GetStyle(int32_t styleId) override;
    // The style id the engine gets for a feature (its id): features drawn
    // alike share one, so that the engine builds and draws one style per
    // colour instead of one per feature. Features without a colour of their
    // own take 0, the layer's default style; coloured ones the id of an
    // element of the same colour, whose style text is the same.
    int32_t StyleIdOf(int32_t featureId) const;

    int32_t AddPoints(velmar_view::cView_Event* event);
    int32_t ReplacePoints(velmar_view::cView_Event* event);
    int32_t AddLinesWithProperties(velmar_view::cView_Event* event);
    void AddLinesPlain(velmar_view::cView_Event* event, int32_t id);
    int32_t AddLineList(velmar_view::cView_Event* event, int32_t id);
    int32_t AddLine(const velmar_view::cView_LineData& line, int32_t id);
    int32_t MakeLineObject(const velmar_view::cView_LineData& line, int32_t index, Json::Value& objects);
    int32_t AddEllipses(velmar_view::cView_Event* event);
    int32_t ReplaceEllipses(velmar_view::cView_Event* event);
    int32_t AddEllipse(const velmar_view::cView_EllipseData& ellipse, int32_t id);
    int32_t MakeEllipseObject(const velmar_view::cView_EllipseData& ellipse, int32_t index, Json::Value& objects);
    int32_t AddCuboids(velmar_view::cView_Event* event, int32_t id);
    int32_t AddCuboid(const velmar_view::cView_CuboidData& cuboid, int32_t id);
    int32_t Clear();

    uint64_t FeatureCount() const { return featureCount_; }

private:
    int32_t points(velmar_view::cView_Event* event, bool replace);
    Json::Value point(float x, float y, float z) const;
    Json::Value ellipseObject(const velmar_view::cView_EllipseData& e, int32_t id, float rotation) const;
    int32_t ellipses(velmar_view::cView_Event* event, bool replace);

    uint64_t featureCount_ = 0;
    float pointInnerSize_ = 0;
    float pointOuterSize_ = 0;
    bool useCustomStyle_;
    Json::Value defaultStyle_;
    Json::Value colorTable_;
    // Element id -> its colour's index in the colour table (-1: none there).
    std::map<int32_t, int32_t> elementColors_;
    // Colour index -> the element whose style id the others of that colour share.
    std::map<int32_t, int32_t> colorStyleIds_;
    // Style texts as the engine asks for them, one per colour (the default
    // style under -2); written once until the styles change.
    std::map<int32_t, std::string> styleTexts_;
};

} // namespace zatm
