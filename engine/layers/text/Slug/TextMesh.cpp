#include "Slug/TextMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Render/ContextTypes.h"
#include "Render/TextureAtlas.h"
#include "RenderCore/IDevice.h"
#include "Resource/Manager.h"
#include "Tarv/EngineLog.h"
#include "context/IContext.h"

namespace Slug {

namespace {

constexpr float kNone = TextLayout::kNoBoundary;

bool removed(uint32_t c)
{
    return c <= 9 || (c >= 11 && c <= 31) || (c >= 127 && c <= 159);
}

std::string sanitise(const std::string& text)
{
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        const size_t at = pos;
        const uint32_t c = GlyphKit::decodeUtf8(text.data(), text.size(), pos);
        if (!removed(c))
            out.append(text, at, pos - at);
    }
    return out;
}

std::string verticalText(const std::string& text)
{
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        const size_t n = std::min<size_t>(GlyphKit::utf8CharLength(text.data() + pos), text.size() - pos);
        out.append(text, pos, n);
        out.push_back('\n');
        pos += n;
    }
    return out;
}

// u as a linear function of x over a cell edge pair.
float extend(float x, float x0, float u0, float x1, float u1)
{
    return x1 == x0 ? u0 : u0 + (x - x0) * (u1 - u0) / (x1 - x0);
}

Tarv::RenderCore::IDevice* currentDevice()
{
    Render::IContext* context = Render::IContext::current();
    return context ? context->getDevice() : nullptr;
}

void cancelJob(const std::shared_ptr<Resource::Handler>& handler)
{
    auto& manager = Resource::Manager::instance();
    if (handler && manager)
        manager->cancel(handler);
}

// One converted vertex of the cell joining.
struct Joined {
    float x, y, u, v;
    float secondU = 0, secondV = 0;
};

// Joins neighbouring cells of a line at their boundaries (shared by both
// mesh kinds): each cell draws its own glyph and the previous glyph's part
// that reaches into it; secondGlyph receives the previous cell's index or -1.
void joinCells(const TextLayout& layout, const std::vector<GlyphKit::Vertex>& source, std::vector<Joined>& out,
               std::vector<int32_t>& secondGlyph)
{
    const size_t cells = source.size() / 4;
    out.resize(source.size());
    for (size_t k = 0; k < source.size(); ++k)
        out[k] = {source[k].position[0], source[k].position[1], source[k].em[0], source[k].em[1]};
    secondGlyph.assign(cells, -1);
    for (size_t i = 0; i + 1 < cells; ++i) {
        const float s = layout.boundaries[i];
        if (s == kNone)
            continue;
        Joined* c = &out[i * 4];
        Joined* n = &out[(i + 1) * 4];
        const float x0 = c[0].x, u0 = c[0].u, x1 = c[1].x, u1 = c[1].u;
        const float x4 = n[0].x, u4 = n[0].u, x5 = n[1].x, u5 = n[1].u;
        // The current cell's second glyph on its right edge reaches to s.
        if (secondGlyph[i] >= 0) {
            const float su = extend(s, c[0].x, c[0].secondU, c[1].x, c[1].secondU);
            c[1].secondU = c[2].secondU = su;
        }
        for (int k : {1, 2}) {
            c[k].x = s;
            c[k].u = extend(s, x0, u0, x1, u1);
        }
        for (int k : {0, 3}) {
            n[k].x = s;
            n[k].u = extend(s, x4, u4, x5, u5);
            n[k].secondU = extend(s, x0, u0, x1, u1);
            n[k].secondV = c[k].v;
        }
        for (int k : {1, 2}) {
            n[k].secondU = extend(x5, x0, u0, x1, u1);
            n[k].secondV = c[k].v;
        }
        secondGlyph[i + 1] = static_cast<int32_t>(i);
    }
}

// The font's layout state with this mesh's size, spacing and layout kind.
GlyphKit::LayoutSettings slugLayoutSettings(const TextMeshSettings& settings, const Slug& font)
{
    GlyphKit::LayoutSettings ls = *font.layoutState;
    ls.fontSize = settings.fontSize;
    ls.layoutScale = settings.layoutScale;
    ls.settings3 = ls.settings4 = 0;
    ls.lineSpacing = settings.lineSpacing;
    ls.settings6 = 0;
    ls.flags = settings.standardLayout ? (ls.flags & ~0x10u) : (ls.flags | 0x10u);
    return ls;
}

void readDecorationMetrics(const GlyphKit::FontData& data, TextLayout& out)
{
    uint32_t count = 0;
    if (const float* u = data.entry(GlyphKit::makeTag('U', 'N', 'D', 'R'), &count); u && count >= 2) {
        out.underlineSize = u[0] * 0.5f;
        out.underlinePosition = u[1];
    }
    if (const float* s = data.entry(GlyphKit::makeTag('S', 'T', 'R', 'K'), &count); s && count >= 2) {
        out.strikethroughSize = s[0] * 0.5f;
        out.strikethroughPosition = s[1];
    }
}

// Sanitised text; vertical text one character a line, its width one line's
// height. Answers the width lines break at.
float prepareSlugText(TextMeshSettings& settings, GlyphKit::LayoutSettings& ls)
{
    settings.text = sanitise(settings.text);
    float maxWidth = settings.maxWidth;
    if (settings.vertical) {
        ls.alignment = GlyphKit::kAlignCenter;
        maxWidth = ls.lineSpacing * ls.fontSize;
        settings.text = verticalText(settings.text);
    } else {
        ls.alignment = GlyphKit::kAlignLeft;
    }
    return maxWidth;
}

// Breaks the lines and builds the first layer's quads; false when no quad
// is left.
bool buildFirstLayer(const TextMeshSettings& settings, const GlyphKit::FontData& data,
                     const GlyphKit::LayoutSettings& ls, float maxWidth, TextLayout& out)
{
    const std::string& text = settings.text;
    // Line breaking.
    const int32_t capacity = std::max(1, std::min(settings.maxLines, 100000));
    std::vector<GlyphKit::LineRecord> lines(static_cast<size_t>(capacity));
    const int32_t lineCount = GlyphKit::breakLines(data, ls, text.data(), text.size(), maxWidth, settings.breakChars,
                                                   settings.newlineChars, settings.trimChars, capacity, lines.data());
    // Geometry of the first layer.
    int32_t vertexCount[2] = {0, 0}, triangleCount[2] = {0, 0};
    GlyphKit::countGeometry(data, ls, text.data(), lines.data(), lineCount, vertexCount, triangleCount);
    out.vertices.resize(static_cast<size_t>(vertexCount[0]));
    out.triangles.resize(static_cast<size_t>(triangleCount[0]));
    std::vector<GlyphKit::Vertex> second(static_cast<size_t>(vertexCount[1]));
    std::vector<GlyphKit::Triangle> secondTriangles(static_cast<size_t>(triangleCount[1]));
    GlyphKit::Vertex* vertices[2] = {out.vertices.data(), second.data()};
    GlyphKit::Triangle* triangles[2] = {out.triangles.data(), secondTriangles.data()};
    int32_t vertexEnd[2] = {0, 0}, triangleEnd[2] = {0, 0};
    GlyphKit::buildGeometry(data, ls, text.data(), lines.data(), lineCount, vertices, triangles, vertexEnd,
                            triangleEnd);
    out.vertices.resize(static_cast<size_t>(vertexEnd[0]));
    out.triangles.resize(static_cast<size_t>(triangleEnd[0]));
    return !out.vertices.empty();
}

// Every second triangle: first index one less, second and third swapped.
void reorderOddTriangles(TextLayout& out)
{
    for (size_t t = 1; t < out.triangles.size(); t += 2) {
        GlyphKit::Triangle& tri = out.triangles[t];
        tri.index[0] = static_cast<uint16_t>(tri.index[0] - 1);
        std::swap(tri.index[1], tri.index[2]);
    }
}

// Visible glyphs with their line numbers, the widest line in em, and the
// quads cut to the visible glyphs.
void collectVisibleGlyphs(const GlyphKit::FontData& data, const GlyphKit::LayoutSettings& ls, const std::string& text,
                          TextLayout& out)
{
    GlyphKit::LayoutBuffer buffer;
    GlyphKit::layoutGlyphs(data, ls, text.data(), text.size(), -1, buffer);
    const size_t quads = out.vertices.size() / 4;
    int32_t line = 0;
    float width = 0;
    for (size_t i = 0; buffer.glyphs[i] != GlyphKit::kGlyphListEnd; ++i) {
        const uint32_t g = buffer.glyphs[i];
        if (buffer.codepoints[i] == '\n') {
            ++line;
            out.maxLineWidth = std::max(out.maxLineWidth, width);
            width = 0;
            continue;
        }
        const GlyphKit::GlyphRecord* record = data.glyph(g);
        if (!record)
            continue;
        width += record->advance;  // line widths in em
        if (!(buffer.glyphFlags[i] & GlyphKit::kGlyphSkipped) && !record->empty() && out.glyphs.size() < quads) {
            out.glyphs.push_back(g);
            out.lines.push_back(line);
        }
    }
    out.maxLineWidth = std::max(out.maxLineWidth, width);  // the last line counts too
    out.vertices.resize(out.glyphs.size() * 4);
    out.triangles.resize(out.glyphs.size() * 2);
    out.kitQuads = out.vertices;
}

void boundQuads(TextLayout& out)
{
    out.bounds[0] = out.bounds[1] = 3.4028235e38f;
    out.bounds[2] = out.bounds[3] = -3.4028235e38f;
    for (const auto& v : out.vertices) {
        out.bounds[0] = std::min(out.bounds[0], v.position[0]);
        out.bounds[1] = std::min(out.bounds[1], v.position[1]);
        out.bounds[2] = std::max(out.bounds[2], v.position[0]);
        out.bounds[3] = std::max(out.bounds[3], v.position[1]);
    }
}

// Each cell reaches from its line's baseline area to the line above, with
// the glyph's v coordinates extended to match.
void fitCellsToLines(const TextMeshSettings& settings, const Slug& font, TextLayout& out)
{
    const float fs = settings.fontSize;
    const float ascender = font.ascender, descender = font.descender;
    const size_t cells = out.glyphs.size();
    std::vector<float> firstEdgeOfLine;
    for (size_t i = 0; i < cells; ++i) {
        GlyphKit::Vertex* c = &out.vertices[i * 4];
        const int32_t n = out.lines[i];
        const float L = static_cast<float>(n) * fs * settings.lineSpacing;
        const float first = L - descender * fs;
        const float previousFirst = static_cast<float>(n - 1) * fs * settings.lineSpacing - descender * fs;
        const float secondEdge = n == 0 ? L - ascender * fs : previousFirst;
        const float yb = c[0].position[1], yt = c[3].position[1], vb = c[0].em[1], vt = c[3].em[1];
        for (int k : {0, 1}) {
            c[k].em[1] = extend(first, yb, vb, yt, vt);
            c[k].position[1] = first;
        }
        for (int k : {2, 3}) {
            c[k].em[1] = extend(secondEdge, yb, vb, yt, vt);
            c[k].position[1] = secondEdge;
        }
    }
}

// Where neighbouring cells of a line meet: midway in the ink, or past the
// previous cell's ink when that reaches further.
void placeCellBoundaries(TextLayout& out)
{
    const size_t cells = out.glyphs.size();
    out.boundaries.assign(cells, kNone);
    for (size_t i = 0; i + 1 < cells; ++i) {
        if (out.lines[i + 1] != out.lines[i])
            continue;
        const GlyphKit::Vertex* c = &out.vertices[i * 4];
        const float inkStart = c[0].position[0], inkEnd = c[1].position[0];
        float boundary = 0.5f * (inkStart + inkEnd);
        if (i > 0 && out.lines[i - 1] == out.lines[i] && boundary < out.vertices[(i - 1) * 4 + 1].position[0])
            boundary = 0.5f * (inkEnd + out.vertices[(i + 1) * 4].position[0]);
        out.boundaries[i] = boundary;
    }
}

// The first and last cell of each line reach a margin past the text's box.
void extendLineEndCells(const TextMeshSettings& settings, TextLayout& out)
{
    const float fs = settings.fontSize;
    const size_t cells = out.glyphs.size();
    const float margin = fs / 16.0f;
    for (size_t i = 0; i < cells; ++i) {
        GlyphKit::Vertex* c = &out.vertices[i * 4];
        const float x0 = c[0].position[0], x1 = c[1].position[0], u0 = c[0].em[0], u1 = c[1].em[0];
        if (i == 0 || out.lines[i - 1] != out.lines[i]) {
            const float x = out.bounds[0] - margin;
            for (int k : {0, 3}) {
                c[k].em[0] = extend(x, x0, u0, x1, u1);
                c[k].position[0] = x;
            }
        }
        if (i + 1 == cells || out.lines[i + 1] != out.lines[i]) {
            const float x = out.bounds[2] + margin;
            for (int k : {1, 2}) {
                c[k].em[0] = extend(x, x0, u0, x1, u1);
                c[k].position[0] = x;
            }
        }
    }
}

void alignLayout(const TextMeshSettings& settings, const Slug& font, TextLayout& out)
{
    const float fs = settings.fontSize;
    const float ascender = font.ascender, descender = font.descender;
    const float W = out.maxLineWidth;
    float dx = 0, dy = 0;
    if (settings.alignment & 2)
        dx = 0;
    if (settings.alignment & 4)
        dx = -fs * W;
    if (settings.alignment & 1)
        dx = -0.5f * fs * W;
    if (settings.alignment & 0x10)
        dy = ascender * fs;
    if (settings.alignment & 0x20)
        dy = descender * fs;
    if (settings.alignment & 8)
        dy = (ascender + descender) * fs * 0.5f;
    if (settings.alignment & 0x40)
        dy = 0;
    dy -= settings.offsetY;
    out.dx = dx;
    out.dy = dy;
    for (float& b : out.boundaries)
        if (b != kNone)
            b += dx;
    for (auto* list : {&out.vertices, &out.kitQuads})
        for (auto& v : *list) {
            v.position[0] += dx;
            v.position[1] += dy;
        }
}

} // namespace

bool isBlank(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

bool layoutText(TextMeshSettings& settings, const Slug& font, TextLayout& out)
{
    out = TextLayout();
    const GlyphKit::FontData* data = font.font();
    if (!data || !font.layoutState)
        return false;
    GlyphKit::LayoutSettings ls = slugLayoutSettings(settings, font);
    readDecorationMetrics(*data, out);
    const float maxWidth = prepareSlugText(settings, ls);
    if (!buildFirstLayer(settings, *data, ls, maxWidth, out))
        return false;
    reorderOddTriangles(out);
    collectVisibleGlyphs(*data, ls, settings.text, out);
    boundQuads(out);
    fitCellsToLines(settings, font, out);
    placeCellBoundaries(out);
    extendLineEndCells(settings, out);
    alignLayout(settings, font, out);
    boundQuads(out);  // of the aligned cells
    return true;
}

// ---------------------------------------------------------------- mesh data ---

TextMeshData::TextMeshData(const SlugPtr& font_, TextMeshSettings* settings_)
    : Resource::Handler(100), font(font_), settings(settings_)
{
    renderableType = 0;
}

TextMeshData::~TextMeshData() = default;

bool TextMeshData::deactivate()
{
    stateFlags &= ~kReady;
    if (currentDevice())
        releaseBuffers(false);
    batches.clear();
    return true;
}

namespace {

void setBounds(Render::RenderableMesh& mesh, const TextLayout& layout)
{
    // y upwards in the mesh.
    mesh.bounds[0] = layout.bounds[0];
    mesh.bounds[1] = -layout.bounds[3];
    mesh.bounds[2] = 0;
    mesh.bounds[3] = layout.bounds[2];
    mesh.bounds[4] = -layout.bounds[1];
    mesh.bounds[5] = 0;
}

} // namespace

bool SlugMeshData::activate()
{
    if (!batches.empty())
        releaseBuffers(false);
    batches.clear();
    if (!settings || !font || !layoutText(*settings, *font, layout))
        return true;
    strikethroughSize = layout.strikethroughSize, strikethroughPosition = layout.strikethroughPosition;
    underlineSize = layout.underlineSize, underlinePosition = layout.underlinePosition;
    std::vector<Joined> joined;
    joinCells(layout, layout.vertices, joined, secondGlyphs);
    slugVertices.assign(layout.vertices.size(), SlugVertex{});
    for (size_t k = 0; k < layout.vertices.size(); ++k) {
        const GlyphKit::Vertex& kv = layout.vertices[k];
        SlugVertex& v = slugVertices[k];
        v.position[0] = joined[k].x;
        v.position[1] = -joined[k].y;
        v.em[0] = joined[k].u;
        v.em[1] = joined[k].v;
        std::copy(kv.glyphData, kv.glyphData + 4, v.glyphData);
        std::copy(kv.bandData, kv.bandData + 2, v.bandData);
        v.color = kv.color;
        const int32_t s = secondGlyphs[k / 4];
        if (s >= 0) {
            const GlyphKit::Vertex& sv = layout.vertices[size_t(s) * 4 + k % 4];
            v.secondEm[0] = joined[k].secondU;
            v.secondEm[1] = joined[k].secondV;
            std::copy(sv.glyphData, sv.glyphData + 4, v.secondGlyphData);
            std::copy(sv.bandData, sv.bandData + 2, v.secondBandData);
            v.secondColor = sv.color;
        }
    }
    setBounds(*this, layout);
    Tarv::RenderCore::IDevice* device = currentDevice();
    if (!device)
        return true;
    Render::MeshBatch batch;
    batch.vertexBuffers[0] = device->createVertexBuffer(static_cast<uint32_t>(slugVertices.size() * sizeof(SlugVertex)),
                                                        slugVertices.data(), false);
    batch.indexBuffer = device->createIndexBuffer(
        static_cast<uint32_t>(layout.triangles.size() * sizeof(GlyphKit::Triangle)), layout.triangles.data(), false);
    batch.streamStrides[0] = sizeof(SlugVertex);
    batch.firstVertex = 0;
    batch.vertexEnd = static_cast<uint32_t>(slugVertices.size());
    batch.count = static_cast<uint32_t>(layout.triangles.size() * 3);
    batch.layerTextures[0] = font->curveTexture;
    batch.layerTextures[1] = font->bandTexture0;
    batch.layerTextures[2] = font->bandTexture1;
    batch.material.cullMode = 2;
    batch.material.blendMode = 1;
    batch.material.depthWrite = false;
    batch.material.alphaTest = false;
    batch.material.depthTest = false;
    std::copy(settings->color, settings->color + 4, batch.material.color);
    batch.material.shaderType = Render::ShaderTypeName::textSlug;
    // A plain mesh: the curve-text shader takes it by its batches' name (no
    // other shader reads its 80-byte vertices).
    renderableType = 0;
    batch.material.flags &= ~Render::MeshMaterial::AlphaTexture;
    batches.push_back(batch);
    stateFlags |= kReady;
    settings->flags &= ~0x20;
    return true;
}

AtlasTextMeshData::~AtlasTextMeshData()
{
    if (Render::IContext* context = Render::IContext::current())
        if (context->textAtlas())
            context->textAtlas()->release(this);
}

bool AtlasTextMeshData::deactivate()
{
    TextMeshData::deactivate();
    if (Render::IContext* context = Render::IContext::current())
        if (context->textAtlas())
            context->textAtlas()->release(this);
    return true;
}

bool AtlasTextMeshData::activate()
{
    if (!batches.empty())
        releaseBuffers(false);
    batches.clear();
    rasterised = 0;
    if (!settings || !font || !layoutText(*settings, *font, layout))
        return true;
    strikethroughSize = layout.strikethroughSize, strikethroughPosition = layout.strikethroughPosition;
    underlineSize = layout.underlineSize, underlinePosition = layout.underlinePosition;
    Render::IContext* context = Render::IContext::current();
    Render::TextureAtlas* atlas = context ? context->textAtlas() : nullptr;
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!atlas || !device)
        return true;
    const int32_t pixelsPerEm = context->textOptions.atlasPixelsPerEm > 0 ? context->textOptions.atlasPixelsPerEm : 256;
    const float n = 1.0f / static_cast<float>(atlas->pageWidth - 1);
    const GlyphKit::FontData& data = *font->font();

    // Each visible glyph's place in the atlas (rasterised on first use).
    struct Place {
        uint32_t texture = 0;
        int x = 0, y = 0, w = 0, h = 0;
        bool found = false;
    };
    std::vector<Place> places(layout.glyphs.size());
    std::vector<uint32_t> changed;
    for (size_t i = 0; i < layout.glyphs.size(); ++i) {
        const Render::TextureAtlas::Key key{font->name, static_cast<int>(layout.glyphs[i]),
                                            font->layoutState ? font->layoutState->variant : 0u};
        Place& p = places[i];
        if (atlas->find(key, this, p.texture, p.x, p.y, p.w, p.h)) {
            p.found = true;
            continue;
        }
        int32_t size[2] = {0, 0};
        std::vector<uint8_t> pixels;
        if (!font->rasterizeGlyph(layout.glyphs[i], pixelsPerEm, 0, size, pixels))
            continue;  // no bitmap: the glyph gets no place
        ++rasterised;
        if (!atlas->add(key, this, size[0], size[1], pixels.data(), p.texture, p.x, p.y)) {
            Tarv::printMessage(Tarv::LogError, "Slug", "Failed to add glyph to texture atlas");
            continue;
        }
        p.w = size[0];
        p.h = size[1];
        p.found = true;
        if (std::find(changed.begin(), changed.end(), p.texture) == changed.end())
            changed.push_back(p.texture);
    }
    for (uint32_t texture : changed)
        device->generateMipmaps(texture);

    // The atlas shader's vertices: positioned and em copies joined alike.
    std::vector<Joined> positioned;
    std::vector<int32_t> secondGlyph;
    joinCells(layout, layout.vertices, positioned, secondGlyph);
    atlasVertices.assign(layout.vertices.size(), AtlasVertex{});
    auto atlasUv = [&](size_t glyph, float u, float v, float out[2]) {
        const GlyphKit::GlyphRecord* g = data.glyph(layout.glyphs[glyph]);
        const Place& p = places[glyph];
        const float fu = (u - g->xmin) / (g->xmax - g->xmin), fv = (v - g->ymin) / (g->ymax - g->ymin);
        out[0] = (static_cast<float>(p.w) * fu + static_cast<float>(p.x)) * n;
        out[1] = (static_cast<float>(p.h) * fv + static_cast<float>(p.y)) * n;
    };
    auto rect = [&](size_t glyph, float out[4]) {
        const Place& p = places[glyph];
        out[0] = static_cast<float>(p.x) * n;
        out[1] = static_cast<float>(p.y) * n;
        out[2] = static_cast<float>(p.x + p.w) * n;
        out[3] = static_cast<float>(p.y + p.h) * n;
    };
    for (size_t k = 0; k < atlasVertices.size(); ++k) {
        AtlasVertex& v = atlasVertices[k];
        const size_t cell = k / 4;
        v.position[0] = positioned[k].x;
        v.position[1] = -positioned[k].y;
        atlasUv(cell, positioned[k].u, positioned[k].v, v.texcoord1);
        v.orgtexcoord1[0] = positioned[k].u;
        v.orgtexcoord1[1] = positioned[k].v;
        rect(cell, v.atlasrect1);
        if (secondGlyph[cell] >= 0) {
            const size_t s = static_cast<size_t>(secondGlyph[cell]);
            atlasUv(s, positioned[k].secondU, positioned[k].secondV, v.texcoord2);
            v.orgtexcoord2[0] = positioned[k].secondU;
            v.orgtexcoord2[1] = positioned[k].secondV;
            rect(s, v.atlasrect2);
        }
    }

    // One vertex and one index buffer for the whole text, drawn by the atlas
    // text shader: one batch per glyph (its cell's two triangles) with the
    // glyph's atlas page, and the page of the glyph that shares the cell.
    std::vector<uint16_t> indices;
    if (layout.triangles.size() >= 2 * layout.glyphs.size()) {
        const auto* words = reinterpret_cast<const uint16_t*>(layout.triangles.data());
        indices.assign(words, words + layout.triangles.size() * 3);
    } else {
        for (size_t c = 0; c < layout.glyphs.size(); ++c) {
            const uint16_t b = static_cast<uint16_t>(c * 4);
            for (uint16_t i : {b, uint16_t(b + 1), uint16_t(b + 2), b, uint16_t(b + 2), uint16_t(b + 3)})
                indices.push_back(i);
        }
    }
    const uint32_t vertexBuffer = device->createVertexBuffer(
        static_cast<uint32_t>(atlasVertices.size() * sizeof(AtlasVertex)), atlasVertices.data(), false);
    const uint32_t indexBuffer =
        device->createIndexBuffer(static_cast<uint32_t>(indices.size() * 2), indices.data(), false);
    if (!vertexBuffer || !indexBuffer) {
        if (vertexBuffer)
            device->destroyBuffer(vertexBuffer);
        if (indexBuffer)
            device->destroyBuffer(indexBuffer);
        return true;
    }
    for (size_t i = 0; i < layout.glyphs.size(); ++i) {
        Render::MeshBatch batch;
        batch.vertexBuffers[0] = vertexBuffer;
        batch.indexBuffer = indexBuffer;
        batch.streamStrides[0] = sizeof(AtlasVertex);
        batch.firstVertex = 0;
        batch.vertexEnd = static_cast<uint32_t>(atlasVertices.size());
        batch.firstIndex = static_cast<uint32_t>(6 * i);
        batch.count = 6;
        batch.material.shaderType = Render::ShaderTypeName::textAtlas;
        batch.material.cullMode = 2;
        batch.material.blendMode = 1;
        batch.material.depthWrite = false;
        batch.material.depthTest = false;
        batch.material.alphaTest = false;
        batch.material.flags &= ~Render::MeshMaterial::AlphaTexture;
        std::copy(settings->color, settings->color + 4, batch.material.color);
        batch.layerTextures[0] = places[i].found ? places[i].texture : 0;
        if (secondGlyph[i] >= 0 && places[size_t(secondGlyph[i])].found)
            batch.layerTextures[1] = places[size_t(secondGlyph[i])].texture;
        batches.push_back(batch);
    }
    // A plain mesh: the atlas text shader takes it by its batches' name.
    renderableType = 0;
    setBounds(*this, layout);
    stateFlags |= kReady;
    settings->flags &= ~0x20;
    return true;
}

// ------------------------------------------------------------ settings records ---

namespace {

template <class Data, class Settings>
std::shared_ptr<Data> buildMesh(Settings& settings, std::shared_ptr<Data>& meshData, int32_t ownerId,
                                const SlugPtr& font)
{
    if (meshData) {
        cancelJob(meshData);
        meshData.reset();
    }
    settings.flags &= ~0x40;
    if (isBlank(settings.text))
        return nullptr;
    meshData = std::make_shared<Data>(font, &settings);
    meshData->ownerId.store(ownerId);
    meshData->priority = 100000.0f;
    settings.flags |= 0x20;
    if (auto& manager = Resource::Manager::instance())
        manager->activate(meshData);
    return meshData;
}

} // namespace

std::shared_ptr<SlugMeshData> SlugMesh::build(int32_t ownerId, const SlugPtr& font)
{
    return buildMesh(*this, meshData, ownerId, font);
}

SlugMesh::~SlugMesh()
{
    if (!meshData)
        return;
    cancelJob(meshData);
    // The last curve mesh letting go of a font cancels the font's job.
    if (meshData->font && meshData->font.use_count() <= 2)
        cancelJob(meshData->font);
    meshData->settings = nullptr;
}

std::shared_ptr<AtlasTextMeshData> AtlasTextMesh::build(int32_t ownerId, const SlugPtr& font)
{
    return buildMesh(*this, meshData, ownerId, font);
}

AtlasTextMesh::~AtlasTextMesh()
{
    if (!meshData)
        return;
    cancelJob(meshData);
    meshData->settings = nullptr;
}

} // namespace Slug
