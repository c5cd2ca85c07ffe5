#include "Cfd/GLObjectLabels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Cfd/GLObjectScene.h"
#include "Text/TextManager.h"

namespace CFD {

namespace {

// Takes the next text of a pool: `length` UTF-16LE units when the scene
// stores 16-bit text, else `length` bytes; a text reaching beyond the pool is
// cut at its end.
std::string labelFromPool(const std::vector<uint8_t>& pool, size_t& next, int32_t length, bool wide)
{
    if (length <= 0 || next >= pool.size())
        return std::string();
    const size_t unit = wide ? 2 : 1;
    size_t units = static_cast<size_t>(length);
    if (units > (pool.size() - next) / unit)
        units = (pool.size() - next) / unit;
    std::string text = wide ? utf16ToUtf8(pool.data() + next, units)
                            : std::string(reinterpret_cast<const char*>(pool.data() + next), units);
    next += units * unit;
    return text;
}

// Fixed-form text: `length` bytes of 8-bit text ending at the first zero.
std::string labelFromBody(ByteCursor& c, int32_t length)
{
    if (length <= 0)
        return std::string();
    size_t n = static_cast<size_t>(length);
    if (n > c.remaining()) {
        c.fail();
        n = c.remaining();
    }
    std::string text(reinterpret_cast<const char*>(c.here()), n);
    c.skip(n);
    const size_t zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    return text;
}

void labelColour(uint32_t colour, float out[4])
{
    out[0] = (colour & 0xFF) * kByteToUnit;
    out[1] = ((colour >> 8) & 0xFF) * kByteToUnit;
    out[2] = ((colour >> 16) & 0xFF) * kByteToUnit;
    out[3] = 1.0f;
}

double viewportAspect(const SceneOwner& owner, int32_t& wi, int32_t& hi)
{
    double w = 0, h = 0;
    owner.viewportSize(w, h);
    wi = static_cast<int32_t>(w);
    hi = static_cast<int32_t>(h);
    return h != 0 ? w / h : 1.0;
}

} // namespace

// ------------------------------------------------------------------ GLDC ---

void CGLObjectGLDC::registerItems(ImportBramletViewerClass::ItemList& items)
{
    std::memcpy(matrixItem_, matrix, sizeof matrix);
    screenSpaceItem_ = screenSpace;
    items.addItem(500, matrixItem_, 8, 16);
    items.addItem(501, &screenSpaceItem_, 4, 1);
    items.addVector<Record>(502, records_);
    items.addVector<uint8_t>(503, pool_);
    matrixGiven_ = true;
}

void CGLObjectGLDC::readFixed(ByteCursor& c)
{
    const uint32_t count = c.get<uint32_t>();
    // Each string takes at least its 28-byte record.
    if (!c.fits(count, 28)) {
        c.fail();
        return;
    }
    for (uint32_t i = 0; i < count && !c.failed(); ++i) {
        GldcString s;
        s.x = c.get<float>();
        s.y = c.get<float>();
        s.z = c.get<float>();
        s.size = c.get<float>();
        s.flags = c.get<uint32_t>();
        s.color = c.get<uint32_t>();
        s.text = labelFromBody(c, c.get<int32_t>());
        strings.push_back(std::move(s));
    }
}

void CGLObjectGLDC::finishRead(bool tagged)
{
    if (!tagged)
        return;
    if (matrixGiven_) {
        std::memcpy(matrix, matrixItem_, sizeof matrix);
        screenSpace = screenSpaceItem_ ? 1 : 0;
    }
    size_t next = 0;
    for (const Record& r : records_) {
        GldcString s;
        s.x = r.x, s.y = r.y, s.z = r.z, s.size = r.size, s.flags = r.flags, s.color = r.color;
        s.text = labelFromPool(pool_, next, r.length, textEncoding == 1);
        strings.push_back(std::move(s));
    }
    std::vector<Record>().swap(records_);
    std::vector<uint8_t>().swap(pool_);
}

float CGLObjectGLDC::textHeight(float size) const
{
    int32_t wi = 0, hi = 0;
    viewportAspect(*owner, wi, hi);
    const float H = static_cast<float>(hi);
    if (H == 0)
        return 0;
    return (1.0f / H) * 2.0f * (H * 0.0140625f * size * owner->gdlcScale);
}

bool CGLObjectGLDC::buildGeometry(const ObjectList&)
{
    if (!owner)
        return true;
    int32_t wi = 0, hi = 0;
    const double aspect = viewportAspect(*owner, wi, hi);
    double hx = 1, hy = 1;
    textFrameExtents(*owner, hx, hy);
    Tarv::Utils::TextManager* manager = owner->labelTextManager();
    for (size_t i = 0; i < strings.size(); ++i) {
        const GldcString& s = strings[i];
        if (s.text.empty())
            continue;
        lastScale = owner->gdlcScale;
        const float h = textHeight(s.size);
        Tarv::Utils::TextParameters request;
        request.text = s.text;
        request.fontId = owner->fontId;
        request.fontSize = h;
        request.pickId = gid;
        labelColour(s.color, request.color);
        request.scale = static_cast<float>(1.0 / aspect);
        request.billboard = true;
        request.renderReasonMask = 512;
        std::fill(request.shadowColor, request.shadowColor + 4, 0.0f);
        if (s.flags & 0x20u) {
            request.position[0] = s.x, request.position[1] = s.y, request.position[2] = s.z;
        } else {
            const float A = static_cast<float>(owner->envScale * 3.3333332008785725);
            float X = static_cast<float>(s.x * A / hx);
            float Y = static_cast<float>((A * s.y - A * h) / hy);
            if (owner->envPerspective == 1)
                X *= 0.2f, Y *= 0.2f;
            request.position[0] = X, request.position[1] = Y, request.position[2] = 0;
        }
        int32_t id = 0;
        if (manager && manager->addText(request, id)) {
            textMap[static_cast<int32_t>(i)] = id;
            owner->textIds.push_back(id);
        }
    }
    return true;
}

bool CGLObjectGLDC::updateView()
{
    if (!owner)
        return true;
    int32_t wi = 0, hi = 0;
    const double aspect = viewportAspect(*owner, wi, hi);
    if (hi == lastHeight && owner->gdlcScale == lastScale)
        return true;
    Tarv::Utils::TextManager* manager = owner->labelTextManager();
    for (const auto& entry : textMap) {
        Tarv::Utils::TextParameters request;
        if (!manager || !manager->getText(entry.second, request))
            continue;
        lastScale = owner->gdlcScale;
        request.fontSize = textHeight(strings[static_cast<size_t>(entry.first)].size);
        request.scale = static_cast<float>(1.0 / aspect);
        manager->updateText(entry.second, request);
    }
    lastHeight = hi;
    return true;
}

// ------------------------------------------------------------------- PNT ---

void CGLObjectPNT::ReadData(ByteCursor& body, int32_t encoding, int32_t version)
{
    textEncoding = encoding;
    formatVersion = version;
    // The marker chunk has only the tagged form.
    ReadData2(body);
}

void CGLObjectPNT::registerItems(ImportBramletViewerClass::ItemList& items)
{
    items.addItem(500, &flags, 4, 1);
    items.addItem(501, &color, 4, 1);
    items.addItem(502, &color2, 4, 1);
    items.addItem(503, &labelColor, 4, 1);
    items.addItem(504, &markerSize, 4, 1);
    items.addItem(512, &labelSize, 4, 1);
    items.addVector<Vec3f>(505, points);
    items.addVector<uint32_t>(506, pointColors);
    items.addVector<int32_t>(507, pointNumbers);
    items.addVector<int32_t>(508, labelLengths_);
    items.addVector<char16_t>(509, labelText_);
    items.addVector<Vec3f>(510, labelPositions_);
    items.addVector<uint16_t>(511, dropped_);
}

void CGLObjectPNT::finishRead(bool)
{
    size_t next = 0;
    for (size_t i = 0; i < labelLengths_.size(); ++i) {
        const size_t n = labelLengths_[i] > 0 ? static_cast<size_t>(labelLengths_[i]) : 0;
        PntLabel label;
        label.text = utf16ToUtf8(labelText_, next, n);
        next += n;
        if (i < labelPositions_.size()) {
            label.x = labelPositions_[i].x, label.y = labelPositions_[i].y, label.z = labelPositions_[i].z;
        }
        textLabels.push_back(std::move(label));
    }
    std::vector<int32_t>().swap(labelLengths_);
    std::vector<char16_t>().swap(labelText_);
    std::vector<Vec3f>().swap(labelPositions_);
    std::vector<uint16_t>().swap(dropped_);
}

uint32_t CGLObjectPNT::markerKind() const
{
    for (uint32_t bit : {0x2u, 0x4u, 0x100u})
        if (flags & bit)
            return bit;
    return 0;
}

void CGLObjectPNT::buildMarks()
{
    const uint32_t kind = markerKind();
    double V[16];
    if (owner)
        owner->cameraViewMatrix(V);
    else
        CFD::SceneOwner().cameraViewMatrix(V);
    double M[16];
    if (!invertMatrix(V, M))
        std::memcpy(M, V, sizeof M);
    const Vec3f R{static_cast<float>(M[0]), static_cast<float>(M[1]), static_cast<float>(M[2])};
    const Vec3f U{static_cast<float>(M[4]), static_cast<float>(M[5]), static_cast<float>(M[6])};
    const bool perspective = owner && owner->envPerspective == 1;
    const float base = static_cast<float>(std::min(markerSize, 100) / 1500.0);
    std::vector<float>& main = batches.main.vertices;
    std::vector<float>& second = batches.second.vertices;
    main.clear();
    second.clear();
    for (size_t i = 0; i < points.size(); ++i) {
        const Vec3f& p = points[i];
        const double zv = V[2] * p.x + V[6] * p.y + V[10] * p.z + V[14];
        float c[4];
        labelColour((flags & 0x80u) && i < pointColors.size() ? pointColors[i] : color, c);
        if (kind == 0x4u) {
            const float m = perspective ? static_cast<float>(base * (5 - zv) * 0.5) : base * 4;
            const Vec3f a{m * (R.x + U.x), m * (R.y + U.y), m * (R.z + U.z)};
            const Vec3f b{m * (U.x - R.x), m * (U.y - R.y), m * (U.z - R.z)};
            main.insert(main.end(), {p.x + a.x, p.y + a.y, p.z + a.z, c[0], c[1], c[2], 1,
                                     p.x - a.x, p.y - a.y, p.z - a.z, c[0], c[1], c[2], 1,
                                     p.x + b.x, p.y + b.y, p.z + b.z, c[0], c[1], c[2], 1,
                                     p.x - b.x, p.y - b.y, p.z - b.z, c[0], c[1], c[2], 1});
        } else if (kind == 0x100u) {
            main.insert(main.end(), {p.x, p.y, p.z, c[0], c[1], c[2], 1});
        } else if (kind == 0x2u) {
            const float m = perspective ? static_cast<float>(base * (5 - zv) * 0.2) : base * 4;
            for (float k : {1.0f, 0.7f}) {
                const float s = m * k;
                const Vec3f a{s * (R.x + U.x), s * (R.y + U.y), s * (R.z + U.z)};
                const Vec3f b{s * (U.x - R.x), s * (U.y - R.y), s * (U.z - R.z)};
                const float corners[12] = {p.x + a.x, p.y + a.y, p.z + a.z, p.x + b.x, p.y + b.y, p.z + b.z,
                                           p.x - a.x, p.y - a.y, p.z - a.z, p.x - b.x, p.y - b.y, p.z - b.z};
                if (k == 1.0f)
                    main.insert(main.end(), corners, corners + 12);
                second.insert(second.end(), corners, corners + 12);
            }
        }
    }
}

bool CGLObjectPNT::buildGeometry(const ObjectList&)
{
    const uint32_t kind = markerKind();
    if (kind == 0)
        return false;
    for (Render::CFDBatch* batch : {&batches.main, &batches.second}) {
        batch->id = -1;
        batch->screenSpace = 0;
        batch->style = Render::CFDStyle();
        batch->style.cullMode = 2;
        batch->style.blendMode = (flags & 0x200u) ? 2 : 0;
        batch->style.depthWrite = (flags & 0x200u) ? 0 : 1;
    }
    batches.main.type = Render::CFDDrawType::Pnt;
    if (flags & 0x40u) {
        std::vector<PntLabel> numbers;
        for (size_t i = 0; i < points.size(); ++i)
            numbers.push_back({i < pointNumbers.size() ? std::to_string(pointNumbers[i]) : std::string(), points[i].x,
                               points[i].y, points[i].z});
        createLabels(numbers);
    }
    if (kind == 0x4u) {
        batches.main.type = Render::CFDDrawType::PntXMark;
    } else if (kind == 0x2u) {
        batches.main.type = Render::CFDDrawType::PntCube;
        batches.second.type = Render::CFDDrawType::PntCubeOutline;
        labelColour(color, batches.main.style.color);
        labelColour(color2, batches.second.style.color);
        std::vector<int32_t> triangles, lines;
        for (int32_t k = 0; k < static_cast<int32_t>(points.size()); ++k)
            triangles.insert(triangles.end(), {4 * k, 4 * k + 1, 4 * k + 2, 4 * k, 4 * k + 2, 4 * k + 3});
        for (int32_t g = 0; g < static_cast<int32_t>(points.size()) * 2; ++g)
            lines.insert(lines.end(), {4 * g, 4 * g + 1, 4 * g + 1, 4 * g + 2, 4 * g + 2, 4 * g + 3, 4 * g + 3, 4 * g});
        batches.indexSet.triangles.indices = std::move(triangles);
        batches.indexSet.outlines.indices = std::move(lines);
    }
    buildMarks();
    createLabels(textLabels);
    return batches.main.hasVertices() || batches.second.hasVertices();
}

void CGLObjectPNT::createLabels(const std::vector<PntLabel>& labels)
{
    if (labels.empty() || !owner)
        return;
    Tarv::Utils::TextManager* manager = owner->labelTextManager();
    int32_t wi = 0, hi = 0;
    const double aspect = viewportAspect(*owner, wi, hi);
    const float m = static_cast<float>(std::min(markerSize, 100) / 1500.0);
    for (const PntLabel& label : labels) {
        Tarv::Utils::TextParameters request;
        request.text = label.text;
        request.fontId = owner->fontId;
        request.fontSize = hi != 0 ? static_cast<float>(0.1 / aspect) * labelSize * owner->pntScale *
                                         (4.0f / static_cast<float>(hi))
                                   : 0;
        request.pickId = gid;
        labelColour(labelColor, request.color);
        request.scale = static_cast<float>(1.0 / aspect);
        request.position[0] = label.x + m, request.position[1] = label.y + m, request.position[2] = label.z + m;
        request.billboard = true;
        const float background[4] = {0, 0, 0, 0.1f};
        std::copy(background, background + 4, request.textBgColor);
        if (!manager)
            continue;
        int32_t id = -1;
        manager->addText(request, id);
        textMap.push_back(id);
        owner->textIds.push_back(id);
    }
}

bool CGLObjectPNT::updateView()
{
    if ((batches.main.hasVertices() || batches.second.hasVertices()) && markerKind() != 0x100u)
        buildMarks();
    return true;
}

// ------------------------------------------------------------------- STR ---

void CGLObjectSTR::registerItems(ImportBramletViewerClass::ItemList& items)
{
    items.addItem(500, reserved, 4, 1);
    items.addItem(501, &color, 4, 1);
    items.addVector<Record>(502, records_);
    items.addVector<uint8_t>(503, pool_);
}

void CGLObjectSTR::readFixed(ByteCursor& c)
{
    c.read(reserved, 4);
    color = c.get<uint32_t>();
    const uint32_t count = c.get<uint32_t>();
    if (!c.fits(count, 28)) {
        c.fail();
        return;
    }
    for (uint32_t i = 0; i < count && !c.failed(); ++i) {
        StrString s;
        s.x = c.get<float>();
        s.y = c.get<float>();
        s.z = c.get<float>();
        c.read(s.kept, 12);
        s.text = labelFromBody(c, c.get<int32_t>());
        strings.push_back(std::move(s));
    }
}

void CGLObjectSTR::finishRead(bool tagged)
{
    if (!tagged)
        return;
    size_t next = 0;
    for (const Record& r : records_) {
        StrString s;
        s.x = r.x, s.y = r.y, s.z = r.z;
        std::memcpy(s.kept, r.kept, sizeof s.kept);
        s.text = labelFromPool(pool_, next, r.length, textEncoding == 1);
        strings.push_back(std::move(s));
    }
    std::vector<Record>().swap(records_);
    std::vector<uint8_t>().swap(pool_);
}

bool CGLObjectSTR::buildGeometry(const ObjectList& objects)
{
    if (!owner)
        return true;
    double V[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (CGLObject* object : objects) {
        if (object->tag != "FLD ")
            continue;
        double candidate[16];
        if (cameraViewMatrix(static_cast<CGLObjectFLD*>(object)->camera, candidate))
            std::memcpy(V, candidate, sizeof V);
    }
    double hx = 1, hy = 1;
    textFrameExtents(*owner, hx, hy);
    const float F = static_cast<float>(owner->envScale * 3.3333333333333335);
    int32_t wi = 0, hi = 0;
    const double aspect = viewportAspect(*owner, wi, hi);
    Tarv::Utils::TextManager* manager = owner->labelTextManager();
    for (const StrString& s : strings) {
        if (s.text.empty())
            continue;
        const float Xv = static_cast<float>(V[0] * s.x + V[4] * s.y + V[8] * s.z + V[12]) * F;
        const float Yv = static_cast<float>(V[1] * s.x + V[5] * s.y + V[9] * s.z + V[13]) * F;
        const float Zv = static_cast<float>(V[2] * s.x + V[6] * s.y + V[10] * s.z + V[14]) * F;
        double cx, cy;
        if (owner->envPerspective == 0) {
            cx = std::trunc(Xv / hx * 100 + 20);
            cy = std::trunc(Yv / hy * 100 + 20);
        } else {
            const float q = 1.0f / (5.0f - Zv);
            cx = std::trunc(q * Xv / hx * 20 + 20);
            cy = std::trunc(q * Yv / hy * 20 + 20);
        }
        if (!(cx >= 0 && cx <= 39 && cy >= 0 && cy <= 39))
            continue;
        lastScale = owner->strScale;
        Tarv::Utils::TextParameters request;
        request.text = s.text;
        request.fontId = owner->fontId;
        const float H = static_cast<float>(hi);
        request.fontSize = H != 0 ? H * owner->strScale * (2.0f / H) * 0.02109375f : 0;
        request.pickId = gid;
        labelColour(color, request.color);
        request.position[0] = s.x, request.position[1] = s.y, request.position[2] = s.z;
        request.billboard = true;
        request.scale = static_cast<float>(1.0 / aspect);
        int32_t id = 0;
        if (manager && manager->addText(request, id)) {
            textMap.push_back(id);
            owner->textIds.push_back(id);
        }
    }
    return true;
}

bool CGLObjectSTR::updateView()
{
    if (!owner)
        return true;
    int32_t wi = 0, hi = 0;
    const double aspect = viewportAspect(*owner, wi, hi);
    if (hi == lastHeight && owner->strScale == lastScale)
        return true;
    Tarv::Utils::TextManager* manager = owner->labelTextManager();
    const float c = static_cast<float>(std::min(wi, 640));
    for (int32_t id : textMap) {
        Tarv::Utils::TextParameters request;
        if (!manager || !manager->getText(id, request) || hi == 0 || c == 0)
            continue;
        lastScale = owner->strScale;
        const float H = static_cast<float>(hi);
        request.fontSize = (1.0f / H) * 2.0f * ((H / c) * owner->strScale) * 1.5f;
        request.scale = static_cast<float>(1.0 / aspect);
        manager->updateText(id, request);
    }
    lastHeight = hi;
    return true;
}

} // namespace CFD
