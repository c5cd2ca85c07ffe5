#include "Render/CameraFacts.h"
#include "Render/RenderableMesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <new>

namespace {

Render::RenderableMesh meshUnderParent(int index, double value)
{
    Render::RenderableMesh mesh;
    mesh.editModelMatrix().m[0] = 3.0;
    mesh.editModelMatrix().m[6] = 0.5;
    mesh.editModelMatrix().m[12] = 4.0;
    mesh.editModelMatrix().m[14] = -2.0;
    mesh.editParentMatrix().m[index] = value;
    return mesh;
}

// The world matrix is the model matrix under a parent equal to the identity
// as matrices compare (-0 is 0, NaN is nothing), else the product: every
// element of the parent takes part in the test.
TEST(RenderableMeshWorld, ModelMatrixUnderAnIdentityParentElseTheProduct)
{
    for (int index = 0; index < 16; ++index) {
        SCOPED_TRACE(index);
        const Render::RenderableMesh moved = meshUnderParent(index, index % 5 == 0 ? 2.0 : 0.25);
        const Render::Mat44<double> product = Render::multiply(moved.parentMatrix(), moved.modelMatrix());
        const Render::Mat44<double> world = moved.getWorldMatrix();
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(world.m[k], product.m[k]) << k;

        const Render::RenderableMesh signedZero = meshUnderParent(index, index % 5 == 0 ? 1.0 : -0.0);
        const Render::Mat44<double> same = signedZero.getWorldMatrix();
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(same.m[k], signedZero.modelMatrix().m[k]) << k;
            EXPECT_EQ(std::signbit(same.m[k]), std::signbit(signedZero.modelMatrix().m[k])) << k;
        }

        const Render::RenderableMesh broken = meshUnderParent(index, std::numeric_limits<double>::quiet_NaN());
        const Render::Mat44<double> spoilt = broken.getWorldMatrix();
        bool anyNaN = false;
        for (double v : spoilt.m)
            anyNaN = anyNaN || std::isnan(v);
        EXPECT_TRUE(anyNaN);
    }
}

// The revision word stands through reads and is renewed by whatever may
// change what a draw reads: a batch reached for writing, the list changed,
// a matrix set or edited, a copy over it, its batches moved out or a mesh
// made anew in the same place.
TEST(RenderableMeshRevision, RenewedByEveryAccessThatMayChangeTheDrawAndNoRead)
{
    using Mesh = Render::RenderableMesh;
    struct Case {
        const char* name;
        std::function<void(Mesh&)> touch;
        bool renews;
    };
    const Case cases[] = {
        {"reads through a const reference",
         [](Mesh& m) {
             const Mesh& c = m;
             volatile uint32_t sum = 0;
             for (const Render::MeshBatch& b : c.batches)
                 sum = sum + b.count;
             sum = sum + c.batches[0].count + c.batches.front().count + c.batches.data()->count;
             sum = sum + static_cast<uint32_t>(m.batches.size() + m.batches.empty());
             const double x = m.modelMatrix().m[12] + m.parentMatrix().m[12];
             (void)x;
         },
         false},
        {"a batch reached for writing", [](Mesh& m) { m.batches[0].count = 6; }, true},
        {"batches walked for writing", [](Mesh& m) { for (Render::MeshBatch& b : m.batches) b.visible = 0; }, true},
        {"a batch added", [](Mesh& m) { m.batches.push_back(Render::MeshBatch()); }, true},
        {"the list replaced", [](Mesh& m) { m.batches = {Render::MeshBatch()}; }, true},
        {"the list edited", [](Mesh& m) { m.batches.edit().clear(); }, true},
        {"the model matrix set", [](Mesh& m) { m.setModelMatrix(Render::Mat44<double>()); }, true},
        {"the outer transform set", [](Mesh& m) { m.setParentMatrix(Render::Mat44<double>()); }, true},
        {"the model matrix edited", [](Mesh& m) { m.editModelMatrix().m[12] = 1; }, true},
        {"the outer transform edited", [](Mesh& m) { m.editParentMatrix().m[12] = 1; }, true},
        {"copied over", [](Mesh& m) { m = Mesh(); }, true},
        {"its batches moved out", [](Mesh& m) { Render::MeshBatches taken(std::move(m.batches)); }, true},
        {"made anew in its place",
         [](Mesh& m) {
             m.~Mesh();
             new (&m) Mesh();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh;
        mesh.batches = {Render::MeshBatch()};
        const uint64_t before = mesh.revision();
        c.touch(mesh);
        EXPECT_EQ(mesh.revision() != before, c.renews);
    }
    // A copy is a mesh of its own: its word is neither the source's nor
    // another copy's.
    Mesh source;
    const Mesh first(source), second(source);
    EXPECT_NE(first.revision(), source.revision());
    EXPECT_NE(first.revision(), second.revision());
}

} // namespace
