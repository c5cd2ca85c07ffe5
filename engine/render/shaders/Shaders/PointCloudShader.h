#pragma once

// Streamed point clouds: every loaded node is one vertex buffer of
// interleaved points drawn as point sprites with a program generated from its
// layer's shading configuration. The program texts, the vertex layout and the
// per-node uniform values come from the layer (its shader generator lives with
// the point-cloud layers); this shader compiles each distinct text once, feeds
// the fixed uniforms and draws.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Render/IShader.h"
#include "Render/RenderMath.h"
#include "RenderCore/Types.h"
#include "Shaders/ShaderSupport.h"

namespace Render {

class RenderableKVTR;

// One uniform value as the layer computes it for a node.
struct PointCloudUniformValue {
    std::string name;
    Tarv::RenderCore::UniformType type = Tarv::RenderCore::UniformType::Float;
    int32_t count = 1;           // array elements
    std::vector<float> values;   // count x components floats
    // The same for every node of the configuration in a frame: uploaded with
    // the first node of each pass only (the program keeps it).
    bool perFrame = false;
};

// What a point-cloud layer shares with the renderables of all its nodes.
struct PointCloudDrawState {
    // Bumped whenever the texts or the layout change.
    uint64_t serial = 0;
    std::string vertexSource;     // GLSL ES 1.00 style ("attribute", "varying")
    std::string fragmentSource;
    // The fragment texts of the depth pass (depth packed into the colour,
    // shader variant 1) and of the depth-normal pass (variant 2); empty: the
    // device's own.
    std::string depthFragmentSource;
    std::string depthNormalFragmentSource;
    // The fragment text of the selection pass (the node-id colour, uniform
    // "nodeid"); empty: the layer's nodes take no part in picks.
    std::string selectionFragmentSource;
    // The per-point id pass: the point's index in its node (bits 0..23),
    // read from the layer's point-id buffer (the attribute "pointId" of
    // vertex stream 1) by its own vertex text.
    std::string pointSelectionFragmentSource;
    std::string pointIndexVertexSource;
    // The id passes of the file identifications: vertex texts that write the
    // point's input-file id (with the selection index in alpha) or its
    // 32-bit file-point id into the colour, and their fragment text; empty
    // when the configuration has no such pass.
    std::string fileIdVertexSource;
    std::string pointIdVertexSource;
    std::string idFragmentSource;
    // Whether the points carry an input-file id attribute.
    bool hasInputFileId = false;
    // The layer's selection index (alpha of the node-id colour; -1 none) and
    // its element identification mode: node identification (0) draws node-id
    // colours; node and node point identification (1) draws point indices in
    // the first id pass and node numbers in the second; the file modes draw
    // input-file ids in the first (2, 3, 4) and file-point ids in the second
    // (3, 4).
    int32_t selectionIndex = -1;
    uint32_t identificationMode = 0;
    std::vector<Tarv::RenderCore::VertexElement> elements;
    uint32_t stride = 0;
    // 0 fixed screen size, 1 fixed world size, 2 dynamic world size.
    int32_t pointMode = 0;
    float pointSize = 2.0f;
    float maxPointSize = 5.0f;
    bool additiveBlending = false;
    // From the data's coordinates to the world (column-major).
    Mat44<double> model;
    uint32_t colorTableTexture = 0;
    // The node's uniform values (shader variables after the node actions, the
    // geometric filter's arrays): object is the node's world matrix,
    // cameraInverse the inverse view-projection of the camera.
    std::function<bool(const RenderableKVTR& node, const Mat44<double>& object, const Mat44<double>& cameraInverse,
                       std::vector<PointCloudUniformValue>& out)>
        nodeUniforms;
    // Registered with its layer's pre-renderable, which opens every pass of a
    // frame for it by setting all six flags (one per id pass): the per-frame
    // uniforms go up with the first node drawn in a pass, whose draw clears
    // the pass's flag. A state no pre-renderable registers uploads them
    // with every node.
    bool frameRegistered = false;
    mutable uint8_t uploadPending[6] = {1, 1, 1, 1, 1, 1};
};

// One node of a point cloud on the device (kind 26); also the layer's
// pre- and post-renderables around its nodes (role 1 and 2), which clear the
// depth buffer when asked to.
class RenderableKVTR : public Tarv::IRender::Renderable {
public:
    static constexpr int32_t kKind = 26;
    enum Role : uint8_t { Node = 0, Pre = 1, Post = 2 };
    RenderableKVTR() { renderableType = kKind; }
    ~RenderableKVTR() override;
    // Owns its vertex buffer.
    RenderableKVTR(const RenderableKVTR&) = delete;
    RenderableKVTR& operator=(const RenderableKVTR&) = delete;

    Mat44<double> getWorldMatrix() const override;
    // Frees the points on the device and zeroes the point counts; not ready
    // afterwards.
    void releaseGPUResources() override;
    // Puts the points on the device (render thread); ready afterwards.
    bool upload(const uint8_t* points, uint32_t count, uint32_t stride);

    const PointCloudDrawState* state = nullptr;
    uint8_t role = Node;
    bool clearDepth = false;
    // Of the pre-renderable: the states of the layer's nodes, whose per-frame
    // uploads it opens before the nodes of each pass are drawn.
    std::vector<const PointCloudDrawState*> frameStates;
    uint32_t vertexBuffer = 0;
    // The layer's point-id buffer (one u32 per point: the point's index in
    // bits 0..23, the selection index above), shared by all its nodes, and
    // the number of ids it holds; a node with more points takes no part in
    // the per-point id pass.
    uint32_t pointIdBuffer = 0;
    uint32_t pointIdCount = 0;
    uint32_t pointCount = 0;
    uint32_t pointsToDraw = 0;
    float fadeFactor = 2.0f;
    // World position of the node's local origin (before the layer's model matrix).
    double nodeOffset[3] = {0, 0, 0};
    uint8_t level = 255;   // the node's level; 255 for buffers outside a tree
    uint32_t nodeIndex = 0;
    float pointSpacing = 1.0f;
    bool leaf = true;

private:
    // The device holding the vertex buffer.
    Tarv::RenderCore::IDevice* device_ = nullptr;
};

namespace OGL20 {

// The point-cloud shader ("Render::OGL20::KVTRShader").
class KVTRShader : public Tarv::IRender::IShader {
public:
    struct Program {
        int32_t program = 0;
        bool failed = false;
        uint32_t declaration = 0;
        int32_t pointSize = -1, projMat = -1, objViewProjMat = -1, objViewMat = -1, projInfo = -1;
        int32_t tableMap = -1;
        // The base depth of splat accumulation and its texture unit.
        int32_t baseDepth = -1, baseDepthUnit = -1;
        std::map<std::string, int32_t> locations;
        // Whose per-frame uniforms the program holds: states whose texts are
        // equal share it, so another state's node uploads them again.
        const PointCloudDrawState* uploadedFor = nullptr;
        uint64_t uploadedSerial = 0;
    };

    static std::shared_ptr<Tarv::IRender::IShader> create();
    KVTRShader();
    ~KVTRShader() override;

    bool initialize() override { return true; }
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    bool canRender(const Tarv::IRender::Renderable& r) override { return r.renderableType == RenderableKVTR::kKind; }
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

    // Whether the point clouds of a pass with these options go to the
    // point-cloud filter pass (eye-dome lighting, splat blending) instead of
    // the normal one; needs depth textures.
    static bool drawsInFilterPass(const RenderOptions& options, uint64_t deviceCaps);

    // The texts a device of this kind compiles (GLSL ES 3.00 or desktop 3.30).
    static std::string deviceVertexText(Tarv::RenderCore::IDevice& device, const std::string& text);
    static std::string deviceFragmentText(Tarv::RenderCore::IDevice& device, const std::string& text);
    size_t programCount() const { return programs_.size(); }
    // Nodes drawn, and how many of those draws uploaded the per-frame
    // uniforms, since the shader was made.
    uint64_t nodeDraws() const { return nodeDraws_; }
    uint64_t frameUploads() const { return frameUploads_; }

    // The id program of a pick pass (first or second) for the state's
    // identification mode; 0 when the state draws nothing in that pass.
    static int selectPass(const PointCloudDrawState& state, bool firstIdPass);

private:
    // The colour program of a state (pass 0), its node-id program (1), its
    // point-index program (2), its input-file-id program (3) or its
    // file-point-id program (4).
    Program& programFor(const PointCloudDrawState& state, int pass = 0);
    int32_t location(Program& program, const std::string& name);

    Tarv::RenderCore::IDevice* device_ = nullptr;
    std::map<std::string, Program> programs_;
    Mat44<double> view_;
    Mat44<double> projection_;
    Mat44<double> inverseViewProjection_;
    float projInfo_[4] = {1, 100, 1, 1};
    float viewport_[2] = {1, 1};
    WarnOnce warnings_;
    uint64_t nodeDraws_ = 0, frameUploads_ = 0;
};

} // namespace OGL20
} // namespace Render
