#include "Cfd/GLObjectParticles.h"

#include <algorithm>
#include <cmath>

namespace CFD {

namespace {

const float kParticleRows[24][3] = {
    {1.7f, 0.7f, 0.7f},   {0.7f, 1.7f, 0.7f},   {-0.7f, 1.7f, 0.7f},  {-1.7f, 0.7f, 0.7f},  {-1.7f, -0.7f, 0.7f},
    {-0.7f, -1.7f, 0.7f}, {0.7f, -1.7f, 0.7f},  {1.7f, -0.7f, 0.7f},  {1.7f, 0.7f, -0.7f},  {0.7f, 1.7f, -0.7f},
    {-0.7f, 1.7f, -0.7f}, {-1.7f, 0.7f, -0.7f}, {-1.7f, -0.7f, -0.7f}, {-0.7f, -1.7f, -0.7f}, {0.7f, -1.7f, -0.7f},
    {1.7f, -0.7f, -0.7f}, {0.7f, 0.7f, 1.7f},   {-0.7f, 0.7f, 1.7f},  {-0.7f, -0.7f, 1.7f}, {0.7f, -0.7f, 1.7f},
    {0.7f, 0.7f, -1.7f},  {-0.7f, 0.7f, -1.7f}, {-0.7f, -0.7f, -1.7f}, {0.7f, -0.7f, -1.7f}};

const int kParticleFaces[26][4] = {
    {0, 1, 9, 8},     {1, 2, 10, 9},    {2, 3, 11, 10},   {3, 4, 12, 11},   {4, 5, 13, 12},   {5, 6, 14, 13},
    {6, 7, 15, 14},   {7, 0, 8, 15},    {16, 1, 0, -1},   {16, 17, 2, 1},   {17, 3, 2, -1},   {17, 18, 4, 3},
    {18, 5, 4, -1},   {18, 19, 6, 5},   {19, 7, 6, -1},   {19, 16, 0, 7},   {20, 8, 9, -1},   {20, 9, 10, 21},
    {21, 10, 11, -1}, {21, 11, 12, 22}, {22, 12, 13, -1}, {22, 13, 14, 23}, {23, 14, 15, -1}, {23, 15, 8, 20},
    {19, 18, 17, 16}, {20, 21, 22, 23}};

void putParticleVertex(std::vector<float>& out, int v)
{
    const double x = kParticleRows[v][0], y = kParticleRows[v][1], z = kParticleRows[v][2];
    const double length = std::sqrt(x * x + y * y + z * z);
    out.insert(out.end(), {static_cast<float>(x * 0.5), static_cast<float>(y * 0.5), static_cast<float>(z * 0.5),
                           static_cast<float>(x / length), static_cast<float>(y / length),
                           static_cast<float>(z / length)});
}

void putShapeVertex(std::vector<float>& out, const Vec3f& p, const Vec3f& n)
{
    out.insert(out.end(), {p.x, p.y, p.z, n.x, n.y, n.z});
}

Vec3f normalisedIfLong(Vec3f v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (length > 0)
        v = {v.x / length, v.y / length, v.z / length};
    return v;
}

void colourFromBytes(uint32_t colour, float alpha, float out[4])
{
    out[0] = static_cast<float>((colour & 0xFF) / 255.0);
    out[1] = static_cast<float>(((colour >> 8) & 0xFF) / 255.0);
    out[2] = static_cast<float>(((colour >> 16) & 0xFF) / 255.0);
    out[3] = alpha;
}

const float kParticleBlue[4] = {0.13333334f, 0.33333334f, 0.93333334f, 0.5f};

} // namespace

void buildParticleShape(std::vector<float>& out)
{
    for (const int* f : kParticleFaces) {
        putParticleVertex(out, f[2]), putParticleVertex(out, f[1]), putParticleVertex(out, f[0]);
        if (f[3] >= 0)
            putParticleVertex(out, f[3]), putParticleVertex(out, f[2]), putParticleVertex(out, f[0]);
    }
}

// ----------------------------------------------------------------- PTC3 ---

void CGLObjectPTC3::registerItems(ImportBramletViewerClass::ItemList& items)
{
    items.addItem(500, &reserved1, 4, 1);
    items.addItem(501, &flags, 4, 1);
    items.addItem(502, &solidToggle, 4, 1);
    items.addItem(503, &shapeType, 4, 1);
    items.addItem(504, &reserved2, 4, 1);
    items.addItem(505, &trailStep, 4, 1);
    items.addItem(506, &particleSize, 4, 1);
    items.addItem(507, &stepCount, 4, 1);
    items.addItem(508, &particleCount, 4, 1);
    items.addItem(509, &outlineColor, 4, 1);
    items.addVector<int32_t>(510, flatColors_);
    items.addVector<int32_t>(511, flatStates_);
    items.addVector<Vec3f>(512, flatPositions_);
    items.addVector<Vec3f>(513, flatUps_);
    items.addVector<Vec3f>(514, meshVertices);
    items.addVector<Vec3f>(515, meshNormals);
}

void CGLObjectPTC3::readFixed(ByteCursor& c)
{
    reserved1 = c.get<uint32_t>();
    solidToggle = c.get<int32_t>();
    shapeType = c.get<int32_t>();
    reserved2 = c.get<int32_t>();
    trailStep = c.get<int32_t>();
    particleSize = c.get<float>();
    stepCount = c.get<int32_t>();
    particleCount = c.get<int32_t>();
    const bool oriented = shapeType == 4 || shapeType == 5 || shapeType == 7;
    const uint64_t perParticle = static_cast<uint64_t>(stepCount) * (oriented ? 32 : 20);
    if (stepCount < 0 || particleCount < 0 || !c.fits(static_cast<uint64_t>(particleCount), perParticle)) {
        c.fail();
        stepCount = particleCount = 0;
        return;
    }
    // Particles without steps carry nothing; their count is not trusted.
    if (stepCount == 0)
        particleCount = 0;
    const size_t steps = static_cast<size_t>(stepCount);
    for (int32_t i = 0; i < particleCount; ++i) {
        std::vector<uint32_t> colours(steps);
        std::vector<int32_t> states(steps);
        std::vector<Vec3f> positions(steps), ups;
        c.read(colours.data(), steps * 4);
        c.read(states.data(), steps * 4);
        c.read(positions.data(), steps * 12);
        if (oriented) {
            ups.resize(steps);
            c.read(ups.data(), steps * 12);
        }
        particleColors.push_back(std::move(colours));
        particleStates.push_back(std::move(states));
        particlePositions.push_back(std::move(positions));
        if (oriented)
            particleUpVectors.push_back(std::move(ups));
    }
    if (shapeType != 7 || c.get<int32_t>() == 0)
        return;
    const int32_t hasNormals = c.get<int32_t>();
    const int32_t triangles = c.get<int32_t>();
    if (triangles <= 0 || !c.fits(static_cast<uint64_t>(triangles), hasNormals ? 72 : 36)) {
        if (triangles > 0)
            c.fail();
        return;
    }
    meshVertices.resize(static_cast<size_t>(triangles) * 3);
    c.read(meshVertices.data(), meshVertices.size() * 12);
    if (hasNormals) {
        meshNormals.resize(meshVertices.size());
        c.read(meshNormals.data(), meshNormals.size() * 12);
    }
}

void CGLObjectPTC3::flatNormals()
{
    meshNormals.resize(meshVertices.size());
    for (size_t t = 0; t + 2 < meshVertices.size(); t += 3) {
        const Vec3f& a = meshVertices[t];
        const Vec3f& b = meshVertices[t + 1];
        const Vec3f& c = meshVertices[t + 2];
        const Vec3f u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
        const Vec3f n = normalisedIfLong({u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x});
        meshNormals[t] = meshNormals[t + 1] = meshNormals[t + 2] = n;
    }
}

void CGLObjectPTC3::finishRead(bool tagged)
{
    if (tagged) {
        // The flat lists are cut into particles; particles the lists do not
        // cover completely are left out.
        const uint64_t steps = stepCount > 0 ? static_cast<uint64_t>(stepCount) : 0;
        uint64_t whole = particleCount > 0 ? static_cast<uint64_t>(particleCount) : 0;
        if (steps) {
            whole = std::min<uint64_t>(whole, flatColors_.size() / steps);
            whole = std::min<uint64_t>(whole, flatStates_.size() / steps);
            whole = std::min<uint64_t>(whole, flatPositions_.size() / steps);
        } else {
            whole = 0;
        }
        const bool ups = !flatUps_.empty() && flatUps_.size() >= whole * steps;
        for (uint64_t i = 0; i < whole; ++i) {
            const size_t a = static_cast<size_t>(i * steps), e = static_cast<size_t>((i + 1) * steps);
            particleColors.emplace_back(flatColors_.begin() + a, flatColors_.begin() + e);
            particleStates.emplace_back(flatStates_.begin() + a, flatStates_.begin() + e);
            particlePositions.emplace_back(flatPositions_.begin() + a, flatPositions_.begin() + e);
            if (ups)
                particleUpVectors.emplace_back(flatUps_.begin() + a, flatUps_.begin() + e);
        }
        particleCount = static_cast<int32_t>(whole);
        std::vector<int32_t>().swap(flatColors_);
        std::vector<int32_t>().swap(flatStates_);
        std::vector<Vec3f>().swap(flatPositions_);
        std::vector<Vec3f>().swap(flatUps_);
    }
    if (!meshVertices.empty() && meshNormals.size() != meshVertices.size())
        flatNormals();
    clock.period = stepCount;
}

bool CGLObjectPTC3::writeShape(std::vector<float>& out) const
{
    switch (shapeType) {
    case 3: buildParticleShape(out); return true;
    case 4:
        putShapeVertex(out, {5, 0, 0}, {0, 0, 1}), putShapeVertex(out, {0, -2, 0}, {0, 0, 1});
        putShapeVertex(out, {0, 2, 0}, {0, 0, 1}), putShapeVertex(out, {5, 0, 0}, {0, 1, 0});
        putShapeVertex(out, {0, 0, 2}, {0, 1, 0}), putShapeVertex(out, {0, 0, 0}, {0, 1, 0});
        return true;
    case 5:
        putShapeVertex(out, {0, -1, 0}, {0, 0, 1}), putShapeVertex(out, {1, -1, 0}, {0, 0, 1});
        putShapeVertex(out, {0, 1, 0}, {0, 0, 1}), putShapeVertex(out, {0, 1, 0}, {0, 0, 1});
        putShapeVertex(out, {1, -1, 0}, {0, 0, 1}), putShapeVertex(out, {1, 1, 0}, {0, 0, 1});
        return true;
    case 6: out.insert(out.end(), {0, 0, 0}); return true;
    case 7:
        for (size_t i = 0; i < meshVertices.size(); ++i) {
            const Vec3f& p = meshVertices[i];
            const Vec3f n = i < meshNormals.size() ? meshNormals[i] : Vec3f{0, 0, 1};
            putShapeVertex(out, {p.z, -p.x, -p.y}, {n.z, -n.x, -n.y});
        }
        return true;
    default: return false;
    }
}

void CGLObjectPTC3::instancePass(Render::CFDBatch& batch, int pass, bool stepColours) const
{
    const float f = particleSize * 0.02f;
    const int32_t steps = stepCount;
    for (int64_t c = static_cast<int64_t>(clock.value); c >= 0 && c < steps;) {
        for (size_t i = 0; i < particlePositions.size(); ++i) {
            const size_t s = static_cast<size_t>(c);
            if (s >= particleStates[i].size() || particleStates[i][s] < 0)
                continue;
            const Vec3f& p = particlePositions[i][s];
            float m[16] = {0};
            m[12] = p.x, m[13] = p.y, m[14] = p.z, m[15] = 1;
            if (shapeType == 3) {
                m[0] = m[5] = m[10] = f;
            } else if (shapeType == 6) {
                m[0] = m[5] = m[10] = 1;
            } else if (shapeType == 4 || shapeType == 5 || shapeType == 7) {
                const size_t prev = s == 0 ? 0 : s - 1;
                const size_t next = s + 1 >= static_cast<size_t>(steps) ? static_cast<size_t>(steps) - 1 : s + 1;
                const Vec3f& a = particlePositions[i][prev];
                const Vec3f& b = particlePositions[i][next];
                const Vec3f forward = normalisedIfLong({b.x - a.x, b.y - a.y, b.z - a.z});
                const Vec3f up = i < particleUpVectors.size() && s < particleUpVectors[i].size()
                                     ? normalisedIfLong(particleUpVectors[i][s])
                                     : Vec3f{0, 0, 1};
                const Vec3f side{forward.y * up.z - forward.z * up.y, forward.z * up.x - forward.x * up.z,
                                 forward.x * up.y - forward.y * up.x};
                const float cols[9] = {forward.x, forward.y, forward.z, up.x, up.y, up.z, side.x, side.y, side.z};
                for (int k = 0; k < 3; ++k)
                    for (int r = 0; r < 3; ++r)
                        m[k * 4 + r] = cols[k * 3 + r] * f;
            } else {
                continue;
            }
            float colour[4];
            const uint32_t stepColour = s < particleColors[i].size() ? particleColors[i][s] : 0;
            if (stepColours) {
                colourFromBytes(stepColour, 0.5f, colour);
            } else if (pass == 1) {
                colourFromBytes(outlineColor, 1.0f, colour);
                std::copy(colour, colour + 4, batch.style.color);
            } else if (flags & 0x800u) {
                colourFromBytes(stepColour, 0.5f, colour);
                std::copy(colour, colour + 4, batch.style.color);
                if (shapeType != 6)
                    std::copy(colour, colour + 4, batch.style.color2);
                batch.style.lit = 1;
            } else {
                std::copy(batch.style.color, batch.style.color + 4, colour);
            }
            batch.instanceMatrices.insert(batch.instanceMatrices.end(), m, m + 16);
            batch.instanceColors.insert(batch.instanceColors.end(), colour, colour + 4);
        }
        // A trail step of 0 or less draws the current step alone.
        if (trailStep <= 0)
            break;
        c -= trailStep;
    }
}

bool CGLObjectPTC3::buildGeometry(const ObjectList&)
{
    drawSolid = (flags & 0x18u) ? solidToggle != 0 : solidToggle == 0;
    drawOutline = (flags & 0xC0u) != 0;
    if ((!drawSolid && !drawOutline) || shapeType < 3 || shapeType > 7)
        return false;
    static const int32_t kTypes[5] = {7, 10, 9, 11, 12};
    Render::CFDBatch solid, outline;
    solid.type = kTypes[shapeType - 3];
    std::copy(kParticleBlue, kParticleBlue + 4, solid.style.color);
    solid.style.blendMode = (flags & 0x18u) ? 2 : 0;
    solid.style.depthWrite = (flags & 0x18u) ? 0 : 1;
    solid.screenSpace = screenSpace;
    std::copy(kParticleBlue, kParticleBlue + 4, outline.style.color);
    outline.style.blendMode = (flags & 0x300u) ? 2 : 0;
    outline.style.depthWrite = 1;
    outline.screenSpace = screenSpace;
    if (drawSolid) {
        writeShape(solid.vertices);
        instancePass(solid, 0, false);
    }
    if (drawOutline) {
        writeShape(outline.vertices);
        instancePass(outline, 1, false);
    }
    const bool any = solid.hasVertices() || outline.hasVertices();
    if (outline.hasVertices())
        batches.second = std::move(outline);
    if (any)
        batches.main = std::move(solid);
    return any;
}

void CGLObjectPTC3::applyAnimation(const ObjectList&)
{
    Render::CFDBatch& main = batches.main;
    main.instanceMatrices.clear();
    main.instanceColors.clear();
    if (main.hasVertices())
        instancePass(main, 0, true);
}

// ----------------------------------------------------------------- PTC2 ---

void CGLObjectPTC2::registerItems(ImportBramletViewerClass::ItemList& items)
{
    using ImportBramletViewerClass::CArrayItem;
    items.addItem(500, &reserved, 4, 1);
    items.addItem(501, &litBlend, 4, 1);
    items.addItem(502, &particleCount, 4, 1);
    items.addItem(503, &stepCount, 4, 1);
    items.addItem(504, &particleSize, 4, 1);
    items.addItem(505, &trailStep, 4, 1);
    items.addArrayItem(CArrayItem<uint32_t, uint32_t>(506, &particleColors));
    items.addArrayItem(CArrayItem<int32_t, int32_t>(507, &particleStates));
    items.addArrayItem(CArrayItem<Vec3f, Vec3f>(508, &particlePositions));
}

void CGLObjectPTC2::readFixed(ByteCursor& c)
{
    reserved = c.get<int32_t>();
    litBlend = c.get<int32_t>();
    particleCount = c.get<int32_t>();
    stepCount = c.get<int32_t>();
    particleSize = c.get<float>();
    trailStep = c.get<int32_t>();
    const uint64_t perParticle = 4 + static_cast<uint64_t>(stepCount < 0 ? 0 : stepCount) * 16;
    if (particleCount < 0 || stepCount < 0 || !c.fits(static_cast<uint64_t>(particleCount), perParticle)) {
        c.fail();
        particleCount = stepCount = 0;
        return;
    }
    for (int32_t i = 0; i < particleCount; ++i) {
        particleColors.push_back(c.get<uint32_t>());
        for (int32_t s = 0; s < stepCount; ++s) {
            particleStates.push_back(c.get<int32_t>());
            particlePositions.push_back(c.get<Vec3f>());
        }
    }
}

void CGLObjectPTC2::finishRead(bool)
{
    resetBounds();
    const size_t n = std::min(particlePositions.size(), particleStates.size());
    for (size_t i = 0; i < n; ++i)
        if (particleStates[i] >= 0)
            growBounds(particlePositions[i].x, particlePositions[i].y, particlePositions[i].z);
    clock.period = stepCount;
}

void CGLObjectPTC2::instances(Render::CFDBatch& batch) const
{
    const float f = particleSize * 0.02f;
    const int64_t c = static_cast<int64_t>(clock.value);
    const int64_t steps = stepCount;
    // A trail step of 0 or less draws the current step alone.
    const int64_t trail = trailStep > 0 ? steps / trailStep : 0;
    // Particles beyond the stored states draw nothing: the loop stops there.
    const int64_t particles =
        steps > 0 ? std::min<int64_t>(particleCount, static_cast<int64_t>(particleStates.size()) / steps) : 0;
    for (int64_t i = 0; i < particles; ++i) {
        for (int64_t j = 0; j <= trail; ++j) {
            const int64_t s = c - static_cast<int64_t>(trailStep) * j;
            if (s < 0 || s >= steps)
                continue;
            const size_t index = static_cast<size_t>(i * steps + s);
            if (index >= particleStates.size() || index >= particlePositions.size() || particleStates[index] < 0)
                continue;
            const Vec3f& p = particlePositions[index];
            const float m[16] = {f, 0, 0, 0, 0, f, 0, 0, 0, 0, f, 0, p.x, p.y, p.z, 1};
            float colour[4];
            colourFromBytes(static_cast<size_t>(i) < particleColors.size() ? particleColors[static_cast<size_t>(i)] : 0,
                            0.5f, colour);
            batch.instanceMatrices.insert(batch.instanceMatrices.end(), m, m + 16);
            batch.instanceColors.insert(batch.instanceColors.end(), colour, colour + 4);
        }
    }
}

bool CGLObjectPTC2::buildGeometry(const ObjectList&)
{
    Render::CFDBatch batch;
    batch.type = Render::CFDDrawType::Ptc2;
    batch.screenSpace = screenSpace;
    std::copy(matrix, matrix + 16, batch.screenMatrix);
    batch.style.lit = litBlend != 0;
    const float colour[4] = {kParticleBlue[0], kParticleBlue[1], kParticleBlue[2], alpha};
    std::copy(colour, colour + 4, batch.style.color);
    std::copy(colour, colour + 4, batch.style.color2);
    const float specular[4] = {1, 1, 1, alpha};
    std::copy(specular, specular + 4, batch.style.specularColor);
    batch.style.blendMode = litBlend ? 2 : 0;
    batch.style.depthWrite = litBlend ? 0 : 1;
    instances(batch);
    buildParticleShape(batch.vertices);
    batches.main = std::move(batch);
    return true;
}

void CGLObjectPTC2::applyAnimation(const ObjectList&)
{
    batches.main.instanceMatrices.clear();
    batches.main.instanceColors.clear();
    instances(batches.main);
}

} // namespace CFD
