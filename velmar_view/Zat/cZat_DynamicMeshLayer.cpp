#include "Zat/cZat_DynamicMeshLayer.h"

#include <json/value.h>
#include <log4cxx/logger.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Resource/IDataSource.h"
#include "Tarv/kTerra.h"
#include "VelmarView/View_Data.h"
#include "Zat/cZat_Geometry.h"

namespace zatm {

namespace {

log4cxx::LoggerPtr meshLogger()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("velmar.view.zat.dynamicmeshlayer");
    return logger;
}

// Serves a layer's raw texture to the engine's loader thread by its name.
class cZat_MyDataSource : public Tarv::IDataSource {
public:
    cZat_MyDataSource(std::shared_ptr<cZat_DynamicMeshLayer::sImageBuffer> owner, std::vector<std::string> names)
        : Tarv::IDataSource("GenerateMeshModel", std::move(names), false, 2), owner_(std::move(owner))
    {
    }

    bool loadData(const std::string& url, int32_t, const uint8_t** data, uint64_t* size) override
    {
        LOG4CXX_TRACE(meshLogger(), "loadData: " << url);
        if (!owner_ || url.find("texture_") == std::string::npos)
            return false;
        std::lock_guard<std::mutex> guard(owner_->lock);
        if (!owner_->alive || !owner_->held)
            return false;
        // The engine copies the bytes before it releases them; a copy of our
        // own keeps the layer free to replace its buffer meanwhile.
        auto* copy = new std::vector<uint8_t>(owner_->bytes);
        *data = copy->data();
        *size = copy->size();
        std::lock_guard<std::mutex> served(servedLock_);
        served_.emplace_back(copy);
        return true;
    }

    void releaseData(const std::string& url, int32_t, const uint8_t* data) override
    {
        LOG4CXX_TRACE(meshLogger(), "releaseData: " << url);
        std::lock_guard<std::mutex> served(servedLock_);
        for (auto it = served_.begin(); it != served_.end(); ++it)
            if ((*it)->data() == data) {
                served_.erase(it);
                break;
            }
    }

    void cancelData(const std::string&, int32_t, Resource::CanceledJobHandler*) override {}

private:
    std::shared_ptr<cZat_DynamicMeshLayer::sImageBuffer> owner_;
    std::mutex servedLock_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> served_;
};

uint32_t meshSentFormat(uint32_t format)
{
    switch (format) {
    case 2:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 18:
    case 19:
        return format;
    default:
        return 1;
    }
}

Json::Value meshColor(float r, float g, float b)
{
    Json::Value c(Json::arrayValue);
    c.append(double(r));
    c.append(double(g));
    c.append(double(b));
    return c;
}

// The engine takes element ids from 0 to 16777215; bodies without an id (the
// axes) get the largest, which no application object uses.
int32_t meshElementId(int32_t id)
{
    return id < 0 || id > 16777215 ? 16777215 : id;
}

const velmar_view::cView_DataEvent* meshDataEvent(velmar_view::cView_Event* event)
{
    return dynamic_cast<velmar_view::cView_DataEvent*>(event);
}

} // namespace

cZat_DynamicMeshLayer::cZat_DynamicMeshLayer(int32_t contextId, int32_t compositeId, int32_t layerId,
                                             bool computeBoundingBox)
    : cZat_LayerBase(contextId, compositeId, layerId), computeBox_(computeBoundingBox),
      boxMin_{kUnset, kUnset, kUnset}, boxMax_{-kUnset, -kUnset, -kUnset},
      image_(std::make_shared<sImageBuffer>())
{
    char name[32];
    std::snprintf(name, sizeof(name), "texture_%016llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
    textureName_ = name;
}

cZat_DynamicMeshLayer::~cZat_DynamicMeshLayer()
{
    std::lock_guard<std::mutex> guard(image_->lock);
    image_->alive = false;
    image_->bytes.clear();
    image_->held = false;
}

bool cZat_DynamicMeshLayer::Create(const velmar_view::sView_Properties* properties, cZat_LayerBase* parent)
{
    cZat_LayerBase::Create(properties, parent);
    Json::Value both(Json::arrayValue);
    Json::Value create = command("createLayer");
    create["type"] = "DynamicMesh";
    create["name"] = "Mesh_" + std::to_string(layerId_);
    create["priority"] = 1;
    both.append(create);
    Json::Value configure = command("configure");
    configure["continuous-rendering"] = false;
    both.append(configure);
    bool result = send(both);
    if (properties) {
        Json::Value options = command("setRenderOptions");
        options["pointsize"] = double(properties->pointOuterSize);
        send(options);
        Json::Value visible = command("setLayerVisible");
        visible["visible"] = properties->visible;
        result = send(visible);
    }
    return result;
}

bool cZat_DynamicMeshLayer::ApplyProperties(const velmar_view::sView_Properties* properties)
{
    if (!properties)
        return false;
    Json::Value options = command("setRenderOptions");
    for (int32_t id : properties->changedIds) {
        if (id == 2) {
            options["pointsize"] = double(properties->pointOuterSize);
        } else if (id == 7) {
            options["linewidth"] = double(properties->lineWidth);
        } else if (id == 5) {
            Json::Value visible = command("setLayerVisible");
            visible["visible"] = properties->visible;
            send(visible);
        }
    }
    return send(options);
}

int32_t cZat_DynamicMeshLayer::HandleEvent(velmar_view::cView_Event* event)
{
    const velmar_view::cView_DataEvent* data = meshDataEvent(event);
    if (!data || !data->data)
        return eZat_NoAction;
    if (dynamic_cast<velmar_view::cView_CylinderData*>(data->data)) {
        AddCylinder(event, event->properties.get());
        return eZat_ImageRequested;
    }
    if (dynamic_cast<velmar_view::cView_VertexData*>(data->data))
        return UpdateVertices(event);
    if (dynamic_cast<velmar_view::cView_ImageData*>(data->data))
        return UpdateImage(event);
    return eZat_NoAction;
}

void cZat_DynamicMeshLayer::widen(float x, float y, float z)
{
    if (!computeBox_)
        return;
    const float v[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
        boxMin_[i] = std::min(boxMin_[i], v[i]);
        boxMax_[i] = std::max(boxMax_[i], v[i]);
    }
}

bool cZat_DynamicMeshLayer::setPoints(velmar_view::cView_Event* event)
{
    const velmar_view::cView_DataEvent* data = meshDataEvent(event);
    auto* points = data ? dynamic_cast<velmar_view::cView_VertexData*>(data->data) : nullptr;
    if (!points || points->size == 0 || !points->coordinates)
        return false;
    const uint64_t n = points->size;
    // Every point needs a colour index and an element id; a shorter list is
    // refused before anything is sent.
    if (points->colorIndices.size() < n || points->elementIds.size() < n)
        return false;
    Json::Value c = command("setMesh");
    for (uint32_t argb : points->colorTable) {
        Json::Value entry(Json::arrayValue);
        entry.append(double(float((argb >> 16) & 0xFF) / 255.0f));
        entry.append(double(float((argb >> 8) & 0xFF) / 255.0f));
        entry.append(double(float(argb & 0xFF) / 255.0f));
        entry.append(double(float((argb >> 24) & 0xFF) / 255.0f));
        c["colortable"].append(entry);
    }
    Json::Value& vertices = c["vertices"];
    Json::Value& colors = c["colorindices"];
    Json::Value& indices = c["pointindices"];
    Json::Value& ids = c["elementids"];
    pointPositions_.clear();
    for (uint64_t i = 0; i < n; ++i) {
        const float* p = points->coordinates + 3 * i;
        vertices.append(double(p[0]));
        vertices.append(double(p[1]));
        vertices.append(double(p[2]));
        colors.append(points->colorIndices[i]);
        indices.append(Json::UInt(i));
        ids.append(Json::UInt(points->elementIds[i]));
        pointPositions_.emplace(int32_t(points->elementIds[i]), std::array<float, 3>{p[0], p[1], p[2]});
        widen(p[0], p[1], p[2]);
    }
    send(c);
    return true;
}

int32_t cZat_DynamicMeshLayer::AddVertices(velmar_view::cView_Event* event)
{
    setPoints(event);
    return eZat_Updated;
}

int32_t cZat_DynamicMeshLayer::UpdateVertices(velmar_view::cView_Event* event)
{
    setPoints(event);
    return eZat_Updated;
}

bool cZat_DynamicMeshLayer::ElementPosition(int32_t elementId, float position[3]) const
{
    const auto it = pointPositions_.find(elementId);
    if (it == pointPositions_.end())
        return false;
    std::memcpy(position, it->second.data(), sizeof(float) * 3);
    return true;
}

bool cZat_DynamicMeshLayer::GetBoundingBox(float minimum[3], float maximum[3])
{
    if (!computeBox_)
        return false;
    std::memcpy(minimum, boxMin_, sizeof(boxMin_));
    std::memcpy(maximum, boxMax_, sizeof(boxMax_));
    return true;
}

void cZat_DynamicMeshLayer::AppendCylinder(Json::Value& c, const double m[16], int32_t e, double r0, double r1,
                                           double h, int32_t n, int32_t k, float red, float green, float blue)
{
    if (n < 1 || k < 1)
        return;
    c["colortable"].append(meshColor(red, green, blue));
    const int32_t colorIndex = int32_t(c["colortable"].size()) - 1;
    e = meshElementId(e);
    const uint32_t base = c["vertices"].size() / 3;
    for (int32_t i = 0; i <= k; ++i)
        for (int32_t j = 0; j <= n; ++j) {
            const double a = (2 * M_PI / n) * j;
            const double y = (h / k) * i - h / 2;
            const double rho = ((r1 - r0) / k) * i + r0;
            const double px = rho * std::cos(a), py = y, pz = rho * std::sin(a);
            const double x = m[0] * px + m[4] * py + m[8] * pz + m[12];
            const double yy = m[1] * px + m[5] * py + m[9] * pz + m[13];
            const double z = m[2] * px + m[6] * py + m[10] * pz + m[14];
            c["vertices"].append(x);
            c["vertices"].append(yy);
            c["vertices"].append(z);
            c["elementids"].append(e);
            c["colorindices"].append(colorIndex);
            widen(float(x), float(yy), float(z));
        }
    const uint32_t w = uint32_t(n) + 1;
    for (int32_t i = 0; i < k; ++i)
        for (int32_t j = 0; j < n; ++j) {
            const uint32_t q = base + uint32_t(i) * w + uint32_t(j);
            for (uint32_t v : {q, q + w, q + w + 1, q, q + w + 1, q + 1})
                c["triangleindices"].append(v);
        }
}

void cZat_DynamicMeshLayer::AddCylinder(velmar_view::cView_Event* event,
                                        const velmar_view::sView_Properties* properties)
{
    const velmar_view::cView_DataEvent* data = meshDataEvent(event);
    auto* cyl = data ? dynamic_cast<velmar_view::cView_CylinderData*>(data->data) : nullptr;
    if (!cyl)
        return;
    float color[3] = {0, 1, 0};
    if (properties)
        color[0] = properties->innerColor[0], color[1] = properties->innerColor[1],
        color[2] = properties->innerColor[2];
    Json::Value c = command("setMesh");
    AppendCylinder(c, cyl->placement, cyl->elementId, cyl->bottomRadius, cyl->topRadius, cyl->height,
                   cyl->segments, cyl->stacks, color[0], color[1], color[2]);
    send(c);
}

void cZat_DynamicMeshLayer::AppendIcoSphere(Json::Value& c, const float m[16], int32_t e, float radius,
                                            int32_t level, float red, float green, float blue)
{
    c["colortable"].append(meshColor(red, green, blue));
    const int32_t colorIndex = int32_t(c["colortable"].size()) - 1;
    e = meshElementId(e);
    const float t = (std::sqrt(5.0f) - 1.0f) / 2.0f;
    const float corners[12][3] = {{1, t, 0}, {1, -t, 0}, {-1, t, 0}, {-1, -t, 0}, {-t, 0, 1}, {t, 0, 1},
                                  {-t, 0, -1}, {t, 0, -1}, {0, -1, -t}, {0, -1, t}, {0, 1, -t}, {0, 1, t}};
    const float len = std::sqrt(1 + t * t);
    std::vector<std::array<double, 4>> verts;
    for (const auto& p : corners)
        verts.push_back({p[0] / len * radius, p[1] / len * radius, p[2] / len * radius, 1.0});
    std::vector<std::array<uint32_t, 3>> faces = {
        {0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
        {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8},
        {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
    // Deep levels explode (x4 per level); six levels are already 81920 faces.
    const int32_t levels = std::min(level, 6);
    for (int32_t d = 0; d < levels; ++d) {
        std::vector<std::array<uint32_t, 3>> next;
        next.reserve(faces.size() * 4);
        for (const auto& f : faces) {
            const uint32_t a = uint32_t(verts.size());
            std::array<double, 4> m1, m2, m3;
            SphereMidpoint(verts[f[0]].data(), verts[f[1]].data(), radius, m1.data());
            SphereMidpoint(verts[f[1]].data(), verts[f[2]].data(), radius, m2.data());
            SphereMidpoint(verts[f[2]].data(), verts[f[0]].data(), radius, m3.data());
            verts.push_back(m1);
            verts.push_back(m2);
            verts.push_back(m3);
            const uint32_t A = a, B = a + 1, C = a + 2;
            next.push_back({f[0], A, C});
            next.push_back({f[1], A, B});
            next.push_back({f[2], B, C});
            next.push_back({C, A, B});
        }
        faces.swap(next);
    }
    for (const auto& v : verts) {
        double out[4];
        TransformPoint(m, v.data(), out);
        c["vertices"].append(out[0]);
        c["vertices"].append(out[1]);
        c["vertices"].append(out[2]);
        c["elementids"].append(e);
        c["colorindices"].append(colorIndex);
    }
    for (const auto& f : faces)
        for (uint32_t i : f)
            c["triangleindices"].append(i);
}

void cZat_DynamicMeshLayer::AddIcoSphere(velmar_view::cView_Event* event,
                                         const velmar_view::sView_Properties* properties)
{
    const velmar_view::cView_DataEvent* data = meshDataEvent(event);
    auto* sphere = data ? dynamic_cast<velmar_view::cView_IcoSphereData*>(data->data) : nullptr;
    if (!sphere)
        return;
    float color[3] = {0, 1, 0};
    if (properties)
        color[0] = properties->innerColor[0], color[1] = properties->innerColor[1],
        color[2] = properties->innerColor[2];
    Json::Value c = command("setMesh");
    AppendIcoSphere(c, sphere->placement, sphere->elementId, sphere->radius, sphere->level, color[0], color[1],
                    color[2]);
    send(c);
}

void cZat_DynamicMeshLayer::AddCoordinateAxes(double s)
{
    const double L = 50 * s;
    const double c = std::cos(M_PI / 2), sn = std::sin(M_PI / 2);
    struct Body {
        double x[3], y[3], z[3], t[3], r0, r1, h;
        float color[3];
    };
    const Body bodies[6] = {
        {{c, sn, 0}, {-sn, c, 0}, {0, 0, 1}, {L / 2, 0, 0}, 2 * s, 2 * s, L, {1, 0, 0}},
        {{c, sn, 0}, {-sn, c, 0}, {0, 0, 1}, {L, 0, 0}, 0, 5 * s, L / 4, {1, 0, 0}},
        {{c, 0, -sn}, {0, 1, 0}, {sn, 0, c}, {0, L / 2, 0}, 2 * s, 2 * s, L, {0, 1, 0}},
        {{c, 0, -sn}, {0, 1, 0}, {sn, 0, c}, {0, L, 0}, 5 * s, 0, L / 4, {0, 1, 0}},
        {{1, 0, 0}, {0, c, sn}, {0, -sn, c}, {0, 0, L / 2}, 2 * s, 2 * s, L, {0, 0, 1}},
        {{1, 0, 0}, {0, c, sn}, {0, -sn, c}, {0, 0, L}, 5 * s, 0, L / 4, {0, 0, 1}},
    };
    Json::Value mesh = command("setMesh");
    for (const Body& b : bodies) {
        const double m[16] = {b.x[0], b.x[1], b.x[2], 0, b.y[0], b.y[1], b.y[2], 0,
                              b.z[0], b.z[1], b.z[2], 0, b.t[0], b.t[1], b.t[2], 1};
        AppendCylinder(mesh, m, -1, b.r0, b.r1, b.h, 12, 3, b.color[0], b.color[1], b.color[2]);
    }
    send(mesh);

    Json::Value labels(Json::arrayValue);
    Json::Value create(Json::objectValue);
    create["command"] = "createLayer";
    create["composite"] = compositeId_;
    create["layer"] = 1;
    create["type"] = "Features";
    create["name"] = "PointCloud";
    create["priority"] = 1;
    labels.append(create);
    Json::Value configure(Json::objectValue);
    configure["command"] = "configure";
    configure["composite"] = compositeId_;
    configure["layer"] = 1;
    Json::Value& style = configure["default-style"];
    style["text-point-size"] = sZat_Settings::LabelTextSize();
    style["font"] = sZat_Settings::FontFolder() + "OpenSans-Regular.ttf";
    style["zoom-scale-rasters"] = true;
    style["billboard"] = true;
    for (const char* key : {"text-shadow-color", "text-background-color"})
        for (int i = 0; i < 4; ++i)
            style[key].append(0);
    style["depth-test-rasters"] = true;
    style["enable-shadow"] = false;
    style["lighting-fx"] = false;
    labels.append(configure);
    send(labels);
    const char* names[3] = {"X", "Y", "Z"};
    for (int i = 0; i < 3; ++i) {
        Json::Value text(Json::objectValue);
        text["command"] = "addObject";
        text["composite"] = compositeId_;
        text["layer"] = 1;
        text["id"] = i + 1;
        text["name"] = "name";
        text["type"] = "text";
        text["text"] = names[i];
        Json::Value p(Json::objectValue);
        p["x"] = i == 0 ? L + 1 : 0.0;
        p["y"] = i == 1 ? L + 1 : 0.0;
        p["z"] = i == 2 ? L + 1 : 0.0;
        text["points"].append(p);
        send(text);
    }
}

bool cZat_DynamicMeshLayer::fillImageBuffer(const velmar_view::cView_DataEvent& event)
{
    auto* img = dynamic_cast<velmar_view::cView_ImageData*>(event.data);
    if (!img || !img->pixels)
        return false;
    uint32_t format = meshSentFormat(img->format);
    const uint32_t w = img->width & 0xFFFF, h = img->height & 0xFFFF;
    const uint32_t count = w * h * velmar_view::cView_ImageData::BytesPerPixel(format);
    // The engine draws one-channel 8-bit textures black on a mesh: grey
    // images go out as RGB.
    const bool grey = format == 12 || format == 13 || format == 18;
    const uint32_t sentCount = grey ? count * 3 : count;
    std::vector<uint8_t> bytes(16 + size_t(sentCount));
    std::memcpy(bytes.data(), "mTex", 4);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = uint8_t(v >> (8 * i));
    };
    put32(4, sentCount);
    bytes[8] = uint8_t(w), bytes[9] = uint8_t(w >> 8);
    bytes[10] = uint8_t(h), bytes[11] = uint8_t(h >> 8);
    put32(12, grey ? 1 : format);
    const auto* in = static_cast<const uint8_t*>(img->pixels);
    if (grey) {
        for (uint32_t i = 0; i < count; ++i)
            bytes[16 + 3 * i] = bytes[17 + 3 * i] = bytes[18 + 3 * i] = in[i];
    } else {
        std::memcpy(bytes.data() + 16, in, count);
    }
    std::lock_guard<std::mutex> guard(image_->lock);
    image_->bytes.swap(bytes);
    image_->held = true;
    return true;
}

std::vector<uint8_t> cZat_DynamicMeshLayer::ImageBufferCopy() const
{
    std::lock_guard<std::mutex> guard(image_->lock);
    return image_->held ? image_->bytes : std::vector<uint8_t>();
}

void cZat_DynamicMeshLayer::buildImageQuad(uint32_t width, uint32_t height)
{
    const float W = float(width), H = float(height);
    imageVertices_ = {{0, 0, 0}, {0, H, 0}, {W, H, 0}, {0, 0, 0}, {W, H, 0}, {W, 0, 0}};
    // The first pixel row is the image's top (image rows count downwards, as
    // the overlays' image coordinates do), so it belongs at y = H.
    imageTexcoords_ = {{0, 1}, {0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}};
    imageColors_.assign(6, {0, 0, 0});
    imageColorIndices_ = {0, 1, 2, 3, 4, 5};
    imageTriangleTextureIds_ = {0, 0};
    imageTriangles_ = {0, 1, 2, 3, 4, 5};
    if (computeBox_) {
        boxMin_[0] = boxMin_[1] = boxMin_[2] = 0;
        boxMax_[0] = W, boxMax_[1] = H, boxMax_[2] = 0;
    }
}

void cZat_DynamicMeshLayer::sendImageMesh(std::string fileName)
{
    Json::Value c = command("setMesh");
    for (const auto& v : imageVertices_)
        for (float f : v)
            c["vertices"].append(double(f));
    for (const auto& t : imageTexcoords_)
        for (float f : t)
            c["texcoords"].append(double(f));
    // No per-vertex colours: the engine draws a mesh with colour indices in
    // its coloured mode, which would hide the texture.
    for (int32_t i : imageTriangles_)
        c["triangleindices"].append(i);
    for (int32_t i : imageTriangleTextureIds_)
        c["triangletextureids"].append(i);
    for (int i : {0, 0, 0, 1, 1, 1})
        c["elementids"].append(i);
    Json::Value texture(Json::objectValue);
    texture["name"] = fileName.empty() ? textureName_ : std::string("File");
    texture["url"] = fileName.empty() ? textureName_ : fileName;
    texture["projected"] = false;
    texture["filtering"] = false;
    c["textures"].append(texture);
    send(c);
}

int32_t cZat_DynamicMeshLayer::AddImage(velmar_view::cView_Event* event)
{
    const velmar_view::cView_DataEvent* data = meshDataEvent(event);
    auto* img = data ? dynamic_cast<velmar_view::cView_ImageData*>(data->data) : nullptr;
    if (!img)
        return eZat_NoAction;
    if (!img->fileName.empty()) {
        buildImageQuad(img->width, img->height);
        sendImageMesh(img->fileName);
        imageHeight_ = int32_t(img->height);
        return eZat_Added;
    }
    fillImageBuffer(*data);
    if (!sourceRegistered_) {
        LOG4CXX_TRACE(meshLogger(), "Registered requestCb for: " << textureName_);
        // The engine owns the source; it reaches the pixels only while this
        // layer lives.
        Tarv::kTerra::addDataSource(new cZat_MyDataSource(image_, {textureName_}));
        sourceRegistered_ = true;
    }
    buildImageQuad(img->width, img->height);
    sendImageMesh(std::string());
    imageHeight_ = int32_t(img->height);
    return eZat_Added;
}

int32_t cZat_DynamicMeshLayer::UpdateImage(velmar_view::cView_Event* event)
{
    const velmar_view::cView_DataEvent* data = meshDataEvent(event);
    auto* img = data ? dynamic_cast<velmar_view::cView_ImageData*>(data->data) : nullptr;
    if (!img)
        return eZat_NoAction;
    Json::Value c = command("requestTextureLoad");
    c["filtering"] = false;
    if (!img->fileName.empty()) {
        // A file image is reloaded by showing the new file.
        buildImageQuad(img->width, img->height);
        sendImageMesh(img->fileName);
        return eZat_ImageRequested;
    }
    fillImageBuffer(*data);
    LOG4CXX_TRACE(meshLogger(), "Begin requestTextureLoad: " << textureName_);
    c["name"] = textureName_;
    if (send(c))
        LOG4CXX_TRACE(meshLogger(), "requestTextureLoad succeded" << reply_);
    else
        LOG4CXX_WARN(meshLogger(), "requestTextureLoad falied: " << reply_);
    return eZat_ImageRequested;
}

} // namespace zatm
