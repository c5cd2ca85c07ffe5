#include "Filters/PolygonTessellator.h"

#include <GL/glu.h>

namespace Render {

namespace {

#ifndef CALLBACK
#define CALLBACK
#endif

using Callback = void(CALLBACK*)();

void CALLBACK beginData(GLenum type, void* self)
{
    static_cast<PolygonTessellator*>(self)->onBegin(type);
}

void CALLBACK edgeFlagData(GLboolean flag, void* self)
{
    static_cast<PolygonTessellator*>(self)->onEdgeFlag(flag != GL_FALSE);
}

void CALLBACK vertexData(void* vertex, void* self)
{
    static_cast<PolygonTessellator*>(self)->onVertex(static_cast<PolygonTessellator::Vertex*>(vertex));
}

void CALLBACK combineData(GLdouble coordinates[3], void* neighbours[4], GLfloat weights[4], void** out, void* self)
{
    PolygonTessellator::Vertex* const n[4] = {
        static_cast<PolygonTessellator::Vertex*>(neighbours[0]), static_cast<PolygonTessellator::Vertex*>(neighbours[1]),
        static_cast<PolygonTessellator::Vertex*>(neighbours[2]), static_cast<PolygonTessellator::Vertex*>(neighbours[3])};
    *out = static_cast<PolygonTessellator*>(self)->onCombine(coordinates, n, weights);
}

void CALLBACK errorData(GLenum, void* self)
{
    static_cast<PolygonTessellator*>(self)->error = true;
}

void defaultCombine(PolygonTessellator::Vertex& made, PolygonTessellator::Vertex* const neighbours[4],
                    const float weights[4])
{
    float heaviest = -1;
    for (int i = 0; i < 4; ++i) {
        if (!neighbours[i])
            continue;
        for (int k = 0; k < 3; ++k)
            made.second[k] += weights[i] * neighbours[i]->second[k];
        if (weights[i] > heaviest) {
            heaviest = weights[i];
            made.data = neighbours[i]->data;
        }
    }
}

} // namespace

PolygonTessellator::PolygonTessellator() : combine(defaultCombine), tess_(gluNewTess()) {}

PolygonTessellator::~PolygonTessellator()
{
    if (tess_)
        gluDeleteTess(tess_);
}

void PolygonTessellator::beginPolygon(const double normal[3])
{
    ++polygonCount;
    combined_.clear();
    error = false;
    if (!tess_) {
        error = true;
        return;
    }
    gluTessCallback(tess_, GLU_TESS_ERROR_DATA, reinterpret_cast<Callback>(errorData));
    gluTessCallback(tess_, GLU_TESS_BEGIN_DATA, reinterpret_cast<Callback>(beginData));
    gluTessCallback(tess_, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(vertexData));
    gluTessCallback(tess_, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<Callback>(edgeFlagData));
    gluTessCallback(tess_, GLU_TESS_COMBINE_DATA, reinterpret_cast<Callback>(combineData));
    static const GLdouble kRules[] = {GLU_TESS_WINDING_ODD, GLU_TESS_WINDING_NONZERO, GLU_TESS_WINDING_POSITIVE,
                                      GLU_TESS_WINDING_NEGATIVE, GLU_TESS_WINDING_ABS_GEQ_TWO};
    if (windingRule >= 0 && windingRule < 5)
        gluTessProperty(tess_, GLU_TESS_WINDING_RULE, kRules[windingRule]);
    gluTessProperty(tess_, GLU_TESS_BOUNDARY_ONLY, boundaryOnly ? GL_TRUE : GL_FALSE);
    gluTessProperty(tess_, GLU_TESS_TOLERANCE, tolerance);
    gluTessNormal(tess_, normal[0], normal[1], normal[2]);
    gluTessBeginPolygon(tess_, this);
}

void PolygonTessellator::tessellate(const double normal[3], std::vector<std::vector<Vertex>>& contours)
{
    beginPolygon(normal);
    if (!tess_)
        return;
    for (std::vector<Vertex>& contour : contours) {
        gluTessBeginContour(tess_);
        for (Vertex& v : contour)
            gluTessVertex(tess_, v.position, &v);
        gluTessEndContour(tess_);
    }
    gluTessEndPolygon(tess_);
}

void PolygonTessellator::onBegin(uint32_t type)
{
    primitiveType_ = type;
    held_ = 0;
    parity_ = false;
    if (type == GL_LINE_LOOP)
        primitiveStarts.push_back(static_cast<int32_t>(output.size()));
}

void PolygonTessellator::onEdgeFlag(bool flag)
{
    edgeFlag_ = flag;
}

void PolygonTessellator::emit(const Vertex& a, const Vertex& b, const Vertex& c)
{
    primitiveStarts.push_back(static_cast<int32_t>(output.size()));
    output.push_back(a);
    output.push_back(b);
    output.push_back(c);
    Vertex& last = output.back();
    last.flags = static_cast<uint8_t>(edgeFlag_ ? (last.flags | BoundaryEdge) : (last.flags & ~BoundaryEdge));
}

void PolygonTessellator::onVertex(Vertex* vertex)
{
    if (!vertex)
        return;
    if (primitiveType_ == GL_LINE_LOOP) {
        output.push_back(*vertex);
        return;
    }
    if (held_ < 2) {
        Vertex& h = heldVertices_[held_++];
        h = *vertex;
        h.flags = static_cast<uint8_t>(edgeFlag_ ? (h.flags | BoundaryEdge) : (h.flags & ~BoundaryEdge));
        return;
    }
    switch (primitiveType_) {
    case GL_TRIANGLES:
        emit(heldVertices_[0], heldVertices_[1], *vertex);
        held_ = 0;
        break;
    case GL_TRIANGLE_STRIP:
        if (!parity_)
            emit(heldVertices_[0], heldVertices_[1], *vertex);
        else
            emit(heldVertices_[0], *vertex, heldVertices_[1]);
        heldVertices_[0] = heldVertices_[1];
        heldVertices_[1] = *vertex;
        parity_ = !parity_;
        break;
    case GL_TRIANGLE_FAN:
        emit(heldVertices_[0], heldVertices_[1], *vertex);
        heldVertices_[1] = *vertex;
        break;
    default:
        break;
    }
}

PolygonTessellator::Vertex* PolygonTessellator::onCombine(const double coordinates[3], Vertex* const neighbours[4],
                                                          const float weights[4])
{
    combined_.emplace_back();
    Vertex& made = combined_.back();
    made.index = -1;
    for (int k = 0; k < 3; ++k)
        made.position[k] = coordinates[k];
    if (combine)
        combine(made, neighbours, weights);
    return &made;
}

} // namespace Render
