#include "VelmarView/View_Data.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmar_view {

// --- properties ----------------------------------------------------------------

sView_Properties::sView_Properties() = default;

void sView_Properties::SetTextSize(int32_t size)
{
    textSize = size;
    changedIds.push_back(0);
}

void sView_Properties::SetPointSize(float inner, float outer)
{
    pointInnerSize = inner;
    pointOuterSize = outer;
    changedIds.push_back(2);
}

void sView_Properties::SetInnerColor(float r, float g, float b, float a)
{
    innerColor[0] = r, innerColor[1] = g, innerColor[2] = b, innerColor[3] = a;
    changedIds.push_back(3);
}

void sView_Properties::SetOuterColor(float r, float g, float b, float a)
{
    outerColor[0] = r, outerColor[1] = g, outerColor[2] = b, outerColor[3] = a;
    changedIds.push_back(4);
}

void sView_Properties::SetVisible(bool on)
{
    visible = on;
    changedIds.push_back(5);
}

void sView_Properties::SetTextColor(float r, float g, float b, float a)
{
    textColor[0] = r, textColor[1] = g, textColor[2] = b, textColor[3] = a;
    changedIds.push_back(6);
}

void sView_Properties::SetLineWidth(float width)
{
    lineWidth = width;
    changedIds.push_back(7);
}

bool sView_Properties::Changed(int32_t id) const
{
    return std::find(changedIds.begin(), changedIds.end(), id) != changedIds.end();
}

// --- data records -------------------------------------------------------------

cView_Data::cView_Data(int32_t kind_, uint64_t size_, bool copy_, int32_t elementId_, bool visible_)
    : size(size_), copy(copy_), kind(kind_), elementId(elementId_), visible(visible_)
{
}

cView_Data::~cView_Data() = default;

void cView_Data::SetTransform(const float* source, bool poseForm_)
{
    poseForm = poseForm_;
    if (poseForm_) {
        if (source)
            std::memcpy(pose, source, sizeof(pose));
        else
            std::fill(std::begin(pose), std::end(pose), 0.0f);
    } else {
        if (source)
            std::memcpy(matrix, source, sizeof(matrix));
        else
            std::fill(std::begin(matrix), std::end(matrix), 0.0f);
    }
}

namespace {

const uint32_t kVertexColorTable[6] = {0xFFFFFFFF, 0xFF589A3A, 0xFFEBBE35, 0xFFE33A40, 0xFF0097BA, 0xFFFF8C00};
const uint32_t kLineColorTable[5] = {0xFFE33A40, 0xFFEBBE35, 0xFF589A3A, 0xFF0097BA, 0xFF0080FF};

} // namespace

cView_VertexData::cView_VertexData(int32_t kind_, const float* coords, uint64_t count, bool copy_)
    : cView_Data(kind_, count, copy_), colorTable(std::begin(kVertexColorTable), std::end(kVertexColorTable))
{
    if (copy_ && coords && count > 0) {
        owned_.reset(new float[count * 3]);
        std::memcpy(owned_.get(), coords, sizeof(float) * 3 * count);
        coordinates = owned_.get();
    } else {
        coordinates = coords;
    }
}

cView_VertexData::~cView_VertexData() = default;

cView_LineData::cView_LineData(int32_t kind_, float x0, float y0, float z0, float x1, float y1, float z1)
    : cView_Data(kind_), start{x0, y0, z0}, end{x1, y1, z1},
      colorTable(std::begin(kLineColorTable), std::end(kLineColorTable))
{
}

cView_EllipseData::cView_EllipseData(int32_t kind_, float cx_, float cy_, float a_, float b_, float step_,
                                     float rotation_)
    : cView_Data(kind_), a(a_), b(b_), cx(cx_), cy(cy_), rotation(rotation_), step(step_),
      colorTable(std::begin(kLineColorTable), std::end(kLineColorTable))
{
}

uint32_t cView_ImageData::BytesPerPixel(uint32_t format)
{
    switch (format) {
    case 1:
        return 3;
    case 2:
    case 15:
        return 4;
    case 10:
        return 6;
    case 11:
    case 16:
        return 8;
    case 12:
    case 13:
    case 18:
        return 1;
    case 14:
    case 19:
        return 2;
    default:
        return 0;
    }
}

cView_ImageData::cView_ImageData(uint32_t width_, uint32_t height_, uint32_t format_, const void* pixels_, bool copy_)
    : cView_Data(eView_Image, 0, copy_), width(width_), height(height_), format(format_), pixels(pixels_)
{
    // The pixel count is computed in 32 bits, as the records have always done.
    const uint32_t count = width_ * height_;
    size = uint64_t(count) * BytesPerPixel(format_);
}

cView_ImageData::cView_ImageData(const std::string& file, uint32_t width_, uint32_t height_)
    : cView_Data(eView_Image), width(width_), height(height_), format(1), fileName(file)
{
}

cView_CADModelData::cView_CADModelData(const std::string& file, const float* placement, bool poseForm_,
                                       bool visible_)
    : cView_Data(eView_CADModel, 0, false, -1, visible_), fileName(file)
{
    SetTransform(placement, poseForm_);
}

cView_CylinderData::cView_CylinderData(float r0, float r1, float h, const double* m, int32_t n, int32_t k)
    : cView_Data(eView_Cylinder), bottomRadius(r0), topRadius(r1), height(h), segments(n), stacks(k)
{
    if (m)
        std::memcpy(placement, m, sizeof(placement));
}

cView_IcoSphereData::cView_IcoSphereData(float r, const float* m, int32_t d)
    : cView_Data(eView_IcoSphere), radius(r), level(d)
{
    if (m)
        std::memcpy(placement, m, sizeof(placement));
}

cView_CuboidData::cView_CuboidData(const float* mn, const float* mx, const float* m, int32_t tag_)
    : cView_Data(eView_Cuboids), tag(tag_)
{
    if (mn && mx) {
        std::memcpy(minCorner, mn, sizeof(minCorner));
        std::memcpy(maxCorner, mx, sizeof(maxCorner));
    }
    if (m)
        std::memcpy(placement, m, sizeof(placement));
}

// --- events -------------------------------------------------------------------

cView_Event::cView_Event(int32_t type_, uint64_t handle_) : type(type_), handle(handle_) {}

cView_Event::~cView_Event() = default;

cView_DataEvent::cView_DataEvent(int32_t type_, cView_Data* data_) : cView_Event(type_, kView_NoHandle), data(data_)
{
}

cView_DataEvent::cView_DataEvent(int32_t type_, std::vector<cView_Data*> list_)
    : cView_Event(type_, kView_NoHandle), list(std::move(list_))
{
}

cView_DataEvent::~cView_DataEvent()
{
    delete data;
}

int32_t cView_DataEvent::GetDataKind() const
{
    if (data)
        return data->kind;
    if (!list.empty() && list.front())
        return list.front()->kind;
    return 0;
}

cView_DataEvent* CreateCylinderEvent(int32_t type, const double start[3], const double end[3], float bottomRadius,
                                     float topRadius, int32_t segments, int32_t stacks, int32_t elementId)
{
    auto length = [](const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
    auto cross = [](const double a[3], const double b[3], double out[3]) {
        out[0] = a[1] * b[2] - a[2] * b[1];
        out[1] = a[2] * b[0] - a[0] * b[2];
        out[2] = a[0] * b[1] - a[1] * b[0];
    };
    auto normalise = [&](double v[3]) {
        const double l = length(v);
        if (l != 0.0)
            v[0] /= l, v[1] /= l, v[2] /= l;
    };
    double d[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    const double h = length(d);
    if (h != 0.0)
        d[0] /= h, d[1] /= h, d[2] /= h;
    double p[3];
    if (std::fabs(d[2]) < double(1e-6f)) {
        const double down[3] = {0, 0, -1}, up[3] = {0, 0, 1};
        cross(d, d[1] > 0 ? down : up, p);
    } else {
        const double y[3] = {0, 1, 0};
        cross(d, y, p);
    }
    normalise(p);
    double q[3];
    cross(d, p, q);
    normalise(q);
    const double m[16] = {q[0], q[1], q[2], 0, d[0], d[1], d[2], 0, p[0], p[1], p[2], 0,
                          start[0] + d[0] * h / 2, start[1] + d[1] * h / 2, start[2] + d[2] * h / 2, 1};
    auto* data = new cView_CylinderData(bottomRadius, topRadius, float(h), m, segments, stacks);
    data->elementId = elementId;
    return new cView_DataEvent(type, data);
}

} // namespace velmar_view
