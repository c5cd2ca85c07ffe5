#pragma once

// Captures what a tessellator emits, unpacked, for the tests.

#include <json/reader.h>
#include <json/value.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Parametrics/SurfaceRecord.h"
#include "Parametrics/Tessellator.h"

namespace ParametricsTest {

struct Capture {
    std::vector<float> positions, normals, texcoords;
    std::vector<uint32_t> materials, triangles;
    size_t normalCalls = 0, texCalls = 0;

    size_t vertexCount() const { return positions.size() / 3; }
    size_t triangleCount() const { return triangles.size() / 3; }
    const float* position(size_t i) const { return &positions[3 * i]; }
    const float* normal(size_t i) const { return &normals[3 * i]; }

    void connect(Parametrics::Tessellator& t)
    {
        t.setVertexCallback(
            [](void* c, float x, float y, float z, uint32_t m) {
                auto* s = static_cast<Capture*>(c);
                s->positions.insert(s->positions.end(), {x, y, z});
                s->normals.insert(s->normals.end(), {0, 0, 0});
                s->texcoords.insert(s->texcoords.end(), {0, 0});
                s->materials.push_back(m);
            },
            this);
        t.setNormalCallback(
            [](void* c, float x, float y, float z) {
                auto* s = static_cast<Capture*>(c);
                ++s->normalCalls;
                float* n = &s->normals[s->normals.size() - 3];
                n[0] = x, n[1] = y, n[2] = z;
            },
            this);
        t.setTexCoordCallback(
            [](void* c, float u, float v) {
                auto* s = static_cast<Capture*>(c);
                ++s->texCalls;
                s->texcoords[s->texcoords.size() - 2] = u;
                s->texcoords[s->texcoords.size() - 1] = v;
            },
            this);
        t.setTriangleCallback(
            [](void* c, uint32_t a, uint32_t b, uint32_t d) {
                static_cast<Capture*>(c)->triangles.insert(static_cast<Capture*>(c)->triangles.end(), {a, b, d});
            },
            this);
    }
};

inline Json::Value parseJson(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::istringstream in(text);
    Json::parseFromStream(b, in, &v, &errors);
    return v;
}

// Builds a blob from JSON elements and tessellates its first record.
struct Tessellated {
    std::vector<uint8_t> blob;
    Parametrics::SurfaceBlob view;
    Parametrics::Tessellator tess;
    Capture out;
    bool result = false;
    bool built = false;

    explicit Tessellated(const std::string& elements, int subdivision = 16, size_t entry = 0)
    {
        std::string error;
        built = Parametrics::blobFromJson(parseJson(elements), blob, error) &&
                Parametrics::checkSurfaceBlob(blob, view, error) && view.entryCount() > entry;
        if (!built) {
            std::printf("not built: %s\n", error.c_str());
            return;
        }
        tess.setBlob(view);
        tess.setSubdivision(subdivision);
        out.connect(tess);
        result = tess.tessellate(entry);
    }
};

} // namespace ParametricsTest
