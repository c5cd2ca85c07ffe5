#pragma once

// The base of every chunk object of a CFD scene file: the draw batches the
// renderer reads, the object header (identifier, transform, flags), bounds,
// an animation clock and the link to a texture. A chunk body comes in a
// fixed form (format version below 2) or the tagged item form; a class
// registers its items and its fixed fields, the base drives both.

#include <cstdint>
#include <string>
#include <vector>

#include "Cfd/CfdBatch.h"
#include "Cfd/ItemReader.h"

namespace Tarv {
namespace Utils {
class TextManager;
}
} // namespace Tarv

namespace CFD {

class CGLObjectTEX;

// What the label and environment chunks use of the layer that shows them.
class SceneOwner {
public:
    virtual ~SceneOwner() = default;
    virtual Tarv::Utils::TextManager* labelTextManager() { return nullptr; }
    // Viewport of the composite in pixels.
    virtual void viewportSize(double& width, double& height) const
    {
        width = 640;
        height = 480;
    }
    // The composite camera's view matrix, column order.
    virtual void cameraViewMatrix(double matrix[16]) const;

    int32_t envMode = 0;
    int32_t envPerspective = 0;
    double envScale = 0.0;
    float gdlcScale = 2.0f;
    float strScale = 2.0f;
    float pntScale = 2.0f;
    int32_t fontId = -1;
    std::vector<int32_t> textIds;
};

struct AnimationClock {
    double value = 0.0;
    double period = 2147483647.0;
    double step = 1.0;
    uint8_t frozen = 0;
    void advance();
};

struct ObjectHeader {
    int32_t gid = -1;
    int32_t secondId = -1;
    int32_t mode = 0;
    float scale = 1.0f;
    float alpha = 1.0f;
    uint8_t screenSpace = 0;
    uint8_t textured = 0;
    double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

using ObjectList = std::vector<class CGLObject*>;

class CGLObject {
public:
    static constexpr float kEmpty = 3.4028235e38f;

    CGLObject(const char* tag, SceneOwner* owner);
    virtual ~CGLObject();
    CGLObject(const CGLObject&) = delete;
    CGLObject& operator=(const CGLObject&) = delete;

    // Reads one chunk body (the cursor spans exactly the body).
    virtual void ReadData(ByteCursor& body, int32_t textEncoding, int32_t formatVersion);
    // The tagged item form: header block, then the class's items.
    virtual void ReadData2(ByteCursor& body);
    virtual void stepAnimation(const ObjectList& objects) = 0;
    virtual bool buildGeometry(const ObjectList& objects) = 0;
    virtual void applyAnimation(const ObjectList&) {}
    virtual void resetAnimation() {}
    void setRate(double value) { rate = value; }
    void setStep(double value) { clock.step = value; }
    virtual bool updateView() { return false; }
    virtual void clear() {}

    void readFixedHeader(ByteCursor& cursor);
    // Bytes consumed by the header block.
    uint32_t readObjectHeader(ByteCursor& cursor);
    void applyHeader(const ObjectHeader& header);
    void resetBounds();
    void growBounds(float x, float y, float z);
    bool boundsEmpty() const { return bounds[0] > bounds[1]; }

    Render::CFDBatchSet batches;
    float textureOffset[2] = {0, 0};
    double animationValue = 0.0;
    CGLObjectTEX* texture = nullptr;
    SceneOwner* owner = nullptr;
    double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float bounds[6] = {kEmpty, -kEmpty, kEmpty, -kEmpty, kEmpty, -kEmpty};
    AnimationClock clock;
    double rate = 2.0;
    int32_t gid = -1;
    std::string tag;
    int32_t secondId = -1;
    float scale = 1.0f;
    float alpha = 1.0f;
    uint8_t screenSpace = 0;
    uint8_t textured = 0;
    int32_t mode = 0;
    int32_t textEncoding = 0;
    int32_t formatVersion = 0;

protected:
    // The class's items of the tagged form and its fields of the fixed form.
    virtual void registerItems(ImportBramletViewerClass::ItemList& items) = 0;
    virtual void readFixed(ByteCursor& cursor) = 0;
    // The class's work after either form.
    virtual void finishRead(bool tagged) { (void)tagged; }
};

bool invertMatrix(const double source[16], double result[16]);
// camera: eye, centre, up (three triples).
bool cameraViewMatrix(const double camera[9], double result[16]);

// A colour byte as a component.
constexpr float kByteToUnit = 0.003921569f;

} // namespace CFD
