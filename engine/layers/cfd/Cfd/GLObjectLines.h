#pragma once

// Line chunks of a CFD scene: "LINE" (segments drawn as plain lines, flat
// or filled arrowheads, instanced 3D arrows or animated dashes) and its twin
// "LIN2", whose points swing along per-point displacements as the animation
// ticks.

#include <cstdint>
#include <vector>

#include "Cfd/GLObjectSurfaces.h"

namespace CFD {

class LineObject : public CGLObject {
public:
    LineObject(const char* tag, SceneOwner* sceneOwner, bool displaced);

    bool buildGeometry(const ObjectList&) override
    {
        buildLines();
        return true;
    }
    void clear() override;

    // The unit arrow along +z: 138 vertices of position and normal.
    static void buildArrowMesh(float lineWidth, float headWidth, float headLength, std::vector<float>& out);
    // Displacement factor of the current frame (0 for a LINE object).
    virtual float displacementFactor() const { return 0.0f; }

    std::vector<Vec3f> positions;
    std::vector<Vec3f> directions;
    std::vector<Vec3f> displacements;
    std::vector<int32_t> primitiveSizes;
    std::vector<int32_t> indices;
    uint32_t flags = 0;
    uint32_t color = 0;
    int32_t lineType = 0;
    float headWidth = 0;
    float headLength = 0;
    float lineWidth = 0;
    float pointOffset[3] = {0, 0, 0};
    float pointScale[3] = {0, 0, 0};

protected:
    void buildLines();
    void decodePoint(size_t i, uint16_t x, uint16_t y, uint16_t z, uint16_t theta, uint16_t phi);
    void readFixedTopology(ByteCursor& cursor);
    void registerLineItems(ImportBramletViewerClass::ItemList& items);
    void takeTaggedIndices();

    const bool displaced_;
    std::vector<int32_t> taggedIndices_;
};

class CGLObjectLINE : public LineObject {
public:
    explicit CGLObjectLINE(SceneOwner* sceneOwner = nullptr) : LineObject("LINE", sceneOwner, false) {}
    ~CGLObjectLINE() override { clear(); }

    void stepAnimation(const ObjectList&) override
    {
        if (lineType == 4)
            clock.advance();
    }
    void applyAnimation(const ObjectList&) override
    {
        if (lineType == 4)
            buildLines();
    }

protected:
    void registerItems(ImportBramletViewerClass::ItemList& items) override;
    void readFixed(ByteCursor& cursor) override;
    void finishRead(bool tagged) override;

private:
    std::vector<PolyCoordinates> stored_;
};

class CGLObjectLIN2 : public LineObject {
public:
    explicit CGLObjectLIN2(SceneOwner* sceneOwner = nullptr) : LineObject("LIN2", sceneOwner, true) {}
    ~CGLObjectLIN2() override { clear(); }

    void stepAnimation(const ObjectList&) override
    {
        clock.advance();
        ++frameCounter;
    }
    void applyAnimation(const ObjectList&) override { buildLines(); }
    void resetAnimation() override
    {
        frameCounter = 0;
        buildLines();
    }
    float displacementFactor() const override;

    int32_t symmetric = 0;
    int32_t pingPong = 1;
    int32_t smooth = 1;
    int32_t periodFrames = 12;
    int32_t frameCounter = 0;

protected:
    void registerItems(ImportBramletViewerClass::ItemList& items) override;
    void readFixed(ByteCursor& cursor) override;
    void finishRead(bool tagged) override;

private:
    std::vector<Pol2Coordinates> stored_;
};

} // namespace CFD
