#pragma once

// Draws the compressed form of parametric surfaces: mesh batches whose
// material names "parametric_mesh_compressed", with 14-byte vertices (colour,
// packed normal and a 16-bit position inside the batch's box, decompressed
// in the vertex program) lit by two head lights. Batches are culled on the
// CPU by the frustum and by the eight user clip planes and clipped per
// fragment where they cross one.

#include <cstdint>
#include <memory>
#include <vector>

#include "Shaders/MeshShader.h"
#include "Shaders/ShaderSupport.h"

namespace Render {
namespace OGL20 {

class ParametricCompressedMeshShader : public IRenderableMeshShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    static std::vector<ProgramSource> programSources();

    ParametricCompressedMeshShader();
    ~ParametricCompressedMeshShader() override;

    bool initialize() override;
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    bool acceptsBatch(const MeshMaterial& material) override;
    void drawBatch(uint32_t reason, RenderableMesh& mesh, const Mat44<double>& world,
                   const Mat44<double>& viewProjection, const MeshBatch& batch) override;
    void bindInstanceBatch(uint32_t, int32_t, const MeshBatch&, const Mat44<double>&, const Mat44<double>&) override
    {
    }
    void drawInstance(const Mat44<double>&, const Matrix16f&, float, const InstanceItem&) override {}
    void endInstanceBatch() override {}

    // The decompression of a batch's positions: offset = the box's minimum
    // (w 0), scale = its extent (w 1).
    static void decompression(const MeshBatch& batch, float offset[4], float scale[4]);

    // Whether batches are drawn under occlusion queries of their boxes, and
    // the query of the last batch so drawn (0 when none).
    bool occlusionCulling() const { return occlusionCulling_; }
    uint32_t lastQuery() const { return lastQuery_; }
    static constexpr uint32_t kQueryCount = 8;

private:
    void setUpOcclusionQueries();
    void drawOcclusionBox(const MeshBatch& batch, const Mat44<double>& localViewProj);

    int32_t program_ = 0;
    uint32_t declaration_ = 0;
    int32_t viewMat_ = -1, localMat_ = -1, localViewMat_ = -1, localViewProjMat_ = -1, clip0_ = -1, clip1_ = -1,
            clipInside_ = -1, decompScale_ = -1, decompOffset_ = -1;
    Mat44<double> view_;
    Mat44<double> clip_[2];
    bool anyClip_ = false;
    // "xray-selection": the colour pass leaves out batches of no object.
    bool xraySelection_ = false;
    float clipInsideValue_ = 1;
    int32_t predicateProgram_ = 0;
    uint32_t predicateDeclaration_ = 0;
    int32_t predicateViewProj_ = -1, predicateColour_ = -1;
    uint32_t boxVertices_ = 0, boxIndices_ = 0;
    uint32_t queries_[kQueryCount] = {};
    uint32_t queryIndex_ = 0;
    uint32_t lastQuery_ = 0;
    bool occlusionCulling_ = false;
};

} // namespace OGL20
} // namespace Render
