#pragma once

// The triangles of a "TestMesh" layer as a terrain surface of the height
// sampling registry, so that scenes can place things on a test ground.

#include <memory>
#include <vector>

#include "LayerBase/HeightSampling.h"

namespace LayerBase {

class TestMeshSurface : public Compositing::IHeightSamplingAdapter {
public:
    // The level the surface answers with: a detail fine enough for every sampler.
    static constexpr int32_t kLevel = 20;

    TestMeshSurface() : IHeightSamplingAdapter(Terrain) {}
    static std::unique_ptr<Compositing::IHeightSamplingAdapter> create();

    bool refresh(Tarv::IBaseLayer& layer) override;
    // The highest triangle under or over the point (vertical line).
    bool sampleHeight(const double point[3], Services::HeightSampleResult& result) override;
    bool intersectRay(const double origin[3], const double direction[3], Services::HeightSampleResult& result) override;

    // For tests: set the triangles directly (x, y, z per vertex, three vertices per triangle).
    void setTriangles(std::vector<float> positions) { positions_ = std::move(positions); }

private:
    std::vector<float> positions_;
};

} // namespace LayerBase
