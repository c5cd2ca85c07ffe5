#pragma once

// The fixed-function render states of the feature layer: renderables that draw
// nothing and set culling, depth, stencil and blending when the render list
// reaches them. They come in pairs, one copy for the normal passes and one
// for the overlay pass.

#include "Render/IShader.h"

namespace Render {

namespace FeatureRenderStateKind {
enum : int32_t { RenderState = 23 };
}

class FeatureRenderState : public Tarv::IRender::Renderable {
public:
    enum Kind { FLPush, FLPop, TileSkirtsPush, TileSkirtsPop, FlatGeometryPush, FlatGeometryPop, ClearStencil };
    explicit FeatureRenderState(Kind kind) : kind_(kind)
    {
        renderableType = FeatureRenderStateKind::RenderState;
        stateFlags = kReady;
    }
    void render(uint32_t reason, const Mat44<double>& matrix, const Foundation::Camera& camera,
                uint32_t callerReason) override;
    // Drops NORMAL, DEPTHPASS and DEPTHNORMALPASS and adds OVERLAY.
    void makeOverlayCopy();
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};


} // namespace Render
