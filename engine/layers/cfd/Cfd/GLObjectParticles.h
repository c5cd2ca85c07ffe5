#pragma once

// Particle chunks of a CFD scene: "PTC3" (tracks drawn as instanced shapes:
// faceted spheres, paper planes, cards, points or a stored mesh, with an
// optional outline pass and trail) and the simpler "PTC2" (instanced
// spheres, one colour per particle).

#include <cstdint>
#include <vector>

#include "Cfd/GLObjectSurfaces.h"

namespace CFD {

// The faceted particle sphere: 132 vertices of position and normal.
void buildParticleShape(std::vector<float>& out);

class CGLObjectPTC3 : public CGLObject {
public:
    explicit CGLObjectPTC3(SceneOwner* sceneOwner = nullptr) : CGLObject("PTC3", sceneOwner) {}
    ~CGLObjectPTC3() override { clear(); }

    void stepAnimation(const ObjectList&) override { clock.advance(); }
    bool buildGeometry(const ObjectList& objects) override;
    void applyAnimation(const ObjectList& objects) override;
    void clear() override { batches.reset(); }

    std::vector<std::vector<uint32_t>> particleColors;
    std::vector<std::vector<int32_t>> particleStates;
    std::vector<std::vector<Vec3f>> particlePositions;
    std::vector<std::vector<Vec3f>> particleUpVectors;
    uint32_t reserved1 = 0;
    uint32_t flags = 0;
    int32_t solidToggle = 0;
    int32_t shapeType = 3;
    int32_t reserved2 = 0;
    int32_t trailStep = 0;
    float particleSize = 0;
    int32_t stepCount = 0;
    int32_t particleCount = 0;
    uint32_t outlineColor = 0x888888;
    std::vector<Vec3f> meshVertices;
    std::vector<Vec3f> meshNormals;
    bool drawSolid = false;
    bool drawOutline = false;

protected:
    void registerItems(ImportBramletViewerClass::ItemList& items) override;
    void readFixed(ByteCursor& cursor) override;
    void finishRead(bool tagged) override;

private:
    bool writeShape(std::vector<float>& out) const;
    // One instance pass into `batch`; stepColours: every instance takes its
    // step colour (the animation update).
    void instancePass(Render::CFDBatch& batch, int pass, bool stepColours) const;
    void flatNormals();

    std::vector<int32_t> flatColors_, flatStates_;
    std::vector<Vec3f> flatPositions_, flatUps_;
};

class CGLObjectPTC2 : public CGLObject {
public:
    explicit CGLObjectPTC2(SceneOwner* sceneOwner = nullptr) : CGLObject("PTC2", sceneOwner) {}
    ~CGLObjectPTC2() override { clear(); }

    void stepAnimation(const ObjectList&) override { clock.advance(); }
    bool buildGeometry(const ObjectList& objects) override;
    void applyAnimation(const ObjectList& objects) override;
    void clear() override { batches.reset(); }

    int32_t reserved = 0;
    int32_t litBlend = 0;
    int32_t particleCount = 0;
    int32_t stepCount = 0;
    float particleSize = 0;
    int32_t trailStep = 0;
    std::vector<int32_t> particleStates;
    std::vector<uint32_t> particleColors;
    std::vector<Vec3f> particlePositions;

protected:
    void registerItems(ImportBramletViewerClass::ItemList& items) override;
    void readFixed(ByteCursor& cursor) override;
    void finishRead(bool tagged) override;

private:
    void instances(Render::CFDBatch& batch) const;
};

} // namespace CFD
