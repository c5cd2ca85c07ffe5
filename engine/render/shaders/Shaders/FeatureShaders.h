#pragma once

#include "Render/IShader.h"
#include "Shaders/FeatureHorizon.h"
#include "Shaders/ShaderRecords.h"
#include "Shaders/ShaderSupport.h"

#include <memory>

namespace Tarv {
namespace RenderCore {
class IDevice;
}
} // namespace Tarv

namespace Render {
namespace OGL20 {

// The point (kind 24), polyline (17) and arc (38) shaders of vector features:
// every vertex is stored once per corner and pushed out on the GPU by a width
// that follows the camera distance; the fragment program cuts the exact disc,
// band (with mitred elbows, caps, blur and dashes) or ring sector out. State
// and style come from the records in front of the geometry.
class FeatureShaderBase {
public:
    enum Kind { Point, Line, Arc };

    struct Locations {
        int32_t offsetTable = -1, horizonPlane = -1, objViewProjMat = -1, objectPos = -1, eyePosition = -1, eyeDir = -1, pFactor = -1,
                isOrtho = -1, isFlat = -1, cameraAltitude = -1, selectColor = -1, highlightColor = -1,
                selectBlendFactor = -1, highlightBlendFactor = -1, colourNodes = -1, sizeInfo = -1,
                billboard = -1, endCaps = -1, blurFactor = -1, pattern = -1, patternOffset = -1, patternSize = -1,
                patternScale = -1, patternStepScale = -1, patternMinScale = -1, patternMaxScale = -1,
                patternAlignCentre = -1;
    };

    static std::vector<ProgramSource> programSources(Kind kind);

    // solidProgram (lines only) draws the colour passes of lines without
    // dashes; 0 when it did not compile (program draws them then).
    int32_t program = 0, selectionProgram = 0, solidProgram = 0;
    uint32_t declaration = 0;
    Locations colour, selection, solid;
    double eye[3] = {0, 0, 0};
    float eyeDirection[3] = {0, 0, 1};
    float distanceScale = 1.0f;
    float orthographic = 0.0f;
    FeatureHorizon horizon;
    WarnOnce warnings;

protected:
    explicit FeatureShaderBase(Kind kind);
    ~FeatureShaderBase();
    bool initializePrograms(uint32_t& supportedReasons);
    void beginFramePrograms(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options);
    void drawGeometry(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& viewProjection);
    void applyState(const FeatureState& state, uint32_t reason);
    void applyStyle(const FeatureStyle& style, uint32_t reason);

    Kind kind_;
    Tarv::RenderCore::IDevice* device_ = nullptr;
    // The last style applied has no dashes: lines draw with solidProgram.
    bool solidStyle_ = false;

private:
    // Calls use(program, locations) for each program of the pass: the
    // selection program, or the colour program and the solid one.
    template <class Use>
    void forEachProgram(bool selecting, Use use)
    {
        if (selecting) {
            if (selectionProgram)
                use(selectionProgram, selection);
            return;
        }
        if (program)
            use(program, colour);
        if (solidProgram)
            use(solidProgram, solid);
    }
    // Calls use(program, locations) for the program that draws with the last
    // style applied (selection, solid or colour), which alone needs the
    // style's uniforms.
    template <class Use>
    void forStyleProgram(bool selecting, Use use)
    {
        if (selecting) {
            if (selectionProgram)
                use(selectionProgram, selection);
        } else if (solidStyle_ && solidProgram) {
            use(solidProgram, solid);
        } else if (program) {
            use(program, colour);
        }
    }
};

template <class Interface, FeatureShaderBase::Kind K, int32_t RenderableKind>
class FeatureShader : public Interface, public FeatureShaderBase {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create() { return std::make_shared<FeatureShader>(); }
    static std::vector<ProgramSource> programSources() { return FeatureShaderBase::programSources(K); }
    FeatureShader() : FeatureShaderBase(K) { this->supportedReasons = 0xFFFFDF93u; }

    bool initialize() override { return initializePrograms(this->supportedReasons); }
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override
    {
        beginFramePrograms(reason, camera, options);
    }
    bool canRender(const Tarv::IRender::Renderable& renderable) override
    {
        return renderable.renderableType == RenderableKind;
    }
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>&,
              const Mat44<double>& viewProjection) override
    {
        drawGeometry(reason, renderable, viewProjection);
    }
    void setState(const FeatureState& state, uint32_t reason) override { applyState(state, reason); }
    void setStyle(const FeatureStyle& style, uint32_t reason) override { applyStyle(style, reason); }
};

using FeaturePointShader = FeatureShader<IFeaturePointShader, FeatureShaderBase::Point, RenderableKind::Points>;
using FeatureLineShader = FeatureShader<IFeatureLineShader, FeatureShaderBase::Line, RenderableKind::Polylines>;
using FeatureArcShader = FeatureShader<IFeatureArcShader, FeatureShaderBase::Arc, RenderableKind::Arcs>;

} // namespace OGL20

// The render-list records the feature layer puts in front of its geometry.
template <class Shader>
class FeatureStateRecord : public Tarv::IRender::Renderable {
public:
    FeatureStateRecord()
    {
        renderableType = RecordKind::FeatureState;
        renderReasonMask = 0xFFFFFFFFu;
    }
    void render(uint32_t reason, const Mat44<double>&, const Foundation::Camera& camera, uint32_t) override
    {
        if (auto* shader = findShader<Shader>(reason, camera))
            shader->setState(state, reason);
    }
    FeatureState state;
};

template <class Shader>
class FeatureStyleRecord : public Tarv::IRender::Renderable {
public:
    FeatureStyleRecord()
    {
        renderableType = RecordKind::FeatureStyle;
        renderReasonMask = 0xFFFFFFFFu;
    }
    void render(uint32_t reason, const Mat44<double>&, const Foundation::Camera& camera, uint32_t) override
    {
        if (auto* shader = findShader<Shader>(reason, camera))
            shader->setStyle(style, reason);
    }
    FeatureStyle style;
};

using SetShaderStatePoint = FeatureStateRecord<IFeaturePointShader>;
using SetShaderStateLine = FeatureStateRecord<IFeatureLineShader>;
using SetShaderStateArc = FeatureStateRecord<IFeatureArcShader>;
using SetShaderStatePointStyle = FeatureStyleRecord<IFeaturePointShader>;
using SetShaderStateLineStyle = FeatureStyleRecord<IFeatureLineShader>;
using SetShaderStateArcStyle = FeatureStyleRecord<IFeatureArcShader>;

} // namespace Render
