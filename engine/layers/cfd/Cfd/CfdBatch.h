#pragma once

// The CPU-side geometry of a CFD scene: every chunk object fills a batch set
// (a main and a second batch of interleaved vertices, plus triangle and
// outline index lists), tagged with a draw type that is also the type's bit
// in the layer's display mask. The CFD renderable turns them into GPU draw
// items; the light set travels with the scene into every renderable.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Shaders/CfdShader.h"

namespace Render {

struct CFDStyle {
    uint8_t lit = 0;
    float color[4] = {0, 0, 0, 0};
    float color2[4] = {0, 0, 0, 0};
    float specularColor[4] = {0, 0, 0, 0};
    uint32_t cullMode = 2;         // 0 back faces, 1 front faces, 2 none
    uint32_t outlineCullMode = 2;
    uint32_t auxMode = 5;
    uint32_t blendMode = 0;        // renderer preset: 0 off, 6 alpha
    uint32_t outlineBlendMode = 0;
    uint8_t depthWrite = 0;
    uint8_t auxFlag1 = 0;
    uint8_t auxFlag2 = 1;
    float lineWidth = 1.0f;
    float auxSize = 10.0f;
};

struct CFDBatch {
    std::vector<float> vertices;
    int32_t id = -1;
    uint8_t screenSpace = 0;
    double screenMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<float> instanceMatrices;  // 16 floats per instance, column order
    std::vector<float> instanceColors;    // 4 floats per instance
    CFDStyle style;
    int32_t type = 0;

    bool hasVertices() const { return !vertices.empty(); }
    // Keeps the screen matrix and the instance vectors' storage.
    void reset();
    void release();
};

struct CFDIndexList {
    CFDStyle style;
    std::vector<int32_t> indices;
};

struct CFDIndexSet {
    CFDIndexList triangles;
    CFDIndexList outlines;
    void reset();
};

struct CFDBatchSet {
    CFDBatch main;
    CFDBatch second;
    std::vector<CFDBatch> extra;
    CFDIndexSet indexSet;
    void reset();
};

// Draw types; each is also its bit in the display mask.
namespace CFDDrawType {
enum : int32_t {
    None = 0,
    Env = 1,
    Sky = 2,
    Fan = 4,
    PolyTextured = 5,
    Ptc2 = 6,
    Ptc3Particle = 7,
    Ptc3Outline = 8,
    Ptc3Confetti = 9,
    Ptc3Airplane = 10,
    Ptc3Points = 11,
    Ptc3Geometry = 12,
    Poly2 = 13,
    Poly2Textured = 14,
    Poly = 15,
    PolyScreenSpace = 16,
    PolyScreenSpaceTextured = 17,
    LinesType4 = 19,
    LinesType0 = 20,
    LinesType1 = 22,
    LinesType2 = 24,
    LinesType3 = 25,
    Lines2Type4 = 27,
    Lines2Type0 = 28,
    Lines2Type1 = 30,
    Lines2Type2 = 32,
    Lines2Type3 = 33,
    Pnt = 34,
    PolyOutline = 35,
    Poly2Outline = 36,
    Poly2Water = 37,
    PolyWater = 38,
    PntXMark = 39,
    PntCube = 40,
    PntCubeOutline = 41,
    Volume = 42,
};
}

} // namespace Render

