#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

// Identifiers, enumerations and records shared by every device back end and
// by every shader, filter and node that drives a device.
namespace Tarv {
namespace RenderCore {

enum class VertexElementType : int32_t {
    Float = 0,
    Byte = 1,
    UnsignedByte = 2,
    UnsignedByteNormalized = 3,
    UnsignedShort = 4,
    UnsignedShortNormalized = 5,
    Short = 6,
    UnsignedInt = 7,
};

// Byte size of one component; 0 for values outside the enumeration.
int vertexElementTypeSize(VertexElementType type);

enum class TextureFormat : int32_t {
    Invalid = 0,
    RGBA8 = 1,
    BGR8 = 2,
    RGB565 = 3,
    DXT1 = 4,
    DXT1A = 5,
    DXT3 = 6,
    DXT5 = 7,
    PVRTC_RGB_2BPP = 9,
    PVRTC_RGB_4BPP = 10,
    PVRTC_RGBA_2BPP = 11,
    PVRTC_RGBA_4BPP = 12,
    ETC1 = 13,
    RGBA16F = 14,
    RGBA32F = 15,
    DepthStencil = 16,
    Alpha = 17,
    RGB16 = 18,
    RGBA16 = 19,
    RGBA4444 = 20,
    Luminance8 = 21,
    Luminance16 = 22,
    RG8 = 23,
    R32F = 24,
    R16F = 25,
    RGB32F = 26,
};

// The numbers are the OpenGL enumerants; the Direct3D 11 device uses them too.
enum class TextureTarget : int32_t {
    Texture2D = 3553,
    TextureCube = 34067,
    Texture3D = 32879,
    StereoPair = 2,
};

namespace TextureFlags {
enum : uint32_t {
    Mipmapped = 1,
    Repeat = 2,
    Linear = 4,
    GenerateMipmaps = 8,
    Compressed = 16,
    ExplicitFilter = 32,
    UploadedMips = 64,
};
}

namespace SamplerFlags {
enum : uint32_t {
    FilterMask = 0x3,
    AnisotropyMask = 0x3C,
    WrapSShift = 6,
    WrapTShift = 8,
    WrapRShift = 10,
    DepthCompare = 0x1000,
    RepeatAll = 0x540,
};
}

namespace FrameBufferFlags {
enum : uint32_t {
    DepthStencilRenderbuffer = 1,
    Transient = 4,
    Used = 8,
};
}

enum class PrimitiveType : int32_t {
    Points = 0,
    Lines = 1,
    LineLoop = 2,
    LineStrip = 3,
    Triangles = 4,
    TriangleStrip = 5,
    TriangleFan = 6,
    PointSprites = 10,
};

enum class UniformType : int32_t {
    Float = 0,
    Vec2 = 1,
    Vec3 = 2,
    Vec4 = 3,
    Mat4 = 4,
    Mat3 = 5,
    Int = 6,
    Sampler = 7,
    IVec4 = 8,
};

namespace ClearFlags {
enum : uint32_t { Color = 1, Depth = 2, Stencil = 4 };
}

enum class ShaderSourceKind : int32_t {
    Legacy = 0,
    GLSL_VERBATIM = 1,
    Es300 = 2,
    Hlsl = 3,
};

enum class ShaderStage : int32_t {
    VERTEX = 0,
    FRAGMENT = 1,
    COMPUTE = 2,
    GEOMETRY = 3,
    TESSELLATION_CONTROL = 4,
    TESSELLATION_EVAL = 5,
};

enum class StereoEye : int32_t { None = 0, Left = 1, Right = 2 };

namespace DirtyFlags {
enum : uint32_t {
    Viewport = 1,
    IndexBuffer = 2,
    VertexLayout = 4,
    Textures = 8,
    Scissor = 16,
    ConstantBuffers = 32,
    All = 0xFFFFFFFFu,
};
}

// 64-bit capability word of a device.
namespace DeviceCaps {
enum : uint64_t {
    Initialised = 0x1,
    Direct3D = 0x2,
    GlslEs1 = 0x8,
    GlslEs2 = 0x10,
    Instancing = 0x40,
    ConditionalRender = 0x80,
    DepthStencilTextures = 0x100,
    Textures3D = 0x200,
    NonPowerOfTwo = 0x400,
    DepthTextures = 0x800,
    OpenGL33 = 0x1000,
    FloatTextures = 0x2000,
    SeamlessCubeMaps = 0x4000,
    MipmapGeneration = 0x8000,
    FloatColorBuffers = 0x10000,
    ShaderTextureLod = 0x20000,
    FragmentDepth = 0x80000,
    ShadowSamplers = 0x100000,
    IntegerAttributes = 0x400000,
    FeatureLevel3A = 0x800000,
    FeatureLevel3B = 0x1000000,
    Direct3DFeature = 0x2000000,
};
}

// Device flag word (setDeviceFlags / getDeviceFlags).
namespace DeviceFlags {
enum : uint32_t {
    HighDensity = 1,
    Targets16Bit = 2,
    SaveRestoreHostState = 4,
    Drawing = 8,
};
}

constexpr int kMaxVertexElements = 16;
constexpr int kMaxStreams = 16;
constexpr int kMaxTextureUnits = 16;

// The stream of an element that reads no buffer: a float input the program
// declares but the vertices do not carry reads (0, 0, 0, 1) on a device that
// takes such inputs (IDevice::takesConstantInputs).
constexpr int32_t kConstantInputStream = -1;

struct VertexElement {
    std::string name;
    VertexElementType type = VertexElementType::Float;
    int32_t stream = 0;
    int32_t count = 0;
    int32_t offset = 0;
    int32_t divisor = 0;
};

struct VertexDeclaration {
    int32_t count = 0;
    VertexElement elements[kMaxVertexElements];
};

// Per-stage reflection of a program; real contents only on Direct3D 11.
struct ShaderReflection {
    struct Texture {
        std::string name;
        int32_t bindPoint = 0;
    };
    // Name = semantic name and index ("TEXCOORD15"); component type 1 uint,
    // 2 int, 3 float.
    struct Parameter {
        std::string name;
        int32_t componentType = 0;
        int32_t reg = 0;
        uint8_t mask = 0;
    };
    struct Variable {
        std::string name;
        UniformType type = UniformType::Float;
        int64_t count = 1;
        int64_t offset = 0;
        int64_t span = 0;  // to the next variable, or to the end of the buffer
    };
    struct ConstantBuffer {
        std::string name;
        uint32_t size = 0;
        std::vector<Variable> variables;
    };
    std::vector<Texture> textures;
    std::vector<Parameter> inputs;
    std::vector<Parameter> outputs;
    std::vector<ConstantBuffer> constantBuffers;
};

class IDevice;

// Fills the offset of every element; returns the stride of stream 0.
// Elements naming a stream outside 0..15 are left at offset 0 and not counted.
int32_t computeVertexLayout(int32_t count, VertexElement* elements);

// Bytes of one texture level. The device argument is not read.
uint64_t computeTextureSize(const IDevice* device, TextureFormat format, int32_t width, int32_t height,
                            int32_t depth);

// The three process-wide log sinks of the render core; no-ops until set.
using LogCallback = void (*)(const char* format, ...);
void setLogCallbacks(LogCallback info, LogCallback warning, LogCallback error);
void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats the message here and hands the sink the finished text, so a sink
// never re-reads the caller's arguments; a null sink drops it. Other
// subsystems with sinks of their own route through this too.
void forwardLog(LogCallback sink, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

} // namespace RenderCore
} // namespace Tarv
