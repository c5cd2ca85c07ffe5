#pragma once

// What the OpenGL post-processing passes share on top of the filter base:
// program compilation with the pass's failure message, uniform and sampler
// lookups, the prep filter's full-screen triangle and target binding, the
// same-size sampling mark, and render targets of their own.

#include "Filters/MainPasses.h"
#include "RenderCore/Types.h"

#include <cstdint>

namespace Tarv {
namespace RenderCore {
class IRenderer;
}
} // namespace Tarv

namespace Render {
namespace OGL20 {

// The full-screen vertex text of every pass (vertPos over the unit square).
extern const char* const kPostVertex;
// The same text with its own version line, for passes whose fragment text is complete.
extern const char* const kPostVertexComplete;
// The depth reader every depth-reading program shares: the x channel of a
// depth texture, or depth packed into four 8-bit channels.
extern const char* const kReadDepth;

class PostFilter : public FilterBase {
public:
    ~PostFilter() override = default;

protected:
    explicit PostFilter(IPrepFilter* prep) : FilterBase(prep) {}

    // 0 when the program fails; the failure is logged with `failure` (a
    // format with one "%s" for the device's error text) as a warning, or as
    // an error when asked.
    int32_t compile(const char* vertex, const char* fragment, const char* failure, bool complete = false,
                    bool asError = false);
    void destroyProgram(int32_t& program);
    void destroyTarget(uint32_t& frameBuffer, uint32_t& texture);
    // A colour-only target with a linear RGBA texture.
    void createTarget(int32_t width, int32_t height, uint32_t& frameBuffer, uint32_t& texture,
                      Tarv::RenderCore::TextureFormat format = Tarv::RenderCore::TextureFormat::RGBA8);

    int32_t uniform(int32_t program, const char* name);
    void sampler(int32_t program, const char* name, int32_t unit);
    void vec4(int32_t location, float x, float y, float z, float w);
    void vec2(int32_t location, float x, float y);
    void scalar(int32_t location, float value);
    void integer(int32_t location, int32_t value);
    void mat4(int32_t location, const Mat44<double>& m);

    void useProgram(int32_t program);
    void bindQuad();
    void fullscreenState();
    void bindTarget(uint32_t frameBuffer);
    // The sampler mark of an input: 2 (nearest, an exact copy) when it has the target's size.
    int32_t sameMark(uint32_t texture, uint32_t target);
    void targetSize(uint32_t target, int32_t& width, int32_t& height);
    void draw();
    Tarv::RenderCore::IRenderer* renderer() const;
    PrepFilterBase* prepBase() const;
    // What a pass that has nothing to do draws: the input when the target
    // does not hold it yet, nothing otherwise.
    void passThrough(uint32_t colorTexture, uint32_t target, uint32_t* flags);
    // Consumes stack flag 1 (the pass must reproduce its input); true when it was set.
    static bool takeCopyFlag(uint32_t* flags);
};

} // namespace OGL20
} // namespace Render
