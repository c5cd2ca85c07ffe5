#include "Render/CameraFacts.h"
#include "Render/RenderableMesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

} // namespace
