#include "Cfd/GLObjectScene.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace volume_renderer {

size_t StructuredVoxel::voxelCount() const
{
    if (dimensions[0] <= 0 || dimensions[1] <= 0 || dimensions[2] <= 0)
        return 0;
    // Saturates instead of wrapping: a grid this large is never covered by
    // its values.
    const unsigned __int128 count = static_cast<unsigned __int128>(dimensions[0]) * dimensions[1] * dimensions[2];
    return count > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(count);
}

void OpacityMap::add_point(double x, double y)
{
    points.emplace_back(x, std::min(std::max(y, 0.0), 1.0));
}

void OpacityMap::build()
{
    const size_t n = table_size > 0 ? static_cast<size_t>(table_size) : 0;
    table.assign(n, 1.0);
    if (points.size() < 2) {
        min_x = max_x = 0;
        return;
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const std::pair<double, double>& a, const std::pair<double, double>& b) { return a.first < b.first; });
    min_x = points.front().first;
    max_x = points.back().first;
    const double d = n > 1 ? (max_x - min_x) / static_cast<double>(n - 1) : 0;
    for (size_t i = 0; i < n; ++i) {
        const double s = min_x + static_cast<double>(i) * d;
        if (s >= max_x) {
            table[i] = points.back().second;
            continue;
        }
        for (size_t k = 0; k + 1 < points.size(); ++k) {
            const auto& a = points[k];
            const auto& b = points[k + 1];
            if (a.first <= s && s < b.first) {
                table[i] = (b.second - a.second) / (b.first - a.first) * (s - a.first) + a.second;
                break;
            }
        }
    }
}

double OpacityMap::lookup(double x) const
{
    if (table.empty() || x < min_x || x > max_x)
        return 0;
    if (x == max_x)
        return table.back();
    const double t = (x - min_x) / (max_x - min_x) * static_cast<double>(table.size() - 1);
    const size_t k = static_cast<size_t>(t);
    const double f = t - static_cast<double>(k);
    const double next = k + 1 < table.size() ? table[k + 1] : table[k];
    return (1 - f) * table[k] + f * next;
}

} // namespace volume_renderer

namespace Render {

ColorbarData::ColorbarData() : color_table(256)
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r, g, b;
        if (i < 64)
            r = 0, g = 4 * i, b = 255;
        else if (i < 128)
            r = 0, g = 255, b = 510 - 4 * i;
        else if (i < 192)
            r = 4 * i - 510, g = 255, b = 0;
        else
            r = 255, g = 1020 - 4 * i, b = 0;
        color_table[i] = r | (g << 8) | (b << 16);
    }
}

void ColorbarData::set_colorbar(const std::vector<uint32_t>& table, double minimum, double maximum, int32_t mode)
{
    if (table != color_table)
        color_table = table;
    range_min = minimum;
    range_max = maximum;
    out_of_range_mode = mode;
}

} // namespace Render

namespace CFD {

namespace {

void envColour(const uint8_t colour[4], float out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = colour[i] * kByteToUnit;
}

} // namespace

void textFrameExtents(const SceneOwner& owner, double& hx, double& hy)
{
    double w = 0, h = 0;
    owner.viewportSize(w, h);
    const double W = static_cast<int32_t>(w), H = static_cast<int32_t>(h);
    const double S = owner.envPerspective ? owner.envScale : 5 * owner.envScale;
    const bool heightRule = owner.envMode == 1 || (owner.envMode == 2 && W >= H);
    if (heightRule) {
        hx = H != 0 ? S * W / H : S;
        hy = S;
    } else {
        hx = S;
        hy = W != 0 ? S * H / W : S;
    }
}

// ------------------------------------------------------------------ LIGH ---

void CGLObjectLIGH::registerItems(ImportBramletViewerClass::ItemList& items)
{
    items.addItem(500, &spotCutoff, 4, 1);
    items.addItem(501, ambient, 4, 3);
    items.addItem(502, diffuse, 4, 3);
    items.addItem(503, specular, 4, 3);
    items.addItem(504, &specularStrength, 4, 2);
    items.addItem(505, position, 4, 3);
    items.addItem(506, spotDirection, 4, 3);
}

void CGLObjectLIGH::readFixed(ByteCursor& c)
{
    spotCutoff = c.get<float>();
    c.read(ambient, 12);
    c.read(diffuse, 12);
    c.read(specular, 12);
    specularStrength = c.get<float>();
    hardness = c.get<float>();
    c.read(position, 12);
    c.read(spotDirection, 12);
}

// ------------------------------------------------------------------- ENV ---

void CGLObjectENV::registerItems(ImportBramletViewerClass::ItemList& items)
{
    items.addItem(500, &fitMode, 4, 1);
    items.addItem(501, &perspective, 4, 1);
    items.addItem(502, &viewScale, 4, 1);
    items.addItem(503, windowSize, 4, 2);
    items.addItem(504, reserved1, 4, 1);
    items.addItem(505, &backgroundMode, 4, 1);
    items.addItem(506, backgroundColor, 4, 1);
    items.addItem(507, topColor, 4, 1);
    items.addItem(508, bottomColor, 4, 1);
    items.addItem(509, reserved2, 4, 1);
}

void CGLObjectENV::readFixed(ByteCursor& c)
{
    c.skip(4);
    fitMode = c.get<int32_t>();
    perspective = c.get<int32_t>();
    viewScale = c.get<float>();
    c.read(windowSize, 8);
    c.read(reserved1, 4);
    c.read(backgroundColor, 4);
    c.read(reserved2, 4);
}

void CGLObjectENV::finishRead(bool)
{
    if (!owner)
        return;
    owner->envMode = fitMode;
    owner->envPerspective = perspective;
    owner->envScale = viewScale;
}

bool CGLObjectENV::buildGeometry(const ObjectList&)
{
    if (backgroundMode != 1)
        return true;
    float B[3], T[3];
    envColour(bottomColor, B);
    envColour(topColor, T);
    Render::CFDBatch batch;
    batch.vertices = {-1, -1, 0, B[0], B[1], B[2], 1, 1, -1, 0, B[0], B[1], B[2], 1, -1, 1, 0, T[0], T[1], T[2], 1,
                      -1, 1,  0, T[0], T[1], T[2], 1, 1, -1, 0, B[0], B[1], B[2], 1, 1,  1, 0, T[0], T[1], T[2], 1};
    batch.type = Render::CFDDrawType::Env;
    batches.main = std::move(batch);
    return true;
}

// ------------------------------------------------------------------- SKY ---

void CGLObjectSKY::registerItems(ImportBramletViewerClass::ItemList& items)
{
    items.addVector<Vertex>(500, stored_);
}

void CGLObjectSKY::readFixed(ByteCursor& c)
{
    const uint32_t quads = c.get<uint32_t>();
    if (!c.fits(static_cast<uint64_t>(quads) * 4, sizeof(Vertex))) {
        c.fail();
        return;
    }
    stored_.resize(static_cast<size_t>(quads) * 4);
    c.read(stored_.data(), stored_.size() * sizeof(Vertex));
}

void CGLObjectSKY::finishRead(bool)
{
    positions.resize(stored_.size());
    colors.resize(stored_.size());
    for (size_t i = 0; i < stored_.size(); ++i) {
        positions[i] = {stored_[i].x, stored_[i].y, stored_[i].z};
        colors[i] = stored_[i].color;
    }
    std::vector<Vertex>().swap(stored_);
}

bool CGLObjectSKY::buildGeometry(const ObjectList&)
{
    if (positions.empty() || colors.empty())
        return false;
    const size_t quads = std::min(positions.size(), colors.size()) / 4;
    Render::CFDBatch batch;
    std::vector<int32_t> triangles;
    for (size_t q = 0; q < quads; ++q) {
        for (size_t k = 0; k < 4; ++k) {
            const Vec3f& p = positions[4 * q + k];
            const uint32_t c = colors[4 * q + k];
            batch.vertices.insert(batch.vertices.end(), {p.x, p.y, p.z, (c & 0xFF) * kByteToUnit,
                                                         ((c >> 8) & 0xFF) * kByteToUnit,
                                                         ((c >> 16) & 0xFF) * kByteToUnit, 1.0f});
        }
        const int32_t b = static_cast<int32_t>(4 * q);
        triangles.insert(triangles.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
    if (triangles.empty())
        return true;
    batch.type = Render::CFDDrawType::Sky;
    batch.screenSpace = screenSpace;
    std::memcpy(batch.screenMatrix, matrix, sizeof matrix);
    batches.main = std::move(batch);
    batches.indexSet.reset();
    batches.indexSet.triangles.indices = std::move(triangles);
    return true;
}

void CGLObjectSKY::clear()
{
    std::vector<Vec3f>().swap(positions);
    std::vector<uint32_t>().swap(colors);
    batches.reset();
}

// ------------------------------------------------------------------- FLD ---

CGLObjectFLD::CGLObjectFLD(SceneOwner* sceneOwner) : CGLObject("FLD ", sceneOwner) {}

void CGLObjectFLD::registerItems(ImportBramletViewerClass::ItemList& items)
{
    for (int i = 0; i < 9; ++i)
        storedCamera_[i] = static_cast<float>(camera[i]);
    items.addItem(500, bounds, 4, 6);
    for (int i = 0; i < 8; ++i)
        items.addItem(501 + i, &parameters[i], 4, 1);
    items.addItem(509, storedCamera_, 4, 9);
    items.addItem(510, extent, 4, 4);
    cameraStored_ = true;
}

void CGLObjectFLD::readFixed(ByteCursor& c)
{
    c.read(bounds, sizeof bounds);
    c.read(parameters, sizeof parameters);
    c.read(storedCamera_, sizeof storedCamera_);
    cameraStored_ = true;
}

void CGLObjectFLD::finishRead(bool)
{
    if (cameraStored_)
        for (int i = 0; i < 9; ++i)
            camera[i] = storedCamera_[i];
    std::memcpy(savedCamera, camera, sizeof camera);
}

// ------------------------------------------------------------------ VOLR ---

CGLObjectVOLR::CGLObjectVOLR(SceneOwner* sceneOwner)
    : CGLObject("VOLR", sceneOwner),
      colorbar_data_(std::make_shared<Render::ColorbarData>()),
      opacity_map_(std::make_shared<volume_renderer::OpacityMap>())
{
    opacity_map_->add_point(0, 0);
    opacity_map_->add_point(1, 1);
    opacity_map_->build();
}

void CGLObjectVOLR::ReadData(ByteCursor& body, int32_t encoding, int32_t version)
{
    textEncoding = encoding;
    formatVersion = version;
    // The volume has no fixed form.
    if (version >= 2)
        ReadData2(body);
}

void CGLObjectVOLR::registerItems(ImportBramletViewerClass::ItemList& items)
{
    voxel_data_ = std::make_shared<volume_renderer::StructuredVoxel>();
    items.addItem(500, bounds_, 8, 6);
    items.addItem(501, voxel_data_->dimensions, 4, 3);
    items.addVector<float>(502, voxel_data_->values);
    items.addVector<int8_t>(503, voxel_data_->mask);
    items.addItem(504, valueRange_, 8, 2);
    items.addVector<uint32_t, int32_t>(505, colorTable_);
    items.addItem(506, colorRange_, 8, 2);
    items.addItem(507, &mode_, 4, 1);
    items.addVector<double>(508, opacityX_);
    items.addVector<double>(509, opacityY_);
    items.addItem(510, &step64_, 8, 1);
}

void CGLObjectVOLR::finishRead(bool)
{
    volume_renderer::StructuredVoxel& v = *voxel_data_;
    std::memcpy(v.bounds, bounds_, sizeof bounds_);
    v.value_range_min = static_cast<float>(valueRange_[0]);
    v.value_range_max = static_cast<float>(valueRange_[1]);
    // Values and mask must cover the grid; a volume that does not is kept
    // without data, and the renderer skips it.
    const size_t count = v.voxelCount();
    if (count == 0 || v.values.size() < count || v.mask.size() < count) {
        std::vector<float>().swap(v.values);
        std::vector<int8_t>().swap(v.mask);
    }
    colorbar_data_->set_colorbar(colorTable_, colorRange_[0], colorRange_[1], mode_);
    volume_renderer::OpacityMap map;
    map.table_size = 256;
    const size_t points = std::min(opacityX_.size(), opacityY_.size());
    for (size_t k = 0; k < points; ++k)
        map.add_point(opacityX_[k], opacityY_[k]);
    map.build();
    *opacity_map_ = map;
    if (static_cast<float>(step64_) > 0)
        step_ = static_cast<float>(step64_);
}

bool CGLObjectVOLR::buildGeometry(const ObjectList&)
{
    float b[6];
    for (int i = 0; i < 6; ++i)
        b[i] = static_cast<float>(bounds_[i]);
    Render::CFDBatch batch;
    batch.vertices = {b[0], b[2], b[4], b[1], b[2], b[4], b[1], b[3], b[4], b[0], b[3], b[4],
                      b[0], b[2], b[5], b[1], b[2], b[5], b[1], b[3], b[5], b[0], b[3], b[5]};
    batch.type = Render::CFDDrawType::Volume;
    batches.main = std::move(batch);
    batches.indexSet.reset();
    batches.indexSet.triangles.indices = {0, 4, 5, 0, 5, 1, 1, 5, 6, 1, 6, 2, 2, 6, 7, 2, 7, 3,
                                          3, 7, 4, 3, 4, 0, 0, 1, 2, 0, 2, 3, 7, 6, 5, 7, 5, 4};
    return true;
}

} // namespace CFD
