#pragma once

// Application objects drawn as meshes in one engine "DynamicMesh" layer:
// point sets, cylinders and cones, ico-spheres, the coordinate axes and
// images (a textured rectangle whose pixels the engine pulls from a host
// data source). Every add or update replaces the layer's whole mesh.

#include <array>
#include <map>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Zat/cZat_LayerBase.h"

namespace velmar_view {
class cView_DataEvent;
}

namespace zatm {

class cZat_DynamicMeshLayer : public cZat_LayerBase {
public:
    // The raw texture as the engine's loader thread reads it; shared with the
    // data source so that a source outliving its layer finds nothing.
    struct sImageBuffer {
        std::mutex lock;
        std::vector<uint8_t> bytes;
        bool held = false;
        bool alive = true;
    };

    cZat_DynamicMeshLayer(int32_t contextId, int32_t compositeId, int32_t layerId, bool computeBoundingBox);
    ~cZat_DynamicMeshLayer() override;

    bool Create(const velmar_view::sView_Properties* properties, cZat_LayerBase* parent) override;
    bool ApplyProperties(const velmar_view::sView_Properties* properties) override;
    int32_t HandleEvent(velmar_view::cView_Event* event) override;
    int32_t Reserved() override { return 0; }
    bool GetBoundingBox(float minimum[3], float maximum[3]) override;
    // Points of the current point set by element id: the engine's meshes
    // cannot say where a picked element lies.
    bool ElementPosition(int32_t elementId, float position[3]) const override;

    int32_t AddVertices(velmar_view::cView_Event* event);
    int32_t UpdateVertices(velmar_view::cView_Event* event);
    void AddCylinder(velmar_view::cView_Event* event, const velmar_view::sView_Properties* properties);
    void AddIcoSphere(velmar_view::cView_Event* event, const velmar_view::sView_Properties* properties);
    void AddCoordinateAxes(double scale);
    int32_t AddImage(velmar_view::cView_Event* event);
    int32_t UpdateImage(velmar_view::cView_Event* event);

    void AppendCylinder(Json::Value& command, const double m[16], int32_t elementId, double r0, double r1, double h,
                        int32_t segments, int32_t stacks, float red, float green, float blue);
    void AppendIcoSphere(Json::Value& command, const float m[16], int32_t elementId, float radius, int32_t level,
                         float red, float green, float blue);

    const std::string& TextureName() const { return textureName_; }
    // The raw texture ("mTex" header and pixels), empty when none is held.
    std::vector<uint8_t> ImageBufferCopy() const;

private:
    bool setPoints(velmar_view::cView_Event* event);
    bool fillImageBuffer(const velmar_view::cView_DataEvent& event);
    void buildImageQuad(uint32_t width, uint32_t height);
    void sendImageMesh(std::string fileName);
    void widen(float x, float y, float z);

    bool computeBox_;
    float boxMin_[3];
    float boxMax_[3];
    std::map<int32_t, std::array<float, 3>> pointPositions_;
    std::vector<std::array<float, 3>> imageVertices_;
    std::vector<std::array<float, 2>> imageTexcoords_;
    std::vector<std::array<float, 3>> imageColors_;
    std::vector<int32_t> imageColorIndices_;
    std::vector<int32_t> imageTriangleTextureIds_;
    std::vector<int32_t> imageTriangles_;
    std::shared_ptr<sImageBuffer> image_;
    bool sourceRegistered_ = false;
    std::string textureName_;
};

} // namespace zatm
