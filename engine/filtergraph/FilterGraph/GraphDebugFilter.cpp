#include "FilterGraph/GraphDebugFilter.h"

#include "FilterGraph/DebugFont.h"
#include "FilterGraph/DebugOverlayState.h"
#include "FilterGraph/RenderServices.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tarv {
namespace FilterGraph {

using namespace Tarv::RenderCore;

namespace {

bool contains(const std::vector<uint32_t>& textures, uint32_t id)
{
    for (uint32_t texture : textures) {
        if (texture == 0)
            return false;
        if (texture == id)
            return true;
    }
    return false;
}

} // namespace

bool GraphDebugFilter::wantsRedraw(float& delaySeconds)
{
    delaySeconds = 0.0f;
    return animating;
}

GraphDebugFilter::~GraphDebugFilter()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if (!device)
        return;
    if (panelShaderCreated && panelShaderGroup != 0)
        device->destroyShader(static_cast<int32_t>(panelShaderGroup));
    if (compositePrepared && compositeShaderGroup != 0)
        device->destroyShader(static_cast<int32_t>(compositeShaderGroup));
}

bool GraphDebugFilter::setParameter(const std::string& name, float value)
{
    if (name != "node-focus-target")
        return false;
    const float shifted = value + 0.5f;
    // Rounds half up; values beyond the integer range keep their shifted value.
    if (shifted >= -2147483648.0f && shifted < 2147483648.0f)
        nodeFocusTarget.set(std::floor(shifted));
    else
        nodeFocusTarget.set(shifted);
    return true;
}

ValueInterface* GraphDebugFilter::getValue(const std::string& name)
{
    return name == "node-focus-target" ? &nodeFocusTarget : nullptr;
}

const char* GraphDebugFilter::compositeFragmentSource()
{
    return "#define highp\n"
           "uniform sampler2D colTex;\n"
           "uniform sampler2D uniqueTex;\n"
           "varying vec2 vTexCoord;\n"
           "void main()\n"
           "{\n"
           "    vec4 o = texture2D(uniqueTex, vTexCoord);\n"
           "    vec4 s = texture2D(colTex, vTexCoord);\n"
           "    gl_FragColor = s + (o - s) * o.a;\n"
           "}\n";
}

const char* GraphDebugFilter::panelFragmentSource()
{
    return "#define highp\n"
           "uniform sampler2D tex;\n"
           "uniform int mode;\n"
           "varying vec2 vTexCoord;\n"
           "void main()\n"
           "{\n"
           "    vec4 c = texture2D(tex, vTexCoord);\n"
           "    if (mode == 0)\n"
           "        gl_FragColor = vec4(c.r, c.g, c.b, 1.0);\n"
           "    else if (mode == 1)\n"
           "        gl_FragColor = vec4(c.a, c.a, c.a, 1.0);\n"
           "    else if (mode == 2)\n"
           "        gl_FragColor = vec4(c.r, c.r, c.r, 1.0);\n"
           "    else\n"
           "        gl_FragColor = vec4(0.0, 0.0, 0.0, 0.75);\n"
           "}\n";
}

const char* GraphDebugFilter::glyphVertexSource()
{
    return "attribute vec2 vertPos;\n"
           "attribute vec2 texCoords;\n"
           "attribute vec4 color;\n"
           "uniform vec4 textOffset;\n"
           "varying vec2 vTexCoords;\n"
           "varying vec4 vColor;\n"
           "void main()\n"
           "{\n"
           "    vTexCoords = texCoords;\n"
           "    vColor = color;\n"
           "    gl_Position = vec4(vertPos.x, vertPos.y, 0.0, 1.0) + textOffset;\n"
           "}\n";
}

const char* GraphDebugFilter::glyphFragmentSource()
{
    return "#define highp\n"
           "uniform sampler2D font;\n"
           "uniform vec4 textColor;\n"
           "varying vec2 vTexCoords;\n"
           "varying vec4 vColor;\n"
           "void main()\n"
           "{\n"
           "    gl_FragColor = texture2D(font, vTexCoords) * textColor * vColor;\n"
           "}\n";
}

void GraphDebugFilter::prepare()
{
    if (compositePrepared)
        return;
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if (!device)
        return;
    compositePrepared = true;
    const int32_t group = device->createShaderGroupFromSource(ColorPassThroughFilter::vertexSource(), 0,
                                                              compositeFragmentSource(), 0, ShaderSourceKind::Legacy,
                                                              "graph-debug composite");
    compositeShaderGroup = group > 0 ? static_cast<uint32_t>(group) : 0;
    if (compositeShaderGroup == 0)
        return;
    renderServices->setShaderSampler(compositeShaderGroup, "colTex", 0);
    renderServices->setShaderSampler(compositeShaderGroup, "uniqueTex", 1);
}

void GraphDebugFilter::update(const double& deltaSeconds)
{
    const float target = nodeFocusTarget.get();
    const float dt = static_cast<float>(deltaSeconds);
    animating = false;
    panelCount = 0;
    if (std::fabs(scroll - target) < 0.01f) {
        scroll = target;
        animating = true;
    } else if (scroll < target) {
        animating = true;
        scroll += 4.0f * dt;
        if (scroll > target)
            scroll = target;
    } else {
        animating = true;
        scroll -= 4.0f * dt;
        if (scroll < target)
            scroll = target;
    }
}

void GraphDebugFilter::receiveDebugTexture(std::vector<uint32_t> inputTextures, FilterGraphNode* from,
                                           uint32_t colorTexture, uint32_t depthTexture)
{
    reportedNode = from;
    if (!from || from->hasNoOutputTarget()) {
        reportedInputs.clear();
        reportedColorTexture = 0;
        reportedDepthTexture = 0;
        return;
    }
    reportedInputs = std::move(inputTextures);
    reportedColorTexture = colorTexture;
    reportedDepthTexture = depthTexture;
}

void GraphDebugFilter::afterNodeRendered()
{
    if (!reportedNode || !managerState)
        return;
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    IRenderer* renderer = renderServices ? renderServices->getRenderer() : nullptr;
    if (!device || !renderer) {
        reportedNode = nullptr;
        return;
    }
    const int width = renderServices->getWidth();
    const int height = renderServices->getHeight();
    renderServices->setSizeMultiplier(1);
    const uint32_t overlay = uniqueFrameBuffers.empty() ? 0 : uniqueFrameBuffers.front();
    if (panelCount == 0) {
        renderServices->resizeToCanvas(overlay);
        device->setFrameBuffer(overlay);
        const float clearColor[4] = {0, 0, 0, 0};
        renderer->setColorMask(true, true, true, true);
        device->clear(ClearFlags::Color, clearColor, 1.0f, 0, 0, 0, 0, 0);
        if (baseIndex == -1)
            baseIndex = managerState->nodeCount + 1;
    } else {
        device->setFrameBuffer(overlay);
    }
    ++panelCount;
    if (!panelShaderCreated) {
        panelShaderCreated = true;
        const int32_t group = device->createShaderGroupFromSource(ColorPassThroughFilter::vertexSource(), 0,
                                                                  panelFragmentSource(), 0, ShaderSourceKind::Legacy,
                                                                  "graph-debug panel");
        panelShaderGroup = group > 0 ? static_cast<uint32_t>(group) : 0;
        if (panelShaderGroup != 0) {
            renderServices->setShaderSampler(panelShaderGroup, "tex", 0);
            modeLocation = renderServices->getShaderConstantLocation(panelShaderGroup, "mode");
        }
    }

    // No active node before the debugger at compilation leaves no count to
    // spread the rows over; treat it as one so the layout stays finite.
    const int rows = std::max(managerState->nodeCount, 1);
    const int k = panelCount - baseIndex;
    const float t = (static_cast<float>(k) + scroll) / static_cast<float>(rows);
    const float f = (t > 0.0f ? 1.0f : (t < 0.0f ? -1.0f : 0.0f)) * std::pow(std::fabs(t), 0.25f);
    const float g = (f + 1.0f) / 2.0f;
    const float c = std::cos(3.0f * (g - 0.5f));
    panelSize = 0.2f * std::pow(c, 5.0f) + 0.05f;
    const float x = g - 1.5f * panelSize;
    const float y = 0.75f - 0.425f * c - panelSize + 0.2f;
    const bool focused = k + static_cast<int>(std::lround(scroll)) == 0;

    beginFullscreenPass(true, false);
    device->setVertexStream(0, getQuadBuffer(), 0, 12);
    device->setVertexDeclaration(getQuadDeclaration());

    if (focused)
        setTextScale(2.0f);
    setTextColor(1.0f, 8.0f, 0.5f, 1.0f);
    drawTextAt(x + 0.01f, y + panelSize - 0.01f, reportedNode->typeName);
    setTextScale(1.0f);

    device->useShader(static_cast<int32_t>(panelShaderGroup), 255);
    renderer->setColorMask(true, true, true, true);
    const bool hasOutput = !reportedNode->isUnsupported() && !reportedNode->hasNoOutputTarget();
    const bool hasDepth = reportedNode->needsDepthTarget();
    drawPanel(reportedColorTexture, x, y, 0, width, height, 0.01f, 1.0f, hasOutput, focused);
    drawPanel(reportedColorTexture, x + panelSize + 0.01f, y, 1, width, height, 0.01f, 1.0f, hasOutput, focused);
    drawPanel(reportedDepthTexture, x + 2.0f * (panelSize + 0.01f), y, 2, width, height, 0.01f, 1.0f, hasDepth,
              focused);

    if (focused) {
        const float inputY = y + 0.005f - 0.7f * panelSize;
        float inputX = x;
        for (uint32_t id : reportedInputs) {
            const bool isColor = contains(reportedNode->inputColorTextures, id);
            if (isColor || id == 0 || !contains(reportedNode->inputDepthTextures, id)) {
                drawPanel(id, inputX, inputY, 0, width, height, 0.01f, 0.5f, true, focused);
                inputX += 0.5f * panelSize + 0.01f;
                drawPanel(id, inputX, inputY, 1, width, height, 0.01f, 0.5f, true, focused);
                inputX += 0.5f * panelSize + 0.01f;
            } else {
                drawPanel(id, inputX, inputY, 2, width, height, 0.01f, 0.5f, true, focused);
                inputX += 0.5f * panelSize + 0.01f;
            }
        }
    }
    flushText();
    reportedNode = nullptr;
}

void GraphDebugFilter::drawPanel(uint32_t texture, float x, float y, int mode, int width, int height, float margin,
                                 float scale, bool hasOutput, bool focused)
{
    IDevice* device = renderServices->getDevice();
    const float m = margin * 0.25f;
    const float side = scale * panelSize + 2.0f * m;
    device->setViewport(static_cast<int32_t>((x - m) * width), static_cast<int32_t>((y - m) * height),
                        static_cast<int32_t>(side * width), static_cast<int32_t>(side * height));
    device->setTexture(0, getBlackTexture(), 2);
    const int frameMode = 3;
    device->setUniform(modeLocation, UniformType::Int, &frameMode, 1);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
    if (texture != 0) {
        device->setViewport(static_cast<int32_t>(x * width), static_cast<int32_t>(y * height),
                            static_cast<int32_t>(scale * panelSize * width),
                            static_cast<int32_t>(scale * panelSize * height));
        device->setTexture(0, texture, 0);
        device->setUniform(modeLocation, UniformType::Int, &mode, 1);
        device->drawArrays(PrimitiveType::Triangles, 0, 3);
        setTextColor(0.7f, 1.0f, 1.0f, 1.0f);
        std::string label = std::to_string(texture);
        if (focused && mode >= 0 && mode <= 2) {
            static const char* const kSuffix[3] = {" rgb", " alpha", " depth"};
            label += kSuffix[mode];
        }
        drawTextAt(x + m, y + m, label);
    } else if (focused) {
        setTextColor(0.7f, 1.0f, 1.0f, 1.0f);
        drawTextAt(x + m, y + m, hasOutput ? "0 default" : "no output");
    }
}

void GraphDebugFilter::setTextColor(float r, float g, float b, float a)
{
    float* color = managerState->currentColor;
    color[0] = r;
    color[1] = g;
    color[2] = b;
    color[3] = a;
}

void GraphDebugFilter::setTextScale(float s) { managerState->textScale = s; }

void GraphDebugFilter::drawTextAt(float x, float y, const std::string& text)
{
    managerState->cursorX = managerState->lineStartX = 2.0f * x - 1.0f;
    managerState->cursorY = 2.0f * y - 1.0f;
    appendText(text);
}

void GraphDebugFilter::appendText(const std::string& text)
{
    DebugOverlayState& s = *managerState;
    const float width = static_cast<float>(std::max(renderServices->getWidth(), 1));
    const float height = static_cast<float>(std::max(renderServices->getHeight(), 1));
    s.glyphWidth = 4.0f / width * 8.0f * s.textScale;
    s.glyphHeight = 4.0f / height * 8.0f * s.textScale;
    const size_t capacity = static_cast<size_t>(s.maxGlyphs) * 4;
    if (s.vertices.size() < capacity)
        s.vertices.resize(capacity);
    for (char ch : text) {
        if (s.glyphCount >= s.maxGlyphs)
            break;
        if (ch == '\n') {
            s.cursorX = s.lineStartX;
            s.cursorY -= s.glyphHeight;
            continue;
        }
        if (ch == ' ') {
            s.cursorX += s.glyphWidth;
            continue;
        }
        // The glyph row of the byte's own code, so codes above 127 find their
        // glyph whatever wrap mode the font texture is sampled with.
        const float vt = static_cast<float>(static_cast<unsigned char>(ch)) / 256.0f;
        const float vb = vt + 1.0f / 256.0f;
        const float x = s.cursorX, y = s.cursorY, w = s.glyphWidth, h = s.glyphHeight;
        const float corners[4][4] = {{x, y, 0, vb}, {x + w, y, 1, vb}, {x + w, y + h, 1, vt}, {x, y + h, 0, vt}};
        GlyphVertex* quad = &s.vertices[static_cast<size_t>(s.glyphCount) * 4];
        for (int v = 0; v < 4; ++v) {
            quad[v].position[0] = corners[v][0];
            quad[v].position[1] = corners[v][1];
            quad[v].texCoords[0] = corners[v][2];
            quad[v].texCoords[1] = corners[v][3];
            std::copy(s.currentColor, s.currentColor + 4, quad[v].color);
        }
        ++s.glyphCount;
        s.cursorX += s.glyphWidth;
    }
}

void GraphDebugFilter::flushText()
{
    DebugOverlayState& s = *managerState;
    if (s.glyphCount == 0)
        return;
    IDevice* device = renderServices->getDevice();
    IRenderer* renderer = renderServices->getRenderer();
    const int width = renderServices->getWidth();
    const int height = renderServices->getHeight();
    if (!s.resourcesCreated) {
        s.resourcesCreated = true;
        // The table's set pixels become opaque white, clear ones transparent black.
        const unsigned char* table = debugFontTable();
        std::vector<unsigned char> pixels(static_cast<size_t>(kDebugFontTableSize) * 4);
        for (int i = 0; i < kDebugFontTableSize; ++i)
            std::fill_n(&pixels[static_cast<size_t>(i) * 4], 4, table[i] ? 255 : 0);
        s.fontTexture = device->createTexture(TextureTarget::Texture2D, 8, 2048, TextureFormat::RGBA8, 0, 0);
        if (s.fontTexture)
            device->uploadTexture(s.fontTexture, 0, pixels.data());
        VertexElement elements[3];
        elements[0].name = "vertPos";
        elements[0].count = 2;
        elements[0].offset = 0;
        elements[1].name = "texCoords";
        elements[1].count = 2;
        elements[1].offset = 8;
        elements[2].name = "color";
        elements[2].count = 4;
        elements[2].offset = 16;
        s.textDeclaration = device->createVertexDeclaration(3, elements);
        const int32_t group = device->createShaderGroupFromSource(glyphVertexSource(), 0, glyphFragmentSource(), 0,
                                                                  ShaderSourceKind::Legacy, "graph-debug text");
        s.textShaderGroup = group > 0 ? static_cast<uint32_t>(group) : 0;
        if (s.textShaderGroup) {
            renderServices->setShaderSampler(s.textShaderGroup, "font", 0);
            s.textColorLocation = renderServices->getShaderConstantLocation(s.textShaderGroup, "textColor");
            s.textOffsetLocation = renderServices->getShaderConstantLocation(s.textShaderGroup, "textOffset");
        }
        std::vector<uint16_t> indices(static_cast<size_t>(s.maxGlyphs) * 6);
        for (int g = 0; g < s.maxGlyphs; ++g) {
            const uint16_t e = static_cast<uint16_t>(4 * g);
            const uint16_t quad[6] = {e, uint16_t(e + 1), uint16_t(e + 2), e, uint16_t(e + 2), uint16_t(e + 3)};
            std::copy(quad, quad + 6, &indices[static_cast<size_t>(g) * 6]);
        }
        s.textIndexBuffer = device->createIndexBuffer(static_cast<uint32_t>(indices.size() * sizeof(uint16_t)),
                                                      indices.data(), false);
        s.textVertexBuffer = device->createVertexBuffer(
            static_cast<uint32_t>(static_cast<size_t>(s.maxGlyphs) * 4 * sizeof(GlyphVertex)), nullptr, true);
        const float textColor[4] = {1, 1, 1, 1};
        const float shadowColor[4] = {0, 0, 0, 1};
        // One font pixel to the right and down, at the glyph size current now.
        const float shadowOffset[4] = {s.glyphWidth * 0.125f, -s.glyphHeight * 0.125f, 0, 0};
        std::copy(textColor, textColor + 4, s.textColor);
        std::copy(shadowColor, shadowColor + 4, s.shadowColor);
        std::copy(shadowOffset, shadowOffset + 4, s.shadowOffset);
        std::fill_n(s.textOffset, 4, 0.0f);
    }
    device->setViewport(0, 0, width, height);
    renderer->setDepthFuncAndWrite(CompareFunc::Disabled, false);
    renderer->setCullMode(CullMode::None);
    renderer->setStencil(CompareFunc::Disabled, StencilOp::Keep, StencilOp::Keep, StencilOp::Keep, 0xFFFFFFFFu,
                         0xFFFFFFFFu, 0);
    renderer->setColorMask(true, true, true, true);
    renderer->setBlendFunc(BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
    if (s.textShaderGroup && s.textVertexBuffer && s.textIndexBuffer) {
        device->useShader(static_cast<int32_t>(s.textShaderGroup), 255);
        device->setVertexStream(0, s.textVertexBuffer, 0, sizeof(GlyphVertex));
        device->setVertexDeclaration(s.textDeclaration);
        device->setIndexBuffer(s.textIndexBuffer, true);
        device->setTexture(0, s.fontTexture, 2);
        device->updateBuffer(s.textVertexBuffer, 0, static_cast<uint32_t>(s.glyphCount) * 4 * sizeof(GlyphVertex),
                             s.vertices.data());
        device->setUniform(s.textColorLocation, UniformType::Vec4, s.shadowColor, 1);
        device->setUniform(s.textOffsetLocation, UniformType::Vec4, s.shadowOffset, 1);
        device->drawIndexed(PrimitiveType::Triangles, 0, s.glyphCount * 6);
        device->setUniform(s.textColorLocation, UniformType::Vec4, s.textColor, 1);
        device->setUniform(s.textOffsetLocation, UniformType::Vec4, s.textOffset, 1);
        device->drawIndexed(PrimitiveType::Triangles, 0, s.glyphCount * 6);
    }
    renderer->setBlendFunc(BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
    renderer->setBlendMode(BlendModes::Replace);
    s.glyphCount = 0;
    std::fill_n(s.currentColor, 4, 1.0f);
    s.textScale = 1.0f;
}

uint32_t GraphDebugFilter::getBlackTexture()
{
    if (managerState->blackTexture == 0) {
        IDevice* device = renderServices->getDevice();
        const std::vector<unsigned char> zeros(1024, 0);
        managerState->blackTexture =
            device->createTexture(TextureTarget::Texture2D, 16, 16, TextureFormat::RGBA8, 0, 0);
        if (managerState->blackTexture)
            device->uploadTexture(managerState->blackTexture, 0, zeros.data());
    }
    return managerState->blackTexture;
}

void GraphDebugFilter::render()
{
    if (panelCount == 0 || !managerState)
        return;
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if (!device || !renderServices->getRenderer())
        return;
    managerState->nodeCount = panelCount;
    const bool newTarget = writesToNewTarget();
    beginFullscreenPass(newTarget, false);
    device->setVertexStream(0, getQuadBuffer(), 0, 12);
    device->setVertexDeclaration(getQuadDeclaration());
    device->useShader(static_cast<int32_t>(compositeShaderGroup), 255);
    const uint32_t input = inputColorTextures.empty() ? 0 : inputColorTextures.front();
    const uint32_t base = newTarget ? input : getBlackTexture();
    const uint32_t overlay = uniqueTextures.empty() ? 0 : uniqueTextures.front();
    device->setTexture(0, base, selectSamplingMode(input, outputFrameBuffer));
    device->setTexture(1, overlay, selectSamplingMode(overlay, outputFrameBuffer));
    renderServices->getRenderer()->setColorMask(true, true, true, true);
    reportToDebugger({base, overlay}, "GraphDebugFilter", -1);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
    renderServices->getRenderer()->setColorWrite(true);
}

void GraphDebugFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    TextureRequest color;
    color.kind = "COLOR";
    color.mandatory = true;
    out.inputTextures = {color};
    out.floatParameters = {"node-focus-target"};
    if (!withHelpText)
        return;
    out.roles = {"FullscreenFX"};
    out.minNotZero["node-focus-target"] = "";
    out.maxNotOne["node-focus-target"] = "";
    out.helpText = "Runtime debugger for the graph.";
    out.parameterHelpTexts["node-focus-target"] =
        "Graph is viewed as an array in order of execution, focus-node is the integer value, fraction is the "
        "on-screen scrolling between nodes.";
}

} // namespace FilterGraph
} // namespace Tarv
