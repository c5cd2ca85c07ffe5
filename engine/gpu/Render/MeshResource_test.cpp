#include "Render/MeshResource.h"

#include "Foundation/Clock.h"
#include "Resource/Manager.h"

#include <gtest/gtest.h>

namespace {

Render::RenderableMesh sampleMesh()
{
    Render::RenderableMesh mesh;
    mesh.renderableType = 2;
    mesh.editModelMatrix().m[12] = 4.0;
    mesh.bounds[3] = 1.0;
    Render::MeshBatch b;
    b.vertexBuffers[0] = 7;
    b.count = 3;
    mesh.batches = {b};
    return mesh;
}

TEST(MeshResourceData, CopiesTheMeshAndIsReadyOnlyWhileActive)
{
    const Render::RenderableMesh source = sampleMesh();
    Render::MeshResourceData data(source, true);
    EXPECT_EQ(data.batches.size(), 1u);
    EXPECT_EQ(data.renderableType, 2);
    EXPECT_DOUBLE_EQ(data.modelMatrix().m[12], 4.0);
    EXPECT_DOUBLE_EQ(data.bounds[3], 1.0);
    EXPECT_FALSE(data.isReady());
    EXPECT_TRUE(data.activate());
    EXPECT_TRUE(data.isReady());
    EXPECT_TRUE(data.deactivate());
    EXPECT_FALSE(data.isReady());
    EXPECT_TRUE(data.batches.empty());
    EXPECT_EQ(source.batches.size(), 1u);  // the source keeps its batches
}

class MeshResourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Foundation::Clock::initialize();
        Resource::Manager::create(1, 4, 10);
    }
    void TearDown() override { Resource::Manager::destroy(); }
    void pump(int times)
    {
        for (int i = 0; i < times; ++i)
            Resource::Manager::instance()->update(3, true);
    }
};

TEST_F(MeshResourceTest, ActivatedOnThePumpAndNeverWhenDroppedBefore)
{
    auto resource = Render::MeshResource::create(3, sampleMesh(), false);
    ASSERT_TRUE(resource->data);
    EXPECT_EQ(resource->data->ownerId.load(), 3);
    EXPECT_FALSE(resource->data->isReady());
    pump(3);
    EXPECT_TRUE(resource->data->isReady());

    auto dropped = Render::MeshResource::create(3, sampleMesh(), false);
    std::shared_ptr<Render::MeshResourceData> watched = dropped->data;
    dropped.reset();
    pump(3);
    EXPECT_FALSE(watched->isReady());
    EXPECT_FALSE(Resource::Manager::instance()->hasJobs(3));
}

} // namespace
