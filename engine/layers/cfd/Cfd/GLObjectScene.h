#pragma once

// Chunks that set up a CFD scene rather than carry its data: one light
// ("LIGH"), the view environment with its gradient background ("ENV "),
// coloured sky quads ("SKY "), the field's bounds and camera ("FLD ") and a
// ray-cast volume ("VOLR") with its colour bar and opacity map.

#include <cstdint>
#include <memory>
#include <vector>

#include "Cfd/GLObjectSurfaces.h"

namespace volume_renderer {

struct StructuredVoxel {
    double bounds[6] = {0, -1, 0, -1, 0, -1};
    int32_t dimensions[3] = {0, 0, 0};
    std::vector<float> values;
    std::vector<int8_t> mask;
    float value_range_min = 0;
    float value_range_max = 0;
    size_t voxelCount() const;
};

class OpacityMap {
public:
    void add_point(double x, double y);
    void build();
    double lookup(double x) const;

    int32_t table_size = 256;
    double min_x = 0, max_x = 0;
    std::vector<std::pair<double, double>> points;
    std::vector<double> table;
    int32_t second_count = 256;
};

} // namespace volume_renderer

namespace Render {

struct ColorbarData {
    ColorbarData();
    void set_colorbar(const std::vector<uint32_t>& table, double minimum, double maximum, int32_t mode);

    std::vector<uint32_t> color_table;
    double range_min = 0, range_max = 1;
    int32_t out_of_range_mode = 1;
};

} // namespace Render

namespace CFD {

class CGLObjectLIGH : public CGLObject {
public:
    explicit CGLObjectLIGH(SceneOwner* sceneOwner = nullptr) : CGLObject("LIGH", sceneOwner) {}
    void stepAnimation(const ObjectList&) override {}
    bool buildGeometry(const ObjectList&) override { return true; }

    float spotCutoff = 0;
    float ambient[3] = {0, 0, 0};
    float diffuse[3] = {0, 0, 0};
    float specular[3] = {0, 0, 0};
    float specularStrength = 0;
    float hardness = 0;
    float position[3] = {0, 0, 0};
    float spotDirection[3] = {0, 0, 0};

protected:
    void registerItems(ImportBramletViewerClass::ItemList& items) override;
    void readFixed(ByteCursor& cursor) override;
};

class CGLObjectENV : public CGLObject {
public:
    explicit CGLObjectENV(SceneOwner* sceneOwner = nullptr) : CGLObject("ENV ", sceneOwner) {}
    ~CGLObjectENV() override { batches.reset(); }
    void stepAnimation(const ObjectList&) override {}
    bool buildGeometry(const ObjectList&) override;

    int32_t fitMode = 0;
    int32_t perspective = 0;
    float viewScale = 0;
    int32_t windowSize[2] = {640, 480};
    uint8_t reserved1[4] = {};
    int32_t backgroundMode = 0;
    uint8_t backgroundColor[4] = {};
    uint8_t topColor[4] = {};
    uint8_t bottomColor[4] = {};
    uint8_t reserved2[4] = {};

protected:
    void registerItems(ImportBramletViewerClass::ItemList& items) override;
    void readFixed(ByteCursor& cursor) override;
    void finishRead(bool tagged) override;
};

class CGLObjectSKY : public CGLObject {
public:
    struct Vertex {
        float x, y, z;
        uint32_t color;
    };
    explicit CGLObjectSKY(SceneOwner* sceneOwner = nullptr) : CGLObject("SKY ", sceneOwner) {}
    ~CGLObjectSKY() override { clear(); }
    void stepAnimation(const ObjectList&) override {}
    bool buildGeometry(const ObjectList&) override;
    void clear() override;

    std::vector<Vec3f> positions;
    std::vector<uint32_t> colors;

protected:
    void registerItems(ImportBramletViewerClass::ItemList& items) override;
    void readFixed(ByteCursor& cursor) override;
    void finishRead(bool tagged) override;

private:
    std::vector<Vertex> stored_;
};

class CGLObjectFLD : public CGLObject {
public:
    explicit CGLObjectFLD(SceneOwner* sceneOwner = nullptr);
    void stepAnimation(const ObjectList&) override {}
    bool buildGeometry(const ObjectList&) override { return true; }

    float parameters[8] = {};
    double camera[9] = {0, 0, 1, 0, 0, 0, 0, 1, 0};
    double savedCamera[9] = {0, 0, 1, 0, 0, 0, 0, 1, 0};
    float extent[4] = {0, 0, 1, 1};

protected:
    void registerItems(ImportBramletViewerClass::ItemList& items) override;
    void readFixed(ByteCursor& cursor) override;
    void finishRead(bool tagged) override;

private:
    float storedCamera_[9] = {};
    bool cameraStored_ = false;
};

class CGLObjectVOLR : public CGLObject {
public:
    explicit CGLObjectVOLR(SceneOwner* sceneOwner = nullptr);
    ~CGLObjectVOLR() override { batches.reset(); }
    void ReadData(ByteCursor& body, int32_t textEncoding, int32_t formatVersion) override;
    void stepAnimation(const ObjectList&) override {}
    bool buildGeometry(const ObjectList&) override;

    std::shared_ptr<volume_renderer::StructuredVoxel> voxel_data_;
    std::shared_ptr<Render::ColorbarData> colorbar_data_;
    std::shared_ptr<volume_renderer::OpacityMap> opacity_map_;
    float step_ = 1.0f;
    double bounds_[6] = {-1, 1, -1, 1, -1, 1};

protected:
    void registerItems(ImportBramletViewerClass::ItemList& items) override;
    void readFixed(ByteCursor&) override {}
    void finishRead(bool tagged) override;

private:
    double valueRange_[2] = {0, 1};
    std::vector<uint32_t> colorTable_;
    double colorRange_[2] = {0, 1};
    int32_t mode_ = 0;
    std::vector<double> opacityX_, opacityY_;
    double step64_ = 0;
};

// Half-extents of the screen text frame from the layer's environment
// settings and its viewport.
void textFrameExtents(const SceneOwner& owner, double& hx, double& hy);

} // namespace CFD
