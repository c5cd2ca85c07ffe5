#pragma once

// Label chunks of a CFD scene: screen texts ("GLDC"), point markers with
// number and text labels ("PNT ") and texts anchored at scene positions
// ("STR "). Their texts go to the text manager of the layer that owns the
// scene; their sizes follow the viewport height and the layer's scales.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Cfd/GLObjectSurfaces.h"

namespace Tarv {
namespace Utils {
struct TextParameters;
}
} // namespace Tarv

namespace CFD {

struct GldcString {
    std::string text;
    float x = 0, y = 0, z = 0;
    float size = 0;
    uint32_t flags = 0;
    uint32_t color = 0;
};

class CGLObjectGLDC : public CGLObject {
public:
#pragma pack(push, 1)
    struct Record {
        float x, y, z, size;
        uint32_t flags, color;
        int32_t length;
    };
#pragma pack(pop)
    explicit CGLObjectGLDC(SceneOwner* sceneOwner = nullptr) : CGLObject("GLDC", sceneOwner) { textEncoding = 1; }
    void stepAnimation(const ObjectList&) override {}
    bool buildGeometry(const ObjectList& objects) override;
    bool updateView() override;
    // Text height for a string size at the current scale.
    float textHeight(float size) const;

    std::vector<GldcString> strings;
    std::map<int32_t, int32_t> textMap;
    int32_t lastHeight = 0;
    float lastScale = 1.0f;

protected:
    void registerItems(ImportBramletViewerClass::ItemList& items) override;
    void readFixed(ByteCursor& cursor) override;
    void finishRead(bool tagged) override;

private:
    std::vector<Record> records_;
    std::vector<uint8_t> pool_;
    uint32_t screenSpaceItem_ = 0;
    double matrixItem_[16] = {};
    bool matrixGiven_ = false;
};

struct PntLabel {
    std::string text;
    float x = 0, y = 0, z = 0;
};

class CGLObjectPNT : public CGLObject {
public:
    explicit CGLObjectPNT(SceneOwner* sceneOwner = nullptr) : CGLObject("PNT ", sceneOwner) {}
    void ReadData(ByteCursor& body, int32_t textEncoding, int32_t formatVersion) override;
    void stepAnimation(const ObjectList&) override {}
    bool buildGeometry(const ObjectList& objects) override;
    bool updateView() override;

    uint32_t flags = 0;
    uint32_t color = 0;
    uint32_t color2 = 0;
    uint32_t labelColor = 0;
    int32_t markerSize = 3;
    std::vector<Vec3f> points;
    std::vector<uint32_t> pointColors;
    std::vector<int32_t> pointNumbers;
    int32_t labelSize = 90;
    std::vector<PntLabel> textLabels;
    std::string fontName = "Arial";
    std::vector<int32_t> textMap;

protected:
    void registerItems(ImportBramletViewerClass::ItemList& items) override;
    void readFixed(ByteCursor&) override {}
    void finishRead(bool tagged) override;

private:
    // The first marker kind present: 0x2, 0x4 or 0x100; 0 for none.
    uint32_t markerKind() const;
    void buildMarks();
    void createLabels(const std::vector<PntLabel>& labels);

    std::vector<int32_t> labelLengths_;
    std::vector<char16_t> labelText_;
    std::vector<Vec3f> labelPositions_;
    std::vector<uint16_t> dropped_;
};

struct StrString {
    std::string text;
    float x = 0, y = 0, z = 0;
    uint32_t kept[3] = {0, 0, 0};
};

class CGLObjectSTR : public CGLObject {
public:
#pragma pack(push, 1)
    struct Record {
        float x, y, z;
        uint32_t kept[3];
        int32_t length;
    };
#pragma pack(pop)
    explicit CGLObjectSTR(SceneOwner* sceneOwner = nullptr) : CGLObject("STR ", sceneOwner) {}
    void stepAnimation(const ObjectList&) override {}
    bool buildGeometry(const ObjectList& objects) override;
    bool updateView() override;

    uint8_t reserved[4] = {};
    uint32_t color = 0;
    std::vector<StrString> strings;
    std::vector<int32_t> textMap;
    int32_t lastHeight = 0;
    float lastScale = 1.0f;

protected:
    void registerItems(ImportBramletViewerClass::ItemList& items) override;
    void readFixed(ByteCursor& cursor) override;
    void finishRead(bool tagged) override;

private:
    std::vector<Record> records_;
    std::vector<uint8_t> pool_;
};

} // namespace CFD
