#include "Filters/CompositorFilter.h"

#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <string>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const std::string kCompositorFragment = std::string("uniform sampler2D mainDepth;\n"
                                                    "uniform sampler2D mainColor;\n"
                                                    "varying vec2 vTexCoord;\n") +
                                        kReadDepth +
                                        "void main() {\n"
                                        "  if (readDepth(mainDepth, vTexCoord) * 2.0 - 1.0 >= 1.0) discard;\n"
                                        "  gl_FragColor = texture2D(mainColor, vTexCoord);\n"
                                        "}\n";

} // namespace

std::shared_ptr<IFullscreenFilter> CompositorFilter::create(IPrepFilter* prep)
{
    return std::make_shared<CompositorFilter>(prep);
}

CompositorFilter::~CompositorFilter()
{
    if (compiled)
        destroyProgram(program);
}

bool CompositorFilter::suppressedBy(const RenderOptions& o, const ClearInfo& clear)
{
    if ((o.chromaTexture != 0 && o.lumaTexture != 0) || o.videoFilterTest || o.androidTexture != 0)
        return true;
    return (clear.flags & 1) != 0;
}

void CompositorFilter::update(const Foundation::Camera&, const RenderOptions& options, const RenderList&,
                              const ClearInfo& clear)
{
    suppressed = suppressedBy(options, clear);
}

int32_t CompositorFilter::getInputKind(int32_t earlier)
{
    enabled = !suppressed && (earlier & (FilterInputKind::Color | FilterInputKind::Depth)) != 0;
    return FilterInputKind::Depth;
}

bool CompositorFilter::isEnabled()
{
    if (enabled && !compiled && device) {
        compiled = true;
        program = compile(kPostVertex, kCompositorFragment.c_str(), nullptr);
        sampler(program, "mainDepth", 0);
        sampler(program, "mainColor", 1);
    }
    return enabled;
}

void CompositorFilter::render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags)
{
    IRenderer* r = renderer();
    if (!enabled || !context || !r)
        return;
    // The target keeps what it holds: only the foreground is written.
    takeCopyFlag(flags);
    if (!program)
        return;
    useProgram(program);
    device->setTexture(0, depth ? depth->depthTexture : 0, 2);
    bindTarget(target);
    r->setBlendMode(BlendModes::Replace);
    fullscreenState();
    r->setColorMask(true, true, true, true);
    bindQuad();
    device->setTexture(1, colorTexture, sameMark(colorTexture, target));
    draw();
}

} // namespace OGL20
} // namespace Render
