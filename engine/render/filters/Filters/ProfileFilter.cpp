#include "Filters/ProfileFilter.h"

#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

struct BannerBuildInfo {
    std::mutex lock;
    std::string buildNumber = "0", branch = "unknown", date = "unknown";
};

BannerBuildInfo& bannerBuildInfo()
{
    static BannerBuildInfo info;
    return info;
}

// 5 x 7 glyphs in the 8 x 8 cells, top row first, bit 7 the leftmost column.
const std::map<char, std::vector<uint8_t>>& bannerGlyphs()
{
    static const std::map<char, std::vector<uint8_t>> glyphs = {
    {'!', {0x10, 0x10, 0x10, 0x10, 0x10, 0x00, 0x10, 0x00}},
    {'#', {0x28, 0x28, 0x7C, 0x28, 0x7C, 0x28, 0x28, 0x00}},
    {'\'', {0x10, 0x10, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {'(', {0x08, 0x10, 0x20, 0x20, 0x20, 0x10, 0x08, 0x00}},
    {')', {0x20, 0x10, 0x08, 0x08, 0x08, 0x10, 0x20, 0x00}},
    {'*', {0x00, 0x10, 0x54, 0x38, 0x54, 0x10, 0x00, 0x00}},
    {'+', {0x00, 0x10, 0x10, 0x7C, 0x10, 0x10, 0x00, 0x00}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x30, 0x10, 0x20, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x7C, 0x00, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x30, 0x00}},
    {'/', {0x00, 0x04, 0x08, 0x10, 0x20, 0x40, 0x00, 0x00}},
    {'0', {0x38, 0x44, 0x4C, 0x54, 0x64, 0x44, 0x38, 0x00}},
    {'1', {0x10, 0x30, 0x10, 0x10, 0x10, 0x10, 0x38, 0x00}},
    {'2', {0x38, 0x44, 0x04, 0x08, 0x10, 0x20, 0x7C, 0x00}},
    {'3', {0x7C, 0x08, 0x10, 0x08, 0x04, 0x44, 0x38, 0x00}},
    {'4', {0x08, 0x18, 0x28, 0x48, 0x7C, 0x08, 0x08, 0x00}},
    {'5', {0x7C, 0x40, 0x78, 0x04, 0x04, 0x44, 0x38, 0x00}},
    {'6', {0x18, 0x20, 0x40, 0x78, 0x44, 0x44, 0x38, 0x00}},
    {'7', {0x7C, 0x04, 0x08, 0x10, 0x20, 0x20, 0x20, 0x00}},
    {'8', {0x38, 0x44, 0x44, 0x38, 0x44, 0x44, 0x38, 0x00}},
    {'9', {0x38, 0x44, 0x44, 0x3C, 0x04, 0x08, 0x30, 0x00}},
    {':', {0x00, 0x10, 0x10, 0x00, 0x10, 0x10, 0x00, 0x00}},
    {'=', {0x00, 0x00, 0x7C, 0x00, 0x7C, 0x00, 0x00, 0x00}},
    {'?', {0x38, 0x44, 0x04, 0x08, 0x10, 0x00, 0x10, 0x00}},
    {'@', {0x38, 0x44, 0x5C, 0x54, 0x5C, 0x40, 0x3C, 0x00}},
    {'A', {0x38, 0x44, 0x44, 0x7C, 0x44, 0x44, 0x44, 0x00}},
    {'B', {0x78, 0x44, 0x44, 0x78, 0x44, 0x44, 0x78, 0x00}},
    {'C', {0x38, 0x44, 0x40, 0x40, 0x40, 0x44, 0x38, 0x00}},
    {'D', {0x78, 0x44, 0x44, 0x44, 0x44, 0x44, 0x78, 0x00}},
    {'E', {0x7C, 0x40, 0x40, 0x78, 0x40, 0x40, 0x7C, 0x00}},
    {'F', {0x7C, 0x40, 0x40, 0x78, 0x40, 0x40, 0x40, 0x00}},
    {'G', {0x38, 0x44, 0x40, 0x5C, 0x44, 0x44, 0x3C, 0x00}},
    {'H', {0x44, 0x44, 0x44, 0x7C, 0x44, 0x44, 0x44, 0x00}},
    {'I', {0x38, 0x10, 0x10, 0x10, 0x10, 0x10, 0x38, 0x00}},
    {'J', {0x1C, 0x08, 0x08, 0x08, 0x08, 0x48, 0x30, 0x00}},
    {'K', {0x44, 0x48, 0x50, 0x60, 0x50, 0x48, 0x44, 0x00}},
    {'L', {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x7C, 0x00}},
    {'M', {0x44, 0x6C, 0x54, 0x54, 0x44, 0x44, 0x44, 0x00}},
    {'N', {0x44, 0x44, 0x64, 0x54, 0x4C, 0x44, 0x44, 0x00}},
    {'O', {0x38, 0x44, 0x44, 0x44, 0x44, 0x44, 0x38, 0x00}},
    {'P', {0x78, 0x44, 0x44, 0x78, 0x40, 0x40, 0x40, 0x00}},
    {'Q', {0x38, 0x44, 0x44, 0x44, 0x54, 0x48, 0x34, 0x00}},
    {'R', {0x78, 0x44, 0x44, 0x78, 0x50, 0x48, 0x44, 0x00}},
    {'S', {0x3C, 0x40, 0x40, 0x38, 0x04, 0x04, 0x78, 0x00}},
    {'T', {0x7C, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x00}},
    {'U', {0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x38, 0x00}},
    {'V', {0x44, 0x44, 0x44, 0x44, 0x44, 0x28, 0x10, 0x00}},
    {'W', {0x44, 0x44, 0x44, 0x54, 0x54, 0x54, 0x28, 0x00}},
    {'X', {0x44, 0x44, 0x28, 0x10, 0x28, 0x44, 0x44, 0x00}},
    {'Y', {0x44, 0x44, 0x28, 0x10, 0x10, 0x10, 0x10, 0x00}},
    {'Z', {0x7C, 0x04, 0x08, 0x10, 0x20, 0x40, 0x7C, 0x00}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7C, 0x00}},
    {'a', {0x00, 0x00, 0x38, 0x04, 0x3C, 0x44, 0x3C, 0x00}},
    {'b', {0x40, 0x40, 0x58, 0x64, 0x44, 0x44, 0x78, 0x00}},
    {'c', {0x00, 0x00, 0x38, 0x40, 0x40, 0x44, 0x38, 0x00}},
    {'d', {0x04, 0x04, 0x34, 0x4C, 0x44, 0x44, 0x3C, 0x00}},
    {'e', {0x00, 0x00, 0x38, 0x44, 0x7C, 0x40, 0x38, 0x00}},
    {'f', {0x18, 0x24, 0x20, 0x70, 0x20, 0x20, 0x20, 0x00}},
    {'g', {0x00, 0x3C, 0x44, 0x44, 0x3C, 0x04, 0x38, 0x00}},
    {'h', {0x40, 0x40, 0x58, 0x64, 0x44, 0x44, 0x44, 0x00}},
    {'i', {0x10, 0x00, 0x30, 0x10, 0x10, 0x10, 0x38, 0x00}},
    {'j', {0x08, 0x00, 0x18, 0x08, 0x08, 0x48, 0x30, 0x00}},
    {'k', {0x40, 0x40, 0x48, 0x50, 0x60, 0x50, 0x48, 0x00}},
    {'l', {0x30, 0x10, 0x10, 0x10, 0x10, 0x10, 0x38, 0x00}},
    {'m', {0x00, 0x00, 0x68, 0x54, 0x54, 0x44, 0x44, 0x00}},
    {'n', {0x00, 0x00, 0x58, 0x64, 0x44, 0x44, 0x44, 0x00}},
    {'o', {0x00, 0x00, 0x38, 0x44, 0x44, 0x44, 0x38, 0x00}},
    {'p', {0x00, 0x00, 0x78, 0x44, 0x78, 0x40, 0x40, 0x00}},
    {'q', {0x00, 0x00, 0x34, 0x4C, 0x3C, 0x04, 0x04, 0x00}},
    {'r', {0x00, 0x00, 0x58, 0x64, 0x40, 0x40, 0x40, 0x00}},
    {'s', {0x00, 0x00, 0x38, 0x40, 0x38, 0x04, 0x78, 0x00}},
    {'t', {0x20, 0x20, 0x70, 0x20, 0x20, 0x24, 0x18, 0x00}},
    {'u', {0x00, 0x00, 0x44, 0x44, 0x44, 0x4C, 0x34, 0x00}},
    {'v', {0x00, 0x00, 0x44, 0x44, 0x44, 0x28, 0x10, 0x00}},
    {'w', {0x00, 0x00, 0x44, 0x44, 0x54, 0x54, 0x28, 0x00}},
    {'x', {0x00, 0x00, 0x44, 0x28, 0x10, 0x28, 0x44, 0x00}},
    {'y', {0x00, 0x00, 0x44, 0x44, 0x3C, 0x04, 0x38, 0x00}},
    {'z', {0x00, 0x00, 0x7C, 0x08, 0x10, 0x20, 0x7C, 0x00}},
    };
    return glyphs;
}

const char* const kBannerVertex = "attribute vec2 vertPos;\n"
                                  "attribute vec2 texCoords;\n"
                                  "uniform vec4 textOffset;\n"
                                  "varying vec2 vTexCoord;\n"
                                  "void main() {\n"
                                  "  vTexCoord = texCoords;\n"
                                  "  gl_Position = vec4(vertPos, 0.0, 1.0) + textOffset;\n"
                                  "}\n";
const char* const kBannerFragment = "uniform sampler2D font;\n"
                                    "uniform vec4 textColour;\n"
                                    "varying vec2 vTexCoord;\n"
                                    "void main() {\n"
                                    "  gl_FragColor = texture2D(font, vTexCoord) * textColour;\n"
                                    "}\n";

} // namespace

std::shared_ptr<IFullscreenFilter> ProfileFilter::create(IPrepFilter* prep)
{
    return std::make_shared<ProfileFilter>(prep);
}

ProfileFilter::~ProfileFilter()
{
    if (!initialised || !device)
        return;
    if (fontTexture)
        device->destroyTexture(fontTexture);
    destroyProgram(program);
    if (vertexBuffer)
        device->destroyBuffer(vertexBuffer);
    if (indexBuffer)
        device->destroyBuffer(indexBuffer);
}

void ProfileFilter::setBuildInfo(const std::string& buildNumber, const std::string& branch, const std::string& date)
{
    BannerBuildInfo& info = bannerBuildInfo();
    std::lock_guard<std::mutex> guard(info.lock);
    info.buildNumber = buildNumber;
    info.branch = branch;
    info.date = date;
}

std::string ProfileFilter::bannerText()
{
    BannerBuildInfo& info = bannerBuildInfo();
    std::lock_guard<std::mutex> guard(info.lock);
    return "Version : " + info.buildNumber + "\nBranch  : " + info.branch + "\nDate    : " + info.date;
}

const std::vector<uint8_t>& ProfileFilter::fontBitmap()
{
    static const std::vector<uint8_t> bitmap = [] {
        std::vector<uint8_t> texels(8 * 2048, 0);
        for (const auto& glyph : bannerGlyphs()) {
            const size_t code = static_cast<unsigned char>(glyph.first);
            for (size_t row = 0; row < 8 && row < glyph.second.size(); ++row)
                for (size_t column = 0; column < 8; ++column)
                    if (glyph.second[row] & (0x80u >> column))
                        texels[(code * 8 + row) * 8 + column] = 1;
        }
        return texels;
    }();
    return bitmap;
}

void ProfileFilter::layOut(const std::string& text, float x0, float y, float w, float h,
                           std::vector<GlyphVertex>& out)
{
    float x = x0;
    for (char ch : text) {
        if (out.size() / 4 >= static_cast<size_t>(kMaxGlyphs))
            break;
        if (ch == '\n') {
            x = x0;
            y -= h;
            continue;
        }
        if (ch != ' ') {
            const float v = static_cast<float>(static_cast<unsigned char>(ch)) / 256.0f;
            const float below = v + 1.0f / 256.0f;
            out.push_back({x, y, 0.0f, below});
            out.push_back({x + w, y, 1.0f, below});
            out.push_back({x + w, y + h, 1.0f, v});
            out.push_back({x, y + h, 0.0f, v});
        }
        x += w;
    }
}

void ProfileFilter::update(const Foundation::Camera&, const RenderOptions& options, const RenderList&,
                           const ClearInfo&)
{
    enabled = options.showSdkVersion;
    if (!enabled || !context)
        return;
    const float width = static_cast<float>(std::max(1, context->getRenderWidth()));
    const float height = static_cast<float>(std::max(1, context->getRenderHeight()));
    cellWidth = 8.0f / (width * kCellScale);
    cellHeight = 8.0f / (height * kCellScale);
}

void ProfileFilter::initialise()
{
    initialised = true;
    const std::vector<uint8_t>& bitmap = fontBitmap();
    std::vector<uint32_t> texels(bitmap.size());
    for (size_t i = 0; i < bitmap.size(); ++i)
        texels[i] = bitmap[i] ? 0xFFFFFFFFu : 0u;
    fontTexture = device->createTexture(TextureTarget::Texture2D, 8, 2048, TextureFormat::RGBA8, 0, 0);
    if (fontTexture)
        device->uploadTexture(fontTexture, 0, texels.data());
    VertexElement elements[2];
    elements[0].name = "vertPos";
    elements[0].type = VertexElementType::Float;
    elements[0].count = 2;
    elements[0].offset = 0;
    elements[1].name = "texCoords";
    elements[1].type = VertexElementType::Float;
    elements[1].count = 2;
    elements[1].offset = 8;
    layout = device->createVertexDeclaration(2, elements);
    program = compile(kBannerVertex, kBannerFragment, nullptr);
    sampler(program, "font", 0);
    vertexBuffer = device->createVertexBuffer(kMaxGlyphs * 4 * sizeof(GlyphVertex), nullptr, true);
    std::vector<uint16_t> indices(static_cast<size_t>(kMaxGlyphs) * 6);
    for (size_t n = 0; n < static_cast<size_t>(kMaxGlyphs); ++n) {
        const uint16_t base = static_cast<uint16_t>(4 * n);
        const uint16_t quad[6] = {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2),
                                  base, static_cast<uint16_t>(base + 2), static_cast<uint16_t>(base + 3)};
        std::copy(quad, quad + 6, indices.begin() + static_cast<std::ptrdiff_t>(6 * n));
    }
    indexBuffer = device->createIndexBuffer(static_cast<uint32_t>(indices.size() * sizeof(uint16_t)),
                                            indices.data(), false);
}

void ProfileFilter::render(uint32_t, MainDepthRecord*, uint32_t, uint32_t*)
{
    IRenderer* r = renderer();
    // Switched off, the pass leaves the frame and the render state alone.
    if (!enabled || !device || !r)
        return;
    if (!initialised)
        initialise();
    r->setState(RenderSwitch::DepthTest, false);
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, false);
    r->setState(RenderSwitch::CullFace, false);
    r->setState(RenderSwitch::StencilTest, false);
    r->setColorMask(true, true, true, false);
    r->setBlendMode(BlendModes::Premultiplied);
    useProgram(program);
    device->setVertexDeclaration(layout);
    device->setIndexBuffer(indexBuffer, true);
    device->setTexture(0, fontTexture, 2);
    glyphs.clear();
    layOut(bannerText(), -1.0f + cellWidth, 1.0f - 5.0f * cellHeight, cellWidth, cellHeight, glyphs);
    const int32_t count = static_cast<int32_t>(glyphs.size() / 4);
    if (count > 0 && program && vertexBuffer && indexBuffer) {
        device->updateBuffer(vertexBuffer, 0, static_cast<uint32_t>(glyphs.size() * sizeof(GlyphVertex)),
                             glyphs.data());
        device->setVertexStream(0, vertexBuffer, 0, sizeof(GlyphVertex));
        // The shadow one eighth of a cell right and down, then the text.
        vec4(uniform(program, "textColour"), 0.0f, 0.0f, 0.0f, 1.0f);
        vec4(uniform(program, "textOffset"), cellWidth / 8.0f, -cellHeight / 8.0f, 0.0f, 0.0f);
        device->drawIndexed(PrimitiveType::Triangles, 0, count * 6);
        vec4(uniform(program, "textColour"), 1.0f, 1.0f, 1.0f, 1.0f);
        vec4(uniform(program, "textOffset"), 0.0f, 0.0f, 0.0f, 0.0f);
        device->drawIndexed(PrimitiveType::Triangles, 0, count * 6);
    }
    glyphs.clear();
    r->setBlendMode(BlendModes::Premultiplied);
    r->setBlendMode(BlendModes::Replace);
    r->setColorMask(true, true, true, true);
}

} // namespace OGL20
} // namespace Render
