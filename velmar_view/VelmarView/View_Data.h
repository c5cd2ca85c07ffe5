#pragma once

// View data records and view events: what an application 3D view hands to
// its view window through the event dispatcher, and the result record in
// which the window reports objects it made and elements the user picked.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmar_view {

// Kinds of view data; the kind selects the view-module layer that shows it.
enum eView_DataKind : int32_t {
    eView_Points = 1,
    eView_Lines = 2,
    eView_LinesPlain = 4,
    eView_Ellipses = 5,
    eView_Cuboids = 7,
    eView_PointMesh = 9,
    eView_Image = 10,
    eView_CADModel = 11,
    eView_Cylinder = 12,
    eView_IcoSphere = 13
};

enum eView_EventType : int32_t { eView_Add = 0, eView_Update = 1, eView_Destroy = 2, eView_Focus = 3 };

constexpr uint64_t kView_NoHandle = ~uint64_t(0);

// Display properties that travel with an event; each setter records the id of
// the property it set, so that an update changes only those.
struct sView_Properties {
    sView_Properties();

    void SetTextSize(int32_t size);
    void SetPointSize(float inner, float outer);
    void SetInnerColor(float r, float g, float b, float a);
    void SetOuterColor(float r, float g, float b, float a);
    void SetVisible(bool on);
    void SetTextColor(float r, float g, float b, float a);
    void SetLineWidth(float width);
    bool Changed(int32_t id) const;

    int32_t textSize = 10;
    std::string fontFile = "OpenSans-Regular.ttf";
    float pointInnerSize = 1.0f;
    float pointOuterSize = 1.5f;
    bool replace = true;
    float lineWidth = 1.5f;
    float textColor[4] = {1, 1, 1, 1};
    float innerColor[4] = {0, 0, 0, 1};
    float outerColor[4] = {0, 0, 0, 1};
    bool visible = true;
    bool depth = true;
    int32_t labelMode = 0;
    std::vector<int32_t> changedIds;
};

// Result of an accepted add event and the record of a pick.
struct sView_Info {
    int32_t kind = 0;
    uint64_t handle = kView_NoHandle;
    int32_t layerId = -1;
    std::vector<int32_t> elementIds;
    bool doubleClick = false;
    bool addToSelection = false;
    bool rectangle = false;
};

class cView_Data {
public:
    cView_Data(int32_t kind, uint64_t size = 0, bool copy = false, int32_t elementId = -1, bool visible = true);
    virtual ~cView_Data();
    virtual uint64_t GetSize() const { return size; }

    // Pose form: six floats (translation, then angles about x, y, z in
    // radians); matrix form: sixteen floats, column-major. Without a source
    // the target is cleared.
    void SetTransform(const float* source, bool poseForm);

    uint64_t size = 0;
    bool copy = false;
    int32_t kind = 0;
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bool poseForm = false;
    float pose[6] = {};
    int32_t elementId = -1;
    bool visible = true;
};

// Points: coordinates borrowed from the sender unless copied.
class cView_VertexData : public cView_Data {
public:
    cView_VertexData(int32_t kind, const float* coordinates, uint64_t count, bool copy);
    ~cView_VertexData() override;
    cView_VertexData(const cView_VertexData&) = delete;
    cView_VertexData& operator=(const cView_VertexData&) = delete;

    const float* coordinates = nullptr;
    std::vector<uint32_t> elementIds;
    std::vector<int32_t> labels;
    std::vector<int32_t> colorIndices;
    std::vector<uint32_t> colorTable;
    std::vector<std::wstring> labelTexts;

private:
    std::unique_ptr<float[]> owned_;
};

class cView_LineData : public cView_Data {
public:
    cView_LineData(int32_t kind, float x0, float y0, float z0, float x1, float y1, float z1);
    float start[3];
    float end[3];
    std::vector<uint32_t> list;
    std::wstring text;
    std::vector<uint32_t> colorTable;
};

class cView_EllipseData : public cView_Data {
public:
    cView_EllipseData(int32_t kind, float cx, float cy, float a, float b, float step, float rotation);
    float a, b, cx, cy, rotation, step;
    std::vector<uint32_t> list;
    std::vector<uint32_t> colorTable;
    std::wstring text;
};

class cView_GeometricData : public cView_Data {
public:
    explicit cView_GeometricData(int32_t kind) : cView_Data(kind) {}
};

// Image pixels (never copied, never freed) or an image file.
class cView_ImageData : public cView_Data {
public:
    cView_ImageData(uint32_t width, uint32_t height, uint32_t format, const void* pixels, bool copy);
    cView_ImageData(const std::string& fileName, uint32_t width, uint32_t height);
    virtual uint32_t GetWidth() const { return width; }
    virtual uint32_t GetHeight() const { return height; }
    virtual uint32_t GetFormat() const { return format; }
    // Bytes per pixel of an engine pixel format code; 0 for unknown codes.
    static uint32_t BytesPerPixel(uint32_t format);

    uint32_t width = 0, height = 0, format = 1;
    const void* pixels = nullptr;
    std::string fileName;
};

class cView_CADModelData : public cView_Data {
public:
    cView_CADModelData(const std::string& fileName, const float* placement, bool poseForm, bool visible);
    std::string fileName;
    int32_t tag = -1;
};

class cView_CylinderData : public cView_Data {
public:
    cView_CylinderData(float bottomRadius, float topRadius, float height, const double* placement, int32_t segments,
                       int32_t stacks);
    float bottomRadius, topRadius, height;
    int32_t segments, stacks;
    double placement[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

class cView_IcoSphereData : public cView_Data {
public:
    cView_IcoSphereData(float radius, const float* placement, int32_t level);
    float radius;
    int32_t level;
    float placement[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

class cView_CuboidData : public cView_Data {
public:
    cView_CuboidData(const float* minCorner, const float* maxCorner, const float* placement, int32_t tag);
    float unused = 1.0f;
    float minCorner[3] = {};
    float maxCorner[3] = {};
    int32_t tag = 0;
    float placement[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

class cView_Event {
public:
    cView_Event(int32_t type, uint64_t handle);
    virtual ~cView_Event();
    cView_Event(const cView_Event&) = delete;
    cView_Event& operator=(const cView_Event&) = delete;
    sView_Info GetResult() const { return result; }

    std::unique_ptr<sView_Properties> properties;
    int32_t type;
    uint64_t handle = kView_NoHandle;
    int32_t targetLayer = -1;
    int32_t parentLayer = -1;
    sView_Info result;
    bool render = true;
};

// Carries either one owned record or a list of borrowed records.
class cView_DataEvent : public cView_Event {
public:
    cView_DataEvent(int32_t type, cView_Data* data);
    cView_DataEvent(int32_t type, std::vector<cView_Data*> list);
    ~cView_DataEvent() override;
    int32_t GetDataKind() const;

    cView_Data* data = nullptr;
    std::vector<cView_Data*> list;
};

class cView_InteractionEvent : public cView_Event {
public:
    explicit cView_InteractionEvent(int32_t type) : cView_Event(type, kView_NoHandle) {}
};

// A cylinder (or cone) spanning two points, centred on their midpoint with
// its own y axis along them: the application draws scale bars with it.
cView_DataEvent* CreateCylinderEvent(int32_t type, const double start[3], const double end[3], float bottomRadius,
                                     float topRadius, int32_t segments, int32_t stacks, int32_t elementId);

} // namespace velmar_view
