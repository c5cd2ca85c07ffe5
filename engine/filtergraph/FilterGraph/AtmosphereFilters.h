#pragma once

// The atmosphere nodes: "atmospheric-glow" (the sky, from space and from
// inside the atmosphere) and "atmospheric-scattering" (the lit surface seen
// through the atmosphere), single-scattering full-screen passes in a scaled
// planet frame with sea level at radius 10 and the atmosphere top at 10.25.

#include "FilterGraph/ColorPassThroughFilter.h"

#include <string>
#include <vector>

namespace Tarv {
namespace FilterGraph {

// The camera uniforms both nodes derive from their values each frame.
struct AtmosphereCamera {
    Vec3<double> position;
    float height = 0.0f;
    float scatteringFactor = 0.0f;
    double scale = 1.0;
    double nearPlane = 0.0, farPlane = 0.0;
    Mat44<double> invViewProj;
    Mat44<double> invViewProj2;
};

class AtmosphereFilterBase : public FullscreenFilterBase {
public:
    ~AtmosphereFilterBase() override;

    // The shared camera setup; `scattering` selects the scattering node's
    // height fade and substitute far plane.
    AtmosphereCamera computeCamera(bool scattering, float nightLightOverride, int width, int height) const;
    ValueInterface* findValue(const std::string& name);

    Value<bool> geocentric{false};
    Value<Vec3<double>> cameraLongLatAltitude;
    Value<Vec3<double>> cameraEcefSeaLevel{Vec3<double>(6378137.0, 0.0, 0.0)};
    Value<std::vector<float>> shadowMappingDirection{std::vector<float>{0.0f, 0.0f, 1.0f, 0.0f}};
    Value<Mat44<double>> projectionMatrix;
    Value<Mat44<double>> viewMatrix;
    Value<bool> orthogonalProjection{false};
    bool prepared = false;
    uint32_t shaderGroup = 0;
    int invViewProjLocation = 0, invViewProj2Location = 0, sunDirectionLocation = 0, rWaveLengthLocation = 0,
        cameraPosLocation = 0, cameraHeightLocation = 0, scatteringFactorLocation = 0;

protected:
    void setCameraUniforms(const AtmosphereCamera& camera);
    void lookUpCommonLocations();
};

class AtmosphericGlowFilter : public AtmosphereFilterBase {
public:
    ValueInterface* getValue(const std::string& name) override { return findValue(name); }
    void prepare() override;
    void render() override;
    std::string fragmentSource() const;
};

class AtmosphericScatteringFilter : public AtmosphereFilterBase {
public:
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void prepare() override;
    void render() override;
    std::string fragmentSource(bool withNormals) const;
    uint32_t normalTexture() const;

    Value<bool> filterStackSimulation{false};
    Value<bool> filterStackSimulationAtmosphericScattering{false};
    Value<float> nightLightOverride{1.0f};
    int sunDirectionCameraSpaceLocation = 0, nightLightOverrideLocation = 0, nearFarLocation = 0;
};

class AtmosphericGlowFilterFactory : public FilterGraphNodeFactory {
public:
    FilterGraphNode* create() override { return new AtmosphericGlowFilter(); }
    void getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText) override;
};

class AtmosphericScatteringFilterFactory : public FilterGraphNodeFactory {
public:
    FilterGraphNode* create() override { return new AtmosphericScatteringFilter(); }
    void getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText) override;
};

} // namespace FilterGraph
} // namespace Tarv
