#pragma once

// What the shader classes share: how one program is compiled from its texts
// (with its depth-pack and normal-map variants) and its failure logged, the
// once-only warnings of a class, the shared GLSL pieces (normal-buffer
// encoding, packed depth, the standard preamble of verbatim texts), the unit
// cube of the sky and impostor shaders and the small matrix helpers.

#include "Render/RenderMath.h"
#include "Render/RenderableMesh.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace Foundation {
class Camera;
}
namespace Tarv {
namespace RenderCore {
class IDevice;
class IRenderer;
} // namespace RenderCore
} // namespace Tarv

namespace Render {

class IContext;

namespace OGL20 {

// How the variants of a program's fragment text are made before it compiles.
enum class VariantRule {
    None,          // the group gets the device's default extra fragment texts
    NormalMap,     // the context derives the normal-map variant from the text
    DepthAndNormal,  // the context derives the depth-pack and the normal-map variant
    Explicit,      // depthVariant / normalVariant are registered as they stand
};

// One program of a shader class: the texts exactly as the class compiles them.
struct ProgramSource {
    std::string shader;   // class name, for logs
    std::string program;  // program name within the class
    std::string vertex;
    std::string fragment;
    int kind = 0;  // 0 bare text, 1 own version line, 2 GLSL ES 3.00
    VariantRule variants = VariantRule::None;
    std::string depthVariant;   // Explicit: registered as extra fragment text 1 (empty: none)
    std::string normalVariant;  // Explicit: registered as extra fragment text 2 (empty: none)
    int variantKind = 0;
    std::string logFormat;  // ends in "%s"; empty: failures are not logged
    bool plain = false;     // a program of its own, not a group the render core binds variants of
};

// Compiles one program on the current context's device; 0 on failure, which
// is logged once with the source's format and the device's error text.
int32_t compileProgram(const ProgramSource& source);

// Tests may rewrite a text before it compiles (to make a compile fail).
using ProgramSourceHook = void (*)(ProgramSource& source);
void setProgramSourceHook(ProgramSourceHook hook);

// Warnings a shader object gives once per distinct text (a missing uniform,
// a vertex format it has no program for), so a bad renderable drawn every
// frame does not flood the log.
class WarnOnce {
public:
    void warn(const std::string& text);
    size_t count() const { return seen_.size(); }

private:
    std::set<std::string> seen_;
};

// Looks a uniform up and warns once (with the shader's and program's names)
// when a program that compiled lacks it; -1 then.
int32_t requireUniform(Tarv::RenderCore::IDevice* device, int32_t program, const char* name,
                       const ProgramSource& source, WarnOnce& warnings);

// The standard preamble of the verbatim (kind 1) texts.
extern const char* const kStandardPreamble;
// GLSL function normalmap_encode(normal, specularPower, specularColor, alpha,
// deferLSResult, waterNormal, terrainNormal) writing the normal-buffer pixel.
extern const char* const kNormalMapEncode;
// GLSL function packDepth(z): window depth spread over the four 8-bit channels.
extern const char* const kPackDepth;

// Inserts text right after the line break that ends the line holding the
// first occurrence of marker; false (text unchanged) without the marker.
bool insertAfterLineOf(std::string& text, const std::string& marker, const std::string& insertion);

// The unit cube of the sky and impostor shaders: 8 corners and 36 indices.
extern const float kCubeCorners[24];
extern const uint16_t kCubeIndices[36];

// Reasons that apply no material render state.
bool isDepthOnly(uint32_t reason);
// Sets the face culling a batch's material names (0 back faces, 1 front
// faces, 2 none) on the current context's renderer. Shaders that leave the
// rest of the render state to their push and style records (texts, icons)
// call it for every batch: their meshes cull nothing (a text or icon seen
// from behind still draws, mirrored), and whatever culling the mesh drawn
// before left on must not cut them away.
void applyMaterialCullMode(const MeshMaterial& material);
// Opacities at or below this count as translucent (single precision 0x3F7FFFFE).
constexpr float kOpaqueLimit = 0.9999999f;

Mat44<double> translation(double x, double y, double z);
Mat44<double> inverseOf(const Mat44<double>& m);
// The camera position: translation column of the inverse view matrix.
void cameraPosition(const Mat44<double>& view, double out[4]);
// For an orthographic camera: the 90-degree perspective frustum with the
// camera's aspect (near 1, far 2) the sky and impostor shaders march with.
Mat44<double> skyProjection(const Foundation::Camera& camera, const Mat44<double>& projection);

// The shader-type material parameters a batch carries (material.style).
template <class T>
const T* shaderParameters(const MeshMaterial& material)
{
    return static_cast<const T*>(material.style);
}

} // namespace OGL20
} // namespace Render
