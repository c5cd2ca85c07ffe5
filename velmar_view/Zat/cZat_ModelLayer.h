#pragma once

// Model files of the application (camera models and the like) in one engine
// "Model" layer, one model per application object.

#include <cstdint>
#include <map>

#include "Zat/cZat_LayerBase.h"

namespace zatm {

class cZat_ModelLayer : public cZat_LayerBase {
public:
    cZat_ModelLayer(int32_t contextId, int32_t compositeId, int32_t layerId);
    ~cZat_ModelLayer() override;

    bool Create(const velmar_view::sView_Properties* properties, cZat_LayerBase* parent) override;
    bool ApplyProperties(const velmar_view::sView_Properties* properties) override;
    int32_t HandleEvent(velmar_view::cView_Event* event) override;
    void BeforeRender() override {}
    int32_t AddModel(velmar_view::cView_Event* event);

private:
    std::map<uint64_t, int32_t> modelIds_;
};

} // namespace zatm
