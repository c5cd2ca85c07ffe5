#pragma once

// Surface chunks of a CFD scene: the texture ("TEX "), polygon meshes
// ("POLY" and the displaced "POL2") and rigidly moving triangle fans ("FAN ").

#include <cstdint>
#include <vector>

#include "Cfd/GLObject.h"

namespace CFD {

struct Vec3f {
    float x = 0, y = 0, z = 0;
};
static_assert(sizeof(Vec3f) == 12, "stored as three floats");

struct UVCoordinate {
    float u = 0, v = 0;
};

class CGLObjectTEX : public CGLObject {
public:
    explicit CGLObjectTEX(SceneOwner* sceneOwner = nullptr) : CGLObject("TEX ", sceneOwner) {}
    ~CGLObjectTEX() override { clear(); }

    void stepAnimation(const ObjectList&) override {}
    bool buildGeometry(const ObjectList&) override { return true; }
    void clear() override { batches.reset(); }

    // Texture coordinates of a point; false for a projection type that
    // gives none.
    bool projectUV(float x, float y, float z, float& u, float& v) const;

    int32_t width = 0;
    int32_t projectionType = 0;
    float uvScale[2] = {0, 0};
    uint8_t extraVectorA[12] = {};
    uint8_t extraVectorB[12] = {};
    uint8_t extraValueA[4] = {};
    uint8_t extraValueB[4] = {};
    float projectionDirection[3] = {0, 0, 0};
    float projectionSize = 0;
    uint8_t extraVectorC[12] = {};
    uint8_t extraValueC[4] = {};
    uint8_t extraValueD[4] = {};
    float projectionAngle = 0;
    uint8_t extraPairs[5][8] = {};
    float uvOffset[2] = {0, 0};
    int32_t animationType = 0;
    float animationPeriod = 0;
    float animationDirection[3] = {0, 0, 0};
    int32_t textureIndex = -1;
    std::vector<uint8_t> pixels;
    double projectionAxes[2][3] = {{1, 0, 0}, {0, 1, 0}};

protected:
    void registerItems(ImportBramletViewerClass::ItemList& items) override;
    void readFixed(ByteCursor& cursor) override;
    void finishRead(bool tagged) override;
};

#pragma pack(push, 1)
struct PolyCoordinates {
    uint16_t x, y, z, polar, azimuth;
};
struct Pol2Coordinates {
    uint16_t x, y, z, polar, azimuth;
    uint16_t unused;
    float displacement[3];
};
#pragma pack(pop)
static_assert(sizeof(PolyCoordinates) == 10, "stored vertex");
static_assert(sizeof(Pol2Coordinates) == 24, "stored vertex");

// What POLY and POL2 share: decoded vertices, polygons and the texture scroll.
class PolygonObject : public CGLObject {
public:
    using CGLObject::CGLObject;

    void resetAnimation() override;
    void clear() override;

    // Triangles (fans) and closed outlines from the polygons; false when
    // nothing was produced.
    bool buildIndexLists();
    void scrollTexture(const CGLObjectTEX* found);
    void applyTextureScroll();
    void computeBounds();

    float texturePeriod = 0;
    float scrollOffset[2] = {0, 0};
    uint8_t color[4] = {0, 0, 0, 0};
    uint32_t flags = 0;
    uint32_t vertexCount = 0;
    float origin[3] = {0, 0, 0};
    float extent[3] = {0, 0, 0};
    std::vector<Vec3f> positions;
    std::vector<Vec3f> normals;
    std::vector<int32_t> indices;
    std::vector<UVCoordinate> uvs;
    std::vector<int32_t> polygonSizes;
    uint8_t scrolling = 0;

protected:
    // Polygon sizes (bytes) and indices (u16 below 65536 vertices) of the
    // fixed form.
    void readFixedPolygons(ByteCursor& cursor, uint32_t vertexTotal);
    bool triangleFlags() const { return (flags & 0x1Eu) != 0; }
    // selector: the POLY texture selector; 0 for POL2, which has none.
    void applyStyleRules(Render::CFDStyle& style, int32_t selector) const;
};

class CGLObjectPOLY : public PolygonObject {
public:
    explicit CGLObjectPOLY(SceneOwner* sceneOwner = nullptr) : PolygonObject("POLY", sceneOwner) {}
    ~CGLObjectPOLY() override { clear(); }

    void stepAnimation(const ObjectList& objects) override;
    bool buildGeometry(const ObjectList& objects) override;
    void applyAnimation(const ObjectList&) override { applyTextureScroll(); }
    CGLObjectTEX* findTexture(const ObjectList& objects) const;

    int32_t textureSelector = -1;

protected:
    void registerItems(ImportBramletViewerClass::ItemList& items) override;
    void readFixed(ByteCursor& cursor) override;
    void finishRead(bool tagged) override;

private:
    std::vector<PolyCoordinates> stored_;
};

class CGLObjectPOL2 : public PolygonObject {
public:
    explicit CGLObjectPOL2(SceneOwner* sceneOwner = nullptr) : PolygonObject("POL2", sceneOwner) {}
    ~CGLObjectPOL2() override { clear(); }

    void stepAnimation(const ObjectList& objects) override;
    bool buildGeometry(const ObjectList& objects) override;
    void applyAnimation(const ObjectList&) override;
    void resetAnimation() override;
    void clear() override;
    CGLObjectTEX* findTexture(const ObjectList& objects) const;
    double wave() const;

    int32_t waveSigned = 0;
    int32_t wavePingPong = 1;
    int32_t waveSmooth = 1;
    int32_t waveSteps = 12;
    double waveValue = 0;
    std::vector<Vec3f> animationDiffs;

protected:
    void registerItems(ImportBramletViewerClass::ItemList& items) override;
    void readFixed(ByteCursor& cursor) override;
    void finishRead(bool tagged) override;

private:
    std::vector<Pol2Coordinates> stored_;
};

class CGLObjectFAN : public CGLObject {
public:
    static constexpr size_t kMaxFanPoints = 100;

    explicit CGLObjectFAN(SceneOwner* sceneOwner = nullptr) : CGLObject("FAN ", sceneOwner) {}
    ~CGLObjectFAN() override { clear(); }

    void stepAnimation(const ObjectList& objects) override;
    bool buildGeometry(const ObjectList& objects) override;
    void applyAnimation(const ObjectList& objects) override;
    void clear() override;

    float stepRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float currentRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float travel[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    float velocity[3] = {0, 0, 0};
    std::vector<uint32_t> fanColors;
    std::vector<Vec3f> points;
    std::vector<int32_t> fanSizes;

protected:
    void registerItems(ImportBramletViewerClass::ItemList& items) override;
    void readFixed(ByteCursor& cursor) override;

private:
    // Writes positions and normals of every fan through `write`.
    template <typename Write>
    void transformFans(Write write) const;
};

} // namespace CFD
