#include "opengl/Device.h"

#include "shaderconverter/ShaderConverter.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <typeinfo>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace Tarv {
namespace RenderCore {
namespace OGL20 {

namespace {

int gTextureUnitCount = 16;
int gUniformVectorBudget = 512;
int gVertexTextureUnits = 0;
bool gGlewInitialised = false;

// A software rasteriser takes the memory of every frame's scene (binned
// triangles, shaded vertices) from the C heap in many blocks and gives it
// back at the frame's end. With the C library's starting thresholds that
// heap is cut back to the system after each frame and grown again in the
// next, every page faulted in anew: frames of a large mesh took three to
// four times as long until the library's own adaptive thresholds happened
// to rise. They are set once to where the library lets them rise on its
// own (32 MiB for a block of its own, the heap cut back beyond twice that).
void keepHeapForSoftwareRasteriser(const std::string& renderer)
{
#ifdef __GLIBC__
    static std::once_flag once;
    if (renderer.find("llvmpipe") == std::string::npos && renderer.find("softpipe") == std::string::npos)
        return;
    std::call_once(once, [] {
        constexpr int kOwnBlockBytes = 32 * 1024 * 1024;
        mallopt(M_MMAP_THRESHOLD, kOwnBlockBytes);
        mallopt(M_TRIM_THRESHOLD, 2 * kOwnBlockBytes);
    });
#else
    (void)renderer;
#endif
}

const char* kPreambleMarker = "#pragma rendercore_preamble_marker";
const char* kFragmentExtensions = "#ifdef GL_OES_standard_derivatives\n#extension GL_OES_standard_derivatives : "
                                  "enable\n#endif\n#ifdef GL_EXT_frag_depth\n#extension GL_EXT_frag_depth : "
                                  "enable\n#endif\n#ifdef GL_OES_EGL_image_external\n#extension "
                                  "GL_OES_EGL_image_external : enable\n#endif\n#ifdef "
                                  "GL_ARB_shader_texture_lod\n#extension GL_ARB_shader_texture_lod : "
                                  "enable\n#endif\n";

const char* kDepthEncoderDesktop =
    "vec4 EncodeFloatRGBA(float v) { vec4 enc = fract(vec4(1.0, 255.0, 65025.0, 16581375.0) * v); enc -= enc.yzww * "
    "vec4(1.0 / 255.0, 1.0 / 255.0, 1.0 / 255.0, 0.0); return enc; } void main() { gl_FragColor = "
    "EncodeFloatRGBA(gl_FragCoord.z); }";
const char* kDepthEncoderEs =
    "#version 300 es\n #define GLES_COMPILE 0\nprecision lowp float; out vec4 fragColor; vec4 EncodeFloatRGBA(float "
    "v) { vec4 enc = fract(vec4(1.0, 255.0, 65025.0, 16581375.0) * v); enc -= enc.yzww * vec4(1.0 / 255.0, 1.0 / "
    "255.0, 1.0 / 255.0, 0.0); return enc; } void main() { fragColor = EncodeFloatRGBA(gl_FragCoord.z); }";
const char* kTransparentDesktop = "void main() { gl_FragColor = vec4(0.0, 0.0, 0.0, 0.0); }";
const char* kTransparentEs = "#version 300 es\n #define GLES_COMPILE 0\nprecision lowp float; out vec4 fragColor; "
                             "void main() { fragColor = vec4(0.0, 0.0, 0.0, 0.0); }";

std::string glString(GLenum name)
{
    const GLubyte* s = glGetString(name);
    return s ? reinterpret_cast<const char*>(s) : std::string();
}

// What the GLSL version probe found on one driver. The probe compiles a
// shader per version, a large part of a context's start, so its answer is
// kept for the process, keyed by the driver's identity.
struct GlslProbeAnswer {
    int lowest = 0;
    int highest = 0;
    bool anyFailed = false;
};

std::mutex gGlslProbeLock;
std::map<std::string, GlslProbeAnswer> gGlslProbeAnswers;
std::atomic<int> gGlslProbeRuns{0};

GlslProbeAnswer runGlslProbe(DriverInfo& driver)
{
    static const int kProbeVersions[] = {120, 130, 140, 150, 330, 400, 410, 420, 430, 440, 450, 460};
    ++gGlslProbeRuns;
    GlslProbeAnswer answer;
    for (int v : kProbeVersions) {
        const std::string n = std::to_string(v);
        std::string probe;
        if (v <= 140)
            probe = "#version " + n + "\n void main(){gl_FragColor = vec4(0.0, 0.0, 0.0, 0.0);}";
        else if (v == 150)
            probe = "#version 150\n out vec4 FragColor; void main(){FragColor = vec4(0.0, 0.0, 0.0, 0.0);}";
        else
            probe = "#version " + n +
                    "\n layout(location = 0) out vec4 FragColor; void main(){FragColor = vec4(0.0, 0.0, 0.0, 0.0);}";
        if (driver.compileProbe(v, probe)) {
            if (!answer.lowest)
                answer.lowest = v;
            answer.highest = v;
        } else {
            answer.anyFailed = true;
        }
    }
    return answer;
}

// The probe's answer for the current context, from the process's store when a
// context of the same driver, version and profile asked before.
GlslProbeAnswer probeGlslCached(DriverInfo& driver, const std::string& vendor, const std::string& renderer,
                                const std::string& version, int major, int minor, int profile)
{
    // A substitute driver may answer anything, so only the real one is kept.
    if (typeid(driver) != typeid(DriverInfo))
        return runGlslProbe(driver);
    // Contexts of one driver differ in version and profile; both are part of
    // the key, with the context flags and the shading language version.
    GLint flags = 0;
    if (major >= 3)
        glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    const std::string key = vendor + '\n' + renderer + '\n' + version + '\n' +
                            driver.getString(GL_SHADING_LANGUAGE_VERSION) + '\n' + std::to_string(major) + '.' +
                            std::to_string(minor) + '/' + std::to_string(profile) + '/' + std::to_string(flags);
    // Held over the probe so that contexts starting together probe once.
    std::lock_guard<std::mutex> guard(gGlslProbeLock);
    auto found = gGlslProbeAnswers.find(key);
    if (found == gGlslProbeAnswers.end())
        found = gGlslProbeAnswers.emplace(key, runGlslProbe(driver)).first;
    return found->second;
}

bool hasNonBlank(const std::string& s)
{
    return std::any_of(s.begin(), s.end(), [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; });
}

} // namespace

// ------------------------------------------------------------ driver facts ---

std::string DriverInfo::getString(unsigned name)
{
    return glString(name);
}

bool DriverInfo::versionAtLeast(int major, int minor)
{
    GLint ma = 0, mi = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &ma);
    glGetIntegerv(GL_MINOR_VERSION, &mi);
    if (glGetError() != GL_NO_ERROR || ma == 0) {
        // Before 3.0 the numbers come only from the version text.
        const std::string v = glString(GL_VERSION);
        if (std::sscanf(v.c_str(), "%d.%d", &ma, &mi) != 2)
            return false;
    }
    return ma > major || (ma == major && mi >= minor);
}

void DriverInfo::contextVersion(int& major, int& minor, int& profileMask)
{
    GLint ma = 0, mi = 0, mask = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &ma);
    glGetIntegerv(GL_MINOR_VERSION, &mi);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    major = ma;
    minor = mi;
    profileMask = mask;
}

bool DriverInfo::hasExtension(const char* name)
{
    return glewIsSupported(name) == GL_TRUE;
}

bool DriverInfo::hasGenerateMipmap()
{
    return glGenerateMipmap != nullptr;
}

bool DriverInfo::compileProbe(int, const std::string& source)
{
    GLuint s = glCreateShader(GL_FRAGMENT_SHADER);
    const char* p = source.c_str();
    glShaderSource(s, 1, &p, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    glDeleteShader(s);
    return ok != 0;
}

// ----------------------------------------------------------- initialise ---

int Device::textureUnitCount()
{
    return gTextureUnitCount;
}

int Device::uniformVectorBudget()
{
    return gUniformVectorBudget;
}

bool Device::initialize()
{
    if (!gGlewInitialised) {
        glewExperimental = GL_TRUE;
        const GLenum r = glewInit();
        // Under EGL GLEW reports a missing GLX display although every entry
        // point loaded.
        if (r != GLEW_OK && r != 4) {
            logError("GLEW initialisation failed (%u)", r);
            return false;
        }
        gGlewInitialised = true;
    }
    caps_ |= DeviceCaps::Initialised;
    featureLevel_ = 0;
    pointSprites_ = false;
    variant_ = 0;
    boundUnits_ = 0;
    enabledAttributes_ = 0;
    cachedArrayBuffer_ = cachedElementBuffer_ = -1;
    std::fill(std::begin(workarounds_), std::end(workarounds_), 0);

    variants_.clear();
    variants_.push_back({kDepthEncoderDesktop, ShaderSourceKind::Legacy, kDepthEncoderEs,
                         ShaderSourceKind::GLSL_VERBATIM, "", ShaderSourceKind::Legacy});
    variants_.push_back({kTransparentDesktop, ShaderSourceKind::Legacy, kTransparentEs, ShaderSourceKind::GLSL_VERBATIM,
                         "", ShaderSourceKind::Legacy});

    const std::string vendor = driver_->getString(GL_VENDOR);
    const std::string renderer = driver_->getString(GL_RENDERER);
    const std::string version = driver_->getString(GL_VERSION);
    workarounds_[2] = vendor.find("Intel") != std::string::npos;
    keepHeapForSoftwareRasteriser(renderer);
    workarounds_[0] = renderer == "Adreno (TM) 510" && version == "OpenGL ES 3.2 V@145.0";

    if (driver_->versionAtLeast(3, 0)) {
        int mask = 0;
        driver_->contextVersion(major_, minor_, mask);
        profile_ = (mask & GL_CONTEXT_CORE_PROFILE_BIT) ? 1 : 2;
    } else if (driver_->versionAtLeast(2, 1)) {
        major_ = 2;
        minor_ = 1;
        profile_ = 2;
    } else {
        logError("OpenGL 2.1 or newer required on Desktop.");
        return false;
    }
    if (driver_->versionAtLeast(4, 1))
        featureLevel_ = 2;
    else if (driver_->versionAtLeast(3, 3))
        featureLevel_ = 1;
    logWarning("Profile: %d.%d %s", major_, minor_, profile_ == 1 ? "(Core)" : "");

    for (int unit = 0; unit < 16; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    for (int a = 0; a < 16; ++a)
        glDisableVertexAttribArray(a);
    if (profile_ == 1 && !vertexArray_) {
        glGenVertexArrays(1, &vertexArray_);
        glBindVertexArray(vertexArray_);
    }

    const GlslProbeAnswer glsl = probeGlslCached(*driver_, vendor, renderer, version, major_, minor_, profile_);
    lowestGlsl_ = glsl.lowest;
    highestGlsl_ = glsl.highest;
    probeFailed_ = glsl.anyFailed;
    if (!lowestGlsl_) {
        logWarning("Can't detect any supported GLSL versions.");
        return false;
    }
    logWarning("Supported GLSL versions: [%d, %d]", lowestGlsl_, highestGlsl_);
    if (lowestGlsl_ > 120)
        logWarning("#version 120 not supported. Some shader may be converted to other versions.");
    queryLimits();
    if (caps_ & DeviceCaps::Instancing)
        std::fill(std::begin(divisorCache_), std::end(divisorCache_), 0);
    return true;
}

int Device::glslProbeRuns()
{
    return gGlslProbeRuns.load();
}

void Device::queryLimits()
{
    extensions_.clear();
    auto addExtension = [this](const std::string& name) {
        extensions_.insert(name);
        if (name.rfind("GL_", 0) == 0)
            extensions_.insert(name.substr(3));
    };
    if (profile_ == 1) {
        GLint n = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &n);
        for (GLint i = 0; i < n; ++i)
            if (const GLubyte* e = glGetStringi(GL_EXTENSIONS, i))
                addExtension(reinterpret_cast<const char*>(e));
    } else {
        const std::string all = driver_->getString(GL_EXTENSIONS);
        if (all.empty())
            logWarning("cannot get GL extensions !");
        std::istringstream in(all);
        std::string name;
        while (in >> name)
            addExtension(name);
    }
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    gTextureUnitCount = std::min<int>(units, 16);
    GLint vertexVectors = 0, fragmentVectors = 0;
    glGetIntegerv(GL_MAX_VERTEX_UNIFORM_VECTORS, &vertexVectors);
    glGetIntegerv(GL_MAX_FRAGMENT_UNIFORM_VECTORS, &fragmentVectors);
    logInfo("max vertex shader uniform vectors : %d", vertexVectors);
    logInfo("max fragment shader uniform vectors : %d", fragmentVectors);
    // Targets larger than these limits fail inside the driver (some drivers
    // overrun their own buffers rather than report an error).
    GLint textureSide = 0, renderbufferSide = 0, viewportSides[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textureSide);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbufferSide);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewportSides);
    int32_t targetSide = 0;
    for (const GLint side : {textureSide, renderbufferSide, viewportSides[0], viewportSides[1]})
        if (side > 0)
            targetSide = targetSide == 0 ? side : std::min<int32_t>(targetSide, side);
    setMaxTargetSide(targetSide);
    logInfo("max render target side : %d", targetSide);

    GLint bits[6] = {};
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    if (profile_ == 1) {
        const GLenum colour = bound ? GL_COLOR_ATTACHMENT0 : GL_BACK_LEFT;
        const GLenum depth = bound ? GL_DEPTH_ATTACHMENT : GL_DEPTH;
        const GLenum stencil = bound ? GL_STENCIL_ATTACHMENT : GL_STENCIL;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, colour, GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, &bits[0]);
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, colour, GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE, &bits[1]);
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, colour, GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE, &bits[2]);
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, colour, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &bits[3]);
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, depth, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &bits[4]);
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, stencil, GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE,
                                              &bits[5]);
    } else {
        glGetIntegerv(GL_RED_BITS, &bits[0]);
        glGetIntegerv(GL_GREEN_BITS, &bits[1]);
        glGetIntegerv(GL_BLUE_BITS, &bits[2]);
        glGetIntegerv(GL_ALPHA_BITS, &bits[3]);
        glGetIntegerv(GL_DEPTH_BITS, &bits[4]);
        glGetIntegerv(GL_STENCIL_BITS, &bits[5]);
    }
    logInfo("Framebuffer bits : rgba(%d %d %d %d) depth(%d) stencil(%d)", bits[0], bits[1], bits[2], bits[3], bits[4],
            bits[5]);
    if (bits[5] == 0)
        logWarning("Missing stencil buffer. This is required for some features.");
    gUniformVectorBudget = vertexVectors <= 0 ? 512 : std::min<int>(vertexVectors, 512);
    if (profile_ == 1 && major_ == 3 && minor_ <= 2 && !driver_->hasExtension("GL_ARB_texture_swizzle"))
        logWarning("Warning, TextureFormat::Alpha not supported on Core contexts prior to OpenGL 3.3 without "
                   "ARB_texture_swizzle support. Please use a compatibility context if Alpha textures are required.");

    auto grant = [this](uint64_t bit, bool on) {
        if (on)
            caps_ |= bit;
        else
            caps_ &= ~bit;
    };
    const bool v3 = major_ >= 3;
    const std::string glVersion = driver_->getString(GL_VERSION);
    const std::string renderer = driver_->getString(GL_RENDERER);
    grant(DeviceCaps::Instancing, driver_->versionAtLeast(3, 3) || driver_->hasExtension("GL_ARB_instanced_arrays"));
    grant(DeviceCaps::ConditionalRender,
          driver_->versionAtLeast(3, 0) || driver_->hasExtension("GL_NV_conditional_render"));
    grant(DeviceCaps::DepthStencilTextures | DeviceCaps::Textures3D, true);
    grant(DeviceCaps::SeamlessCubeMaps,
          driver_->versionAtLeast(3, 2) || driver_->hasExtension("GL_ARB_seamless_cube_map"));
    grant(DeviceCaps::DepthTextures,
          !(glVersion == "4.0.0 - Build 9.17.10.2867" && renderer == "Intel(R) HD Graphics 4000"));
    grant(DeviceCaps::FloatTextures, v3 || driver_->hasExtension("GL_ARB_texture_float"));
    grant(DeviceCaps::NonPowerOfTwo, true);
    grant(DeviceCaps::MipmapGeneration, v3 || driver_->hasGenerateMipmap());
    grant(DeviceCaps::ShaderTextureLod, v3 || driver_->hasExtension("GL_ARB_shader_texture_lod"));
    grant(DeviceCaps::ShadowSamplers, v3);
    grant(DeviceCaps::FloatColorBuffers,
          driver_->versionAtLeast(3, 1) || driver_->hasExtension("GL_ARB_color_buffer_float"));
    grant(DeviceCaps::FragmentDepth, true);
    grant(DeviceCaps::FeatureLevel3A | DeviceCaps::FeatureLevel3B, v3);
    grant(DeviceCaps::OpenGL33, driver_->versionAtLeast(3, 3));
    // Draws from pooled buffers keep their pointers and pass the vertex they
    // start at; indexed draws need a base vertex for that.
    baseVertex_ = driver_->versionAtLeast(3, 2) || driver_->hasExtension("GL_ARB_draw_elements_base_vertex");
    if (renderer.find("EMGD") != std::string::npos)
        caps_ &= ~static_cast<uint64_t>(DeviceCaps::NonPowerOfTwo);

    logInfo("GL_RENDERER: %s", renderer.c_str());
    logInfo("support [ depthstencil: %d depthtexture: %d floattexture: %d ] "
            "[!(defined(RENDERCORE_MOBILE) || defined(RENDERCORE_EMSCRIPTEN))]",
            (caps_ & DeviceCaps::DepthStencilTextures) ? 1 : 0, (caps_ & DeviceCaps::DepthTextures) ? 1 : 0,
            (caps_ & DeviceCaps::FloatTextures) ? 1 : 0);
    GLint vertexUnits = 0;
    glGetIntegerv(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS, &vertexUnits);
    gVertexTextureUnits = vertexUnits;
    logInfo("max vertex texture image units : %d", vertexUnits);
    if (caps_ & DeviceCaps::SeamlessCubeMaps)
        glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    if ((caps_ & DeviceCaps::MipmapGeneration) && (profile_ == 2 || major_ == 2))
        glHint(GL_GENERATE_MIPMAP_HINT, GL_NICEST);
    if (profile_ != 1)
        logInfo("Extensions : %s", driver_->getString(GL_EXTENSIONS).c_str());
    logInfo("Renderer   : %s", renderer.c_str());
    logInfo("Vendor     : %s", driver_->getString(GL_VENDOR).c_str());
    logInfo("Support NPOT : %d", (caps_ & DeviceCaps::NonPowerOfTwo) ? 1 : 0);
    // Clear whatever the queries above left in the error flag.
    while (glGetError() != GL_NO_ERROR) {
    }
}

bool Device::hasWorkaround(int kind)
{
    if (kind < 0 || kind > 5 || !workarounds_[kind])
        return false;
    if (kind == 0)
        glFlush();
    return true;
}

std::string Device::getDescription()
{
    return driver_->getString(GL_VENDOR) + ";" + driver_->getString(GL_RENDERER) + ";" +
           driver_->getString(GL_VERSION) + "\r\n";
}

// --------------------------------------------------------------- shaders ---

unsigned Device::compileStage(int stage, const std::string& text, bool report)
{
    (stage == 0 ? lastVertexSource_ : lastFragmentSource_) = text;
    const GLuint shader = glCreateShader(stage == 0 ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    const char* p = text.c_str();
    glShaderSource(shader, 1, &p, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok)
        return shader;
    if (report) {
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        if (length > 1) {
            std::string log(static_cast<size_t>(length), '\0');
            glGetShaderInfoLog(shader, length, nullptr, &log[0]);
            log.resize(std::strlen(log.c_str()));
            if (hasNonBlank(log)) {
                lastError_ = stage == 0 ? "[Vertex Shader]\n" + log + "Vertex Source : \n" + text
                                        : "[Fragment Shader]\n" + log + "fragment Source : \n" + text;
                logWarning("%s", lastError_.c_str());
            }
        }
    }
    glDeleteShader(shader);
    return 0;
}

void Device::prepareSources(std::string& vertex, ShaderSourceKind vertexKind, std::string& fragment,
                            ShaderSourceKind fragmentKind)
{
    if (vertexKind == ShaderSourceKind::Legacy)
        vertex = std::string("#version 120\n") + kPreambleMarker + "\n" + vertex;
    if (fragmentKind == ShaderSourceKind::Legacy)
        fragment = std::string("#version 120\n") + kFragmentExtensions + kPreambleMarker + "\n" + fragment;
    if (preprocessor_) {
        std::string v = vertex, f = fragment;
        if (preprocessor_->preprocess(0, v, vertexKind))
            vertex = v;
        if (preprocessor_->preprocess(1, f, fragmentKind))
            fragment = f;
    }
}

// Takes the sources as prepareSources left them.
unsigned Device::buildProgram(std::string vertex, ShaderSourceKind vertexKind, std::string fragment,
                              ShaderSourceKind fragmentKind)
{
    lastError_.clear();
    unsigned shaders[2] = {0, 0};
    bool convert[2] = {false, false};
    const ShaderSourceKind kinds[2] = {vertexKind, fragmentKind};
    std::string* texts[2] = {&vertex, &fragment};
    for (int s = 0; s < 2; ++s) {
        if (kinds[s] == ShaderSourceKind::Legacy) {
            convert[s] = lowestGlsl_ > 120;
        } else if (kinds[s] == ShaderSourceKind::GLSL_VERBATIM && probeFailed_) {
            shaders[s] = compileStage(s, *texts[s], false);
            convert[s] = shaders[s] == 0;
        }
    }
    // A legacy stage already carries the device's "#version 120" preamble: it
    // goes to the converter as complete GLSL, which normalises that line,
    // instead of as a body that would receive a second version line.
    auto converterKind = [](ShaderSourceKind k) {
        return k == ShaderSourceKind::Legacy ? ShaderConverter::kGlslVerbatim : static_cast<int32_t>(k);
    };
    if (convert[0] || convert[1]) {
        if (vertexKind == fragmentKind) {
            std::string vOut, fOut;
            if (!ShaderConverter::downgradeGlsl(vertex, "", fragment, "", converterKind(vertexKind), highestGlsl_, vOut,
                                                fOut)) {
                logWarning("Failed to convert vertex and fragment shader GLSL version.");
                for (unsigned s : shaders)
                    if (s)
                        glDeleteShader(s);
                return 0;
            }
            for (int s = 0; s < 2; ++s)
                if (shaders[s]) {
                    glDeleteShader(shaders[s]);
                    shaders[s] = 0;
                }
            vertex = vOut;
            fragment = fOut;
        } else {
            static const char* kFailure[2] = {"Failed to convert vertex shader GLSL version.",
                                              "Failed to convert fragment shader GLSL version."};
            for (int s = 0; s < 2; ++s) {
                if (!convert[s])
                    continue;
                std::string out;
                if (!ShaderConverter::downgradeGlsl(s, *texts[s], "", converterKind(kinds[s]), highestGlsl_, out)) {
                    logWarning("%s", kFailure[s]);
                    for (unsigned sh : shaders)
                        if (sh)
                            glDeleteShader(sh);
                    return 0;
                }
                *texts[s] = out;
            }
        }
    }
    for (int s = 0; s < 2; ++s)
        if (!shaders[s])
            shaders[s] = compileStage(s, *texts[s], true);
    if (shaders[0] && shaders[1]) {
        const GLuint program = glCreateProgram();
        glAttachShader(program, shaders[0]);
        glAttachShader(program, shaders[1]);
        glDeleteShader(shaders[0]);
        glDeleteShader(shaders[1]);
        return program;
    }
    for (unsigned s : shaders)
        if (s)
            glDeleteShader(s);
    return 0;
}

bool Device::linkProgram(unsigned program)
{
    lastError_.clear();
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok)
        return true;
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    if (length > 1) {
        std::string log(static_cast<size_t>(length), '\0');
        glGetProgramInfoLog(program, length, nullptr, &log[0]);
        log.resize(std::strlen(log.c_str()));
        if (hasNonBlank(log)) {
            lastError_ = "[Linking]\n" + log + "Vertex Source :\n" + lastVertexSource_ + "\nFragment Source :\n" +
                         lastFragmentSource_;
            logWarning("%s", lastError_.c_str());
        }
    }
    return false;
}

int32_t Device::createShaderProgram(const char* vertexSource, uint32_t, ShaderSourceKind vertexKind,
                                    const char* fragmentSource, uint32_t, ShaderSourceKind fragmentKind, const char*)
{
    if (!vertexSource || !fragmentSource)
        return 0;
    // The prepared texts carry the device's preamble and definitions, so
    // equal texts compile to the same program on this device (one OpenGL
    // context): ids made from them share it.
    std::string vertex = vertexSource, fragment = fragmentSource;
    prepareSources(vertex, vertexKind, fragment, fragmentKind);
    std::string key = std::to_string(static_cast<int>(vertexKind)) + ',' +
                      std::to_string(static_cast<int>(fragmentKind)) + ',' + std::to_string(lowestGlsl_) + ',' +
                      std::to_string(highestGlsl_) + (probeFailed_ ? ",f\n" : "\n") + vertex;
    key += '\0';
    key += fragment;
    uint32_t sharedIndex = 0;
    const auto found = sharedByKey_.find(key);
    if (found != sharedByKey_.end()) {
        lastError_.clear();
        sharedIndex = found->second;
        if (!sharedPrograms_[sharedIndex].keepsValues)
            startKeepingValues(sharedIndex);
    } else {
        const unsigned name = buildProgram(std::move(vertex), vertexKind, std::move(fragment), fragmentKind);
        if (!name)
            return 0;
        if (!linkProgram(name)) {
            glDeleteProgram(name);  // nothing refers to it, so it would only leak
            return 0;
        }
        ++compiledPrograms_;
        SharedProgram shared;
        shared.name = name;
        shared.key = key;
        shared.linked = readUniformValues(name);
        sharedIndex = allocate(sharedPrograms_, freeSharedPrograms_, shared) - 1;
        sharedByKey_.emplace(std::move(key), sharedIndex);
    }
    SharedProgram& shared = sharedPrograms_[sharedIndex];
    ++shared.users;
    Program p;
    p.name = shared.name;
    p.live = true;
    p.shared = sharedIndex + 1;
    p.attributes.reserve(32);
    return static_cast<int32_t>(allocate(programs_, freePrograms_, p));
}

int Device::livePrograms() const
{
    return static_cast<int>(
        std::count_if(sharedPrograms_.begin(), sharedPrograms_.end(), [](const SharedProgram& s) { return s.users > 0; }));
}

Device::GroupShader* Device::group(int32_t id)
{
    const uint32_t index = static_cast<uint32_t>(id) & 0x7FFFFFFFu;
    if (id >= 0 || index >= groups_.size())
        return nullptr;
    return &groups_[index];
}

int32_t Device::createGroupShader(const char* vertexSource, uint32_t vertexLength, const char* fragmentSource,
                                  uint32_t fragmentLength, ShaderSourceKind kind, const char* name)
{
    std::vector<int32_t> made;
    bool ended = false;
    const int32_t base =
        createShaderProgram(vertexSource, vertexLength, kind, fragmentSource, fragmentLength, kind, name);
    if (!base)
        ended = true;
    else
        made.push_back(base);
    for (ExtraVariant& v : variants_) {
        if (ended)
            break;
        const std::string* text = &v.desktop;
        ShaderSourceKind textKind = v.desktopKind;
        if (!v.override_.empty()) {
            text = &v.override_;
            textKind = v.overrideKind;
        } else if (kind == ShaderSourceKind::Es300) {
            text = &v.es;
            textKind = v.esKind;
        }
        const int32_t id = createShaderProgram(vertexSource, vertexLength, kind, text->c_str(), 0, textKind, name);
        if (!id)
            ended = true;
        else
            made.push_back(id);
    }
    for (ExtraVariant& v : variants_)
        v.override_.clear();
    if (ended) {
        // Programs made for a group that failed would otherwise stay behind.
        for (int32_t id : made)
            destroyShader(id);
        return 0;
    }
    GroupShader g;
    g.vertexSource = vertexSource;
    g.fragmentSource = fragmentSource;
    g.programs = made;
    g.locations.resize(made.size());
    groups_.push_back(std::move(g));
    ++groupGeneration_;
    return static_cast<int32_t>(static_cast<uint32_t>(groups_.size() - 1) | 0x80000000u);
}

void Device::overrideExtraFragmentShader(int variant, const char* source, ShaderSourceKind kind)
{
    if (variant < 1 || static_cast<size_t>(variant) > variants_.size()) {
        logError("overrideExtraFragmentShader: no extra fragment shader %d", variant);
        return;
    }
    ExtraVariant& v = variants_[variant - 1];
    if (!source) {
        logWarning("Calling overrideExtraFragmentShader(x, nullptr) is no longer necessary. createGroupShader will "
                   "reset the override.");
        v.override_.clear();
        return;
    }
    v.override_ = source;
    v.overrideKind = kind;
}

void Device::destroyShader(int32_t id)
{
    if (id == 0)
        return;
    if (id < 0) {
        deleteShaderGroup(id);
        return;
    }
    Program* p = program(id);
    if (!p) {
        logError("Tried to delete invalid shader");
        return;
    }
    // The OpenGL program goes with its last user.
    SharedProgram& shared = sharedPrograms_[p->shared - 1];
    if (shared.owner == id)
        shared.owner = 0;
    if (--shared.users == 0) {
        glDeleteProgram(shared.name);
        // A program deleted while in use stays in use; its name may come
        // back for another once it is no longer.
        if (cachedProgramName_ == static_cast<long>(shared.name))
            cachedProgramName_ = -1;
        const auto found = sharedByKey_.find(shared.key);
        if (found != sharedByKey_.end() && found->second == p->shared - 1)
            sharedByKey_.erase(found);
        shared = SharedProgram{};
        freeSharedPrograms_.push_back(p->shared - 1);
    }
    if (currentProgram_ == id)
        currentProgram_ = 0;
    *p = Program{};
    freePrograms_.push_back(static_cast<uint32_t>(id - 1));
    ++programsDestroyed_;
}

void Device::deleteShaderGroup(int32_t id)
{
    GroupShader* g = group(id);
    if (!g) {
        logError("%s:tried to delete invalid shader.", "Tarv::RenderCore::OGL20::Device::deleteShaderGroup");
        return;
    }
    const std::vector<int32_t> programs = g->programs;
    for (int32_t p : programs)
        destroyShader(p);
    *g = GroupShader{};
    ++groupGeneration_;
}

void Device::useShader(int32_t id, uint32_t)
{
    lastShader_ = id;
    int32_t programId = id;
    if (id < 0) {
        resolveGroupLocations();
        programId = groupLocations_.program;
    }
    bindProgram(programId);
    dirty_ |= DirtyFlags::VertexLayout;
}

namespace {

void uploadUniform(int32_t location, UniformType type, const void* data, int32_t count)
{
    const GLfloat* f = static_cast<const GLfloat*>(data);
    const GLint* i = static_cast<const GLint*>(data);
    switch (type) {
    case UniformType::Float: glUniform1fv(location, count, f); break;
    case UniformType::Vec2: glUniform2fv(location, count, f); break;
    case UniformType::Vec3: glUniform3fv(location, count, f); break;
    case UniformType::Vec4: glUniform4fv(location, count, f); break;
    case UniformType::Mat4: glUniformMatrix4fv(location, count, GL_FALSE, f); break;
    case UniformType::Mat3: glUniformMatrix3fv(location, count, GL_FALSE, f); break;
    case UniformType::Int:
    case UniformType::Sampler: glUniform1iv(location, count, i); break;
    case UniformType::IVec4: glUniform4iv(location, count, i); break;
    }
}

// 4-byte components per element of a uniform type.
int uniformComponents(UniformType type)
{
    switch (type) {
    case UniformType::Vec2: return 2;
    case UniformType::Vec3: return 3;
    case UniformType::Vec4:
    case UniformType::IVec4: return 4;
    case UniformType::Mat3: return 9;
    case UniformType::Mat4: return 16;
    default: return 1;
    }
}

// A matrix, the most frequent value, in four 16-byte moves: a fixed-size
// memcpy of 64 bytes becomes a string move, whose start-up costs more than
// the copy.
void copyUniformMatrix(uint8_t* to, const void* from)
{
#ifdef __SSE2__
    const auto* in = static_cast<const __m128i*>(from);
    auto* out = reinterpret_cast<__m128i*>(to);
    const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1), c = _mm_loadu_si128(in + 2),
                  d = _mm_loadu_si128(in + 3);
    _mm_storeu_si128(out, a);
    _mm_storeu_si128(out + 1, b);
    _mm_storeu_si128(out + 2, c);
    _mm_storeu_si128(out + 3, d);
#else
    std::memcpy(to, from, 64);
#endif
}

bool uniformIsInteger(UniformType type)
{
    return type == UniformType::Int || type == UniformType::Sampler || type == UniformType::IVec4;
}

// The type a uniform of an OpenGL type is set with; false for the types no
// setter of the device takes (their values stay as linked).
bool settableUniformType(GLenum glType, UniformType& type)
{
    switch (glType) {
    case GL_FLOAT: type = UniformType::Float; return true;
    case GL_FLOAT_VEC2: type = UniformType::Vec2; return true;
    case GL_FLOAT_VEC3: type = UniformType::Vec3; return true;
    case GL_FLOAT_VEC4: type = UniformType::Vec4; return true;
    case GL_FLOAT_MAT3: type = UniformType::Mat3; return true;
    case GL_FLOAT_MAT4: type = UniformType::Mat4; return true;
    case GL_INT:
    case GL_BOOL: type = UniformType::Int; return true;
    case GL_INT_VEC4:
    case GL_BOOL_VEC4: type = UniformType::IVec4; return true;
    case GL_SAMPLER_1D:
    case GL_SAMPLER_2D:
    case GL_SAMPLER_3D:
    case GL_SAMPLER_CUBE:
    case GL_SAMPLER_1D_SHADOW:
    case GL_SAMPLER_2D_SHADOW:
    case GL_SAMPLER_2D_RECT:
    case GL_SAMPLER_2D_RECT_SHADOW:
    case GL_SAMPLER_1D_ARRAY:
    case GL_SAMPLER_2D_ARRAY:
    case GL_SAMPLER_2D_ARRAY_SHADOW:
    case GL_SAMPLER_CUBE_SHADOW:
    case GL_SAMPLER_BUFFER:
    case GL_SAMPLER_2D_MULTISAMPLE:
    case GL_SAMPLER_2D_MULTISAMPLE_ARRAY:
    case GL_INT_SAMPLER_2D:
    case GL_INT_SAMPLER_3D:
    case GL_INT_SAMPLER_CUBE:
    case GL_INT_SAMPLER_2D_ARRAY:
    case GL_UNSIGNED_INT_SAMPLER_2D:
    case GL_UNSIGNED_INT_SAMPLER_3D:
    case GL_UNSIGNED_INT_SAMPLER_CUBE:
    case GL_UNSIGNED_INT_SAMPLER_2D_ARRAY: type = UniformType::Sampler; return true;
    default: return false;
    }
}

} // namespace

std::vector<Device::UniformValue> Device::readUniformValues(unsigned name)
{
    std::vector<UniformValue> values;
    GLint active = 0, longest = 0;
    glGetProgramiv(name, GL_ACTIVE_UNIFORMS, &active);
    glGetProgramiv(name, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    std::vector<char> text(static_cast<size_t>(std::max(longest, 1)) + 1, '\0');
    for (GLint i = 0; i < active; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum glType = 0;
        glGetActiveUniform(name, static_cast<GLuint>(i), static_cast<GLsizei>(text.size()), &length, &size, &glType,
                           text.data());
        UniformType type = UniformType::Float;
        if (length <= 0 || !settableUniformType(glType, type))
            continue;
        std::string base(text.data(), static_cast<size_t>(length));
        if (base.rfind("gl_", 0) == 0)
            continue;
        // An array is named by its first element; each element has a
        // location of its own.
        const bool array = base.size() > 3 && base.compare(base.size() - 3, 3, "[0]") == 0;
        if (array)
            base.resize(base.size() - 3);
        const size_t bytes = static_cast<size_t>(uniformComponents(type)) * 4u;
        for (GLint k = 0; k < std::max(size, 1); ++k) {
            const std::string element = array ? base + '[' + std::to_string(k) + ']' : base;
            const GLint location = glGetUniformLocation(name, element.c_str());
            if (location < 0)
                continue;
            UniformValue v;
            v.location = location;
            v.type = type;
            v.count = 1;
            v.bytes.resize(bytes);
            if (uniformIsInteger(type))
                glGetUniformiv(name, location, reinterpret_cast<GLint*>(v.bytes.data()));
            else
                glGetUniformfv(name, location, reinterpret_cast<GLfloat*>(v.bytes.data()));
            values.push_back(std::move(v));
        }
    }
    return values;
}

void Device::startKeepingValues(uint32_t sharedIndex)
{
    SharedProgram& shared = sharedPrograms_[sharedIndex];
    shared.keepsValues = true;
    // Only the one user set values so far, and only while it used the
    // program, so it is the owner (none: nothing was set).
    Program* user = program(shared.owner);
    if (user && user->shared == sharedIndex + 1) {
        for (UniformValue& now : readUniformValues(shared.name)) {
            const auto linked = std::find_if(shared.linked.begin(), shared.linked.end(), [&](const UniformValue& l) {
                return l.location == now.location && l.type == now.type;
            });
            if (linked == shared.linked.end() || linked->bytes == now.bytes)
                continue;
            shared.defaults.push_back(*linked);
            if (now.location >= 0 && now.location < kUniformSlots && user->uniforms.size() < 0x7FFF)
                user->slots[now.location] = static_cast<int16_t>(user->uniforms.size());
            user->uniforms.push_back(std::move(now));
        }
    }
    shared.linked.clear();
    shared.linked.shrink_to_fit();
    if (Program* current = program(currentProgram_))
        currentKeepsValues_ = current->shared == sharedIndex + 1;
}

void Device::bindProgram(int32_t id)
{
    Program* p = program(id);
    // Most draws use the program the draw before used.
    const long name = p ? static_cast<long>(p->name) : 0;
    if (cachedProgramName_ != name) {
        glUseProgram(static_cast<GLuint>(name));
        cachedProgramName_ = name;
    }
    currentProgram_ = p ? id : 0;
    if (!p)
        return;
    SharedProgram& shared = sharedPrograms_[p->shared - 1];
    currentKeepsValues_ = shared.keepsValues;
    if (shared.owner == id)
        return;
    // Another id used the program last: its values give way to this id's,
    // and to the first values where this id set none.
    if (shared.owner != 0 || !shared.defaults.empty()) {
        for (const UniformValue& d : shared.defaults) {
            const bool own = std::any_of(p->uniforms.begin(), p->uniforms.end(), [&](const UniformValue& u) {
                return u.location == d.location && u.count == d.count && u.type == d.type;
            });
            if (!own)
                uploadUniform(d.location, d.type, d.bytes.data(), d.count);
        }
        for (const UniformValue& u : p->uniforms)
            uploadUniform(u.location, u.type, u.bytes.data(), u.count);
    }
    shared.owner = id;
}

void Device::rememberUniform(int32_t location, UniformType type, const void* data, int32_t count)
{
    Program* p = program(currentProgram_);
    if (!p || count <= 0 || !data)
        return;
    const size_t size = static_cast<size_t>(uniformComponents(type)) * 4u * static_cast<size_t>(count);
    SharedProgram& shared = sharedPrograms_[p->shared - 1];
    shared.owner = currentProgram_;
    // A location set before, with no overlapping values: its first value
    // is known and nothing is in the way.
    if (p->disjoint && location >= 0 && location < kUniformSlots) {
        const int slot = p->slots[location];
        if (slot >= 0) {
            UniformValue& u = p->uniforms[static_cast<size_t>(slot)];
            if (u.location == location && u.type == type && u.count == count) {
                if (size == 64)
                    copyUniformMatrix(u.bytes.data(), data);
                else
                    std::memcpy(u.bytes.data(), data, size);
                return;
            }
        }
    }
    rememberNewUniform(*p, location, type, data, count, size);
}

void Device::rememberNewUniform(Program& target, int32_t location, UniformType type, const void* data,
                                int32_t count, size_t size)
{
    Program* p = &target;
    SharedProgram& shared = sharedPrograms_[p->shared - 1];
    // The first value anyone sets at a location replaces what the program
    // started with; keep that for the users that never set it.
    const bool known = std::any_of(shared.defaults.begin(), shared.defaults.end(), [&](const UniformValue& d) {
        return d.location == location && d.count == count && d.type == type;
    });
    if (!known) {
        UniformValue d;
        d.location = location;
        d.type = type;
        d.count = count;
        d.bytes.resize(size);
        const int components = uniformComponents(type);
        for (int32_t k = 0; k < count; ++k) {
            // Elements of an array take consecutive locations.
            void* out = d.bytes.data() + static_cast<size_t>(k) * components * 4u;
            if (uniformIsInteger(type))
                glGetUniformiv(p->name, location + k, static_cast<GLint*>(out));
            else
                glGetUniformfv(p->name, location + k, static_cast<GLfloat*>(out));
        }
        shared.defaults.push_back(std::move(d));
    }
    // One value per location, kept in the order of setting so that
    // overlapping array ranges are put back as they were set.
    auto overlaps = [&](const UniformValue& u) {
        return u.location < location + count && location < u.location + u.count;
    };
    auto same = std::find_if(p->uniforms.begin(), p->uniforms.end(), [&](const UniformValue& u) {
        return u.location == location && u.type == type && u.count == count;
    });
    if (same != p->uniforms.end() &&
        std::none_of(p->uniforms.begin(), p->uniforms.end(),
                     [&](const UniformValue& u) { return &u != &*same && overlaps(u); })) {
        std::memcpy(same->bytes.data(), data, size);
        return;
    }
    if (same != p->uniforms.end())
        p->uniforms.erase(same);
    if (std::any_of(p->uniforms.begin(), p->uniforms.end(), overlaps))
        p->disjoint = false;
    UniformValue u;
    u.location = location;
    u.type = type;
    u.count = count;
    u.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    p->uniforms.push_back(std::move(u));
    // Indices after an erased value moved down.
    std::fill(std::begin(p->slots), std::end(p->slots), int16_t(-1));
    for (size_t k = 0; k < p->uniforms.size() && k < 0x7FFF; ++k) {
        const int32_t at = p->uniforms[k].location;
        if (at >= 0 && at < kUniformSlots)
            p->slots[at] = static_cast<int16_t>(k);
    }
}

uint32_t Device::getCurrentProgramName() const
{
    if (currentProgram_ <= 0 || static_cast<size_t>(currentProgram_) > programs_.size())
        return 0;
    return programs_[currentProgram_ - 1].name;
}

int32_t Device::getUniformLocation(int32_t shader, const char* name)
{
    if (shader < 0)
        return registerGroupUniform(shader, name);
    const Program* p = program(shader);
    if (!p)
        return -1;
    return glGetUniformLocation(p->name, name);
}

int32_t Device::getSamplerLocation(int32_t shader, const char* name)
{
    if (shader < 0)
        return registerGroupSampler(shader, name);
    return getUniformLocation(shader, name);
}

int32_t Device::registerGroupUniform(int32_t groupId, const char* name)
{
    GroupShader* g = group(groupId);
    if (!g)
        return -1;
    for (size_t v = 0; v < g->programs.size(); ++v)
        g->locations[v].push_back(getUniformLocation(g->programs[v], name));
    ++groupGeneration_;
    return g->uniformCount++;
}

void Device::resolveGroupLocations()
{
    GroupLocations& c = groupLocations_;
    if (c.group == lastShader_ && c.variant == variant_ && c.generation == groupGeneration_)
        return;
    c.group = lastShader_;
    c.variant = variant_;
    c.generation = groupGeneration_;
    c.locations = nullptr;
    c.count = 0;
    c.program = 0;
    const GroupShader* g = group(lastShader_);
    if (!g || variant_ < 0 || static_cast<size_t>(variant_) >= g->programs.size())
        return;
    c.program = g->programs[static_cast<size_t>(variant_)];
    c.locations = g->locations[static_cast<size_t>(variant_)].data();
    c.count = g->locations[static_cast<size_t>(variant_)].size();
}

int32_t Device::registerGroupSampler(int32_t groupId, const char* name)
{
    return registerGroupUniform(groupId, name);
}

void Device::setUniform(int32_t location, UniformType type, const void* data, int32_t count)
{
    location = glUniformLocation(location);
    if (location == -1)
        return;
    // A program only one id has used holds that id's values itself.
    if (currentKeepsValues_)
        rememberUniform(location, type, data, count);
    uploadUniform(location, type, data, count);
}

void Device::setSampler(int32_t location, int32_t unit)
{
    if (lastShader_ >= 0) {
        if (location != -1)
            setUniform(location, UniformType::Sampler, &unit, 1);
        return;
    }
    const GroupShader* g = group(lastShader_);
    if (!g)
        return;
    const int32_t rememberedProgram = currentProgram_;
    const int rememberedVariant = variant_;
    const int32_t groupId = lastShader_;
    for (size_t i = 0; i < g->programs.size(); ++i) {
        setShaderVariant(static_cast<int>(i));
        useShader(groupId, 255);
        setUniform(location, UniformType::Sampler, &unit, 1);
    }
    bindProgram(rememberedProgram);
    setShaderVariant(rememberedVariant);
}

int Device::pushShaderVariant(int variant)
{
    const int previous = variant_;
    pushedVariant_ = variant_;
    variant_ = variant;
    return previous;
}

int Device::popShaderVariant()
{
    variant_ = pushedVariant_;
    return variant_;
}

} // namespace OGL20
} // namespace RenderCore
} // namespace Tarv
